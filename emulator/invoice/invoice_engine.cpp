// The virtual disk's invoice engine. The stored record of an issued invoice
// is what the library decodes: lead (invoice type, 0), status (3 + mode),
// length, then the issued record with the disk's fields put in at the
// template's code-parameter, short-code and long-code items, and the closing
// text at the end.
#include <algorithm>
#include <cstring>

#include "crypto/sha1.h"
#include "invoice/invoice_module.h"
#include "invoice/tax_codes.h"

using namespace skp;

namespace skp::emu {
namespace {

constexpr std::size_t kFixedBytes = 140;      // head, code, three taxpayer numbers, middle
constexpr std::size_t kClosingLengthAt = 132; // N, in the record middle
constexpr unsigned char kFd = 0xFD, kFe = 0xFE, kFf = 0xFF;
constexpr char kStockKeyId[] = "3000";      // key of recorded, deleted and protected stock data
constexpr std::size_t kVolumeLead = 32;     // lead of a volume list (plain head or encrypted digest)
constexpr std::size_t kVolumeEntryTail = 6; // count and 2 bytes after each code and number

void PutBe(Bytes& out, std::size_t at, std::size_t width, std::uint64_t value) {
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (width - 1 - i);
        out[at + i] = shift < 64 ? static_cast<unsigned char>(value >> shift) : 0;
    }
}

Bytes Be(std::size_t width, std::uint64_t value) {
    Bytes out(width, 0);
    PutBe(out, 0, width, value);
    return out;
}

std::uint64_t GetBe(const unsigned char* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

std::uint64_t Fnv(const Bytes& data, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::uint64_t SplitMix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::vector<InvoiceItem> Items(const Bytes& templ) {
    std::vector<InvoiceItem> items;
    if (templ.size() < 6) return items;
    const std::size_t count = (std::size_t(templ[1]) << 8 | templ[2]) / 4;
    for (std::size_t k = 0; k < count && 6 + 4 * k + 4 <= templ.size(); ++k) {
        const unsigned char* p = templ.data() + 6 + 4 * k;
        items.push_back({p[0], p[1], p[2], p[3]});
    }
    return items;
}

unsigned RecordBytesOf(const std::vector<InvoiceItem>& items, unsigned char type) {
    for (const InvoiceItem& it : items)
        if (it.type == type) return it.recordBytes;
    return 0;
}

unsigned TextUnitsOf(const std::vector<InvoiceItem>& items, unsigned char type) {
    for (const InvoiceItem& it : items)
        if (it.type == type) return it.textUnits;
    return 0;
}

std::vector<InvoiceItem> OrdinaryFields() {
    return {
        {0x02, 6, 5, 0x08},   // 12 decimal digits
        {0x03, 3, 4, 0x18},   // 6 letters
        {0x04, 4, 6, 0x28},   // 8 base-36 digits
        {0x05, 10, 9, 0x38},  // 10 printable characters
        {0x06, 4, 4, 0x48},   // 8 hexadecimal characters, kept
        {0x07, 3, 3, 0x00},   // 6 hexadecimal characters, not converted
    };
}

InvoiceType MakeType(unsigned char number, unsigned char kind, unsigned char kindFlag, unsigned shortRec,
                     unsigned shortText, unsigned longRec, unsigned longBlock, bool allFields) {
    std::vector<InvoiceItem> items = {{0x00, 6, 5, 0x0B}, {0x01, 4, 4, 0x0B}};
    if (allFields) {
        for (const InvoiceItem& it : OrdinaryFields()) items.push_back(it);
    } else {
        items.push_back({0x02, 6, 5, 0x08});
        items.push_back({0x06, 4, 4, 0x48});
    }
    items.push_back({kFd, 0, 0, 0});
    items.push_back({kFe, static_cast<unsigned char>(shortText), static_cast<unsigned char>(shortRec), 0});
    items.push_back({kFf, static_cast<unsigned char>(longBlock), static_cast<unsigned char>(longRec), 0});
    InvoiceType t;
    t.number = number;
    t.templ = BuildInvoiceTemplate(kind, items);
    t.typeInfo.assign(46, 0);
    t.typeInfo[0] = 1;
    t.typeInfo[1] = number;
    t.typeInfo[45] = kindFlag;
    t.code = 144000000000ull + 1000ull * number + 1;
    t.nextNumber = 1;
    return t;
}

void InitDefaults(InvoiceEngine& e) {
    e.types[1] = MakeType(1, 0, 0, 0, 0, 0, 0, false);
    e.types[2] = MakeType(2, 0, 0, 8, 10, 48, 32, true);
    e.types[3] = MakeType(3, 1, 1, 8, 10, 64, 32, true);
    e.types[4] = MakeType(4, 2, 0, 8, 10, 36, 24, true);
    e.types[5] = MakeType(5, 0, 1, 8, 10, 70, 34, true);
    e.ready = true;
}

InvoiceType* Selected(InvoiceEngine& e) {
    auto it = e.types.find(e.selected);
    return it == e.types.end() ? nullptr : &it->second;
}

Bytes CodeNumberFields(const InvoiceType& t, std::uint64_t code, std::uint32_t number) {
    const auto items = Items(t.templ);
    Bytes out = Be(RecordBytesOf(items, 0x00), code);
    const Bytes n = Be(RecordBytesOf(items, 0x01), number);
    out.insert(out.end(), n.begin(), n.end());
    return out;
}

StoredInvoice* FindInvoice(InvoiceEngine& e, const InvoiceType& t, const unsigned char* key) {
    const auto items = Items(t.templ);
    const unsigned cb = RecordBytesOf(items, 0x00), nb = RecordBytesOf(items, 0x01);
    const std::uint64_t code = GetBe(key, cb);
    const std::uint32_t number = static_cast<std::uint32_t>(GetBe(key + cb, nb));
    for (StoredInvoice& inv : e.invoices)
        if (inv.type == t.number && inv.code == code && inv.number == number) return &inv;
    return nullptr;
}

Bytes StoredRecord(unsigned char type, unsigned char status, const Bytes& body) {
    Bytes out{type, 0x00, status};
    const Bytes length = Be(4, body.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---------------------------------------------------------------- types and template

Reply AllTypes(DiskState& s, const Command&) {
    InvoiceEngine& e = Invoices(s);
    Bytes out{static_cast<unsigned char>(e.types.size())};
    for (const auto& [number, type] : e.types) out.push_back(number);
    return Answer(out);
}

Reply SelectType(DiskState& s, const Command& c) {
    InvoiceEngine& e = Invoices(s);
    auto it = e.types.find(c.a);
    if (it == e.types.end()) return Status(kStatusNotFound);
    e.selected = c.a;
    s.managementRecords[1] = it->second.typeInfo;
    return Status(kStatusOk);
}

Reply Template(DiskState& s, const Command&) {
    InvoiceType* t = Selected(Invoices(s));
    if (!t) return Status(kStatusNotFound);
    return Answer(t->templ);
}

// ---------------------------------------------------------------- issue

Reply Issue(DiskState& s, const Command& c) {
    InvoiceEngine& e = Invoices(s);
    InvoiceType* t = Selected(e);
    if (!t) return Status(kStatusNotFound);
    if (c.a > 9) return Status(kStatusBadParameter);  // the issue modes: one decimal digit
    const Bytes& r = c.Data();
    if (r.size() < kFixedBytes) return Status(kStatusBadLength);
    // An empty stock, or a disk without free space for the record.
    if (t->nextNumber > t->lastNumber || s.freeSpace == 0) return Status(kStatusStoreFull);
    const auto items = Items(t->templ);

    // The caller's fields, in template order; what follows them is the
    // detail region and the closing text.
    std::vector<Bytes> fields;
    std::size_t p = kFixedBytes;
    for (const InvoiceItem& it : items) {
        if (it.type >= kFd) continue;
        if (p + it.recordBytes > r.size()) return Status(kStatusBadLength);
        fields.emplace_back(r.begin() + std::ptrdiff_t(p), r.begin() + std::ptrdiff_t(p + it.recordBytes));
        p += it.recordBytes;
    }
    const std::size_t closing = std::size_t(r[kClosingLengthAt]) << 8 | r[kClosingLengthAt + 1];
    if (r.size() - p < closing) return Status(kStatusBadLength);
    const Bytes detail(r.begin() + std::ptrdiff_t(p), r.end() - std::ptrdiff_t(closing));
    const Bytes closingText(r.end() - std::ptrdiff_t(closing), r.end());

    StoredInvoice inv;
    inv.type = t->number;
    inv.code = t->code;
    inv.number = t->nextNumber;
    inv.status = static_cast<unsigned char>(3 + c.a);
    inv.date = static_cast<std::uint32_t>(GetBe(r.data(), 4));
    // The time of issue carries the invoice's date and the disk's time of day.
    const Bytes clock = s.Clock();
    inv.time.assign(r.begin(), r.begin() + 4);
    inv.time.insert(inv.time.end(), clock.begin() + 4, clock.begin() + 7);

    std::uint64_t seed = Fnv(r, ++e.counter);
    const unsigned shortRec = RecordBytesOf(items, kFe), shortText = TextUnitsOf(items, kFe);
    const unsigned longRec = RecordBytesOf(items, kFf);
    // A short code value that fits its printed digits.
    std::uint64_t limit = 1;
    for (unsigned i = 0; shortText > 1 && i + 2 < 2 * shortText && i < 18; ++i) limit *= 10;
    if (shortRec < 8) limit = std::min<std::uint64_t>(limit, 1ull << (8 * shortRec));
    inv.shortField = Be(shortRec, SplitMix(seed) % limit);
    inv.longField.resize(longRec);
    for (unsigned i = 0; i < longRec; ++i) inv.longField[i] = static_cast<unsigned char>(SplitMix(seed));
    // Codes that the virtual proxy verifies, where the fields have room.
    SealIssuedCodes(s.DiskNumberText(), *t, {&r, &fields, inv.code, inv.number}, inv.shortField, inv.longField);

    Bytes body(r.begin(), r.begin() + std::ptrdiff_t(kFixedBytes));
    std::size_t field = 0;
    for (const InvoiceItem& it : items) {
        if (it.type == kFd) {
            body.insert(body.end(), detail.begin(), detail.end());
        } else if (it.type == kFe) {
            body.insert(body.end(), inv.shortField.begin(), inv.shortField.end());
        } else if (it.type == kFf) {
            body.insert(body.end(), inv.longField.begin(), inv.longField.end());
        } else {
            Bytes f = fields[field++];
            if (it.type == 0x00) f = Be(it.recordBytes, inv.code);
            if (it.type == 0x01) f = Be(it.recordBytes, inv.number);
            body.insert(body.end(), f.begin(), f.end());
        }
    }
    body.insert(body.end(), closingText.begin(), closingText.end());
    inv.record = StoredRecord(t->number, inv.status, body);

    Bytes answer = inv.shortField;
    answer.insert(answer.end(), inv.longField.begin(), inv.longField.end());
    const Bytes cn = CodeNumberFields(*t, inv.code, inv.number);
    answer.insert(answer.end(), cn.begin(), cn.end());
    answer.insert(answer.end(), inv.time.begin(), inv.time.end());
    s.SetPendingAnswer(answer);
    e.invoices.push_back(std::move(inv));
    ++t->nextNumber;
    return Status(kStatusOk);
}

// ---------------------------------------------------------------- reading

Reply Detail(DiskState& s, const Command& c) {
    InvoiceEngine& e = Invoices(s);
    InvoiceType* t = Selected(e);
    if (!t) return Status(kStatusNotFound);
    const unsigned char keyKind = c.block[2], detailKind = c.block[3];
    const Bytes& key = c.Data();
    std::vector<const StoredInvoice*> found;
    if (keyKind == 0) {
        const auto items = Items(t->templ);
        if (key.size() != RecordBytesOf(items, 0x00) + RecordBytesOf(items, 0x01) + 2u)
            return Status(kStatusBadLength);
        if (StoredInvoice* inv = FindInvoice(e, *t, key.data())) found.push_back(inv);
    } else if (keyKind == 1) {
        // Key kind 1: every invoice of the type dated from the first to the
        // second 4-byte date.
        if (key.size() != 8) return Status(kStatusBadLength);
        const std::uint64_t from = GetBe(key.data(), 4), to = GetBe(key.data() + 4, 4);
        for (const StoredInvoice& inv : e.invoices)
            if (inv.type == t->number && inv.date >= from && inv.date <= to) found.push_back(&inv);
    } else {
        return Status(kStatusBadParameter);
    }
    if (found.empty()) return Status(kStatusNotFound);
    Bytes answer;
    if (detailKind == 0 || detailKind == 1) {
        for (const StoredInvoice* inv : found) answer.insert(answer.end(), inv->record.begin(), inv->record.end());
    } else if (detailKind == 0x10) {
        answer.push_back(found[0]->status);  // status and time of issue
        answer.insert(answer.end(), found[0]->time.begin(), found[0]->time.end());
    } else if (detailKind == 0x11) {
        answer = found[0]->shortField;  // the short-code field, 8 bytes
        answer.resize(8, 0);
    } else {
        return Status(kStatusBadParameter);
    }
    s.SetPendingAnswer(answer);
    return Status(kStatusOk);
}

Bytes EntryList(const InvoiceType& t, const std::vector<std::pair<Bytes, Bytes>>& entries) {
    Bytes out = Be(4, entries.size());
    for (const auto& [codeNumber, extra] : entries) {
        out.insert(out.end(), codeNumber.begin(), codeNumber.end());
        out.insert(out.end(), extra.begin(), extra.end());
    }
    (void)t;
    return out;
}

Reply VolumeRead(DiskState& s, const Command& c) {
    InvoiceEngine& e = Invoices(s);
    InvoiceType* t = Selected(e);
    if (!t) return Status(kStatusNotFound);
    const StoredInvoice* last = nullptr;
    for (const StoredInvoice& inv : e.invoices)
        if (inv.type == t->number) last = &inv;
    std::vector<std::pair<Bytes, Bytes>> entries;
    switch (c.a) {
        case 0x80:  // time of the last issue (the clock before any)
            return Answer(last ? last->time : s.Clock());
        case 0x81:  // the next invoice of the stock
            return Answer(CodeNumberFields(*t, t->code, t->nextNumber));
        case 0x82:  // the last invoice issued
            if (!last) return Status(kStatusNotFound);
            return Answer(CodeNumberFields(*t, last->code, last->number));
        case 0x83: {  // every stored record of the type
            Bytes out;
            for (const StoredInvoice& inv : e.invoices)
                if (inv.type == t->number) out.insert(out.end(), inv.record.begin(), inv.record.end());
            if (out.empty()) return Status(kStatusNotFound);
            return Answer(out);
        }
        case 0x84:  // the stock: first free number and how many are left
            entries.push_back({CodeNumberFields(*t, t->code, t->nextNumber),
                               Be(4, t->lastNumber >= t->nextNumber ? t->lastNumber - t->nextNumber + 1 : 0)});
            return Answer(EntryList(*t, entries));
        case 0x85:  // issued invoices: status and time of day
        case 0x86:  // voided invoices
            for (const StoredInvoice& inv : e.invoices) {
                if (inv.type != t->number) continue;
                const bool voided = (inv.status & 0x80) || (inv.status & 0x7F) == 2;
                if (voided != (c.a == 0x86)) continue;
                Bytes extra{inv.status};
                extra.insert(extra.end(), inv.time.begin() + 4, inv.time.end());
                entries.push_back({CodeNumberFields(*t, inv.code, inv.number), extra});
            }
            return Answer(EntryList(*t, entries));
        default:  // counters: operation, issued count
            return Answer(Bytes{c.a, 0x00, static_cast<unsigned char>(e.invoices.size() >> 8),
                                static_cast<unsigned char>(e.invoices.size())});
    }
}

// The stock becomes a written volume.
void TakeVolume(InvoiceType& t, const InvoiceVolume& v) {
    t.code = v.code;
    t.nextNumber = v.firstNumber;
    t.lastNumber = v.firstNumber + v.count - 1;
}

bool DigestMatches(DiskState& s, const Bytes& lead, const Bytes& rest) {
    const Bytes block = SharedKeyMaterial().DataCipher(kStockKeyId, s.DiskNumberText(), "", lead);
    CSha1 sha;
    sha.Update(rest.data(), rest.size());
    Bytes expected(kVolumeLead, 0);
    sha.Final(expected.data());
    expected[20] = 0x80;
    return block == expected;
}

Reply VolumeWrite(DiskState& s, const Command& c) {
    InvoiceEngine& e = Invoices(s);
    InvoiceType* t = Selected(e);
    if (!t) return Status(kStatusNotFound);
    const Bytes& d = c.Data();
    const auto items = Items(t->templ);
    const unsigned cb = RecordBytesOf(items, 0x00), nb = RecordBytesOf(items, 0x01);
    std::vector<InvoiceVolume> written;
    bool verified = false;
    if (c.a == 0) {
        if (d.size() < cb + nb + 4u) return Status(kStatusBadLength);
        written.push_back({GetBe(d.data(), cb), static_cast<std::uint32_t>(GetBe(d.data() + cb, nb)),
                           static_cast<std::uint32_t>(GetBe(d.data() + cb + nb, 4))});
    } else if (c.a == 1) {
        if (d.size() < kVolumeLead + 4) return Status(kStatusBadLength);
        const std::uint64_t count = GetBe(d.data() + kVolumeLead, 4);
        const std::size_t entry = cb + nb + kVolumeEntryTail;
        if (d.size() - kVolumeLead - 4 != count * entry) return Status(kStatusBadLength);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* p = d.data() + kVolumeLead + 4 + i * entry;
            written.push_back({GetBe(p, cb), static_cast<std::uint32_t>(GetBe(p + cb, nb)),
                               static_cast<std::uint32_t>(GetBe(p + cb + nb, 4))});
        }
        verified = DigestMatches(s, Bytes(d.begin(), d.begin() + kVolumeLead),
                                 Bytes(d.begin() + kVolumeLead, d.end()));
    } else {
        return Status(kStatusBadParameter);
    }
    for (const InvoiceVolume& v : written)
        if (v.count == 0 || v.firstNumber == 0) return Status(kStatusBadParameter);
    e.volumeWrites.push_back(d);
    if (verified) ++e.verifiedLists;
    t->volumes.insert(t->volumes.end(), written.begin(), written.end());
    if (!written.empty()) TakeVolume(*t, written.front());
    return Status(kStatusOk);
}

Reply Volume(DiskState& s, const Command& c) {
    if (c.receive) return VolumeRead(s, c);
    return VolumeWrite(s, c);
}

// ---------------------------------------------------------------- void, record, status, sections

Reply Void(DiskState& s, const Command& c) {
    InvoiceEngine& e = Invoices(s);
    InvoiceType* t = Selected(e);
    if (!t) return Status(kStatusNotFound);
    const auto items = Items(t->templ);
    const unsigned cb = RecordBytesOf(items, 0x00), nb = RecordBytesOf(items, 0x01);
    const Bytes& d = c.Data();
    if (d.size() != 66u + cb + nb + 8) return Status(kStatusBadLength);
    if (StoredInvoice* inv = FindInvoice(e, *t, d.data() + 66)) {
        if (inv->status & 0x80) return Status(kStatusBadParameter);  // voided already
        inv->status |= 0x80;
        inv->record[2] = inv->status;
        return Status(kStatusOk);
    }
    // A blank invoice of the stock is voided unused: a record in state 2
    // with only the fixed part, the code and the number.
    const std::uint64_t code = GetBe(d.data() + 66, cb);
    const std::uint32_t number = static_cast<std::uint32_t>(GetBe(d.data() + 66 + cb, nb));
    if (code != t->code || number < t->nextNumber || number > t->lastNumber) return Status(kStatusNotFound);
    StoredInvoice inv;
    inv.type = t->number;
    inv.code = code;
    inv.number = number;
    inv.status = 2;
    const Bytes clock = s.Clock();
    inv.time = clock;
    inv.date = static_cast<std::uint32_t>(GetBe(clock.data(), 4));
    Bytes body(kFixedBytes, 0);
    std::copy(clock.begin(), clock.begin() + 4, body.begin());
    PutBe(body, 52, 5, code);
    const Bytes cn = CodeNumberFields(*t, code, number);
    body.insert(body.end(), cn.begin(), cn.end());
    inv.record = StoredRecord(t->number, inv.status, body);
    e.invoices.push_back(std::move(inv));
    if (number == t->nextNumber) ++t->nextNumber;
    return Status(kStatusOk);
}

Reply Record(DiskState& s, const Command& c) {
    if (c.Data().empty()) return Status(kStatusBadLength);
    if (c.a > 1) return Status(kStatusBadParameter);
    Invoices(s).recorded.push_back({false, c.a, c.Data()});
    return Status(kStatusOk);
}

Bytes StockData(DiskState& s, const Bytes& encrypted) {
    return SharedKeyMaterial().DataCipher(kStockKeyId, s.DiskNumberText(), "", encrypted);
}

// Safe command 0x0B: the record list under the stock key.
Reply SafeRecord(DiskState& s, const Command& c) {
    if (c.Data().empty()) return Status(kStatusBadLength);
    Invoices(s).recorded.push_back({true, 0, StockData(s, c.Data())});
    return Status(kStatusOk);
}

// Safe command 0x25: delete the unused invoices of the stock from a number on.
Reply SafeDeleteUnused(DiskState& s, const Command& c) {
    InvoiceEngine& e = Invoices(s);
    InvoiceType* t = Selected(e);
    if (!t) return Status(kStatusNotFound);
    const Bytes d = StockData(s, c.Data());
    if (d.size() < 2 || d.size() < 1u + d[0]) return Status(kStatusBadLength);
    std::uint32_t from = t->nextNumber;
    if (!(d[0] == 1 && d[1] == 0xFF)) {
        const auto items = Items(t->templ);
        const unsigned cb = RecordBytesOf(items, 0x00), nb = RecordBytesOf(items, 0x01);
        if (d[0] != cb + nb) return Status(kStatusBadLength);
        const std::uint64_t code = GetBe(d.data() + 1, cb);
        from = static_cast<std::uint32_t>(GetBe(d.data() + 1 + cb, nb));
        if (code != t->code || from < t->nextNumber || from > t->lastNumber) return Status(kStatusNotFound);
    }
    if (t->nextNumber > t->lastNumber) return Status(kStatusNotFound);
    e.deletions.push_back(d);
    t->lastNumber = from - 1;
    return Status(kStatusOk);
}

Reply InvoiceStatus(DiskState& s, const Command& c) {
    InvoiceEngine& e = Invoices(s);
    InvoiceType* t = Selected(e);
    if (!t) return Status(kStatusNotFound);
    const auto items = Items(t->templ);
    if (c.Data().size() != RecordBytesOf(items, 0x00) + RecordBytesOf(items, 0x01)) return Status(kStatusBadLength);
    const StoredInvoice* inv = FindInvoice(e, *t, c.Data().data());
    if (!inv) return Status(kStatusNotFound);
    Bytes answer{inv->status};
    answer.insert(answer.end(), inv->time.begin(), inv->time.end());
    s.SetPendingAnswer(answer);
    return Status(kStatusOk);
}

Reply Sections(DiskState& s, const Command& c) {
    InvoiceEngine& e = Invoices(s);
    InvoiceType* t = Selected(e);
    if (!t) return Status(kStatusNotFound);
    if (c.a > 2) return Status(kStatusBadParameter);
    Bytes out = CodeNumberFields(*t, t->code, t->nextNumber);
    if (c.a == 0) return Answer(out);
    // A block (the entry count) and entries: 24 bytes, code and number, 4 bytes.
    std::vector<InvoiceVolume> entries;
    if (c.a == 1)
        entries.push_back({t->code, t->nextNumber, t->lastNumber >= t->nextNumber ? t->lastNumber - t->nextNumber + 1 : 0});
    else
        entries = t->volumes;
    const Bytes block = Be(8, entries.size());
    out.insert(out.end(), block.begin(), block.end());
    for (const InvoiceVolume& v : entries) {
        Bytes head(24, 0);
        head[0] = t->number;
        head[1] = c.a;
        out.insert(out.end(), head.begin(), head.end());
        const Bytes cn = CodeNumberFields(*t, v.code, v.firstNumber);
        out.insert(out.end(), cn.begin(), cn.end());
        const Bytes count = Be(4, v.count);
        out.insert(out.end(), count.begin(), count.end());
    }
    return Answer(out);
}

// ---------------------------------------------------------------- returned invoices

Bytes ReturnedAnswer(const InvoiceType& t, const ReturnedInvoices& r) {
    Bytes out = r.time;
    const Bytes cn = CodeNumberFields(t, r.code, r.firstNumber);
    out.insert(out.end(), cn.begin(), cn.end());
    const Bytes count = Be(4, r.count);
    out.insert(out.end(), count.begin(), count.end());
    return out;
}

Reply ReturnBought(DiskState& s, const Command& c) {
    InvoiceEngine& e = Invoices(s);
    InvoiceType* t = Selected(e);
    if (!t) return Status(kStatusNotFound);
    if (c.Data().empty()) return Status(kStatusBadLength);
    // Everything left of the stock goes back; the answer is the time, its
    // first code and number and the count.
    ReturnedInvoices ret{s.Clock(), t->code, t->nextNumber,
                         t->lastNumber >= t->nextNumber ? t->lastNumber - t->nextNumber + 1 : 0};
    if (ret.count == 0) return Status(kStatusNotFound);
    e.returned.push_back(ret);
    s.SetPendingAnswer(ReturnedAnswer(*t, ret));
    t->nextNumber = t->lastNumber + 1;
    return Status(kStatusOk);
}

Reply LastReturned(DiskState& s, const Command&) {
    InvoiceEngine& e = Invoices(s);
    InvoiceType* t = Selected(e);
    if (!t || e.returned.empty()) return Status(kStatusNotFound);
    return Answer(ReturnedAnswer(*t, e.returned.back()));
}

}  // namespace

Bytes BuildInvoiceTemplate(unsigned char templateKind, const std::vector<InvoiceItem>& items,
                           unsigned char longFlags, unsigned char shortFlags) {
    const std::size_t listLength = 4 * items.size();
    Bytes t{0xC0, static_cast<unsigned char>(listLength >> 8), static_cast<unsigned char>(listLength),
            templateKind, longFlags, shortFlags};
    for (const InvoiceItem& it : items) t.insert(t.end(), {it.type, it.textUnits, it.recordBytes, it.convFlags});
    return t;
}

InvoiceEngine& Invoices(DiskState& state) {
    InvoiceEngine& e = state.Module<InvoiceEngine>("invoice");
    if (!e.ready) InitDefaults(e);
    return e;
}

void InstallInvoiceHandlers(HandlerTable& t) {
    t.Set(DiskCommand::IssueInvoice, Issue);
    t.Set(DiskCommand::VoidInvoice, Void);
    t.Set(DiskCommand::RecordInvoice, Record);
    t.Set(DiskCommand::QueryInvoiceSection, Sections);
    t.Set(DiskCommand::InvoiceDetailRequest, Detail);
    t.Set(DiskCommand::InvoiceStatus, InvoiceStatus);
    t.Set(DiskCommand::QueryAllInvoiceTypes, AllTypes);
    t.Set(DiskCommand::SelectInvoiceType, SelectType);
    t.Set(DiskCommand::QueryCurrentInvoiceTemplate, Template);
    t.Set(DiskCommand::ReturnBoughtInvoices, ReturnBought);
    t.Set(DiskCommand::LastReturnedInvoices, LastReturned);
    t.Set(DiskCommand::InvoiceVolumeWrite, Volume);
    t.Set(DiskCommand::InvoiceVolumeRead, Volume);
    // Safe commands of the stock (they replace the defaults that only accept).
    RegisterSafeHandler(0x0B, SafeRecord);
    RegisterSafeHandler(0x25, SafeDeleteUnused);
}

}  // namespace skp::emu
