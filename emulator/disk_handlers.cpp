// Default behaviour of the virtual tax disk, both generations. Each handler
// serves one opcode on the disk's state; long transfers, faults and the
// history are handled by the dispatch (virtual_disk.cpp).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "text/hex_text.h"
#include "device/tax_disk.h"
#include "rtc_module.h"
#include "virtual_disk.h"
#include "invoice/invoice_module.h"
#include "records_ext/records_module.h"

using namespace skp;

namespace skp::emu {
namespace {

std::string HexUpper(const Bytes& b) {
    return HexString(b.data(), b.size());
}

Bytes NextRandom(DiskState& s, std::size_t n) {
    return SharedKeyMaterial().DiskRandom(s.DiskNumberText(), ++s.randomCounter, n);
}

Bytes BlockField(const Command& c, int from, int count) {
    return Bytes(c.block + from, c.block + from + count);
}

Reply Ok() { return Status(kStatusOk); }

// ---------------------------------------------------------------- identity

Reply Open(DiskState& s, const Command&) {
    s.open = true;
    s.pinVerified = false;
    s.externalAuthenticated = false;
    s.selectedApp = 0;
    s.incoming = IncomingTransfer();
    s.outgoing = OutgoingTransfer();
    Bytes answer = s.diskNumber;
    answer.insert(answer.end(), s.openInfo.begin(), s.openInfo.end());
    return Answer(answer);
}

Reply Close(DiskState& s, const Command&) {
    s.open = false;
    s.pinVerified = false;
    s.incoming = IncomingTransfer();
    s.outgoing = OutgoingTransfer();
    return Ok();
}

Reply CurrentStatus(DiskState& s, const Command&) {
    return Answer(Bytes{static_cast<unsigned char>(s.statusWord >> 8), static_cast<unsigned char>(s.statusWord)});
}

Reply ClockAnswer(DiskState& s, const Command&) { return Answer(s.Clock()); }

Reply Space(DiskState& s, const Command&) {
    return Answer(Bytes{static_cast<unsigned char>(s.freeSpace >> 24), static_cast<unsigned char>(s.freeSpace >> 16),
                        static_cast<unsigned char>(s.freeSpace >> 8), static_cast<unsigned char>(s.freeSpace)});
}

Reply Version(DiskState& s, const Command&) { return Answer(s.version); }

Reply Factor(DiskState& s, const Command&) {
    s.lastFactor = NextRandom(s, 8);
    return Answer(s.lastFactor);
}

Reply Challenge(DiskState& s, const Command& c) {
    std::size_t n = c.a == 0 ? 8 : c.a;
    s.lastChallenge = NextRandom(s, n);
    return Answer(s.lastChallenge);
}

Reply ReadAnswer(DiskState& s, const Command&) {
    if (!s.hasPendingAnswer) return Status(kStatusNoAnswer);
    return Answer(s.pendingAnswer);
}

Reply ReadManagement(DiskState& s, const Command& c) {
    auto it = s.managementRecords.find(c.a);
    if (it == s.managementRecords.end()) return Status(kStatusNotFound);
    return Answer(it->second);
}

// ---------------------------------------------------------------- PIN

std::string PinText(const Bytes& field, std::size_t from) {
    std::string pin;
    for (std::size_t i = from; i < from + 8 && i < field.size() && field[i] != 0; ++i)
        pin.push_back(static_cast<char>(field[i]));
    return pin;
}

Reply PinFailure(DiskState& s) {
    if (s.retriesLeft > 0) --s.retriesLeft;
    if (s.retriesLeft == 0) {
        s.locked = true;
        return Status(kStatusPinLocked);
    }
    return Status(static_cast<std::uint16_t>(kStatusWrongPin | (s.retriesLeft & 0x0F)));
}

Reply CheckPin(DiskState& s, const Command& c) {
    if (c.Data().size() != 8) return Status(kStatusBadLength);
    if (s.locked) return Status(kStatusPinLocked);
    if (PinText(c.Data(), 0) != s.pin) {
        s.pinVerified = false;
        return PinFailure(s);
    }
    s.retriesLeft = s.maxRetries;
    s.pinVerified = true;
    return Ok();
}

Reply ModifyPin(DiskState& s, const Command& c) {
    if (c.Data().size() != 16) return Status(kStatusBadLength);
    if (s.locked) return Status(kStatusPinLocked);
    if (PinText(c.Data(), 0) != s.pin) return PinFailure(s);
    std::string newPin = PinText(c.Data(), 8);
    if (newPin.empty()) return Status(kStatusBadParameter);
    s.pin = newPin;
    s.retriesLeft = s.maxRetries;
    s.pinVerified = true;
    return Ok();
}

// ---------------------------------------------------------------- applications

Reply SelectApp(DiskState& s, const Command& c) {
    for (const TaxApp& app : s.apps) {
        if (app.number == c.a) {
            s.selectedApp = c.a;
            return Ok();
        }
    }
    return Status(kStatusNotFound);
}

// ---------------------------------------------------------------- security

Reply InternalAuth(DiskState& s, const Command& c) {
    if (c.Data().size() != 8) return Status(kStatusBadLength);
    s.SetPendingAnswer(SharedKeyMaterial().InternalAuthAnswer(s.DiskNumberText(), s.selectedApp, c.Data()));
    return Ok();
}

Reply ExternalAuth(DiskState& s, const Command& c) {
    if (c.Data().size() != 16) return Status(kStatusBadLength);
    if (s.lastFactor.empty()) return Status(kStatusNotVerified);
    Bytes expected = SharedKeyMaterial().ExternalAuthAnswer(s.DiskNumberText(), s.selectedApp, c.a, s.lastFactor);
    s.lastFactor.clear();  // one answer per factor
    if (expected != c.Data()) {
        s.externalAuthenticated = false;
        return Status(kStatusAuthFailed);
    }
    s.externalAuthenticated = true;
    return Ok();
}

Reply DataEnDecrypt(DiskState& s, const Command& c) {
    const Bytes& d = c.Data();
    if (d.empty() || d.size() > 512 || d.size() % 8 != 0) return Status(kStatusBadLength);
    s.SetPendingAnswer(SharedKeyMaterial().DiskCipher(s.DiskNumberText(), c.a, d));
    return Ok();
}

Reply UpdateKey(DiskState& s, const Command& c) {
    const Bytes& d = c.Data();
    if (d.size() < 5) return Status(kStatusBadLength);
    if (s.lastChallenge.empty()) return Status(kStatusNotVerified);
    Bytes body(d.begin(), d.end() - 4);
    Bytes mac = SharedKeyMaterial().UpdateKeyMac(s.DiskNumberText(), body, s.lastChallenge);
    s.lastChallenge.clear();
    if (!std::equal(mac.begin(), mac.end(), d.end() - 4)) return Status(kStatusAuthFailed);
    s.keyUpdates.push_back(d);
    return Ok();
}

// Safe commands: the proxy wraps a DataPackage header under the disk's
// factor; the package data follow it unwrapped.
HandlerTable& SafeHandlers() {
    static HandlerTable table;
    return table;
}

Reply ExecuteSafe(DiskState& s, const Command& c) {
    const Bytes& d = c.Data();
    if (s.lastFactor.empty()) return Status(kStatusNotVerified);
    if (d.size() < 512) return Status(kStatusBadLength);
    // The header is 512 bytes for up to 242 blocks of data; longer packages
    // grow it in steps of 512: find the length that matches the wrapped L.
    Bytes factor = s.lastFactor;
    s.lastFactor.clear();
    const std::string dn = s.DiskNumberText();
    Bytes head = SharedKeyMaterial().UnwrapSafeCommand(dn, s.selectedApp, factor, Bytes(d.begin(), d.begin() + 28));
    if (std::memcmp(head.data(), "PQRSTUV", 7) != 0) return Status(kStatusAuthFailed);
    std::uint32_t crc = Crc16X25(head.data(), 26) & 0xFFFF;
    if (head[26] != (crc >> 8) || head[27] != (crc & 0xFF)) return Status(kStatusAuthFailed);
    std::size_t length = (std::size_t(head[22]) << 24) | (std::size_t(head[23]) << 16) | (std::size_t(head[24]) << 8) | head[25];
    std::size_t blocks = (length + 511) / 512;
    std::size_t headerLength = (28 + 2 * blocks + 511) / 512 * 512;
    if (headerLength + length != d.size()) return Status(kStatusBadLength);
    Bytes header = SharedKeyMaterial().UnwrapSafeCommand(dn, s.selectedApp, factor,
                                                         Bytes(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(headerLength)));
    // After the block checks the header is filled with 0x5A: anything else
    // was not wrapped for this disk and this factor.
    if (!std::all_of(header.begin() + static_cast<std::ptrdiff_t>(28 + 2 * blocks), header.end(),
                     [](unsigned char b) { return b == 0x5A; }))
        return Status(kStatusAuthFailed);
    Bytes data(d.begin() + static_cast<std::ptrdiff_t>(headerLength), d.end());
    for (std::size_t i = 0; i < blocks; ++i) {
        std::size_t from = i * 512, n = std::min<std::size_t>(512, length - from);
        std::uint32_t bc = Crc16X25(data.data() + from, n) & 0xFFFF;
        if (header[28 + 2 * i] != (bc >> 8) || header[29 + 2 * i] != (bc & 0xFF)) return Status(kStatusBadCheck);
    }
    unsigned char block[16] = {0xFE};
    std::memcpy(block + 1, header.data() + 7, 15);
    Command inner;
    inner.block = block;
    inner.opcode = block[1];
    inner.a = block[2];
    inner.b = block[15];
    inner.data = &data;
    if (s.requirePin && !s.pinVerified && PinGuardedSafeCommand(inner.opcode)) return Status(kStatusNotVerified);
    const Handler* h = SafeHandlers().Find(inner.opcode);
    if (!h) return Status(kStatusNotSupported);
    Reply reply = (*h)(s, inner);
    // Kept once taken: a package the handler refused changed nothing.
    if (reply.status == kStatusOk) s.safeCommands.push_back(header);
    return reply;
}

Bytes DecryptData(DiskState& s, const Bytes& data, const std::string& factor = "") {
    return SharedKeyMaterial().DataCipher("3000", s.DiskNumberText(), factor, data);
}

Reply SafeUnlockPin(DiskState& s, const Command& c) {
    Bytes plain = SharedKeyMaterial().DataCipher("7064", s.DiskNumberText(), "", c.Data());
    std::string text = s.DiskNumberText();
    // The proxy fills the data with 0x80 bytes to whole 8-byte blocks.
    auto matches = [&](const Bytes& expect) {
        if (plain.size() < expect.size() || !std::equal(expect.begin(), expect.end(), plain.begin())) return false;
        return std::all_of(plain.begin() + static_cast<std::ptrdiff_t>(expect.size()), plain.end(),
                           [](unsigned char b) { return b == 0x80; });
    };
    if (!matches(s.diskNumber) && !matches(Bytes(text.begin(), text.end()))) return Status(kStatusAuthFailed);
    s.locked = false;
    s.retriesLeft = s.maxRetries;
    return Ok();
}

Reply SafeDeleteApp(DiskState& s, const Command& c) {
    auto it = std::find_if(s.apps.begin(), s.apps.end(), [&](const TaxApp& a) { return a.number == c.a; });
    if (it == s.apps.end()) return Status(kStatusNotFound);
    s.apps.erase(it);
    if (s.selectedApp == c.a) s.selectedApp = 0;
    return Ok();
}

// Management data: a TLV record; each entry is kept under its tag, which is
// the record number that read management record takes.
Reply StoreTlv(DiskState& s, const Bytes& record, bool login) {
    std::size_t p = 0;
    while (p + 3 <= record.size()) {
        std::size_t n = (std::size_t(record[p + 1]) << 8) | record[p + 2];
        if (p + 3 + n > record.size()) return Status(kStatusBadLength);
        Bytes entry(record.begin() + static_cast<std::ptrdiff_t>(p), record.begin() + static_cast<std::ptrdiff_t>(p + 3 + n));
        if (login) {
            s.loginInfo = entry;
        } else {
            s.managementRecords[entry[0]] = entry;
            s.managementItems.push_back(entry);
        }
        p += 3 + n;
    }
    return p == record.size() ? Ok() : Status(kStatusBadLength);
}

Reply SafeManagement(DiskState& s, const Command& c) { return StoreTlv(s, DecryptData(s, c.Data()), false); }
Reply SafeLogin(DiskState& s, const Command& c) { return StoreTlv(s, DecryptData(s, c.Data()), true); }

Reply SafeControlDataGen2(DiskState& s, const Command& c) {
    // targetDisk (6 bytes), item (1), the encrypted control data (46), the
    // dispersed key: kept under target + item, decrypted.
    const Bytes& d = c.Data();
    if (d.size() < 7 + 46) return Status(kStatusBadLength);
    Bytes target(d.begin(), d.begin() + 6);
    std::string key = HexUpper(target) + HexUpper(Bytes{d[6]});
    std::string targetText = HexUpper(target);
    s.controlData[key] = DecryptData(s, Bytes(d.begin() + 7, d.begin() + 53), targetText);
    return Ok();
}

Reply SafeKeep(DiskState&, const Command&) { return Ok(); }

// The proxy encrypts each piece of data it is given with the 0x80 fill up to
// whole 8-byte blocks: plain data of that form ends in at most 7 fill bytes.
bool WholeBlocks(const Bytes& d) { return !d.empty() && d.size() % 8 == 0; }

bool FilledFrom(const Bytes& d, std::size_t from) {
    return from <= d.size() && d.size() - from < 8 &&
           std::all_of(d.begin() + static_cast<std::ptrdiff_t>(from), d.end(), [](unsigned char b) { return b == 0x80; });
}

// Invoice kinds (generation 1, descriptor 0x1E): A = the invoice type (not
// 0), descriptor byte 2 = the operation. Operation 0 brings the kind's data
// under key "3000" (whole blocks, not only fill); operation 1 brings none.
Reply SafeInvoiceKinds(DiskState& s, const Command& c) {
    if (s.generation != 1) return Ok();  // not a generation-2 command: kept as before
    const unsigned char operation = c.block[3];
    if (c.a == 0 || operation > 1) return Status(kStatusAuthFailed);
    if (operation == 1) return c.Data().empty() ? Ok() : Status(kStatusAuthFailed);
    if (!WholeBlocks(c.Data())) return Status(kStatusAuthFailed);
    const Bytes plain = DecryptData(s, c.Data());
    if (std::all_of(plain.begin(), plain.end(), [](unsigned char b) { return b == 0x80; })) return Status(kStatusAuthFailed);
    return Ok();
}

// Control data (generation 1, descriptor 0x10), three parts under key
// "3000": the 46-byte first part with its 2 fill bytes; the 7-byte second
// part in one block (under the caller's dispersion factor, which the disk
// keeps as it is); then, when present, a tagged element: 0x06, a 2-byte
// length, that many bytes and the fill.
Reply SafeControlData(DiskState& s, const Command& c) {
    constexpr std::size_t kFirst = 48, kSecond = 8;
    if (s.generation != 1) return Ok();  // not a generation-2 command: kept as before
    const Bytes& d = c.Data();
    if (d.size() < kFirst + kSecond || d.size() % 8 != 0) return Status(kStatusAuthFailed);
    const Bytes first = DecryptData(s, Bytes(d.begin(), d.begin() + kFirst));
    if (!FilledFrom(first, 46)) return Status(kStatusAuthFailed);
    if (d.size() > kFirst + kSecond) {
        const Bytes element = DecryptData(s, Bytes(d.begin() + kFirst + kSecond, d.end()));
        const std::size_t length = (std::size_t(element[1]) << 8) | element[2];
        if (element[0] != 0x06 || !FilledFrom(element, 3 + length)) return Status(kStatusAuthFailed);
    }
    return Ok();
}

// Distributed volumes (generation 2): the written list is kept as is.
Reply SafeWriteVolumes(DiskState& s, const Command& c) {
    s.distributedVolumes.push_back(DecryptData(s, c.Data()));
    return Ok();
}

Reply SafeDeleteVolumes(DiskState& s, const Command&) {
    if (s.distributedVolumes.empty()) return Status(kStatusNotFound);
    s.distributedVolumes.pop_back();
    return Ok();
}

Reply UpdateLogin(DiskState& s, const Command& c) {
    s.loginInfo = c.Data();
    return Ok();
}

// ---------------------------------------------------------------- declarations

Bytes DateNow(DiskState& s) {
    Bytes c = s.Clock();
    return Bytes{c[0], c[1], c[2], c[3]};
}

Reply WriteDeclaration(DiskState& s, const Command& c) {
    const Bytes& d = c.Data();
    if (d.size() < 12) return Status(kStatusBadLength);
    Bytes selector(d.begin(), d.begin() + 12);
    Bytes body(d.begin() + 12, d.end());
    for (DeclarationRecord& r : s.declarations) {
        if (r.selector == selector) {
            r.data = body;
            s.lastDeclareDate = DateNow(s);
            return Ok();
        }
    }
    // A disk without free space takes no new record.
    if (s.declarations.size() >= 4096 || s.freeSpace == 0) return Status(kStatusStoreFull);
    s.declarations.push_back({selector, body});
    s.lastDeclareDate = DateNow(s);
    return Ok();
}

Reply DeclarationIndexText(DiskState& s, const Command&) {
    std::string text;
    for (const DeclarationRecord& r : s.declarations) text += HexUpper(r.selector);
    return Answer(Bytes(text.begin(), text.end()));
}

Reply DeclarationIndexBytes(DiskState& s, const Command&) {
    Bytes out;
    for (const DeclarationRecord& r : s.declarations) out.insert(out.end(), r.selector.begin(), r.selector.end());
    return Answer(out);
}

Reply ReadDeclaration(DiskState& s, const Command& c) {
    Bytes selector = BlockField(c, 2, 12);
    for (const DeclarationRecord& r : s.declarations)
        if (r.selector == selector) return Answer(r.data);
    return Status(kStatusNotFound);
}

Reply LastDeclareDate(DiskState& s, const Command&) {
    if (s.lastDeclareDate.empty()) return Answer(Bytes{0, 0, 0, 0});
    return Answer(s.lastDeclareDate);
}

Reply DataIndex(DiskState& s, const Command&) {
    // One 16-byte entry per stored declaration: its header and its length.
    Bytes out;
    for (const DeclarationRecord& r : s.declarations) {
        out.insert(out.end(), r.selector.begin(), r.selector.end());
        std::uint32_t n = static_cast<std::uint32_t>(r.data.size());
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
    }
    return Answer(out);
}

// ---------------------------------------------------------------- control data (gen 2)

std::string ControlKey(const Command& c) { return HexUpper(BlockField(c, 2, 6)) + HexUpper(BlockField(c, 8, 1)); }

Reply ReadControlData(DiskState& s, const Command& c) {
    auto it = s.controlData.find(ControlKey(c));
    if (it == s.controlData.end()) return Status(kStatusNotFound);
    return Answer(it->second);
}

Reply DeleteControlData(DiskState& s, const Command& c) {
    if (s.controlData.erase(ControlKey(c)) == 0) return Status(kStatusNotFound);
    return Ok();
}

// ---------------------------------------------------------------- distributed invoices (gen 2)

Reply QueryVolumes(DiskState& s, const Command& c) {
    if (c.a == 0) {
        Bytes out{static_cast<unsigned char>(s.distributedVolumes.size() >> 8),
                  static_cast<unsigned char>(s.distributedVolumes.size())};
        return Answer(out);
    }
    // Volume list: h0..h3, count, then per record 24 bytes, code (5),
    // number (4) and 4 bytes.
    Bytes out{5, 4, 6, 4, 0, 0, 0, 0};
    std::uint32_t count = 0;
    for (const Bytes& v : s.distributedVolumes) {
        Bytes rec(24 + 5 + 4 + 4, 0);
        std::copy_n(v.begin(), std::min<std::size_t>(v.size(), rec.size()), rec.begin());
        out.insert(out.end(), rec.begin(), rec.end());
        ++count;
    }
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<unsigned char>(count >> (8 * (3 - i)));
    return Answer(out);
}

// Answer of a hand-out or return: 7 bytes (target disk, selector), cb, nb,
// cd, nd, the code and number bytes, and two further bytes.
Bytes SectionAnswer(const Command& c, unsigned char cb, unsigned char nb, unsigned char cd, unsigned char nd,
                    const Bytes& section) {
    Bytes out = BlockField(c, 3, 6);
    out.push_back(c.block[2]);
    out.insert(out.end(), {cb, nb, cd, nd});
    Bytes codeNumber(section);
    codeNumber.resize(std::size_t(cb) + nb, 0);
    out.insert(out.end(), codeNumber.begin(), codeNumber.end());
    out.insert(out.end(), {0x00, 0x01});
    return out;
}

Reply HandOut(DiskState& s, const Command& c) {
    const Bytes& d = c.Data();
    if (d.size() < 2) return Status(kStatusBadLength);
    // The section carries code and number in binary form and two bytes; a
    // code of 5 bytes (12 digits) and a number of 4 bytes (8 digits) is the
    // usual shape, other lengths give the code all but 4 bytes.
    std::size_t body = d.size() - 2;
    unsigned char nb = body >= 8 ? 4 : static_cast<unsigned char>(body / 2);
    unsigned char cb = static_cast<unsigned char>(body - nb);
    Bytes answer = SectionAnswer(c, cb, nb, static_cast<unsigned char>((cb * 2 + 1) / 2 + (cb == 5 ? 1 : 0)),
                                 static_cast<unsigned char>(nb), Bytes(d.begin(), d.end() - 2));
    s.lastDistributed = answer;
    s.SetPendingAnswer(answer);
    return Ok();
}

Reply LastDistributed(DiskState& s, const Command&) {
    if (s.lastDistributed.empty()) return Status(kStatusNotFound);
    return Answer(s.lastDistributed);
}

Reply RequestReturn(DiskState& s, const Command& c) {
    Bytes answer = SectionAnswer(c, c.block[9], c.block[10], c.block[11], c.block[12], c.Data());
    s.SetPendingAnswer(answer);
    return Ok();
}

Reply Revoke(DiskState&, const Command& c) {
    if (c.Data().empty()) return Status(kStatusBadLength);
    return Ok();
}

// ---------------------------------------------------------------- generation-1 extras

Reply Signature(DiskState& s, const Command& c) {
    Bytes ctx = BlockField(c, 2, 8);
    return Answer(SharedKeyMaterial().Derive(KeyPurpose::DiskCipher, s.DiskNumberText(), ctx, 128));
}

Reply RsaKey(DiskState& s, const Command&) {
    Bytes key = NextRandom(s, 128);
    key[0] |= 0x80;
    key[127] |= 1;
    Bytes out{0x00, 0x80};
    out.insert(out.end(), key.begin(), key.end());
    out.insert(out.end(), {0x00, 0x03, 0x01, 0x00, 0x01});
    return Answer(out);
}

Reply CurrentSum(DiskState&, const Command&) { return Answer(Bytes(24, 0)); }

Reply KeepRequest(DiskState&, const Command&) { return Ok(); }

// Defaults for the invoice-type commands; the invoice engine replaces them.
Reply AllInvoiceTypes(DiskState&, const Command&) { return Answer(Bytes{0x01, 0x01, 0x02}); }

Reply SelectInvoiceType(DiskState& s, const Command& c) {
    if (c.a != 1 && c.a != 2) return Status(kStatusNotFound);
    s.Module<unsigned char>("defaultInvoiceType") = c.a;
    return Ok();
}

Reply InvoiceTemplate(DiskState&, const Command&) {
    // Code (12 digits, 5 bytes), number (8 digits, 4 bytes), one printable
    // field, the short and the long code.
    Bytes t{0xC0, 0x00, 0x14, 0x00, 0x00, 0x00,
            0x00, 0x06, 0x05, 0x08,
            0x01, 0x04, 0x04, 0x08,
            0x02, 0x10, 0x10, 0x00,
            0xFE, 0x0A, 0x0A, 0x00,
            0xFF, 0x40, 0x40, 0x00};
    return Answer(t);
}

Reply Rtc(DiskState& s, const Command& c) {
    s.SetPendingAnswer(RtcModuleRequest(s, c.a, c.Data()));
    return Ok();
}

}  // namespace

void RegisterSafeHandler(unsigned char descriptorOpcode, Handler handler) {
    SafeHandlers().Set(descriptorOpcode, std::move(handler));
}

void InstallDefaultHandlers(HandlerTable& t) {
    // Each command under its opcode in every generation that has it; the
    // data-link reads and writes are served by the dispatch itself.
    using C = DiskCommand;
    const std::pair<DiskCommand, Handler> commands[] = {
        {C::Open, Open},
        {C::Close, Close},
        {C::CurrentStatus, CurrentStatus},
        {C::Clock, ClockAnswer},
        {C::ReadManagementRecord, ReadManagement},
        {C::GetFactor, Factor},
        {C::ReadAnswer, ReadAnswer},
        {C::CheckPin, CheckPin},
        {C::ModifyPin, ModifyPin},
        {C::UpdateLoginInfo, UpdateLogin},
        {C::ExternalAuthenticate, ExternalAuth},
        {C::ExecuteSafeCommand, ExecuteSafe},
        {C::QuerySpace, Space},
        {C::SelectTaxApp, SelectApp},
        {C::DataEnDecrypt, DataEnDecrypt},
        {C::DiskVersion, Version},
        {C::GetChallenge, Challenge},
        {C::UpdateKey, UpdateKey},
        {C::RtcChannel, Rtc},
        {C::InternalAuthenticate, InternalAuth},
        // generation 1
        {C::GetSignature, Signature},
        {C::SendControlData, KeepRequest},
        {C::QueryCurrentSum, CurrentSum},
        {C::QueryAllInvoiceTypes, AllInvoiceTypes},
        {C::SelectInvoiceType, SelectInvoiceType},
        {C::QueryCurrentInvoiceTemplate, InvoiceTemplate},
        {C::LastDeclarationDate, LastDeclareDate},
        {C::ReceiveDistributedInvoices, KeepRequest},
        {C::GenerateRsaKey, RsaKey},
        {C::WriteSkpDeclaration, WriteDeclaration},
        {C::ReadSkpDeclarationIndex, DeclarationIndexText},
        {C::ReadSkpDeclarationData, ReadDeclaration},
        // generation 2
        {C::WriteDeclaration, WriteDeclaration},
        {C::ReadDeclarationIndex, DeclarationIndexBytes},
        {C::ReadDeclarationData, ReadDeclaration},
        {C::ReadControlData, ReadControlData},
        {C::DeleteControlData, DeleteControlData},
        {C::ReadSkpDataIndex, DataIndex},
        {C::QueryDistributedInvoices, QueryVolumes},
        {C::HandOutDistributedInvoices, HandOut},
        {C::LastDistributedInvoice, LastDistributed},
        {C::RequestReturnedInvoices, RequestReturn},
        {C::RevokeDistributedInvoices, Revoke},
    };
    for (const auto& [command, handler] : commands) t.Set(command, handler);

    // Safe commands by their descriptor's first byte.
    HandlerTable& safe = SafeHandlers();
    safe.Set(0x14, SafeUnlockPin);
    safe.Set(0x92, SafeUnlockPin);
    safe.Set(0x26, SafeDeleteApp);
    safe.Set(0x99, SafeDeleteApp);
    safe.Set(0x05, SafeManagement);
    safe.Set(0x85, SafeManagement);
    safe.Set(0x17, SafeLogin);
    safe.Set(0x8D, SafeControlDataGen2);
    safe.Set(0x9E, SafeWriteVolumes);
    safe.Set(0x9F, SafeDeleteVolumes);
    safe.Set(0x10, SafeControlData);
    safe.Set(0x1E, SafeInvoiceKinds);
    safe.Set(0x0B, SafeKeep);
    safe.Set(0x25, SafeKeep);

    InstallInvoiceHandlers(t);
    InstallRecordHandlers(t);
}

}  // namespace skp::emu
