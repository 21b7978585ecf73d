// Builds the caller's fixed-column invoice text for the virtual disk's
// default invoice types, and the text a read-back must decode to.
#pragma once

#include <cstdio>
#include <string>

#include "records/invoice_record.h"
#include "support/virtual_rig.h"

using namespace skp;

namespace skp::test {

struct InvoiceText {
    // Inputs.
    unsigned char templateKind = 0;
    bool allFields = true;         // the ordinary fields of types 2-5 (else those of type 1)
    unsigned codeVariant = 1;
    unsigned codeVersion = 2;
    std::string date = "20240517";  // record head, first 8 characters
    std::string code = "144000002001";
    std::string tax[3] = {"91110108MA01ABCDE1", "0123456789ABCDEFGHIJ", "00000000000000000000"};
    std::string closing = std::string("Thank you") + '\0' + "hidden";  // N = 16 bytes
    std::size_t closingBytes = 16;
    std::size_t detailExtra = 6;    // further detail bytes after the code parameters

    // The fields in the caller's form and in their decoded form.
    std::string Fields(bool decoded, const std::string& issuedCode, const std::string& issuedNumber) const {
        std::string f = decoded ? issuedCode : "999999999999";
        f += decoded ? issuedNumber : "00000000";
        f += "000123456789";        // decimal, 12 digits
        if (allFields) {
            f += "AABCZY";          // letters
            f += "0Z9X8W7V";        // base 36
            f += "Widget-42!";      // printable
        }
        f += "DEADBEEF";            // hexadecimal, kept
        if (allFields) f += "A1B2C3";  // not converted
        return f;
    }

    std::string Head() const { return date + std::string(96, '1'); }
    std::string Middle() const {
        char n[8];
        std::snprintf(n, sizeof n, "%04X", static_cast<unsigned>(closingBytes));
        return std::string(72, '2') + n + std::string(12, '3');
    }
    std::string Detail() const {
        char params[16];
        std::snprintf(params, sizeof params, "%02X0000%02X", codeVariant, codeVersion);
        // The code parameters sit this far into the detail, by template kind.
        const std::size_t offset = templateKind == 1 ? 986 : templateKind == 2 ? 1480 : 0;
        return std::string(offset, '4') + params + std::string(2 * detailExtra, '5');
    }
    std::string Closing() const {
        std::string c = closing;
        c.resize(closingBytes, '\0');
        return Hex(Bytes(c.begin(), c.end()));
    }
    std::string ClosingDecoded() const {
        std::string c = closing.substr(0, closing.find('\0'));
        if (c.size() > closingBytes) c.resize(closingBytes);
        c.resize(closingBytes, ' ');
        return c;
    }

    std::string Text() const {
        return Head() + code + tax[0] + std::string(20 - tax[0].size(), ' ') + tax[1] + tax[2] + Middle() +
               Fields(false, "", "") + Detail() + Closing();
    }

    // The decoded stored record, without lead, status and length.
    std::string Decoded(const std::string& issuedCode, const std::string& issuedNumber, const std::string& shortCode,
                        const std::string& longCode) const {
        return Head() + code + tax[0] + std::string(20 - tax[0].size(), ' ') + tax[1] + tax[2] + Middle() +
               Fields(true, issuedCode, issuedNumber) + Detail() + shortCode + longCode + ClosingDecoded();
    }
};

}  // namespace skp::test
