// The disk state kept in a file between runs (state_file.h): one "name
// value..." a line, values in hexadecimal where they are bytes. The core
// lines are written here; the invoice engine and the record stores write and
// read their own lines through the hooks in their module headers.
#include "text/hex_text.h"
#include "state_file.h"

#include <limits>
#include <map>

#include "invoice/invoice_module.h"
#include "records_ext/records_module.h"

using namespace skp;

namespace skp::emu {

std::string StateHex(const Bytes& b) {
    return b.empty() ? "-" : HexString(b.data(), b.size());
}

bool StateUnhex(const std::string& s, Bytes& out) {
    out.clear();
    if (s == "-") return true;
    if (s.empty() || s.size() % 2) return false;
    auto v = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = v(s[i]), lo = v(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool StateNumber(const std::string& s, std::uint64_t max, std::uint64_t& out) {
    if (s.empty() || s.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    if (v > max) return false;
    out = v;
    return true;
}

namespace {

StateLine Split(const std::string& line) {
    StateLine l;
    std::istringstream in(line);
    in >> l.name;
    std::string f;
    while (in >> f) l.fields.push_back(f);
    return l;
}

// The core lines of one disk.
class CoreReader {
public:
    CoreReader(DiskState& s, const StateLine& l, std::string& error) : s_(s), l_(l), error_(error) {}

    StateLineResult Read(bool& appsSeen) {
        const std::string& n = l_.name;
        Bytes b, b2;
        std::uint64_t v = 0, v2 = 0;
        if (n == "pin") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            s_.pin.assign(b.begin(), b.end());
        } else if (n == "disk") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            if (b.size() != 6) return Bad("a disk number has 6 bytes");
            s_.diskNumber = b;
        } else if (n == "retries") {
            if (!Want(1) || !Num(0, 255, v)) return Bad();
            s_.retriesLeft = static_cast<unsigned>(v);
        } else if (n == "locked") {
            if (!Want(1) || !Num(0, 1, v)) return Bad();
            s_.locked = v == 1;
        } else if (n == "status") {
            if (!Want(1) || !Num(0, 0xFFFF, v)) return Bad();
            s_.statusWord = static_cast<std::uint16_t>(v);
        } else if (n == "space") {
            if (!Want(1) || !Num(0, 0xFFFFFFFFu, v)) return Bad();
            s_.freeSpace = static_cast<std::uint32_t>(v);
        } else if (n == "clockoffset") {
            // Signed: "-" prefix allowed.
            if (!Want(1)) return Bad();
            std::string t = l_.fields[0];
            const bool negative = !t.empty() && t[0] == '-';
            if (negative) t.erase(0, 1);
            if (!StateNumber(t, 1ull << 40, v)) return Bad("not a number");
            s_.clockOffset = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        } else if (n == "clockfixed") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            if (b.size() != 7) return Bad("a fixed clock has 7 bytes");
            s_.clockFixed = true;
            std::copy(b.begin(), b.end(), s_.fixedClock);
        } else if (n == "random") {
            if (!Want(1) || !Num(0, ~0ull, v)) return Bad();
            s_.randomCounter = v;
        } else if (n == "selectedapp") {
            if (!Want(1) || !Num(0, 255, v)) return Bad();
            s_.selectedApp = static_cast<unsigned char>(v);
        } else if (n == "app") {
            if (!Want(2) || !Num(0, 255, v) || !Hex(1, b)) return Bad();
            if (!appsSeen) s_.apps.clear();
            appsSeen = true;
            s_.apps.push_back({static_cast<unsigned char>(v), std::string(b.begin(), b.end())});
        } else if (n == "manage") {
            if (!Want(2) || !Num(0, 255, v) || !Hex(1, b)) return Bad();
            s_.managementRecords[static_cast<unsigned char>(v)] = b;
        } else if (n == "manageitem") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            s_.managementItems.push_back(b);
        } else if (n == "login") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            s_.loginInfo = b;
        } else if (n == "declare") {
            if (!Want(2) || !Hex(0, b) || !Hex(1, b2)) return Bad();
            s_.declarations.push_back({b, b2});
        } else if (n == "declaredate") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            s_.lastDeclareDate = b;
        } else if (n == "control") {
            if (!Want(2) || !Hex(1, b)) return Bad();
            s_.controlData[l_.fields[0]] = b;
        } else if (n == "volume") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            s_.distributedVolumes.push_back(b);
        } else if (n == "distributedlast") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            s_.lastDistributed = b;
        } else if (n == "keyupdate") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            s_.keyUpdates.push_back(b);
        } else if (n == "safecommand") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            s_.safeCommands.push_back(b);
        } else if (n == "defaultinvoicetype") {
            if (!Want(1) || !Num(0, 255, v)) return Bad();
            s_.Module<unsigned char>("defaultInvoiceType") = static_cast<unsigned char>(v);
        } else if (n == "rtcrandom") {
            if (!Want(1) || !Num(0, ~0ull, v)) return Bad();
            s_.rtc.randomCounter = v;
        } else if (n == "rtckey") {
            if (!Want(1) || !Num(0, 1, v)) return Bad();
            s_.rtc.keyPresent = v == 1;
        } else if (n == "rtcinit") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            s_.rtc.initRecord = b;
        } else if (n == "rtctimeblock") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            s_.rtc.timeBlock = b;
        } else if (n == "rtcclock") {
            if (!Want(1) || !Hex(0, b)) return Bad();
            s_.rtc.clock = b;
        } else if (n == "rtcinvoice") {
            if (!Want(2) || !Num(0, 0xFFFF, v) || !Hex(1, b)) return Bad();
            s_.rtc.invoices[static_cast<int>(v)] = b;
        } else if (n == "rtcvolume") {
            if (!Want(2) || !Num(0, 0xFFFF, v2) || !Hex(1, b)) return Bad();
            s_.rtc.volumes[static_cast<int>(v2)] = b;
        } else {
            return StateLineResult::NotMine;
        }
        return StateLineResult::Taken;
    }

private:
    bool Want(std::size_t n) {
        if (l_.fields.size() == n) return true;
        error_ = "\"" + l_.name + "\" wants " + std::to_string(n) + " value(s), has " + std::to_string(l_.fields.size());
        return false;
    }
    bool Hex(std::size_t i, Bytes& out) {
        if (StateUnhex(l_.fields[i], out)) return true;
        error_ = "not hexadecimal bytes: " + l_.fields[i].substr(0, 40);
        return false;
    }
    bool Num(std::size_t i, std::uint64_t max, std::uint64_t& out) {
        if (StateNumber(l_.fields[i], max, out)) return true;
        error_ = "not a number up to " + std::to_string(max) + ": " + l_.fields[i].substr(0, 40);
        return false;
    }
    StateLineResult Bad(const std::string& why = "") {
        if (!why.empty()) error_ = why;
        return StateLineResult::Bad;
    }

    DiskState& s_;
    const StateLine& l_;
    std::string& error_;
};

void WriteCore(const DiskState& s, std::ostream& o) {
    o << "disk " << StateHex(s.diskNumber) << "\n";
    o << "pin " << StateHex(Bytes(s.pin.begin(), s.pin.end())) << "\n";
    o << "retries " << s.retriesLeft << "\n";
    o << "locked " << (s.locked ? 1 : 0) << "\n";
    o << "status " << s.statusWord << "\n";
    o << "space " << s.freeSpace << "\n";
    if (s.clockFixed)
        o << "clockfixed " << StateHex(Bytes(s.fixedClock, s.fixedClock + 7)) << "\n";
    else
        o << "clockoffset " << s.clockOffset << "\n";
    o << "random " << s.randomCounter << "\n";
    o << "selectedapp " << unsigned(s.selectedApp) << "\n";
    o << "rtcrandom " << s.rtc.randomCounter << "\n";
    o << "rtckey " << (s.rtc.keyPresent ? 1 : 0) << "\n";
    o << "rtcinit " << StateHex(s.rtc.initRecord) << "\n";
    o << "rtctimeblock " << StateHex(s.rtc.timeBlock) << "\n";
    o << "rtcclock " << StateHex(s.rtc.clock) << "\n";
    o << "declaredate " << StateHex(s.lastDeclareDate) << "\n";
    o << "login " << StateHex(s.loginInfo) << "\n";
    o << "distributedlast " << StateHex(s.lastDistributed) << "\n";
    if (const unsigned char* t = s.FindModule<unsigned char>("defaultInvoiceType"))
        o << "defaultinvoicetype " << unsigned(*t) << "\n";
    for (const TaxApp& a : s.apps) o << "app " << unsigned(a.number) << " " << StateHex(Bytes(a.name.begin(), a.name.end())) << "\n";
    for (const auto& [n, r] : s.managementRecords) o << "manage " << unsigned(n) << " " << StateHex(r) << "\n";
    for (const auto& r : s.managementItems) o << "manageitem " << StateHex(r) << "\n";
    for (const auto& d : s.declarations) o << "declare " << StateHex(d.selector) << " " << StateHex(d.data) << "\n";
    for (const auto& [k, v] : s.controlData) o << "control " << k << " " << StateHex(v) << "\n";
    for (const auto& v : s.distributedVolumes) o << "volume " << StateHex(v) << "\n";
    for (const auto& v : s.keyUpdates) o << "keyupdate " << StateHex(v) << "\n";
    for (const auto& v : s.safeCommands) o << "safecommand " << StateHex(v) << "\n";
    for (const auto& [k, v] : s.rtc.invoices) o << "rtcinvoice " << k << " " << StateHex(v) << "\n";
    for (const auto& [k, v] : s.rtc.volumes) o << "rtcvolume " << k << " " << StateHex(v) << "\n";
}

// What a run keeps of a disk: moved from the staged state a file was read
// into. Session state (open, verified PIN, transfers, faults, history) stays.
void MovePersisted(DiskState& from, DiskState& to) {
    to.diskNumber = std::move(from.diskNumber);
    to.pin = std::move(from.pin);
    to.retriesLeft = from.retriesLeft > to.maxRetries ? to.maxRetries : from.retriesLeft;
    to.locked = from.locked;
    to.statusWord = from.statusWord;
    to.freeSpace = from.freeSpace;
    to.clockOffset = from.clockOffset;
    to.clockFixed = from.clockFixed;
    std::copy(from.fixedClock, from.fixedClock + 7, to.fixedClock);
    to.apps = std::move(from.apps);
    to.selectedApp = from.selectedApp;
    to.randomCounter = from.randomCounter;
    to.managementRecords = std::move(from.managementRecords);
    to.managementItems = std::move(from.managementItems);
    to.loginInfo = std::move(from.loginInfo);
    to.declarations = std::move(from.declarations);
    to.lastDeclareDate = std::move(from.lastDeclareDate);
    to.controlData = std::move(from.controlData);
    to.distributedVolumes = std::move(from.distributedVolumes);
    to.lastDistributed = std::move(from.lastDistributed);
    to.keyUpdates = std::move(from.keyUpdates);
    to.safeCommands = std::move(from.safeCommands);
    to.rtc.randomCounter = from.rtc.randomCounter;
    to.rtc.keyPresent = from.rtc.keyPresent;
    to.rtc.timeBlock = std::move(from.rtc.timeBlock);
    to.rtc.initRecord = std::move(from.rtc.initRecord);
    to.rtc.invoices = std::move(from.rtc.invoices);
    to.rtc.volumes = std::move(from.rtc.volumes);
    to.rtc.clock = std::move(from.rtc.clock);
    for (const char* module : {"invoice", "records_ext.volumes", "defaultInvoiceType"}) to.MoveModule(module, from);
}

}  // namespace

std::string VirtualTaxDisk::Serialize() const {
    std::ostringstream o;
    WriteCore(state_, o);
    SaveInvoiceState(state_, o);
    SaveRecordsState(state_, o);
    return o.str();
}

bool VirtualTaxDisk::Deserialize(const std::string& text) {
    std::string error;
    return Deserialize(text, error);
}

bool VirtualTaxDisk::Deserialize(const std::string& text, std::string& error, std::size_t firstLine) {
    // Read into a fresh disk of the same kind; nothing changes here unless
    // every line parses.
    VirtualTaxDisk staged(state_.generation);
    DiskState& s = staged.state_;
    s.diskNumber = state_.diskNumber;
    StateLoadContext context;
    std::istringstream in(text);
    std::string line;
    std::size_t number = firstLine;
    bool appsSeen = false;
    try {
        for (; std::getline(in, line); ++number) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const StateLine l = Split(line);
            if (l.name.empty() || l.name[0] == '#') continue;
            std::string why;
            StateLineResult r = CoreReader(s, l, why).Read(appsSeen);
            if (r == StateLineResult::NotMine) r = LoadInvoiceLine(s, l, context, why);
            if (r == StateLineResult::NotMine) r = LoadRecordsLine(s, l, context, why);
            if (r == StateLineResult::NotMine) why = "unknown entry \"" + l.name.substr(0, 40) + "\"";
            if (r != StateLineResult::Taken) {
                error = "line " + std::to_string(number) + ": " + why;
                return false;
            }
        }
    } catch (const std::exception& e) {
        error = "line " + std::to_string(number) + ": " + e.what();
        return false;
    }
    MovePersisted(s, state_);
    return true;
}

// ---------------------------------------------------------------- session

std::string VirtualTaxDisk::SerializeSession() const {
    const DiskState& s = state_;
    std::ostringstream o;
    o << "open " << (s.open ? 1 : 0) << "\n";
    o << "pinverified " << (s.pinVerified ? 1 : 0) << "\n";
    o << "authenticated " << (s.externalAuthenticated ? 1 : 0) << "\n";
    o << "factor " << StateHex(s.lastFactor) << "\n";
    o << "challenge " << StateHex(s.lastChallenge) << "\n";
    o << "rtcrandomlast " << StateHex(s.rtc.lastRandom) << "\n";
    if (s.hasPendingAnswer) o << "pending " << StateHex(s.pendingAnswer) << "\n";
    if (s.incoming.active)
        o << "incoming " << unsigned(s.incoming.opcode) << " " << unsigned(s.incoming.a) << " "
          << StateHex(Bytes(s.incoming.block, s.incoming.block + 16)) << " " << unsigned(s.incoming.nextSequence)
          << " " << StateHex(s.incoming.data) << "\n";
    if (s.outgoing.active)
        o << "outgoing " << s.outgoing.offset << " " << unsigned(s.outgoing.nextSequence) << " "
          << StateHex(s.outgoing.rest) << "\n";
    return o.str();
}

bool VirtualTaxDisk::DeserializeSession(const std::string& text, std::string& error) {
    DiskState& s = state_;
    std::istringstream in(text);
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        const StateLine l = Split(line);
        if (l.name.empty()) continue;
        StateFields f(l, error);
        bool ok = true;
        unsigned char flag = 0;
        Bytes b;
        if (l.name == "open") {
            ok = f.Want(1) && f.Num(0, flag) && flag <= 1;
            s.open = flag == 1;
        } else if (l.name == "pinverified") {
            ok = f.Want(1) && f.Num(0, flag) && flag <= 1;
            s.pinVerified = flag == 1;
        } else if (l.name == "authenticated") {
            ok = f.Want(1) && f.Num(0, flag) && flag <= 1;
            s.externalAuthenticated = flag == 1;
        } else if (l.name == "factor") {
            ok = f.Want(1) && f.Hex(0, s.lastFactor);
        } else if (l.name == "challenge") {
            ok = f.Want(1) && f.Hex(0, s.lastChallenge);
        } else if (l.name == "rtcrandomlast") {
            ok = f.Want(1) && f.Hex(0, s.rtc.lastRandom);
        } else if (l.name == "pending") {
            ok = f.Want(1) && f.Hex(0, s.pendingAnswer);
            s.hasPendingAnswer = ok;
        } else if (l.name == "incoming") {
            IncomingTransfer& t = s.incoming;
            ok = f.Want(5) && f.Num(0, t.opcode) && f.Num(1, t.a) && f.Hex(2, b, 16, "a command block") &&
                 f.Num(3, t.nextSequence) && f.Hex(4, t.data);
            if (ok) std::copy(b.begin(), b.end(), t.block);
            t.active = ok;
        } else if (l.name == "outgoing") {
            OutgoingTransfer& t = s.outgoing;
            ok = f.Want(3) && f.Num(0, t.offset) && f.Num(1, t.nextSequence) && f.Hex(2, t.rest);
            t.active = ok;
        } else {
            ok = f.Fail("unknown session entry \"" + l.name.substr(0, 40) + "\"");
        }
        if (!ok) {
            if (error.empty()) error = "bad value";
            error = "session line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

std::string SaveStateText(const std::vector<std::shared_ptr<VirtualTaxDisk>>& disks, const std::string& keptSections,
                          const StateExtras* extras) {
    std::string out = "skp-emulator state " + std::to_string(kStateVersion) + "\n";
    for (const auto& d : disks) {
        auto lock = d->Lock();
        out += "[disk " + std::to_string(d->State().generation) + "]\n" + d->Serialize();
    }
    out += keptSections;
    if (extras) {
        for (const auto& [g, session] : extras->sessions) out += "[session " + std::to_string(g) + "]\n" + session;
        out += "[journal]\nsequence " + std::to_string(extras->sequence) + "\n";
    }
    return out;
}

bool LoadStateText(const std::string& text, const std::vector<std::shared_ptr<VirtualTaxDisk>>& disks,
                   std::string& keptSections, std::string& error, StateExtras* extras) {
    struct Section {
        std::size_t firstLine = 0;
        std::string text;
    };
    std::map<int, Section> sections;
    std::istringstream in(text);
    std::string line;
    std::size_t number = 0;
    int current = 0;
    // The journal's sections: 10 + N for [session N], 20 for [journal].
    std::map<int, std::string> journalSections;
    int journalSection = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1 && line.rfind("skp-emulator state ", 0) == 0) {
            std::uint64_t version = 0;
            if (!StateNumber(line.substr(19), 1000, version) || version < 1) {
                error = "line 1: bad version \"" + line.substr(19, 20) + "\"";
                return false;
            }
            if (version > static_cast<std::uint64_t>(kStateVersion)) {
                error = "state file version " + std::to_string(version) + " is newer than this program (" +
                        std::to_string(kStateVersion) + ")";
                return false;
            }
            continue;
        }
        if (line == "[session 1]" || line == "[session 2]" || line == "[journal]") {
            journalSection = line == "[journal]" ? 20 : 10 + (line[9] - '0');
            if (journalSections.count(journalSection)) {
                error = "line " + std::to_string(number) + ": " + line + " twice";
                return false;
            }
            journalSections[journalSection];
            continue;
        }
        if (journalSection) {
            journalSections[journalSection] += line + "\n";
            continue;
        }
        if (line.rfind("[disk ", 0) == 0) {
            if (line != "[disk 1]" && line != "[disk 2]") {
                error = "line " + std::to_string(number) + ": unknown section " + line.substr(0, 20);
                return false;
            }
            current = line[6] - '0';
            if (sections.count(current)) {
                error = "line " + std::to_string(number) + ": disk " + std::to_string(current) + " twice";
                return false;
            }
            sections[current].firstLine = number + 1;
            continue;
        }
        if (!current) {
            if (Split(line).name.empty()) continue;
            error = "line " + std::to_string(number) + ": an entry before any [disk N] section";
            return false;
        }
        sections[current].text += line + "\n";
    }

    // Every section is checked before any disk changes: stage all, then
    // commit. A section of a generation not served is checked on a scratch
    // disk and kept as it is.
    StateExtras read;
    for (const auto& [g, body] : journalSections) {
        if (g != 20) {
            read.sessions[g - 10] = body;
            continue;
        }
        std::istringstream lines(body);
        std::string entry;
        while (std::getline(lines, entry)) {
            const StateLine l = Split(entry);
            if (l.name.empty()) continue;
            if (l.name != "sequence" || l.fields.size() != 1 || !StateNumber(l.fields[0], ~0ull, read.sequence)) {
                error = "[journal]: bad entry \"" + entry.substr(0, 40) + "\"";
                return false;
            }
        }
    }
    for (const auto& [g, section] : sections) read.sections.push_back(g);

    std::vector<std::pair<VirtualTaxDisk*, std::unique_ptr<VirtualTaxDisk>>> staged;
    std::string kept;
    for (auto& [g, section] : sections) {
        VirtualTaxDisk* target = nullptr;
        for (const auto& d : disks)
            if (d->State().generation == g) target = d.get();
        auto scratch = std::make_unique<VirtualTaxDisk>(g);
        if (target) {
            auto lock = target->Lock();
            scratch->State().diskNumber = target->State().diskNumber;
        }
        std::string why;
        if (!scratch->Deserialize(section.text, why, section.firstLine)) {
            error = "disk " + std::to_string(g) + ", " + why;
            return false;
        }
        if (target)
            staged.emplace_back(target, std::move(scratch));
        else
            kept += "[disk " + std::to_string(g) + "]\n" + section.text;
    }
    for (auto& [target, scratch] : staged) {
        auto lock = target->Lock();
        MovePersisted(scratch->State(), target->State());
    }
    keptSections = kept;
    if (extras) *extras = std::move(read);
    return true;
}

}  // namespace skp::emu
