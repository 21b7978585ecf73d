// The control API's direct changes of what a disk stores (clock, PIN tries
// and lock, invoice stock, free space), as values of their own: the control
// server applies them to the live disk, and a disk that keeps a state file
// journals each one first (a JournalEntry with action set, whose data is
// the action's text), so that the journal's replay at start and its
// background copy apply the same change at the same place among the
// commands.
//
// The text is one line: "clock fixed YYYYMMDDhhmmss", "clock offset
// SECONDS", "pin reset", "pin lock", "stock TYPE LAST" (the last invoice
// number of that type) or "space BYTES".
#pragma once

#include <cstdint>
#include <string>

#include "virtual_disk.h"

namespace skp::emu {

struct DiskAction {
    enum class Kind { ClockFixed, ClockOffset, PinReset, PinLock, Stock, Space };
    Kind kind = Kind::PinReset;
    unsigned char clock[7] = {};    // ClockFixed: BCD century, year, month, day, hour, minute, second
    std::int64_t offset = 0;        // ClockOffset: seconds from the host clock
    unsigned char invoiceType = 0;  // Stock
    std::uint32_t lastNumber = 0;   // Stock
    std::uint32_t freeSpace = 0;    // Space
};

std::string DiskActionText(const DiskAction& action);
// false with error when the text is not an action of this form.
bool ParseDiskAction(const std::string& text, DiskAction& action, std::string& error);

// Whether the action fits the disk: false with error for a stock on a
// generation-2 disk or of an invoice type the disk does not have. Checked
// before the action is journaled, so that every journaled one applies.
// (It may make the invoice engine with its default types, as its first use
// does.)
bool DiskActionFits(DiskState& state, const DiskAction& action, std::string& error);
// Applies the action to the state (the caller holds the disk's lock).
// false with error when it does not fit: nothing is changed then.
bool ApplyDiskAction(DiskState& state, const DiskAction& action, std::string& error);

// The journal entry of an action on that disk (JournalEntry::action).
JournalEntry DiskActionEntry(const DiskState& state, const DiskAction& action);

}  // namespace skp::emu
