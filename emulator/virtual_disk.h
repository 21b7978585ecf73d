// The virtual tax disk: one state object per disk that tests read and script
// directly, and a dispatch that serves one command block the way the device
// does (status word in the sense data, answer bytes for the receive
// direction). Usable in-process (tests, the USB gadget program) and served
// out of process by the bridge server (bridge_server.h, skp-emulator).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/command_catalogue.h"
#include "key_material.h"

using namespace skp;

namespace skp::emu {

// ---------------------------------------------------------------- status words
// Status words the virtual disk answers (sense byte 12 high, 13 low).
inline constexpr std::uint16_t kStatusOk = 0x0000;
inline constexpr std::uint16_t kStatusNoMoreData = 0xD200;   // chunked read: nothing left
inline constexpr std::uint16_t kStatusContinue = 0xD201;     // long write: send the next piece
inline constexpr std::uint16_t kStatusBadSequence = 0xD202;  // data-link piece out of order / no transfer
inline constexpr std::uint16_t kStatusBadBlock = 0x6A80;     // malformed block (marker, length)
inline constexpr std::uint16_t kStatusBadCheck = 0x6A81;     // check byte does not match the data
inline constexpr std::uint16_t kStatusBadLength = 0x6700;    // data field of the wrong size
inline constexpr std::uint16_t kStatusBadDirection = 0x6A82; // command sent in the wrong direction
inline constexpr std::uint16_t kStatusUnknownOpcode = 0x6D00;
inline constexpr std::uint16_t kStatusBadParameter = 0x6B00;
inline constexpr std::uint16_t kStatusNotOpen = 0x6985;      // command before open (or after close)
inline constexpr std::uint16_t kStatusWrongPin = 0x63C0;     // low nibble: retries left
inline constexpr std::uint16_t kStatusPinLocked = 0x6983;
inline constexpr std::uint16_t kStatusNotVerified = 0x6982;  // PIN or authentication needed
inline constexpr std::uint16_t kStatusAuthFailed = 0x6300;
inline constexpr std::uint16_t kStatusNotFound = 0x6A88;     // no such record / application
inline constexpr std::uint16_t kStatusNoAnswer = 0x6F01;     // read answer with nothing pending
inline constexpr std::uint16_t kStatusStoreFull = 0x6A84;
inline constexpr std::uint16_t kStatusNotSupported = 0x6A86; // opcode known, not served (yet)

inline constexpr std::size_t kMaxPiece = 65536;

// ---------------------------------------------------------------- one command
struct Command {
    const unsigned char* block = nullptr;  // the 16-byte command block
    unsigned char opcode = 0;              // block[1]
    unsigned char a = 0;                   // block[2]
    unsigned char b = 0;                   // block[15]
    bool receive = false;                  // direction: true = device to host
    const Bytes* data = nullptr;           // send: the data field (whole, for long writes)
    std::size_t capacity = 0;              // receive: the host's buffer size
    const Bytes& Data() const { static const Bytes none; return data ? *data : none; }
};

// What the device leaves: transportFailure = the control request itself
// fails (the library's code 3); otherwise the status word and, for the
// receive direction, the answer bytes (more than the capacity makes the
// library report code 4).
struct Reply {
    std::uint16_t status = kStatusOk;
    Bytes data;
    bool transportFailure = false;
};

inline Reply Status(std::uint16_t status) { Reply r; r.status = status; return r; }
inline Reply Answer(Bytes data) { Reply r; r.data = std::move(data); return r; }

// ---------------------------------------------------------------- faults
struct FaultRule {
    enum class Kind { Status, TransportFailure, ShortAnswer, LongAnswer, Delay };
    Kind kind = Kind::Status;
    int opcode = -1;             // -1: any command
    unsigned skip = 0;           // matching commands let through first
    unsigned count = 1;          // commands affected, 0 = every following one
    std::uint16_t status = 0;    // Kind::Status
    std::size_t bytes = 1;       // ShortAnswer: bytes removed; LongAnswer: bytes added
    unsigned delayMs = 0;        // Delay (then served normally)
};

class FaultScript {
public:
    // A rule as it stands: its id, the rule, the matching commands let
    // through and the commands it has affected.
    struct Entry { FaultRule rule; unsigned seen; unsigned used; unsigned id = 0; };

    // Returns the rule's id (never 0).
    unsigned Add(const FaultRule& rule) {
        rules_.push_back({rule, 0, 0, nextId_++});
        return rules_.back().id;
    }
    void Clear() { rules_.clear(); }
    bool Empty() const { return rules_.empty(); }
    // false when no rule has that id (or it has run out).
    bool Remove(unsigned id);
    const std::vector<Entry>& Rules() const { return rules_; }
    // Rules that apply to this opcode now (counters advance).
    std::vector<FaultRule> Take(unsigned char opcode);
    // The rules that fired since the last call (the last 256 at most), as
    // they stood when they fired.
    std::vector<Entry> TakeFired() { return std::exchange(fired_, {}); }

private:
    std::vector<Entry> rules_;
    std::vector<Entry> fired_;
    unsigned nextId_ = 1;
};

// ---------------------------------------------------------------- state
struct ServedCommand {
    unsigned char block[16] = {};
    bool receive = false;
    std::size_t length = 0;       // send: data bytes; receive: answer bytes
    std::uint16_t status = 0;
    bool transportFailure = false;
};

struct TaxApp {
    unsigned char number = 0;
    std::string name;
};

struct DeclarationRecord {
    Bytes selector;    // 12 bytes, the key of the record in the index
    Bytes data;
};

struct RtcState {
    std::uint64_t randomCounter = 0;
    Bytes lastRandom;             // 16 bytes, consumed by a protected frame
    bool keyPresent = false;
    Bytes timeBlock;              // the last time block handed out (GETTB) / set (SETTB)
    Bytes initRecord;             // taxpayer binding
    std::map<int, Bytes> invoices;  // kind*256+index -> 56-byte payload
    std::map<int, Bytes> volumes;   // kind -> last loaded record
    Bytes clock;                  // set with the protected clock frame
};

// A long write in progress (first piece B = 1, then data-link writes).
struct IncomingTransfer {
    bool active = false;
    unsigned char opcode = 0;
    unsigned char a = 0;
    unsigned char block[16] = {};
    Bytes data;
    unsigned char nextSequence = 2;
};

// A chunked read in progress (first piece, then data-link reads).
struct OutgoingTransfer {
    bool active = false;
    Bytes rest;
    std::size_t offset = 0;
    unsigned char nextSequence = 2;
};

class DiskState {
public:
    int generation = 1;               // 1 or 2
    Bytes diskNumber;                 // 6 bytes
    std::string DiskNumberText() const;  // 12 upper-case hexadecimal characters
    Bytes openInfo;                   // bytes after the disk number in the open answer
    Bytes version;                    // disk version answer

    bool open = false;
    std::string pin = "88888888";     // the factory PIN of a virtual disk
    unsigned maxRetries = 3;
    unsigned retriesLeft = 3;
    bool locked = false;
    bool pinVerified = false;
    bool externalAuthenticated = false;
    // Commands that issue, void or record invoices and those that write
    // keys, declarations, management or control data answer 0x6982 until
    // check PIN succeeds on the current open (PinGuarded). A setting of the
    // run (skp-emulator --no-pin clears it), not kept in the state file.
    bool requirePin = true;

    std::uint16_t statusWord = 0x0000;   // current status answer (0x03 / 0x83)
    std::uint32_t freeSpace = 0x00100000;

    // Clock: offset from the host clock (seconds), or a fixed time.
    std::int64_t clockOffset = 0;
    bool clockFixed = false;
    unsigned char fixedClock[7] = {};    // BCD century, year, month, day, hour, minute, second
    Bytes Clock() const;                 // 7 bytes
    // The host time (seconds since 1970) of the command being served, which
    // Clock() reads; 0 outside a command (the host clock is read).
    std::int64_t hostTime = 0;

    std::vector<TaxApp> apps;
    unsigned char selectedApp = 0;       // 0: none
    std::uint64_t randomCounter = 0;
    Bytes lastFactor;                    // from get factor, for external auth and safe commands
    Bytes lastChallenge;

    // The answer that read answer (0x08 / 0x8B) returns: set by the command
    // just served (internal authentication, encryption, RTC, invoices ...).
    Bytes pendingAnswer;
    bool hasPendingAnswer = false;
    void SetPendingAnswer(Bytes answer) { pendingAnswer = std::move(answer); hasPendingAnswer = true; }

    std::map<unsigned char, Bytes> managementRecords;   // read management record by A
    std::vector<Bytes> managementItems;                 // TLV items written (gen 2 and 1)
    Bytes loginInfo;
    std::vector<DeclarationRecord> declarations;        // gen 1 SKP and gen 2 declarations
    Bytes lastDeclareDate;                              // 0x2A answer
    std::map<std::string, Bytes> controlData;           // gen 2: key6 + arg -> record
    std::vector<Bytes> distributedVolumes;              // gen 2 distributed invoices
    Bytes lastDistributed;                              // 0xA1 answer
    std::vector<Bytes> keyUpdates;                      // accepted update key data
    std::vector<Bytes> safeCommands;                    // unwrapped safe command packages
    RtcState rtc;

    IncomingTransfer incoming;
    OutgoingTransfer outgoing;

    FaultScript faults;
    std::vector<ServedCommand> history;

    // Room for modules (the invoice engine) to keep their own per-disk state.
    template <class T>
    T& Module(const std::string& name) {
        auto& slot = modules_[name];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }
    // A module's state when it has been made, else nullptr.
    template <class T>
    const T* FindModule(const std::string& name) const {
        auto it = modules_.find(name);
        return it == modules_.end() || !it->second ? nullptr : static_cast<const T*>(it->second.get());
    }
    // Takes the module of that name from another state (the state file
    // loads into a scratch state first); none there removes it here.
    void MoveModule(const std::string& name, DiskState& from) {
        auto it = from.modules_.find(name);
        if (it == from.modules_.end()) {
            modules_.erase(name);
        } else {
            modules_[name] = std::move(it->second);
            from.modules_.erase(it);
        }
    }

    // Serialises commands to this disk; tests that read the state while a
    // server runs take it too (VirtualTaxDisk::Lock).
    std::recursive_mutex mutex;

private:
    std::map<std::string, std::shared_ptr<void>> modules_;
};

// ---------------------------------------------------------------- handlers
// A handler serves one opcode: it gets the state and the command (for long
// writes the whole data collected from all pieces) and returns the status
// word and the answer bytes; it may set the pending answer.
using Handler = std::function<Reply(DiskState&, const Command&)>;

class HandlerTable {
public:
    void Set(unsigned char opcode, Handler handler) { handlers_[opcode] = std::move(handler); }
    // The handler of a catalogued command, under its opcode in each
    // generation that has it.
    void Set(DiskCommand command, const Handler& handler) {
        for (int opcode : RowOf(command).opcode)
            if (opcode != kNoOpcode) handlers_[static_cast<unsigned char>(opcode)] = handler;
    }
    const Handler* Find(unsigned char opcode) const {
        auto it = handlers_.find(opcode);
        return it == handlers_.end() ? nullptr : &it->second;
    }
    bool Has(unsigned char opcode) const { return handlers_.count(opcode) != 0; }

private:
    std::map<unsigned char, Handler> handlers_;
};

// The process-wide table every virtual disk dispatches through. Modules add
// their commands with RegisterHandler. No opcode serves both generations (the
// catalogue's generation-1 opcodes are below 0x80, its generation-2 opcodes
// 0x80 and above), so one table serves both; an opcode outside the catalogue
// belongs to generation 2 when it is 0x80 or above.
HandlerTable& Handlers();
void RegisterHandler(unsigned char opcode, Handler handler);

// Safe commands (execute safe command 0x1B / 0x94): the disk unwraps the
// DataPackage header with the key material under its last factor, checks the
// header and block CRCs, and hands the package to the handler registered for
// the descriptor's first byte, with a block of 0xFE followed by the 15
// descriptor bytes (so A = descriptor byte 1) and the package data.
void RegisterSafeHandler(unsigned char descriptorOpcode, Handler handler);

// ---------------------------------------------------------------- the journal
// One command a disk served, as it came (the whole request of one piece) and
// the host time it was served at: replayed in order on the state the disk
// had before it, it leaves the same state (the handlers read nothing else).
struct JournalEntry {
    std::uint64_t sequence = 0;   // set by the journal
    int generation = 1;
    std::int64_t hostTime = 0;
    bool receive = false;
    bool requirePin = true;       // the disk's PIN rule when it was served
    std::uint32_t capacity = 0;
    unsigned char block[16] = {};
    Bytes data;
    // Not a command: a change of the stored state made from outside (the
    // control API), data its text (control/disk_action.h); block and
    // capacity unused.
    bool action = false;
};

// Called under the disk's lock for every command that reaches the dispatch,
// before it is served, and for every change given to JournalChange. false (the entry could not be kept): the command is
// not served and fails as a transfer does (the library's code 3).
using JournalSink = std::function<bool(const JournalEntry&)>;

// ---------------------------------------------------------------- the disk
class VirtualTaxDisk {
public:
    // generation 1 or 2; serial makes the disk number (and the path) unique.
    explicit VirtualTaxDisk(int generation, unsigned serial = 1);

    DiskState& State() { return state_; }
    const DiskState& State() const { return state_; }
    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(state_.mutex); }

    // The interface path the bridge lists for this disk.
    std::string Path() const { return path_; }

    // Serves one command block: the entry point of the bridge server and of
    // any other transport (the USB gadget program). block has blockLength
    // bytes (16 for every valid command); data is the send data field;
    // capacity the receive buffer size. Thread-safe, never throws.
    Reply Execute(const unsigned char* block, std::size_t blockLength, bool receive, const Bytes& data,
                  std::size_t capacity);

    // Every command that reaches the dispatch goes to the sink before its
    // answer is given (nullptr: none).
    void SetJournal(JournalSink sink) {
        auto lock = Lock();
        journal_ = std::move(sink);
    }
    // Journals a change of the stored state made from outside a command
    // (JournalEntry::action) before the caller makes it, under the disk's
    // lock; true when the disk keeps no journal.
    bool JournalChange(const JournalEntry& entry) {
        auto lock = Lock();
        return !journal_ || journal_(entry);
    }
    // Serves a journaled command again: no faults, the entry's time, not
    // journaled, no history.
    Reply Replay(const JournalEntry& entry);
    // Forgets what a session holds (open, verified PIN, authentication,
    // factors, pending answer, transfers): the disk as just plugged in.
    void ResetSession();
    // The session's lines, so that a journal replayed after a snapshot
    // continues inside the session it was taken in.
    std::string SerializeSession() const;
    bool DeserializeSession(const std::string& text, std::string& error);

    // State kept in a file so a run can continue (text, one value a line;
    // the whole file's form is in state_file.h). Deserialize reads one
    // disk's lines: all or nothing, false with error ("line N: ...",
    // counting from firstLine) when a line does not parse.
    std::string Serialize() const;
    bool Deserialize(const std::string& text);
    bool Deserialize(const std::string& text, std::string& error, std::size_t firstLine = 1);

    // Counts the commands served that may have changed stored data (every
    // command but the middle pieces of a long transfer); the daemon saves
    // its state file when it moves.
    std::uint64_t Changes() const { return changes_.load(); }

private:
    Reply Dispatch(const Command& cmd);
    // The steps of a dispatch.
    Reply ContinueLongWrite(const Command& cmd);
    Reply StartLongWrite(const Command& cmd, const CommandRow& row);
    Reply CollectPieceWrite(const Command& cmd, const Handler* handler);
    Reply ContinueChunkedRead(const Command& cmd);
    Reply Serve(const Command& cmd, const Handler& handler, const CommandRow* row);
    Reply Run(const unsigned char* block, std::size_t blockLength, bool receive, const Bytes& data,
              std::size_t capacity, std::int64_t hostTime, bool replay);
    std::atomic<std::uint64_t> changes_{0};
    JournalSink journal_;
    DiskState state_;
    std::string path_;
};

// Default handlers of both generations, installed once into Handlers().
// It ends by installing the invoice engine's handlers (invoice/invoice_module.h)
// and the record stores' (records_ext/records_module.h), which replace the
// defaults of their commands. RegisterHandler works at any time as well.
void InstallDefaultHandlers(HandlerTable& table);

// Whether the command, or the safe command of that descriptor opcode, waits
// for a verified PIN on a disk that requires one.
bool PinGuarded(DiskCommand command);
bool PinGuardedSafeCommand(unsigned char descriptorOpcode);

// Byte sum of an RTC frame (bytes 0..61), low 16 bits.
std::uint16_t ByteSum(const unsigned char* frame, std::size_t n);

}  // namespace skp::emu
