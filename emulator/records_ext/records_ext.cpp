// Record stores of the virtual disk in the layouts the exports decode.
#include <algorithm>
#include <cstring>

#include "records_ext/records_module.h"

namespace skp::emu {
namespace {

Reply Ok() { return Status(kStatusOk); }

Bytes DecryptData(DiskState& s, const Bytes& data) {
    return SharedKeyMaterial().DataCipher("3000", s.DiskNumberText(), "", data);
}

// The proxy pads the last piece of the data it encrypts with 0x80 bytes up
// to a multiple of 8: at most 7 of them after the record.
bool IsPadding(const Bytes& d, std::size_t from) {
    if (d.size() - from >= 8) return false;
    return std::all_of(d.begin() + static_cast<std::ptrdiff_t>(from), d.end(), [](unsigned char c) { return c == 0x80; });
}

// Splits a tag-length-value record into its entries; false when an entry
// runs past the end or bytes other than the padding are left.
bool SplitTlv(const Bytes& record, std::vector<Bytes>& entries) {
    std::size_t p = 0;
    while (p < record.size() && !IsPadding(record, p)) {
        if (p + 3 > record.size()) return false;
        const std::size_t n = (std::size_t(record[p + 1]) << 8) | record[p + 2];
        if (p + 3 + n > record.size()) return false;
        entries.emplace_back(record.begin() + static_cast<std::ptrdiff_t>(p),
                             record.begin() + static_cast<std::ptrdiff_t>(p + 3 + n));
        p += 3 + n;
    }
    return true;
}

// Management items: each entry kept under its tag, which is the record
// number that read management record takes.
Reply SafeManagement(DiskState& s, const Command& c) {
    std::vector<Bytes> entries;
    if (!SplitTlv(DecryptData(s, c.Data()), entries)) return Status(kStatusBadLength);
    for (const Bytes& e : entries) {
        s.managementRecords[e[0]] = e;
        s.managementItems.push_back(e);
    }
    return Ok();
}

Reply SafeLogin(DiskState& s, const Command& c) {
    std::vector<Bytes> entries;
    if (!SplitTlv(DecryptData(s, c.Data()), entries)) return Status(kStatusBadLength);
    s.loginInfo.clear();
    for (const Bytes& e : entries) s.loginInfo.insert(s.loginInfo.end(), e.begin(), e.end());
    return Ok();
}

// Generation-1 declaration index: the 12-byte headers, as bytes (the
// library reads it chunked and sees it as hexadecimal text).
Reply DeclarationIndex(DiskState& s, const Command&) {
    Bytes out;
    for (const DeclarationRecord& r : s.declarations) out.insert(out.end(), r.selector.begin(), r.selector.end());
    return Answer(out);
}

// ---------------------------------------------------------------- distributed volumes

// Written list: 24 bytes, a count, per item code, number and 2 bytes. The
// descriptor gives A = template kind, then the code and number byte widths
// (block bytes 3, 4) and their decimal widths in pairs (5, 6).
Reply SafeWriteVolumes(DiskState& s, const Command& c) {
    const Bytes d = DecryptData(s, c.Data());
    const unsigned char cb = c.block[3], nb = c.block[4];
    if (cb == 0 || nb == 0 || d.size() < 25) return Status(kStatusBadLength);
    const std::size_t count = d[24], item = std::size_t(cb) + nb + 2;
    if (25 + count * item > d.size() || !IsPadding(d, 25 + count * item)) return Status(kStatusBadLength);
    VolumeStore& v = Volumes(s);
    v.hasLayout = true;
    v.kind = c.a;
    v.codeBytes = cb;
    v.numberBytes = nb;
    v.codePairs = c.block[5];
    v.numberPairs = c.block[6];
    for (std::size_t i = 0; i < count; ++i) {
        auto at = d.begin() + static_cast<std::ptrdiff_t>(25 + i * item);
        DistributedVolume vol;
        vol.lead.assign(d.begin(), d.begin() + 24);
        vol.code.assign(at, at + cb);
        vol.number.assign(at + cb, at + cb + nb);
        vol.tail.assign(at + cb + nb, at + cb + nb + 2);
        vol.tail.insert(vol.tail.end(), {0x00, 0x00});
        v.volumes.push_back(vol);
    }
    s.distributedVolumes.push_back(d);
    return Ok();
}

// Delete: a byte count and the code and number of one volume, or 01 FF for all.
Reply SafeDeleteVolumes(DiskState& s, const Command& c) {
    const Bytes d = DecryptData(s, c.Data());
    if (d.empty() || std::size_t(d[0]) + 1 > d.size()) return Status(kStatusBadLength);
    VolumeStore& v = Volumes(s);
    if (d[0] == 1 && d[1] == 0xFF) {
        v.volumes.clear();
        s.distributedVolumes.clear();
        return Ok();
    }
    const Bytes key(d.begin() + 1, d.begin() + 1 + d[0]);
    auto it = std::find_if(v.volumes.begin(), v.volumes.end(), [&](const DistributedVolume& vol) {
        Bytes k = vol.code;
        k.insert(k.end(), vol.number.begin(), vol.number.end());
        return k == key;
    });
    if (it == v.volumes.end()) return Status(kStatusNotFound);
    v.volumes.erase(it);
    return Ok();
}

// Kind 0: the number of volumes (2 bytes); otherwise the volume list: the
// four widths, a 4-byte count and the records.
Reply QueryVolumes(DiskState& s, const Command& c) {
    VolumeStore& v = Volumes(s);
    const std::size_t count = v.volumes.size();
    if (c.a == 0) return Answer(Bytes{static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)});
    Bytes out{v.codeBytes, v.numberBytes, v.codePairs, v.numberPairs};
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(count >> (8 * i)));
    for (const DistributedVolume& vol : v.volumes) {
        for (const Bytes* part : {&vol.lead, &vol.code, &vol.number, &vol.tail})
            out.insert(out.end(), part->begin(), part->end());
    }
    return Answer(out);
}

// Hand-out: the section's code, number and 2 bytes; the answer is the
// target disk, the selector, cb nb cd nd, code, number and the 2 bytes.
// The widths are those of the written volumes when the section fits them,
// else a code of all but 4 bytes and a number of 4.
Reply HandOut(DiskState& s, const Command& c) {
    const Bytes& d = c.Data();
    if (d.size() < 4) return Status(kStatusBadLength);
    const VolumeStore& v = Volumes(s);
    unsigned char cb, nb, cd, nd;
    if (v.hasLayout && d.size() == std::size_t(v.codeBytes) + v.numberBytes + 2) {
        cb = v.codeBytes;
        nb = v.numberBytes;
        cd = v.codePairs;
        nd = v.numberPairs;
    } else {
        const std::size_t body = d.size() - 2;
        nb = body > 4 ? 4 : static_cast<unsigned char>(body / 2);
        cb = static_cast<unsigned char>(body - nb);
        cd = cb == 5 ? 6 : cb;
        nd = nb;
    }
    Bytes answer(c.block + 3, c.block + 9);
    answer.push_back(c.block[2]);
    answer.insert(answer.end(), {cb, nb, cd, nd});
    answer.insert(answer.end(), d.begin(), d.end());
    s.lastDistributed = answer;
    s.SetPendingAnswer(answer);
    return Ok();
}

}  // namespace

VolumeStore& Volumes(DiskState& state) { return state.Module<VolumeStore>("records_ext.volumes"); }

void InstallRecordHandlers(HandlerTable& t) {
    t.Set(DiskCommand::ReadSkpDeclarationIndex, DeclarationIndex);
    t.Set(DiskCommand::QueryDistributedInvoices, QueryVolumes);
    t.Set(DiskCommand::HandOutDistributedInvoices, HandOut);
    RegisterSafeHandler(0x05, SafeManagement);
    RegisterSafeHandler(0x85, SafeManagement);
    RegisterSafeHandler(0x17, SafeLogin);
    RegisterSafeHandler(0x9E, SafeWriteVolumes);
    RegisterSafeHandler(0x9F, SafeDeleteVolumes);
}

}  // namespace skp::emu
