/*
 * Serves a loopback HTTP interface through which a console or a script watches and changes the
 * emulated disks and the proxy. A request passes through Handle, which checks the Host, origin and
 * token, and then Route, which picks the resource from the path segments and answers in JSON. The
 * server is also the bridge's observer: Before and After bracket a disk command, and what changed
 * between them is published to the EventHub. Route publishes there too, and the trace and event
 * stream requests read from it. Disk state is shared with the bridge, so changes to it are made
 * while the disk's lock is held, and the stored ones are journaled before they are applied.
 */
#include "control/control_server.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "control/console_files.h"
#include "control/disk_action.h"
#include "invoice/invoice_module.h"
#include "os/os.h"
#include "proxy/proxy_envelope.h"
#include "records/field_codec.h"
#include "records/invoice_record.h"
#include "state_file.h"
#include "text/hex_text.h"

namespace skp::emu::control {

using nlohmann::json;

namespace {

// The cookie's name is used twice in Handle, once to read the token back and once to set it; both
// must agree or the page's later requests are refused.
constexpr const char* kCookie = "skp_control";

// Wall-clock milliseconds since the epoch, used only to stamp events. The system clock can be set
// back, so the order of events comes from their sequence number and not from this.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The mask keeps the text at four digits: "0x", four digits and the terminator take 7 of the 8
// bytes. A status of 0x1F becomes "0x001F".
std::string Hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
    return b;
}
// Two digits after the mask, so a one-byte opcode such as 5 gives "0x05". NumberOf reads this form
// back, so an opcode shown in an answer can be sent in a fault rule.
std::string Hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}

// 7 BCD bytes (century, year, month, day, hour, minute, second) as
// "YYYYMMDDhhmmss".
std::string ClockText(const Bytes& bcd) {
    // Each byte gives its high digit, then its low one, so 0x20 0x24 becomes "2024". The remainder
    // by 10 keeps a nibble above 9 from producing a character that is not a digit: 0xA shows as
    // '0'. The text has two characters for each byte given.
    std::string t;
    for (unsigned char c : bcd) {
        t.push_back(static_cast<char>('0' + ((c >> 4) & 15) % 10));
        t.push_back(static_cast<char>('0' + (c & 15) % 10));
    }
    return t;
}

// The content type is left at HttpResponse's default here; answers of another type set it
// themselves.
HttpResponse JsonResponse(int status, const json& body) {
    HttpResponse r;
    r.status = status;
    r.body = body.dump() + "\n";
    return r;
}

// The refusal form used throughout the server: the status and a JSON object whose one field,
// error, says why.
HttpResponse Error(int status, const std::string& why) { return JsonResponse(status, json{{"error", why}}); }

// Splits a path at its slashes and drops empty parts, so "/api//disks/" gives "api" and "disks",
// and "/" gives an empty list. The scan starts at index 1 because the path is taken to begin with
// a slash. Nothing is decoded here, so segments are compared as they came.
std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// Walks the "name=value" pairs of a Cookie header and returns the first value whose name matches
// exactly. Only the first '=' splits a pair, so a value may hold more of them. An absent cookie
// gives "", which SameSecret refuses.
std::string CookieValue(const std::string& header, const std::string& name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(pos, end - pos);
        while (!pair.empty() && pair[0] == ' ') pair.erase(0, 1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        pos = end + 1;
    }
    return "";
}

// A number given as a JSON number or as decimal / "0x" hexadecimal text.
bool NumberOf(const json& v, std::uint64_t max, std::uint64_t& out) {
    // The JSON library keeps non-negative parsed integers as unsigned, so the signed branch below
    // mainly meets negative ones, which are refused. Fractions, booleans and null fall through to
    // the last branch and are refused too.
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        const std::int64_t i = v.get<std::int64_t>();
        if (i < 0) return false;
        out = static_cast<std::uint64_t>(i);
    } else if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // The size must be over 2, so "0x" alone is not taken as hexadecimal; it then fails on its
        // 'x' as a decimal digit.
        const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const std::string digits = hex ? s.substr(2) : s;
        // Sixteen digits is the most that cannot overflow 64 bits in either base: sixteen F's are
        // exactly the largest value, and sixteen decimal nines are far below it. Leading zeros
        // count towards the sixteen.
        if (digits.empty() || digits.size() > 16) return false;
        std::uint64_t value = 0;
        for (char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return false;
            // For "0x1F" the value goes 0, then 1, then 1 * 16 + 15 = 31; for "31" it goes 3, then
            // 3 * 10 + 1 = 31.
            value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        }
        out = value;
    } else {
        return false;
    }
    // out is written even when the value is over max, so a caller may use it only after true. A
    // form that cannot be read leaves out alone, which keeps a caller's default.
    return out <= max;
}

// The words used in the interface for the rule kinds. KindOf maps the same words back, so a new
// kind needs an entry in both, and in the refusal text of the fault request.
const char* KindName(FaultRule::Kind k) {
    switch (k) {
    case FaultRule::Kind::Status: return "status";
    case FaultRule::Kind::TransportFailure: return "transport";
    case FaultRule::Kind::ShortAnswer: return "short";
    case FaultRule::Kind::LongAnswer: return "long";
    case FaultRule::Kind::Delay: return "delay";
    }
    return "?";
}

// The reverse of KindName, with an exact, case-sensitive match. k is left as it was when the name
// is unknown.
bool KindOf(const std::string& name, FaultRule::Kind& k) {
    static const std::pair<const char*, FaultRule::Kind> kinds[] = {
        {"status", FaultRule::Kind::Status},     {"transport", FaultRule::Kind::TransportFailure},
        {"short", FaultRule::Kind::ShortAnswer}, {"long", FaultRule::Kind::LongAnswer},
        {"delay", FaultRule::Kind::Delay}};
    for (const auto& [n, kind] : kinds)
        if (name == n) {
            k = kind;
            return true;
        }
    return false;
}

// The catalogue's name of a command the disk of that generation serves
// under this opcode, in either direction; "" when none.
std::string CommandName(int generation, int opcode, int direction = -1) {
    // The catalogue lookup takes an unsigned char, so a value outside 0 to 255 would wrap to some
    // other command's opcode if it were not stopped here.
    if (opcode < 0 || opcode > 255) return "";
    for (CommandDirection d : {CommandDirection::Send, CommandDirection::Receive}) {
        // A negative direction means either one, and then a send command is found before a receive
        // command with the same opcode. A direction that is given is compared with the number
        // behind CommandDirection, so After's 1 for receive and 0 for send rely on those
        // enumerator values.
        if (direction >= 0 && static_cast<int>(d) != direction) continue;
        if (const CommandRow* row = FindCommand(generation, static_cast<unsigned char>(opcode), d)) return row->name;
    }
    return "";
}

// Describes one rule together with its progress (seen and used). A negative opcode stands for any
// command, shown as a null opcode and the command "any". A field that only matters to some kinds,
// such as delayMs, is added just for those, so a reader must not expect it in each rule.
json RuleJson(const FaultScript::Entry& e, int generation) {
    json j{{"id", e.id},
           {"kind", KindName(e.rule.kind)},
           {"opcode", e.rule.opcode < 0 ? json(nullptr) : json(Hex2(static_cast<unsigned>(e.rule.opcode)))},
           {"command", e.rule.opcode < 0 ? json("any") : json(CommandName(generation, e.rule.opcode))},
           {"skip", e.rule.skip},
           {"count", e.rule.count},
           {"seen", e.seen},
           {"used", e.used}};
    if (e.rule.kind == FaultRule::Kind::Status) j["status"] = Hex4(e.rule.status);
    if (e.rule.kind == FaultRule::Kind::ShortAnswer || e.rule.kind == FaultRule::Kind::LongAnswer)
        j["bytes"] = e.rule.bytes;
    if (e.rule.kind == FaultRule::Kind::Delay) j["delayMs"] = e.rule.delayMs;
    return j;
}

// The top bit marks a voided invoice and is tested first, because the low bits still hold the
// earlier state: 0x85 is "voided" and not "issued". A value outside the named ranges is shown as a
// number instead of being refused.
std::string StatusName(unsigned char status) {
    if (status & 0x80) return "voided";
    if (status == 2) return "blank voided";
    if (status >= 3 && status <= 12) return "issued";
    return "state " + std::to_string(status);
}

json InvoiceJson(const StoredInvoice& inv) {
    // Twelve digits with leading zeros, the form in which the single-invoice request compares the
    // code. The buffer also holds the longest 64-bit number, 20 digits and the terminator.
    char code[24];
    std::snprintf(code, sizeof code, "%012llu", static_cast<unsigned long long>(inv.code));
    // The mode is the state without the void bit, less 3: status 5 gives 2, and 0x85 gives 2 as
    // well, so voiding does not hide it. States below 3 give 0, which is also what state 3 gives,
    // so status is needed to tell them apart.
    return json{{"code", code},
                {"number", inv.number},
                {"type", inv.type},
                {"status", inv.status},
                {"statusText", StatusName(inv.status)},
                {"mode", (inv.status & 0x7F) >= 3 ? (inv.status & 0x7F) - 3 : 0},
                {"time", ClockText(inv.time)}};
}

// The record in the text form the library's invoice reads give, decoded by
// the type's template; "" when it does not decode.
std::string DecodedText(const InvoiceEngine& e, const StoredInvoice& inv, const Bytes& diskNumber) {
    // The decoder is handed bare pointers with no lengths, so the sizes it relies on are checked
    // first: a known type, a full type info block, a record that is not empty and a 6-byte disk
    // number.
    auto t = e.types.find(inv.type);
    if (t == e.types.end() || t->second.typeInfo.size() != kInvoTypeInfoSize || inv.record.empty() ||
        diskNumber.size() != 6)
        return "";
    // The stored template may be shorter than the decoder's fixed size. It is copied into a
    // zero-filled array, so the tail reads as zeros and not past the end of the stored one; a
    // longer template is cut.
    unsigned char templ[kInvoTemplateSize] = {};
    std::copy_n(t->second.templ.begin(), std::min(t->second.templ.size(), kInvoTemplateSize), templ);
    // text goes in as the record's hexadecimal and is rewritten in place by the decoder. A result
    // other than 0 means failure, and then the text is dropped rather than returned half
    // converted.
    std::string text = HexString(inv.record.data(), inv.record.size());
    if (DecodeInvoiceRecord(templ, t->second.typeInfo.data(), diskNumber.data(), text) != 0) return "";
    return text;
}

// A lookup that can give nullptr, for a disk state that has no invoice module; Before and After
// test for it. The name must be the one the module is registered under.
const InvoiceEngine* EngineOf(const DiskState& s) { return s.FindModule<InvoiceEngine>("invoice"); }

// Parses "YYYYMMDDhhmmss" into the 7 BCD bytes of a fixed clock.
bool ParseClock(const std::string& text, unsigned char out[7]) {
    // Length and digits are checked before anything is converted, so stoi below cannot throw and
    // the fixed offsets stay inside the text. out is written only once the ranges have passed too.
    if (text.size() != 14) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto num = [&](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
    const int month = num(4, 2), day = num(6, 2), hour = num(8, 2), minute = num(10, 2), second = num(12, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
    // Two digits pack into one byte, the first in the high half: "20240131235900" becomes 20 24 01
    // 31 23 59 00 in hexadecimal. ClockText turns these bytes back into the same text.
    for (int i = 0; i < 7; ++i)
        out[i] = static_cast<unsigned char>(((text[2 * i] - '0') << 4) | (text[2 * i + 1] - '0'));
    return true;
}

}  // namespace

// ---------------------------------------------------------------- tokens

std::string MakeToken() {
    // 32 random bytes become 64 hexadecimal characters, which also fits the rules of
    // ReadTokenFile. When the system gives no random bytes the result is "", and Start refuses to
    // serve with an empty token.
    unsigned char bytes[32];
    if (!os::RandomBytes(bytes, sizeof bytes)) return "";
    std::string token = HexString(bytes, sizeof bytes, true);
    std::fill(std::begin(bytes), std::end(bytes), 0);
    return token;
}

bool ReadTokenFile(const std::string& path, std::string& token, std::string& error) {
    // Without waiting on a FIFO; a folder or a read error is named as such.
    std::vector<unsigned char> bytes;
    std::string why;
    const os::ReadResult read = os::ReadWholeFile(path, bytes, why);
    if (read != os::ReadResult::Read) {
        error = "--control-token-file: " + (read == os::ReadResult::Missing ? "cannot read " + path : why);
        return false;
    }
    // Only the first line counts; without a newline, find gives the end and the whole file is the
    // line. A carriage return before the newline is removed below, so a file with Windows line
    // ends gives the same token.
    std::string line(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\n'));
    std::fill(bytes.begin(), bytes.end(), 0);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 16 || line.size() > 256) {
        error = "--control-token-file: the token must be 16 to 256 characters";
        return false;
    }
    // The token travels in a Set-Cookie header and in a quoted or separated form, so separators,
    // quotes and spaces are refused. Bytes above ASCII are refused whether char is signed or not:
    // as negative values they fall under the first test, as large ones under the second.
    for (char c : line)
        if (c <= 0x20 || c >= 0x7F || c == ';' || c == ',' || c == '"' || c == '\\') {
            error = "--control-token-file: the token must be printable ASCII without spaces, ; , \" or \\";
            return false;
        }
    // token is assigned only after the checks have passed, so on failure the caller's value is
    // unchanged and error says why.
    token = line;
    return true;
}

bool SameSecret(const std::string& a, const std::string& b) {
    // Every byte of the longer text is looked at whatever the others hold.
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    // Differences are gathered with OR and judged at the end, so the loop does not stop at the
    // first wrong character and its length does not tell where that was. Unequal lengths set a bit
    // at the start, since the shorter text is padded with zeros below.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    // Two empty texts are not a match, so a request with no token is refused even if the expected
    // one were empty.
    return diff == 0 && n > 0;
}

// ---------------------------------------------------------------- events

std::uint64_t EventHub::Publish(const std::string& type, const std::string& jsonFields) {
    // Number, text and queue entry are made under one lock, so events are stored in the order of
    // their numbers and a reader that has seen number N has missed none before it that are still
    // kept.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t seq = ++last_;
    std::string text = "{\"seq\":" + std::to_string(seq) + ",\"time\":" + std::to_string(NowMs()) +
                       ",\"type\":\"" + type + "\"";
    // jsonFields must be the text of a JSON object: its outer braces are cut off and the rest is
    // spliced in after the event's own fields. Publishing "plug" with {"disk":1} gives
    // {"seq":7,"time":...,"type":"plug","disk":1}. An empty object "{}" has size 2 and adds
    // nothing, not even a comma. The fields must not repeat seq, time or type.
    if (jsonFields.size() > 2) text += "," + jsonFields.substr(1, jsonFields.size() - 2);
    text += "}";
    events_.emplace_back(seq, std::move(text));
    while (events_.size() > kKeptEvents) events_.pop_front();
    // Several streams may be waiting, each with its own last number, so all are woken and each
    // checks for itself.
    wake_.notify_all();
    return seq;
}

// Waits up to timeoutMs for an event numbered above after, then returns those still kept. A
// timeout of 0 returns at once with what is there, which the trace request uses. An empty result
// means a timeout or a closed hub; Closed tells which. Events already pushed out of the queue are
// left out without a sign, though a gap in the numbers shows it.
std::vector<std::pair<std::uint64_t, std::string>> EventHub::After(std::uint64_t after, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The mutex is released while waiting, so Publish can run. The condition is also tested before
    // the first wait and after a spurious wake, so an event published just before the call is not
    // slept through.
    wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return closed_ || last_ > after; });
    std::vector<std::pair<std::uint64_t, std::string>> out;
    if (closed_) return out;
    for (const auto& e : events_)
        if (e.first > after) out.push_back(e);
    return out;
}

// The number of the newest event, even if the queue no longer holds it. A stream that should start
// from now takes this as its starting point.
std::uint64_t EventHub::Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

// Ends the waits for good: the flag is set under the mutex, so a reader cannot test it and then
// sleep past the notification. After this After returns empty without waiting, even when events
// are still queued.
void EventHub::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    wake_.notify_all();
}

bool EventHub::Closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

// ---------------------------------------------------------------- the server

ControlServer::ControlServer(BridgeServer& bridge, VirtualProxy* proxy, Options options)
    : bridge_(bridge), proxy_(proxy), options_(std::move(options)), before_(bridge.Disks().size()) {
    // Comes last, once before_ has an entry for each disk, since the bridge may call Before and
    // After as soon as it knows the observer.
    bridge_.SetObserver(this);
}

// Requests are stopped first and the observer is then taken away, so the bridge is not left with a
// pointer to a destroyed object. The bridge is held by reference and must outlive this server.
ControlServer::~ControlServer() {
    Stop();
    bridge_.SetObserver(nullptr);
}

bool ControlServer::Start(const std::string& host, int port, std::string& error) {
    if (options_.token.empty()) {
        error = "--control: no token";
        return false;
    }
    const std::string h = host == "localhost" ? "127.0.0.1" : host;
    if (!IsLoopbackHost(h)) {
        error = "--control serves loopback addresses only: " + host;
        return false;
    }
    // Set before the HTTP server starts, because Handle reads host_ and may run on another thread
    // as soon as the port is open.
    host_ = h;
    return http_.Start(h, port, [this](const HttpRequest& r) { return Handle(r); }, error);
}

// The hub is closed first. An event stream can be sleeping in EventHub::After for up to 15
// seconds, and stopping the HTTP server would have to wait for it; closing wakes it and ends its
// loop.
void ControlServer::Stop() {
    events_.Close();
    http_.Stop();
}

// The address to open in a browser, with an IPv6 address in brackets as URLs need. It carries the
// token in its query, which Handle accepts and, for the page itself, turns into a cookie. Port is
// asked at the time of the call, so call this after Start.
std::string ControlServer::Url() const {
    return "http://" + (host_ == "::1" ? std::string("[::1]") : host_) + ":" + std::to_string(Port()) +
           "/?token=" + options_.token;
}

// Notes what After will compare with: the number of invoices and whether the disk was locked. One
// slot per disk is enough only while the commands of one disk do not overlap. An index beyond the
// disks known at construction is ignored.
void ControlServer::Before(std::size_t disk, VirtualTaxDisk& d) {
    if (disk >= before_.size()) return;
    const InvoiceEngine* e = EngineOf(d.State());
    before_[disk].invoices = e ? e->invoices.size() : 0;
    before_[disk].locked = d.State().locked;
}

// Publishes what a command did, in a fixed order: the command itself, then the fault rules that
// fired, the invoices it added and a lock it caused. A reader of the stream thus sees the cause
// before its effects.
void ControlServer::After(const ExecuteRecord& r, VirtualTaxDisk& d) {
    const DiskState& s = d.State();
    const int gen = s.generation;
    const std::string name = CommandName(gen, r.block[1], r.receive ? 1 : 0);
    // An opcode the catalogue does not know is still reported, as "opcode 0x..". The time is cut,
    // not rounded, to three decimals: 1.23456 ms becomes 1234 and then 1.234.
    json ev{{"disk", gen},
            {"command", name.empty() ? "opcode " + Hex2(r.block[1]) : name},
            {"opcode", Hex2(r.block[1])},
            {"direction", r.receive ? "receive" : "send"},
            {"length", r.length},
            {"status", Hex4(r.status)},
            {"transportFailure", r.transportFailure},
            {"ms", static_cast<double>(static_cast<long long>(r.milliseconds * 1000)) / 1000.0}};
    events_.Publish("command", ev.dump());
    // TakeFired is asked after each command, before the early return below, so a fault event
    // follows the command that set the rule off.
    for (const FaultScript::Entry& f : d.State().faults.TakeFired())
        events_.Publish("fault", json{{"disk", gen}, {"rule", RuleJson(f, gen)}}.dump());
    if (r.disk >= before_.size()) return;
    if (const InvoiceEngine* e = EngineOf(s)) {
        // New invoices are those from the old count to the present one: with 10 before and 12 now,
        // entries 10 and 11 are published. This relies on invoices being appended at the end; if
        // the list did not grow the loop does nothing.
        for (std::size_t i = before_[r.disk].invoices; i < e->invoices.size(); ++i) {
            // "time" and "type" are the event's own: the invoice's go by
            // other names here.
            json inv = InvoiceJson(e->invoices[i]);
            inv["disk"] = gen;
            inv["issued"] = inv["time"];
            inv["invoiceType"] = inv["type"];
            inv.erase("time");
            inv.erase("type");
            events_.Publish("invoice", inv.dump());
        }
    }
    // Only the change from unlocked to locked is an event, so further commands on a locked disk do
    // not repeat it.
    if (!before_[r.disk].locked && s.locked) events_.Publish("pin-locked", json{{"disk", gen}}.dump());
}

HttpResponse ControlServer::Handle(const HttpRequest& request) {
    // Who may ask: the address served named in Host (no other name, so a
    // page of another site that rebinds its name to loopback is refused),
    // and the token.
    const std::string self = (host_ == "::1" ? std::string("[::1]") : host_) + ":" + std::to_string(Port());
    // An exact comparison with address and port, so the same address without its port is refused
    // as well.
    if (request.Header("host") != self) return Error(403, "the Host header must be " + self);
    const std::string origin = request.Header("origin");
    // The Origin header is absent from plain page loads and from most command-line clients, so
    // only one that is present is checked. It must be this server's own origin, including the
    // port.
    if (!origin.empty() && origin != "http://" + self) return Error(403, "requests from another origin are refused");
    std::string given;
    const std::string auth = request.Header("authorization");
    bool fromQuery = false;
    // One source is chosen and the others are not tried: the Bearer header, then the query, then
    // the cookie. A wrong Bearer token is therefore refused even when the cookie is right. The
    // size test is for more than 7 characters, so "Bearer " with nothing after it does not count.
    if (auth.size() > 7 && auth.compare(0, 7, "Bearer ") == 0) {
        given = auth.substr(7);
    } else if (auto q = request.query.find("token"); q != request.query.end()) {
        given = q->second;
        fromQuery = true;
    } else {
        given = CookieValue(request.Header("cookie"), kCookie);
    }
    // The one gate before Route, which does no checks of its own on who asks. The refusal is the
    // same for a missing and a wrong token.
    if (!SameSecret(given, options_.token)) return Error(403, "a valid token is required");
    HttpResponse r = Route(request);
    // The page loaded with ?token= keeps it in a cookie that only this
    // origin's own requests carry.
    if (fromQuery && request.method == "GET" && (request.path == "/" || request.path == "/index.html"))
        r.headers.emplace_back("Set-Cookie", std::string(kCookie) + "=" + options_.token +
                                                 "; HttpOnly; SameSite=Strict; Path=/");
    return r;
}

// Matches the path from general to specific and returns from the first branch that fits, so the
// order of the tests matters. Refusals return before anything is changed. HEAD counts as GET here
// and gets the same response object.
HttpResponse ControlServer::Route(const HttpRequest& request) {
    const std::string& m = request.method;
    const bool get = m == "GET" || m == "HEAD";
    const std::vector<std::string> seg = Segments(request.path);

    // The console and the description.
    if (seg.empty() || (seg.size() == 1 && seg[0] != "api" && seg[0] != "openapi.json")) {
        // A one-segment path that is not "api" or "openapi.json" is taken as a console file name.
        // The lookup comes before the method check, so an unknown name is 404 whatever the method.
        const std::string name = seg.empty() ? "index.html" : seg[0];
        const EmbeddedFile* f = FindConsoleFile(name);
        if (!f) return Error(404, "no such file");
        if (!get) return Error(405, "GET only");
        HttpResponse r;
        r.contentType = f->type;
        // The size is given because embedded data may hold zero bytes, as an image does; a plain
        // string assignment would stop at the first.
        r.body.assign(f->data, f->size);
        // The console may load scripts, styles and data only from this server, so inline scripts
        // in its pages do not run and new console code has to go into a file of its own. Images
        // may also be data: URLs.
        r.headers.emplace_back("Content-Security-Policy",
                               "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                               "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
        r.headers.emplace_back("X-Frame-Options", "DENY");
        return r;
    }
    if (seg.size() == 1 && seg[0] == "openapi.json") {
        const EmbeddedFile* f = FindConsoleFile("openapi.json");
        if (!f) return Error(404, "no description");
        HttpResponse r;
        r.body.assign(f->data, f->size);
        return r;
    }
    // Past this line seg has at least two entries and the first is "api", so the branches below
    // may read seg[1] without a test.
    if (seg[0] != "api" || seg.size() < 2) return Error(404, "no such resource");

    json body;
    if (!request.body.empty()) {
        // Parsing is told not to throw, so bad text gives a discarded value and a 400 answer. An
        // absent body becomes an empty object, which lets the branches below use contains without
        // asking whether there was one.
        body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return Error(400, "the body must be a JSON object");
    } else {
        body = json::object();
    }
    const auto& disks = bridge_.Disks();

    // /api/disks[/{gen}[/...]]
    if (seg[1] == "disks") {
        // Builds a disk's full description under its lock, so the fields belong to one moment. The
        // lock is a recursive mutex, which lets the changing requests call this while they hold it
        // themselves.
        auto diskJson = [&](std::size_t i) {
            VirtualTaxDisk& d = *disks[i];
            auto lock = d.Lock();
            DiskState& s = d.State();
            json stock = json::array();
            std::size_t invoices = 0;
            // Only a generation-1 disk lists a stock and invoices; on another one stock stays an
            // empty list and invoices 0.
            if (s.generation == 1) {
                InvoiceEngine& e = Invoices(s);
                invoices = e.invoices.size();
                for (const auto& [number, t] : e.types) {
                    char code[24];
                    std::snprintf(code, sizeof code, "%012llu", static_cast<unsigned long long>(t.code));
                    // Both ends count: next 100 and last 149 leave 149 - 100 + 1 = 50. A used-up
                    // stock has last one below next, and the comparison gives 0 there, since the
                    // unsigned subtraction would wrap.
                    stock.push_back({{"type", number},
                                     {"code", code},
                                     {"next", t.nextNumber},
                                     {"last", t.lastNumber},
                                     {"left", t.lastNumber >= t.nextNumber ? t.lastNumber - t.nextNumber + 1 : 0}});
                }
            }
            return json{{"id", s.generation},
                        {"generation", s.generation},
                        {"number", s.DiskNumberText()},
                        {"path", d.Path()},
                        {"plugged", bridge_.Plugged(i)},
                        {"open", s.open},
                        {"pinChecked", s.pinVerified},
                        {"triesLeft", s.retriesLeft},
                        {"maxTries", s.maxRetries},
                        {"locked", s.locked},
                        {"clock", ClockText(s.Clock())},
                        {"clockFixed", s.clockFixed},
                        {"clockOffset", s.clockOffset},
                        {"freeSpace", s.freeSpace},
                        {"stock", stock},
                        {"invoices", invoices},
                        {"declarations", s.declarations.size()},
                        {"controlData", s.controlData.size()},
                        {"faults", s.faults.Rules().size()}};
        };
        if (seg.size() == 2) {
            if (!get) return Error(405, "GET only");
            json list = json::array();
            for (std::size_t i = 0; i < disks.size(); ++i) list.push_back(diskJson(i));
            return JsonResponse(200, list);
        }
        std::size_t index = disks.size();
        // The disk is addressed by its generation and not by its place in the list. Numbers are
        // compared as text, so "01" does not find disk 1. index starts one past the end, which
        // below means not found.
        for (std::size_t i = 0; i < disks.size(); ++i)
            if (std::to_string(disks[i]->State().generation) == seg[2]) index = i;
        if (index == disks.size()) return Error(404, "no disk " + seg[2]);
        VirtualTaxDisk& d = *disks[index];
        const int gen = d.State().generation;
        if (seg.size() == 3) {
            if (!get) return Error(405, "GET only");
            return JsonResponse(200, diskJson(index));
        }
        const std::string& what = seg[3];
        // The common ending of a successful change: publishes a "state" event with the disk, the
        // action and any extra fields, then answers with the disk as it now is. When the caller
        // holds the disk's lock, as the act requests do, no other change can slip in between the
        // change and the answer.
        auto changed = [&](const std::string& action, json extra = json::object()) {
            extra["disk"] = gen;
            extra["action"] = action;
            events_.Publish("state", extra.dump());
            return JsonResponse(200, diskJson(index));
        };
        // A direct change of what the disk stores: journaled first when the
        // disk keeps a state file (a kill right after the answer keeps it),
        // then made. Call under the disk's lock, after the checks.
        auto act = [&](const DiskAction& action) -> std::optional<HttpResponse> {
            std::string why;
            // Three steps in a fixed order. A change that does not fit the disk is refused with
            // 409 before anything is written, one the journal cannot take with 503 before anything
            // is changed, and only then is it applied. An empty result means it was made;
            // otherwise the caller returns the refusal it was given.
            if (!DiskActionFits(d.State(), action, why)) return Error(409, why);
            if (!d.JournalChange(DiskActionEntry(d.State(), action)))
                return Error(503, "the state file's journal takes nothing more: nothing was changed");
            ApplyDiskAction(d.State(), action, why);
            return std::nullopt;
        };

        if (what == "unplug" && seg.size() == 4) {
            if (m != "POST") return Error(405, "POST only");
            bridge_.Unplug(index);
            events_.Publish("unplug", json{{"disk", gen}}.dump());
            return JsonResponse(200, diskJson(index));
        }
        if (what == "plug" && seg.size() == 4) {
            if (m != "POST") return Error(405, "POST only");
            bridge_.Plug(index);
            events_.Publish("plug", json{{"disk", gen}}.dump());
            return JsonResponse(200, diskJson(index));
        }
        if (what == "clock" && seg.size() == 4) {
            if (m != "PUT") return Error(405, "PUT only");
            DiskAction action;
            // fixed is looked at first, so a body with both sets a fixed clock and offset is not
            // read. The values are checked before the lock is taken, as they do not depend on the
            // disk.
            if (body.contains("fixed")) {
                if (!body["fixed"].is_string() || !ParseClock(body["fixed"].get<std::string>(), action.clock))
                    return Error(400, "fixed: YYYYMMDDhhmmss");
                action.kind = DiskAction::Kind::ClockFixed;
            } else if (body.contains("offset")) {
                if (!body["offset"].is_number_integer()) return Error(400, "offset: whole seconds");
                const std::int64_t off = body["offset"].get<std::int64_t>();
                // The bound is 100 * 366 * 86400 = 3162240000 seconds either way. That is more
                // than 32 bits hold, hence the LL constants and the 64-bit value.
                if (off < -(100LL * 366 * 86400) || off > 100LL * 366 * 86400) return Error(400, "offset: within 100 years");
                action.kind = DiskAction::Kind::ClockOffset;
                action.offset = off;
            } else {
                return Error(400, "give fixed or offset");
            }
            auto lock = d.Lock();
            if (auto refused = act(action)) return *refused;
            return changed("clock");
        }
        if (what == "pin" && seg.size() == 4) {
            if (m != "POST") return Error(405, "POST only");
            const std::string name = body.value("action", "");
            DiskAction action;
            if (name == "reset") {
                action.kind = DiskAction::Kind::PinReset;
            } else if (name == "lock") {
                action.kind = DiskAction::Kind::PinLock;
            } else {
                return Error(400, "action: reset or lock");
            }
            auto lock = d.Lock();
            // Read before act changes it, so that, as in After, the "pin-locked" event is sent
            // only when the disk was not locked already.
            const bool was = d.State().locked;
            if (auto refused = act(action)) return *refused;
            if (name == "lock" && !was) events_.Publish("pin-locked", json{{"disk", gen}}.dump());
            return changed("pin " + name);
        }
        if (what == "stock" && seg.size() == 4) {
            if (m != "PUT") return Error(405, "PUT only");
            if (gen != 1) return Error(409, "only a generation-1 disk keeps an invoice stock");
            std::uint64_t type = 0, left = 0;
            // Types are keyed by an unsigned char, so the limit of 255 keeps the casts below from
            // turning one type into another.
            if (!body.contains("type") || !NumberOf(body["type"], 255, type)) return Error(400, "type: an invoice type");
            if (!body.contains("left") || !NumberOf(body["left"], 99999999, left))
                return Error(400, "left: 0 to 99999999 invoices");
            auto lock = d.Lock();
            InvoiceEngine& e = Invoices(d.State());
            auto t = e.types.find(static_cast<unsigned char>(type));
            if (t == e.types.end()) return Error(404, "no invoice type " + std::to_string(type));
            // The disk stores the last number and not a count, so it is worked out from the next
            // one: next 100 with 50 left gives 149, and 0 left gives 99, which the description
            // reads as used up. The sum is done in 64 bits so that a number past 32 bits is seen
            // and refused instead of wrapping.
            const std::uint64_t last = std::uint64_t(t->second.nextNumber) + left - 1;
            if (last > 0xFFFFFFFFull) return Error(400, "left: past the last invoice number");
            DiskAction action;
            action.kind = DiskAction::Kind::Stock;
            action.invoiceType = static_cast<unsigned char>(type);
            action.lastNumber = static_cast<std::uint32_t>(last);
            if (auto refused = act(action)) return *refused;
            return changed("stock", json{{"invoiceType", type}, {"left", left}});
        }
        if ((what == "full" || what == "space") && seg.size() == 4) {
            // Both requests make the same kind of change. "full" takes no body value and leaves
            // free at 0, while "space" must name the bytes left.
            std::uint64_t free = 0;
            if (what == "full") {
                if (m != "POST") return Error(405, "POST only");
            } else {
                if (m != "PUT") return Error(405, "PUT only");
                if (!body.contains("free") || !NumberOf(body["free"], 0xFFFFFFFFull, free))
                    return Error(400, "free: 0 to 4294967295 bytes");
            }
            DiskAction action;
            action.kind = DiskAction::Kind::Space;
            action.freeSpace = static_cast<std::uint32_t>(free);
            auto lock = d.Lock();
            if (auto refused = act(action)) return *refused;
            return changed(what == "full" ? "full" : "space", json{{"freeSpace", free}});
        }
        if (what == "invoices") {
            if (!get) return Error(405, "GET only");
            auto lock = d.Lock();
            // e is null for a disk that is not generation 1, and all then refers to the empty
            // list. The loops below do not run in that case, so *e inside them is not reached with
            // a null pointer. The lock stays held until the answer is built, since all refers to
            // the disk's own list.
            const InvoiceEngine* e = gen == 1 ? &Invoices(d.State()) : nullptr;
            static const std::vector<StoredInvoice> none;
            const std::vector<StoredInvoice>& all = e ? e->invoices : none;
            if (seg.size() == 4) {
                std::uint64_t offset = 0, limit = 50;
                // Query values are text; wrapping one in a JSON string lets NumberOf read it with
                // the same rules as a body field. Without the parameter the default stands.
                if (auto q = request.query.find("offset"); q != request.query.end() && !NumberOf(json(q->second), 1u << 30, offset))
                    return Error(400, "offset: a number");
                // A limit of 0 is refused rather than read as no limit, and 500 is the most in one
                // answer. An offset past the end is not an error: it gives an empty list with the
                // true total.
                if (auto q = request.query.find("limit"); q != request.query.end() &&
                                                           (!NumberOf(json(q->second), 500, limit) || limit == 0))
                    return Error(400, "limit: 1 to 500");
                json items = json::array();
                for (std::size_t i = offset; i < all.size() && i < offset + limit; ++i) {
                    json inv = InvoiceJson(all[i]);
                    inv["text"] = DecodedText(*e, all[i], d.State().diskNumber);
                    items.push_back(inv);
                }
                return JsonResponse(200, json{{"total", all.size()}, {"offset", offset}, {"limit", limit}, {"items", items}});
            }
            if (seg.size() == 6) {
                for (const StoredInvoice& inv : all) {
                    char code[24];
                    std::snprintf(code, sizeof code, "%012llu", static_cast<unsigned long long>(inv.code));
                    // An invoice is named by its code and number together,
                    // /invoices/{code}/{number}. The code must have its leading zeros, as in
                    // "000000000012", while the number must have none, because both are compared
                    // as text.
                    if (seg[4] != code || seg[5] != std::to_string(inv.number)) continue;
                    json j = InvoiceJson(inv);
                    j["date"] = inv.date;
                    j["text"] = DecodedText(*e, inv, d.State().diskNumber);
                    j["record"] = HexString(inv.record.data(), inv.record.size());
                    j["shortCodeField"] = HexString(inv.shortField.data(), inv.shortField.size());
                    j["longCodeField"] = HexString(inv.longField.data(), inv.longField.size());
                    return JsonResponse(200, j);
                }
                return Error(404, "no such invoice");
            }
            return Error(404, "no such resource");
        }
        if (what == "faults") {
            // The lock covers the whole branch, since the bridge's commands use the same script.
            // Rules are changed in place and not through act, so no journal entry is made here.
            auto lock = d.Lock();
            FaultScript& faults = d.State().faults;
            if (seg.size() == 4 && get) {
                json list = json::array();
                for (const auto& e : faults.Rules()) list.push_back(RuleJson(e, gen));
                return JsonResponse(200, list);
            }
            if (seg.size() == 4 && m == "DELETE") {
                faults.Clear();
                events_.Publish("state", json{{"disk", gen}, {"action", "faults cleared"}}.dump());
                return JsonResponse(200, json::array());
            }
            if (seg.size() == 4 && m == "POST") {
                FaultRule rule;
                if (!body.contains("kind") || !body["kind"].is_string() || !KindOf(body["kind"].get<std::string>(), rule.kind))
                    return Error(400, "kind: status, transport, short, long or delay");
                std::uint64_t v = 0;
                // A command name wins over an opcode. A null name or "any" counts as no name, so
                // an opcode given beside it is still used. With neither, rule.opcode keeps its
                // default.
                if (body.contains("command") && !body["command"].is_null() && body["command"] != "any") {
                    if (!body["command"].is_string()) return Error(400, "command: a name of the catalogue");
                    const std::string name = body["command"].get<std::string>();
                    int op = kNoOpcode;
                    for (const CommandRow& row : kCommandCatalogue)
                        if (name == row.name) op = row.opcode[gen - 1];
                    if (op == kNoOpcode) return Error(400, "no command \"" + name + "\" on a generation-" + std::to_string(gen) + " disk");
                    rule.opcode = op;
                } else if (body.contains("opcode") && !body["opcode"].is_null()) {
                    if (!NumberOf(body["opcode"], 255, v)) return Error(400, "opcode: 0 to 255");
                    rule.opcode = static_cast<int>(v);
                }
                if (body.contains("skip")) {
                    if (!NumberOf(body["skip"], 1000000, v)) return Error(400, "skip: 0 to 1000000");
                    rule.skip = static_cast<unsigned>(v);
                }
                if (body.contains("count")) {
                    if (!NumberOf(body["count"], 1000000, v)) return Error(400, "count: 0 (every one) to 1000000");
                    rule.count = static_cast<unsigned>(v);
                }
                if (rule.kind == FaultRule::Kind::Status) {
                    // Zero is refused because a fault of this kind has to answer with a status
                    // other than 0. The field is required for this kind and ignored for the
                    // others.
                    if (!body.contains("status") || !NumberOf(body["status"], 0xFFFF, v) || v == 0)
                        return Error(400, "status: a status word, 0x0001 to 0xFFFF");
                    rule.status = static_cast<std::uint16_t>(v);
                }
                // Optional and accepted with any kind, but RuleJson shows it only for short and
                // long answers.
                if (body.contains("bytes")) {
                    if (!NumberOf(body["bytes"], 65536, v)) return Error(400, "bytes: 0 to 65536");
                    rule.bytes = static_cast<std::size_t>(v);
                }
                if (rule.kind == FaultRule::Kind::Delay) {
                    if (!body.contains("delayMs") || !NumberOf(body["delayMs"], 600000, v))
                        return Error(400, "delayMs: 0 to 600000");
                    rule.delayMs = static_cast<unsigned>(v);
                }
                // Add gives the rule its id. The entry is then looked up again by that id, because
                // the answer also shows the id and the counters that the script keeps beside the
                // rule.
                const unsigned id = faults.Add(rule);
                json added;
                for (const auto& e : faults.Rules())
                    if (e.id == id) added = RuleJson(e, gen);
                events_.Publish("state", json{{"disk", gen}, {"action", "fault added"}, {"rule", added}}.dump());
                return JsonResponse(201, added);
            }
            if (seg.size() == 5 && m == "DELETE") {
                std::uint64_t id = 0;
                // The id is limited to 32 bits before the cast, so a larger number is not cut down
                // to the id of some other rule. An unreadable id and an unknown one get the same
                // 404.
                if (!NumberOf(json(seg[4]), 0xFFFFFFFFull, id) || !faults.Remove(static_cast<unsigned>(id)))
                    return Error(404, "no fault rule " + seg[4]);
                events_.Publish("state", json{{"disk", gen}, {"action", "fault removed"}, {"id", id}}.dump());
                return JsonResponse(200, json{{"removed", id}});
            }
            return Error(405, "GET, POST or DELETE");
        }
        return Error(404, "no such resource");
    }

    // /api/proxy/faults[/{index}]
    if (seg[1] == "proxy") {
        if (!proxy_) return Error(404, "no virtual proxy (start with --proxy)");
        if (seg.size() == 2 && get)
            return JsonResponse(200, json{{"host", proxy_->Host()}, {"port", proxy_->Port()},
                                          {"connections", proxy_->Connections()},
                                          {"faults", proxy_->Faults().size()}});
        if (seg.size() < 3 || seg[2] != "faults") return Error(404, "no such resource");
        auto faultJson = [](std::size_t i, const ProxyFault& f) {
            // The interface has its own words for the proxy's kinds: Drop is "refuse", Slow is
            // "late", ErrorElement is "error" and Replace is "malformed". A fault of another kind
            // is still listed, as "other". The POST branch below maps the same words back.
            std::string kind = "other";
            if (f.kind == ProxyFaultKind::Drop) kind = "refuse";
            if (f.kind == ProxyFaultKind::Slow) kind = "late";
            if (f.kind == ProxyFaultKind::ErrorElement) kind = "error";
            if (f.kind == ProxyFaultKind::Replace) kind = "malformed";
            json j{{"index", i}, {"kind", kind}, {"request", f.request.empty() ? "any" : f.request}, {"count", f.count}};
            if (f.kind == ProxyFaultKind::Slow) j["delayMs"] = f.delayMs;
            if (f.kind == ProxyFaultKind::ErrorElement) j["code"] = f.errorText;
            return j;
        };
        if (seg.size() == 3 && get) {
            json list = json::array();
            const auto faults = proxy_->Faults();
            for (std::size_t i = 0; i < faults.size(); ++i) list.push_back(faultJson(i, faults[i]));
            return JsonResponse(200, list);
        }
        if (seg.size() == 3 && m == "DELETE") {
            proxy_->ClearFaults();
            events_.Publish("state", json{{"action", "proxy faults cleared"}}.dump());
            return JsonResponse(200, json::array());
        }
        if (seg.size() == 3 && m == "POST") {
            ProxyFault f;
            const std::string kind = body.value("kind", "");
            std::uint64_t v = 0;
            if (body.contains("request")) {
                if (!body["request"].is_string()) return Error(400, "request: the request element's name");
                // An empty request name stands for any request, and faultJson shows it as "any".
                // Other names are put in upper case, ASCII letters only, so a client may write
                // them either way.
                f.request = body["request"].get<std::string>() == "any" ? "" : body["request"].get<std::string>();
                for (char& c : f.request)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            f.count = 1;
            if (body.contains("count")) {
                if (!NumberOf(body["count"], 1000000, v)) return Error(400, "count: 0 (every one) to 1000000");
                // The proxy marks a fault without an end by -1, so the interface's 0 is
                // translated; such a fault is then listed with a count of -1. Without the field
                // the fault applies once.
                f.count = v == 0 ? -1 : static_cast<int>(v);
            }
            if (kind == "refuse") {
                f.kind = ProxyFaultKind::Drop;
            } else if (kind == "late") {
                f.kind = ProxyFaultKind::Slow;
                if (!body.contains("delayMs") || !NumberOf(body["delayMs"], 600000, v)) return Error(400, "delayMs: 0 to 600000");
                f.delayMs = static_cast<int>(v);
            } else if (kind == "error") {
                f.kind = ProxyFaultKind::ErrorElement;
                if (!body.contains("code") || !NumberOf(body["code"], 0xFFFFFFFFull, v))
                    return Error(400, "code: the error element's number");
                // The number is checked, but text is kept as it was written: "0010" stays "0010",
                // while the JSON number 10 becomes "10". Leading zeros therefore need the text
                // form.
                f.errorText = body["code"].is_string() ? body["code"].get<std::string>() : std::to_string(v);
            } else if (kind == "malformed") {
                f.kind = ProxyFaultKind::Replace;
                // Not well-formed XML, as "<<" cannot open a tag and RESPONSE is not closed. The
                // end marker is still there, so the fault is in the content and not in a missing
                // end.
                f.response = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<RESPONSE>\r\n<<not a message\r\n" +
                             std::string(kOverMarker);
            } else {
                return Error(400, "kind: refuse, late, error or malformed");
            }
            proxy_->AddFault(f);
            const auto faults = proxy_->Faults();
            // Faults are addressed by their place in the list. The new one is taken to be the
            // last, so its index in the answer is the size less one.
            events_.Publish("state", json{{"action", "proxy fault added"}, {"kind", kind}}.dump());
            return JsonResponse(201, faultJson(faults.size() - 1, faults.back()));
        }
        if (seg.size() == 4 && m == "DELETE") {
            std::uint64_t i = 0;
            if (!NumberOf(json(seg[3]), 1000000, i) || !proxy_->RemoveFault(static_cast<std::size_t>(i)))
                return Error(404, "no proxy fault " + seg[3]);
            return JsonResponse(200, json{{"removed", i}});
        }
        return Error(405, "GET, POST or DELETE");
    }

    // /api/commands: the command catalogue, for fault rules by name.
    if (seg[1] == "commands" && seg.size() == 2) {
        if (!get) return Error(405, "GET only");
        json list = json::array();
        for (const CommandRow& row : kCommandCatalogue) {
            // The two opcode fields are the columns for generations 1 and 2; null means that
            // generation does not have the command.
            list.push_back({{"name", row.name},
                            {"direction", row.direction == CommandDirection::Send ? "send" : "receive"},
                            {"opcode1", row.opcode[0] == kNoOpcode ? json(nullptr) : json(Hex2(static_cast<unsigned>(row.opcode[0])))},
                            {"opcode2", row.opcode[1] == kNoOpcode ? json(nullptr) : json(Hex2(static_cast<unsigned>(row.opcode[1])))}});
        }
        return JsonResponse(200, list);
    }

    // /api/state: the state file's text of the disks as they are.
    if (seg[1] == "state" && seg.size() == 2) {
        if (!get) return Error(405, "GET only");
        // All disks are locked together and stay so until the text is built, so it shows them at
        // one moment. The locks are taken in list order; other code that holds more than one must
        // keep that order, or the two could wait for each other.
        std::vector<std::unique_lock<std::recursive_mutex>> locks;
        for (const auto& d : disks) locks.push_back(d->Lock());
        HttpResponse r;
        r.contentType = "text/plain; charset=utf-8";
        r.body = SaveStateText(disks);
        return r;
    }

    // /api/trace?since=N: the kept events as a JSON list.
    if (seg[1] == "trace" && seg.size() == 2) {
        if (!get) return Error(405, "GET only");
        std::uint64_t since = 0;
        if (auto q = request.query.find("since"); q != request.query.end() && !NumberOf(json(q->second), ~0ull, since))
            return Error(400, "since: a sequence number");
        std::string out = "[";
        // A wait of 0 makes this a snapshot. The events are JSON texts already, so they are joined
        // by hand; the size test puts a comma before each but the first, as out starts with the
        // bracket.
        for (const auto& [seq, text] : events_.After(since, 0)) {
            if (out.size() > 1) out += ",";
            out += text;
        }
        HttpResponse r;
        r.body = out + "]\n";
        return r;
    }

    // /api/events: server-sent events, from ?since=N or Last-Event-ID, else
    // from now.
    if (seg[1] == "events" && seg.size() == 2) {
        if (!get) return Error(405, "GET only");
        // Taken now and not when the stream starts, so events published between this answer and
        // the first read are still sent.
        std::uint64_t since = events_.Last();
        const std::string lastId = request.Header("last-event-id");
        if (auto q = request.query.find("since"); q != request.query.end()) {
            // since in the query goes before the header. The header is what a browser sends when
            // it reconnects, holding the last id it received, so the stream goes on after that
            // event as long as the hub still keeps the following ones.
            if (!NumberOf(json(q->second), ~0ull, since)) return Error(400, "since: a sequence number");
        } else if (!lastId.empty() && !NumberOf(json(lastId), ~0ull, since)) {
            return Error(400, "Last-Event-ID: a sequence number");
        }
        HttpResponse r;
        r.contentType = "text/event-stream";
        // Runs after Route has returned, so it holds its own copy of since and moves it forward,
        // which is why the lambda is mutable. It uses the server through this, and Stop has to end
        // it before the server goes away.
        r.stream = [this, since](const StreamWriter& write) mutable {
            // Tells the browser to wait 1000 ms before it reconnects. A failed write means the
            // client is gone and ends the stream, here and below.
            if (!write("retry: 1000\n\n")) return;
            while (!events_.Closed()) {
                const auto batch = events_.After(since, 15000);
                if (batch.empty()) {
                    // A line that starts with a colon is a comment to the client and is ignored.
                    // Sent after 15 quiet seconds, it keeps the connection in use and lets a
                    // vanished client show up as a failed write. After Close the batch is empty as
                    // well, and the loop then ends at its test.
                    if (!write(": keep-alive\n\n")) return;
                    continue;
                }
                std::string out;
                for (const auto& [seq, text] : batch) {
                    // The id is the event's number, which comes back as Last-Event-ID. One data
                    // line is enough because dump writes the JSON without line breaks; the blank
                    // line ends the event. The whole batch goes out in one write.
                    out += "id: " + std::to_string(seq) + "\ndata: " + text + "\n\n";
                    since = seq;
                }
                if (!write(out)) return;
            }
        };
        return r;
    }
    return Error(404, "no such resource");
}

}  // namespace skp::emu::control
