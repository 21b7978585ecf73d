/*
 * Looks up catalogue rows by linear search, first match wins. Direction is part of the key because
 * generation 1 uses 0x2F for both a write and a read.
 */
#include "device/command_catalogue.h"

namespace skp {

const CommandRow* FindCommand(int generation, unsigned char opcode, CommandDirection direction) {
    if (generation != 1 && generation != 2) return nullptr;
    for (const CommandRow& row : kCommandCatalogue)
        if (row.opcode[generation - 1] == opcode && row.direction == direction) return &row;
    return nullptr;
}

int GenerationOfOpcode(unsigned char opcode) {
    for (const CommandRow& row : kCommandCatalogue)
        for (int g = 1; g <= 2; ++g)
            if (row.opcode[g - 1] == opcode) return g;
    return 0;
}

}  // namespace skp
