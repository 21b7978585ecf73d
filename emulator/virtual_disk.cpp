#include "text/hex_text.h"
#include "virtual_disk.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <thread>

#include "os/os.h"
#include "device/tax_disk.h"

using namespace skp;

namespace skp::emu {
namespace {

// The generation an opcode belongs to: the catalogue's; one outside it
// (served only by a registered handler) by its high bit.
int OwnerOf(unsigned char op) {
    const int generation = GenerationOfOpcode(op);
    if (generation != 0) return generation;
    return op >= 0x80 ? 2 : 1;
}

unsigned char OpcodeIn(int generation, DiskCommand command) {
    return static_cast<unsigned char>(OpcodeOf(command, generation));
}

// First pieces the disk answers with 0 rather than "continue": each piece of
// a piece write, and the first piece of a long write that goes on after 0
// only.
bool FirstPieceAnswersOk(const CommandRow& row, int generation) {
    return row.shape == AnswerShape::PieceWrite ||
           (row.shape == AnswerShape::LongWrite && row.firstPiece[generation - 1] == FirstPieceAccept::ZeroOnly);
}

// A send of this opcode with B = 1 that the disk answers with 0 and that
// stores nothing yet.
bool IsQuietFirstPiece(unsigned char op) {
    const int generation = GenerationOfOpcode(op);
    const CommandRow* row = FindCommand(generation, op, CommandDirection::Send);
    return row && FirstPieceAnswersOk(*row, generation);
}

// A receive whose answer may run on in data-link reads.
bool StartsChunkedRead(const CommandRow& row, unsigned char b) {
    return row.shape == AnswerShape::LongRead || (row.shape == AnswerShape::BufferOrLongRead && b == 1);
}

// Long transfers collect at most this much.
constexpr std::size_t kMaxTransfer = 64u << 20;

unsigned char NextSequence(unsigned char s) {
    ++s;
    return s == 0 ? 1 : s;
}

std::mutex& TableMutex() {
    static std::mutex m;
    return m;
}

const Handler* FindHandler(unsigned char opcode) {
    std::lock_guard<std::mutex> lock(TableMutex());
    return Handlers().Find(opcode);
}

}  // namespace

// ---------------------------------------------------------------- faults

std::vector<FaultRule> FaultScript::Take(unsigned char opcode) {
    std::vector<FaultRule> out;
    for (auto it = rules_.begin(); it != rules_.end();) {
        Entry& e = *it;
        if (e.rule.opcode >= 0 && e.rule.opcode != opcode) {
            ++it;
            continue;
        }
        if (e.seen < e.rule.skip) {
            ++e.seen;
            ++it;
            continue;
        }
        out.push_back(e.rule);
        ++e.used;
        if (fired_.size() >= 256) fired_.erase(fired_.begin());
        fired_.push_back(e);
        if (e.rule.count != 0 && e.used >= e.rule.count) {
            it = rules_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

bool FaultScript::Remove(unsigned id) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->id == id) {
            rules_.erase(it);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- state

std::string DiskState::DiskNumberText() const {
    return HexString(diskNumber.data(), diskNumber.size());
}

Bytes DiskState::Clock() const {
    if (clockFixed) return Bytes(fixedClock, fixedClock + 7);
    const std::time_t host = hostTime != 0 ? static_cast<std::time_t>(hostTime) : std::time(nullptr);
    const std::time_t t = host + static_cast<std::time_t>(clockOffset);
    const std::tm tm = os::LocalTime(t);
    auto bcd = [](int v) { return static_cast<unsigned char>(((v / 10) % 10) * 16 + v % 10); };
    int year = tm.tm_year + 1900;
    return Bytes{bcd(year / 100), bcd(year % 100), bcd(tm.tm_mon + 1), bcd(tm.tm_mday),
                 bcd(tm.tm_hour), bcd(tm.tm_min), bcd(tm.tm_sec)};
}

std::uint16_t ByteSum(const unsigned char* frame, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += frame[i];
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

// ---------------------------------------------------------------- PIN

bool PinGuarded(DiskCommand command) {
    using C = DiskCommand;
    switch (command) {
    case C::IssueInvoice:
    case C::VoidInvoice:
    case C::RecordInvoice:
    case C::UpdateKey:
    case C::WriteSkpDeclaration:
    case C::WriteDeclaration:
    case C::UpdateLoginInfo:
    case C::SendControlData:
    case C::DeleteControlData:
        return true;
    default:
        return false;
    }
}

bool PinGuardedSafeCommand(unsigned char descriptorOpcode) {
    switch (descriptorOpcode) {
    case 0x05: case 0x85:  // management data
    case 0x17:             // login information
    case 0x10:             // control data (generation 1)
    case 0x8D:             // control data for another disk (generation 2)
    case 0x0B:             // recorded invoices
    case 0x25:             // unused invoices voided
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- handlers

HandlerTable& Handlers() {
    static HandlerTable* table = [] {
        auto* t = new HandlerTable();
        InstallDefaultHandlers(*t);
        return t;
    }();
    return *table;
}

void RegisterHandler(unsigned char opcode, Handler handler) {
    // Build the table first: its installation may itself register handlers.
    HandlerTable& table = Handlers();
    std::lock_guard<std::mutex> lock(TableMutex());
    table.Set(opcode, std::move(handler));
}

// ---------------------------------------------------------------- the disk

VirtualTaxDisk::VirtualTaxDisk(int generation, unsigned serial) {
    state_.generation = generation == 2 ? 2 : 1;
    // Disk numbers: 6 bytes, generation in the first, the serial at the end.
    state_.diskNumber = {static_cast<unsigned char>(0x60 + state_.generation), 0x12, 0x34,
                         static_cast<unsigned char>(serial >> 16), static_cast<unsigned char>(serial >> 8),
                         static_cast<unsigned char>(serial)};
    state_.openInfo = {static_cast<unsigned char>(state_.generation), 0x01, 0x00, 0x00};
    const char* product = state_.generation == 1 ? "dvq-01" : "dvq-02";
    state_.version = Bytes{'K', 'V', 'D', 'Q', '-', '0', static_cast<unsigned char>('0' + state_.generation),
                           ' ', 'V', '1', '.', '0', '0'};
    state_.apps = {{1, "VAT"}, {2, "CONSUMPTION"}};
    if (state_.generation == 1) {
        // Management record 1: the invoice-type record, 46 bytes starting with 1.
        Bytes record(46, 0);
        record[0] = 0x01;
        record[2] = 0x2B;
        record[3] = 0x01;
        state_.managementRecords[1] = record;
    }
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "\\\\?\\usbstor#disk&ven_kavro&prod_%s&rev_1.00#7&%08x&0#"
                  "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
                  product, 0x1a2b3c00u + serial * 16 + static_cast<unsigned>(state_.generation));
    path_ = buf;
}

namespace {

// The faults that replace the answer: a status word or a failed transfer.
// Delays are waited out here. False when no fault replaces it.
bool ReplyFault(const std::vector<FaultRule>& faults, Reply& reply) {
    bool faulted = false;
    for (const FaultRule& f : faults) {
        if (f.kind == FaultRule::Kind::Delay) {
            std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
        } else if (f.kind == FaultRule::Kind::Status) {
            reply = Status(f.status);
            faulted = true;
        } else if (f.kind == FaultRule::Kind::TransportFailure) {
            reply = Reply();
            reply.transportFailure = true;
            faulted = true;
        }
    }
    return faulted;
}

// The faults that cut or pad the answer of a receive.
void AnswerFaults(const std::vector<FaultRule>& faults, bool receive, Reply& reply) {
    for (const FaultRule& f : faults) {
        if (f.kind == FaultRule::Kind::ShortAnswer && receive) {
            reply.data.resize(reply.data.size() > f.bytes ? reply.data.size() - f.bytes : 0);
        } else if (f.kind == FaultRule::Kind::LongAnswer && receive) {
            reply.data.resize(reply.data.size() + f.bytes, 0xEE);
        }
    }
}

// The status word of a malformed request (block, lengths, check byte, data
// on a receive), or 0 for a request the dispatch may serve.
std::uint16_t MalformedRequest(const unsigned char* block, std::size_t blockLength, const Command& cmd,
                               std::size_t capacity) {
    const Bytes& data = cmd.Data();
    if (!block || blockLength != 16 || cmd.block[0] != kVendorMarker) return kStatusBadBlock;
    if (data.size() > kMaxPiece || capacity > kMaxPiece) return kStatusBadLength;
    if (!cmd.receive && cmd.block[14] != CheckByte(data.data(), data.size())) return kStatusBadCheck;
    if (cmd.receive && !data.empty()) return kStatusBadDirection;
    return kStatusOk;
}

void Record(DiskState& s, const Command& cmd, const Reply& reply) {
    ServedCommand served;
    for (int i = 0; i < 16; ++i) served.block[i] = cmd.block[i];
    served.receive = cmd.receive;
    served.length = cmd.receive ? reply.data.size() : cmd.Data().size();
    served.status = reply.status;
    served.transportFailure = reply.transportFailure;
    // Keep the history bounded: a long session must not grow without end.
    if (s.history.size() >= 100000) s.history.erase(s.history.begin(), s.history.begin() + 50000);
    s.history.push_back(served);
}

// The middle of a long transfer changes nothing stored yet: data-link reads,
// pieces answered "continue", and first pieces (B = 1) answered 0 (the SKP
// declaration write, the generation-2 safe command).
bool StoresNothingYet(int generation, const Command& cmd, const Reply& reply) {
    return cmd.opcode == OpcodeIn(generation, DiskCommand::DataLinkRead) || reply.status == kStatusContinue ||
           (!cmd.receive && cmd.b == 1 && IsQuietFirstPiece(cmd.opcode));
}

}  // namespace

// Faults first, then the request's form, then the dispatch; the answer
// faults, the history and the change count last.
Reply VirtualTaxDisk::Execute(const unsigned char* block, std::size_t blockLength, bool receive,
                              const Bytes& data, std::size_t capacity) {
    auto lock = Lock();
    return Run(block, blockLength, receive, data, capacity, static_cast<std::int64_t>(std::time(nullptr)), false);
}

Reply VirtualTaxDisk::Replay(const JournalEntry& entry) {
    auto lock = Lock();
    const bool rule = state_.requirePin;
    state_.requirePin = entry.requirePin;
    Reply reply = Run(entry.block, 16, entry.receive, entry.data, entry.capacity, entry.hostTime, true);
    state_.requirePin = rule;
    return reply;
}

void VirtualTaxDisk::ResetSession() {
    auto lock = Lock();
    DiskState& s = state_;
    s.open = false;
    s.pinVerified = false;
    s.externalAuthenticated = false;
    s.lastFactor.clear();
    s.lastChallenge.clear();
    s.pendingAnswer.clear();
    s.hasPendingAnswer = false;
    s.incoming = IncomingTransfer();
    s.outgoing = OutgoingTransfer();
    s.rtc.lastRandom.clear();
}

Reply VirtualTaxDisk::Run(const unsigned char* block, std::size_t blockLength, bool receive, const Bytes& data,
                          std::size_t capacity, std::int64_t hostTime, bool replay) {
    try {
        struct TimeOfCommand {
            DiskState& s;
            TimeOfCommand(DiskState& state, std::int64_t t) : s(state) { s.hostTime = t; }
            ~TimeOfCommand() { s.hostTime = 0; }
        } time(state_, hostTime);
        unsigned char copy[16] = {};
        std::size_t n = block ? (blockLength < 16 ? blockLength : 16) : 0;
        for (std::size_t i = 0; i < n; ++i) copy[i] = block[i];

        Command cmd;
        cmd.block = copy;
        cmd.opcode = copy[1];
        cmd.a = copy[2];
        cmd.b = copy[15];
        cmd.receive = receive;
        cmd.data = &data;
        cmd.capacity = capacity;

        Reply reply;
        const std::vector<FaultRule> faults = replay ? std::vector<FaultRule>() : state_.faults.Take(cmd.opcode);
        if (!ReplyFault(faults, reply)) {
            const std::uint16_t malformed = MalformedRequest(block, blockLength, cmd, capacity);
            if (malformed == kStatusOk && journal_ && !replay) {
                JournalEntry entry;
                entry.generation = state_.generation;
                entry.hostTime = hostTime;
                entry.receive = receive;
                entry.requirePin = state_.requirePin;
                entry.capacity = static_cast<std::uint32_t>(capacity);
                std::copy(copy, copy + 16, entry.block);
                entry.data = data;
                if (!journal_(entry)) {
                    Reply failed;
                    failed.transportFailure = true;
                    return failed;
                }
            }
            reply = malformed != kStatusOk ? Status(malformed) : Dispatch(cmd);
            if (!receive) reply.data.clear();
        }
        if (replay) return reply;
        AnswerFaults(faults, receive, reply);
        Record(state_, cmd, reply);
        if (!StoresNothingYet(state_.generation, cmd, reply)) ++changes_;
        return reply;
    } catch (...) {
        // A handler that fails unexpectedly still answers as a device does.
        return Status(kStatusNotSupported);
    }
}

// The catalogue decides who serves a command: the disk's own generation, in
// the command's direction, nothing but open before the disk is open; then the
// transfer steps of long writes and chunked reads, or the command's handler.
Reply VirtualTaxDisk::Dispatch(const Command& cmd) {
    const int generation = state_.generation;
    const Handler* handler = FindHandler(cmd.opcode);
    const bool catalogued = GenerationOfOpcode(cmd.opcode) != 0;
    if (OwnerOf(cmd.opcode) != generation || (!catalogued && !handler)) return Status(kStatusUnknownOpcode);
    const CommandRow* row =
        FindCommand(generation, cmd.opcode, cmd.receive ? CommandDirection::Receive : CommandDirection::Send);
    if (catalogued && !row) return Status(kStatusBadDirection);
    if (!state_.open && !(row && row->command == DiskCommand::Open)) return Status(kStatusNotOpen);
    if (row && row->shape != AnswerShape::LinkWrite && state_.requirePin && !state_.pinVerified &&
        PinGuarded(row->command))
        return Status(kStatusNotVerified);

    switch (row ? row->shape : AnswerShape::Buffer) {
    case AnswerShape::LinkWrite:
        return ContinueLongWrite(cmd);
    case AnswerShape::LongWrite:
        if (cmd.b == 1) return StartLongWrite(cmd, *row);
        break;
    case AnswerShape::PieceWrite:
        return CollectPieceWrite(cmd, handler);
    case AnswerShape::LinkRead:
        return ContinueChunkedRead(cmd);
    default:
        break;
    }
    if (!handler) return Status(kStatusNotSupported);
    return Serve(cmd, *handler, row);
}

// A data-link write: the next piece in sequence (B = 2, 3, ... 255, 1, ...)
// is answered "continue"; the last (B = 0) hands the whole data to the
// handler of the command that started the write.
Reply VirtualTaxDisk::ContinueLongWrite(const Command& cmd) {
    IncomingTransfer& in = state_.incoming;
    if (!in.active) return Status(kStatusBadSequence);
    if (cmd.b != 0 && cmd.b != in.nextSequence) {
        in = IncomingTransfer();
        return Status(kStatusBadSequence);
    }
    if (in.data.size() + cmd.Data().size() > kMaxTransfer) {
        in = IncomingTransfer();
        return Status(kStatusBadLength);
    }
    in.data.insert(in.data.end(), cmd.Data().begin(), cmd.Data().end());
    if (cmd.b != 0) {
        in.nextSequence = NextSequence(in.nextSequence);
        return Status(kStatusContinue);
    }
    // The handler sees the first piece's block: kept here, since the
    // transfer is cleared before the handler runs.
    unsigned char block[16];
    for (int i = 0; i < 16; ++i) block[i] = in.block[i];
    Bytes whole;
    whole.swap(in.data);
    Command full;
    full.block = block;
    full.opcode = in.opcode;
    full.a = in.a;
    full.b = 0;
    full.receive = false;
    full.data = &whole;
    in = IncomingTransfer();
    const Handler* handler = FindHandler(full.opcode);
    if (!handler) return Status(kStatusNotSupported);
    return (*handler)(state_, full);
}

// The first piece (B = 1) of a long write: kept until the data-link writes
// bring the rest.
Reply VirtualTaxDisk::StartLongWrite(const Command& cmd, const CommandRow& row) {
    IncomingTransfer& in = state_.incoming;
    in = IncomingTransfer();
    in.active = true;
    in.opcode = cmd.opcode;
    in.a = cmd.a;
    for (int i = 0; i < 16; ++i) in.block[i] = cmd.block[i];
    in.data = cmd.Data();
    return Status(FirstPieceAnswersOk(row, state_.generation) ? kStatusOk : kStatusContinue);
}

// A piece write: every piece carries the opcode, B = 1 while more follow; the
// last hands the whole data to the handler.
Reply VirtualTaxDisk::CollectPieceWrite(const Command& cmd, const Handler* handler) {
    IncomingTransfer& in = state_.incoming;
    if (!in.active || in.opcode != cmd.opcode) {
        in = IncomingTransfer();
        in.active = true;
        in.opcode = cmd.opcode;
        for (int i = 0; i < 16; ++i) in.block[i] = cmd.block[i];
    }
    if (in.data.size() + cmd.Data().size() > kMaxTransfer) {
        in = IncomingTransfer();
        return Status(kStatusBadLength);
    }
    in.data.insert(in.data.end(), cmd.Data().begin(), cmd.Data().end());
    if (cmd.b == 1) return Status(kStatusOk);
    Bytes whole;
    whole.swap(in.data);
    in = IncomingTransfer();
    Command full = cmd;
    full.data = &whole;
    return handler ? (*handler)(state_, full) : Status(kStatusNotSupported);
}

// A data-link read: the next piece of the answer a chunked read left, in
// sequence; 0xD200 once nothing is left.
Reply VirtualTaxDisk::ContinueChunkedRead(const Command& cmd) {
    OutgoingTransfer& out = state_.outgoing;
    if (!out.active || out.offset >= out.rest.size()) {
        out = OutgoingTransfer();
        return Status(kStatusNoMoreData);
    }
    if (cmd.b != out.nextSequence) {
        out = OutgoingTransfer();
        return Status(kStatusBadSequence);
    }
    const std::size_t piece = std::min<std::size_t>({cmd.capacity, kMaxPiece, out.rest.size() - out.offset});
    if (piece == 0) return Status(kStatusBadLength);
    Reply r = Answer(Bytes(out.rest.begin() + static_cast<std::ptrdiff_t>(out.offset),
                           out.rest.begin() + static_cast<std::ptrdiff_t>(out.offset + piece)));
    out.offset += piece;
    out.nextSequence = NextSequence(out.nextSequence);
    return r;
}

// One command served by its handler. A send cancels a long write left
// unfinished; the first piece of a chunked read keeps what does not fit for
// the data-link reads.
Reply VirtualTaxDisk::Serve(const Command& cmd, const Handler& handler, const CommandRow* row) {
    DiskState& s = state_;
    if (s.incoming.active && !cmd.receive) s.incoming = IncomingTransfer();
    Reply r = handler(s, cmd);
    if (cmd.receive && row && StartsChunkedRead(*row, cmd.b) && r.status == kStatusOk) {
        const std::size_t piece = std::min(cmd.capacity, kMaxPiece);
        s.outgoing = OutgoingTransfer();
        s.outgoing.active = true;
        if (r.data.size() > piece) {
            s.outgoing.rest = std::move(r.data);
            s.outgoing.offset = piece;
            r.data.assign(s.outgoing.rest.begin(), s.outgoing.rest.begin() + static_cast<std::ptrdiff_t>(piece));
        }
    }
    return r;
}

}  // namespace skp::emu
