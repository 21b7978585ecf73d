// The state file of the virtual disks: what a run leaves so that the next
// one continues (PIN, retries, stores, the invoice engine, the record
// stores). A readable text:
//
//   skp-emulator state 2
//   [disk 1]
//   name value...
//   [disk 2]
//   ...
//
// one "name value..." a line, bytes in hexadecimal ("-" for none). A file
// without the first line is a version-1 file (core lines only) and loads
// the same way. Loading is all or nothing: a line that does not parse
// refuses the whole file with the line number and the reason.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "virtual_disk.h"

namespace skp::emu {

inline constexpr int kStateVersion = 2;

// Helpers the modules use for their own lines.
std::string StateHex(const Bytes& bytes);                     // "-" when empty
bool StateUnhex(const std::string& text, Bytes& out);
bool StateNumber(const std::string& text, std::uint64_t max, std::uint64_t& out);

// One line of a disk's section, split at spaces.
struct StateLine {
    std::string name;
    std::vector<std::string> fields;
};

// Shared by the load hooks while one disk's section is read: a module that
// replaces defaults (the invoice types) does so on its first line.
struct StateLoadContext {
    std::map<std::string, bool> seen;
    bool First(const std::string& what) { return !std::exchange(seen[what], true); }
};

// Reads a line's fields, leaving the reason in error when one does not fit.
class StateFields {
public:
    StateFields(const StateLine& line, std::string& error) : line_(line), error_(error) {}
    bool Want(std::size_t n) {
        if (line_.fields.size() == n) return true;
        error_ = "\"" + line_.name + "\" wants " + std::to_string(n) + " value(s), has " +
                 std::to_string(line_.fields.size());
        return false;
    }
    bool Hex(std::size_t i, Bytes& out) {
        if (StateUnhex(line_.fields[i], out)) return true;
        error_ = "not hexadecimal bytes: " + line_.fields[i].substr(0, 40);
        return false;
    }
    // Also checks the size when size is not 0.
    bool Hex(std::size_t i, Bytes& out, std::size_t size, const char* what) {
        if (!Hex(i, out)) return false;
        if (size == 0 || out.size() == size) return true;
        error_ = std::string(what) + " has " + std::to_string(size) + " bytes";
        return false;
    }
    template <class T>
    bool Num(std::size_t i, T& out) {
        std::uint64_t v = 0;
        const std::uint64_t max = std::numeric_limits<T>::max();
        if (!StateNumber(line_.fields[i], max, v)) {
            error_ = "not a number up to " + std::to_string(max) + ": " + line_.fields[i].substr(0, 40);
            return false;
        }
        out = static_cast<T>(v);
        return true;
    }
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }

private:
    const StateLine& line_;
    std::string& error_;
};

// What a module's load hook makes of a line.
enum class StateLineResult { NotMine, Taken, Bad };

// What the daemon's journal adds to a state file it writes as a snapshot:
// each disk's session at that moment ("[session N]", VirtualTaxDisk::
// SerializeSession) and the last journal entry the snapshot holds
// ("[journal]", "sequence N"). Loading without extras skips them.
struct StateExtras {
    std::uint64_t sequence = 0;
    std::map<int, std::string> sessions;  // generation -> session lines
    std::vector<int> sections;            // the generations whose [disk N] the file holds (load)
};

// The whole file for these disks. Sections of generations not served that
// came with the loaded file (kept) are written back unchanged.
std::string SaveStateText(const std::vector<std::shared_ptr<VirtualTaxDisk>>& disks,
                          const std::string& keptSections = "", const StateExtras* extras = nullptr);

// Loads a file's text into the disks of the generations it names; a section
// of a generation not among the disks goes to keptSections. false with error
// set ("line N: ...") when the text is malformed; the disks are then left as
// they were.
bool LoadStateText(const std::string& text, const std::vector<std::shared_ptr<VirtualTaxDisk>>& disks,
                   std::string& keptSections, std::string& error, StateExtras* extras = nullptr);

}  // namespace skp::emu
