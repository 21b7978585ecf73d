#include "text/hex_text.h"
#include "virtual_disk.h"

#include <cstdio>
#include <ctime>
#include <sstream>
#include <thread>

#include "device/tax_disk.h"

namespace skp::emu {
namespace {

// The direction each known opcode is served in: 'S' send, 'R' receive,
// 'B' both (invoice volume write / read share 0x2F).
char DirectionOf(unsigned char op) {
    switch (op) {
    // generation 1
    case 0x01: case 0x03: case 0x04: case 0x06: case 0x07: case 0x08: case 0x0C: case 0x0F:
    case 0x18: case 0x1D: case 0x1F: case 0x22: case 0x28: case 0x2A: case 0x2B: case 0x2E:
    case 0x38: case 0x39: case 0x3E: case 0x3F:
        return 'R';
    case 0x02: case 0x09: case 0x0A: case 0x0B: case 0x0E: case 0x10: case 0x12: case 0x13:
    case 0x15: case 0x17: case 0x1A: case 0x1B: case 0x21: case 0x23: case 0x27: case 0x29:
    case 0x2C: case 0x2D: case 0x3A: case 0x3B: case 0x3C: case 0x3D:
        return 'S';
    case 0x2F:
        return 'B';
    // generation 2
    case 0x81: case 0x83: case 0x84: case 0x86: case 0x87: case 0x89: case 0x8A: case 0x8B:
    case 0x8E: case 0x95: case 0x96: case 0x9B: case 0x9D: case 0xA1: case 0xAA: case 0xB9:
        return 'R';
    case 0x82: case 0x88: case 0x8F: case 0x90: case 0x91: case 0x93: case 0x94: case 0x97:
    case 0x98: case 0x9A: case 0x9C: case 0xA0: case 0xA2: case 0xA3: case 0xBA: case 0xBB:
    case 0xBC:
        return 'S';
    default:
        return 0;
    }
}

bool IsGen2Opcode(unsigned char op) { return op >= 0x80; }

bool IsLongWriteOpcode(unsigned char op, bool receive) {
    if (receive) return false;
    return op == 0x09 || op == 0x1B || op == 0x2F || op == 0x94 || op == 0x88;
}

bool IsChunkedReadOpcode(unsigned char op, unsigned char b) {
    if (op == 0x08 || op == 0x8B) return b == 1;
    return op == 0x2F || op == 0x3E || op == 0x3F || op == 0x8A;
}

unsigned char DataLinkWrite(int generation) { return generation == 1 ? 0x29 : 0x9C; }
unsigned char DataLinkRead(int generation) { return generation == 1 ? 0x28 : 0x9B; }

unsigned char NextSequence(unsigned char s) {
    ++s;
    return s == 0 ? 1 : s;
}

std::mutex& TableMutex() {
    static std::mutex m;
    return m;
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
        if (e.rule.count != 0 && e.used >= e.rule.count) {
            it = rules_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

// ---------------------------------------------------------------- state

std::string DiskState::DiskNumberText() const {
    return HexString(diskNumber.data(), diskNumber.size());
}

Bytes DiskState::Clock() const {
    if (clockFixed) return Bytes(fixedClock, fixedClock + 7);
    std::time_t t = std::time(nullptr) + static_cast<std::time_t>(clockOffset);
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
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

Reply VirtualTaxDisk::Execute(const unsigned char* block, std::size_t blockLength, bool receive,
                              const Bytes& data, std::size_t capacity) {
    try {
        auto lock = Lock();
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
        bool faulted = false;
        std::vector<FaultRule> faults = state_.faults.Take(cmd.opcode);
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
        if (!faulted) {
            if (!block || blockLength != 16 || copy[0] != kVendorMarker) {
                reply = Status(kStatusBadBlock);
            } else if (data.size() > kMaxPiece || capacity > kMaxPiece) {
                reply = Status(kStatusBadLength);
            } else if (!receive && copy[14] != CheckByte(data.data(), data.size())) {
                reply = Status(kStatusBadCheck);
            } else if (receive && !data.empty()) {
                reply = Status(kStatusBadDirection);
            } else {
                reply = Dispatch(cmd);
            }
            if (!receive) reply.data.clear();
        }
        for (const FaultRule& f : faults) {
            if (f.kind == FaultRule::Kind::ShortAnswer && receive) {
                reply.data.resize(reply.data.size() > f.bytes ? reply.data.size() - f.bytes : 0);
            } else if (f.kind == FaultRule::Kind::LongAnswer && receive) {
                reply.data.resize(reply.data.size() + f.bytes, 0xEE);
            }
        }
        ServedCommand served;
        for (int i = 0; i < 16; ++i) served.block[i] = copy[i];
        served.receive = receive;
        served.length = receive ? reply.data.size() : data.size();
        served.status = reply.status;
        served.transportFailure = reply.transportFailure;
        // Keep the history bounded: a long session must not grow without end.
        if (state_.history.size() >= 100000) state_.history.erase(state_.history.begin(), state_.history.begin() + 50000);
        state_.history.push_back(served);
        // The middle of a long transfer changes nothing stored yet: data-link
        // reads, pieces answered "continue", and first pieces (B = 1) of the
        // declaration write and the generation-2 safe command.
        const bool piece = cmd.opcode == DataLinkRead(state_.generation) || reply.status == kStatusContinue ||
                           ((cmd.opcode == 0x3D || cmd.opcode == 0x94) && cmd.b == 1 && !receive);
        if (!piece) ++changes_;
        return reply;
    } catch (...) {
        // A handler that fails unexpectedly still answers as a device does.
        return Status(kStatusNotSupported);
    }
}

Reply VirtualTaxDisk::Dispatch(const Command& cmd) {
    DiskState& s = state_;
    const unsigned char op = cmd.opcode;
    char dir = DirectionOf(op);
    bool ownGeneration = (s.generation == 2) == IsGen2Opcode(op);
    const Handler* handler = nullptr;
    {
        std::lock_guard<std::mutex> lock(TableMutex());
        handler = Handlers().Find(op);
    }
    if (!ownGeneration || (!dir && !handler)) return Status(kStatusUnknownOpcode);
    if ((dir == 'R' && !cmd.receive) || (dir == 'S' && cmd.receive)) return Status(kStatusBadDirection);

    const bool isOpen = op == 0x01 || op == 0x81;
    if (!s.open && !isOpen) return Status(kStatusNotOpen);

    // Long writes: data-link pieces after a first piece with B = 1.
    if (op == DataLinkWrite(s.generation)) {
        IncomingTransfer& in = s.incoming;
        if (!in.active) return Status(kStatusBadSequence);
        if (cmd.b != 0 && cmd.b != in.nextSequence) {
            in = IncomingTransfer();
            return Status(kStatusBadSequence);
        }
        if (in.data.size() + cmd.Data().size() > (64u << 20)) {
            in = IncomingTransfer();
            return Status(kStatusBadLength);
        }
        in.data.insert(in.data.end(), cmd.Data().begin(), cmd.Data().end());
        if (cmd.b != 0) {
            in.nextSequence = NextSequence(in.nextSequence);
            return Status(kStatusContinue);
        }
        Bytes whole;
        whole.swap(in.data);
        Command full;
        full.block = in.block;
        full.opcode = in.opcode;
        full.a = in.a;
        full.b = 0;
        full.receive = false;
        full.data = &whole;
        in = IncomingTransfer();
        const Handler* h = nullptr;
        {
            std::lock_guard<std::mutex> lock(TableMutex());
            h = Handlers().Find(full.opcode);
        }
        if (!h) return Status(kStatusNotSupported);
        return (*h)(s, full);
    }
    if (IsLongWriteOpcode(op, cmd.receive) && cmd.b == 1) {
        IncomingTransfer& in = s.incoming;
        in = IncomingTransfer();
        in.active = true;
        in.opcode = op;
        in.a = cmd.a;
        for (int i = 0; i < 16; ++i) in.block[i] = cmd.block[i];
        in.data = cmd.Data();
        // The generation-2 execute safe command takes only 0 after the first
        // piece; the others answer "continue".
        return Status(op == 0x94 ? kStatusOk : kStatusContinue);
    }
    if (op == 0x3D) {
        // Write SKP declaration: every piece carries the opcode, B = 1 while
        // more follow.
        IncomingTransfer& in = s.incoming;
        if (!in.active || in.opcode != 0x3D) {
            in = IncomingTransfer();
            in.active = true;
            in.opcode = 0x3D;
            for (int i = 0; i < 16; ++i) in.block[i] = cmd.block[i];
        }
        if (in.data.size() + cmd.Data().size() > (64u << 20)) {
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
        return handler ? (*handler)(s, full) : Status(kStatusNotSupported);
    }

    // Chunked reads: data-link reads after a first piece.
    if (op == DataLinkRead(s.generation)) {
        OutgoingTransfer& out = s.outgoing;
        if (!out.active || out.offset >= out.rest.size()) {
            out = OutgoingTransfer();
            return Status(kStatusNoMoreData);
        }
        if (cmd.b != out.nextSequence) {
            out = OutgoingTransfer();
            return Status(kStatusBadSequence);
        }
        std::size_t piece = std::min<std::size_t>({cmd.capacity, kMaxPiece, out.rest.size() - out.offset});
        if (piece == 0) return Status(kStatusBadLength);
        Reply r = Answer(Bytes(out.rest.begin() + static_cast<std::ptrdiff_t>(out.offset),
                               out.rest.begin() + static_cast<std::ptrdiff_t>(out.offset + piece)));
        out.offset += piece;
        out.nextSequence = NextSequence(out.nextSequence);
        return r;
    }

    if (!handler) return Status(kStatusNotSupported);
    // A new command cancels a long write that was left unfinished.
    if (s.incoming.active && !cmd.receive) s.incoming = IncomingTransfer();
    Reply r = (*handler)(s, cmd);
    if (cmd.receive && IsChunkedReadOpcode(op, cmd.b) && r.status == kStatusOk) {
        std::size_t piece = std::min(cmd.capacity, kMaxPiece);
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
