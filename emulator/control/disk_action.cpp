#include "control/disk_action.h"

#include <ctime>
#include <sstream>
#include <vector>

#include "invoice/invoice_module.h"
#include "state_file.h"

namespace skp::emu {

std::string DiskActionText(const DiskAction& a) {
    switch (a.kind) {
    case DiskAction::Kind::ClockFixed: {
        std::string t = "clock fixed ";
        for (unsigned char c : a.clock) {
            t.push_back(static_cast<char>('0' + (c >> 4) % 10));
            t.push_back(static_cast<char>('0' + (c & 15) % 10));
        }
        return t;
    }
    case DiskAction::Kind::ClockOffset: return "clock offset " + std::to_string(a.offset);
    case DiskAction::Kind::PinReset: return "pin reset";
    case DiskAction::Kind::PinLock: return "pin lock";
    case DiskAction::Kind::Stock:
        return "stock " + std::to_string(unsigned(a.invoiceType)) + " " + std::to_string(a.lastNumber);
    case DiskAction::Kind::Space: return "space " + std::to_string(a.freeSpace);
    }
    return "";
}

bool ParseDiskAction(const std::string& text, DiskAction& out, std::string& error) {
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string f; in >> f;) w.push_back(f);
    auto fail = [&] {
        error = "not a disk action: " + text.substr(0, 60);
        return false;
    };
    DiskAction a;
    std::uint64_t v = 0, v2 = 0;
    if (w.size() == 3 && w[0] == "clock" && w[1] == "fixed") {
        if (w[2].size() != 14) return fail();
        for (std::size_t i = 0; i < 14; ++i)
            if (w[2][i] < '0' || w[2][i] > '9') return fail();
        a.kind = DiskAction::Kind::ClockFixed;
        for (std::size_t i = 0; i < 7; ++i)
            a.clock[i] = static_cast<unsigned char>((w[2][2 * i] - '0') << 4 | (w[2][2 * i + 1] - '0'));
    } else if (w.size() == 3 && w[0] == "clock" && w[1] == "offset") {
        std::string t = w[2];
        const bool negative = !t.empty() && t[0] == '-';
        if (negative) t.erase(0, 1);
        if (!StateNumber(t, 1ull << 40, v)) return fail();
        a.kind = DiskAction::Kind::ClockOffset;
        a.offset = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    } else if (w.size() == 2 && w[0] == "pin" && (w[1] == "reset" || w[1] == "lock")) {
        a.kind = w[1] == "reset" ? DiskAction::Kind::PinReset : DiskAction::Kind::PinLock;
    } else if (w.size() == 3 && w[0] == "stock") {
        if (!StateNumber(w[1], 255, v) || !StateNumber(w[2], 0xFFFFFFFFull, v2)) return fail();
        a.kind = DiskAction::Kind::Stock;
        a.invoiceType = static_cast<unsigned char>(v);
        a.lastNumber = static_cast<std::uint32_t>(v2);
    } else if (w.size() == 2 && w[0] == "space") {
        if (!StateNumber(w[1], 0xFFFFFFFFull, v)) return fail();
        a.kind = DiskAction::Kind::Space;
        a.freeSpace = static_cast<std::uint32_t>(v);
    } else {
        return fail();
    }
    out = a;
    return true;
}

bool DiskActionFits(DiskState& s, const DiskAction& a, std::string& error) {
    if (a.kind != DiskAction::Kind::Stock) return true;
    if (s.generation != 1) {
        error = "only a generation-1 disk keeps an invoice stock";
        return false;
    }
    if (Invoices(s).types.count(a.invoiceType) == 0) {
        error = "no invoice type " + std::to_string(unsigned(a.invoiceType));
        return false;
    }
    return true;
}

bool ApplyDiskAction(DiskState& s, const DiskAction& a, std::string& error) {
    if (!DiskActionFits(s, a, error)) return false;
    switch (a.kind) {
    case DiskAction::Kind::ClockFixed:
        std::copy(a.clock, a.clock + 7, s.fixedClock);
        s.clockFixed = true;
        return true;
    case DiskAction::Kind::ClockOffset:
        s.clockOffset = a.offset;
        s.clockFixed = false;
        return true;
    case DiskAction::Kind::PinReset:
        s.retriesLeft = s.maxRetries;
        s.locked = false;
        return true;
    case DiskAction::Kind::PinLock:
        // The session's verified PIN goes too: a command after the lock
        // that wants it is refused, live and replayed alike.
        s.locked = true;
        s.retriesLeft = 0;
        s.pinVerified = false;
        return true;
    case DiskAction::Kind::Stock:
        Invoices(s).types.at(a.invoiceType).lastNumber = a.lastNumber;
        return true;
    case DiskAction::Kind::Space:
        s.freeSpace = a.freeSpace;
        return true;
    }
    error = "unknown disk action";
    return false;
}

JournalEntry DiskActionEntry(const DiskState& s, const DiskAction& a) {
    JournalEntry e;
    e.action = true;
    e.generation = s.generation;
    e.hostTime = static_cast<std::int64_t>(std::time(nullptr));
    e.requirePin = s.requirePin;
    const std::string text = DiskActionText(a);
    e.data.assign(text.begin(), text.end());
    return e;
}

}  // namespace skp::emu
