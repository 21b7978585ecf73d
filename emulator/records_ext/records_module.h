// The virtual disk's record stores in the layouts the library's exports
// decode: the generation-1 declaration index as bytes, management and login
// items as tag-length-value entries (the proxy's "80" padding removed), and
// the generation-2 distributed volumes kept per item with the code and
// number widths that came with the write.
#pragma once

#include <cstdint>
#include <vector>

#include "state_file.h"
#include "virtual_disk.h"

namespace skp::emu {

// Replaces the default handlers of these opcodes and safe commands.
void InstallRecordHandlers(HandlerTable& table);

// One distributed volume: the list's 24 leading bytes, code, number, the
// item's 2 bytes and 2 state bytes (0).
struct DistributedVolume {
    Bytes lead;      // 24 bytes
    Bytes code;      // codeBytes bytes
    Bytes number;    // numberBytes bytes
    Bytes tail;      // 4 bytes
};

struct VolumeStore {
    bool hasLayout = false;
    unsigned char kind = 0;
    unsigned char codeBytes = 5, numberBytes = 4;      // binary widths
    unsigned char codePairs = 6, numberPairs = 4;      // decimal widths in pairs of digits
    std::vector<DistributedVolume> volumes;
};

VolumeStore& Volumes(DiskState& state);

// The distributed-volume store's lines of the state file (state_file.h),
// "records." names: the layout of the last written list and every volume.
// Declarations, management items and login data live in DiskState and are
// written with the core lines.
void SaveRecordsState(const DiskState& state, std::ostream& out);
StateLineResult LoadRecordsLine(DiskState& state, const StateLine& line, StateLoadContext& context,
                                std::string& error);

}  // namespace skp::emu
