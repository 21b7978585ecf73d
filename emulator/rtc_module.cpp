#include "rtc_module.h"

#include <cstdio>
#include <cstring>

namespace skp::emu {
namespace {

Bytes Yes() { return Bytes{'Y', 0x00}; }
Bytes No(unsigned char reason) { return Bytes{'N', reason}; }

bool SumOk(const Bytes& f) {
    std::uint16_t sum = ByteSum(f.data(), 62);
    return f[62] == (sum >> 8) && f[63] == (sum & 0xFF);
}

Bytes HexBytes(const char* hex) {
    Bytes out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        out.push_back(static_cast<unsigned char>(v(hex[i]) * 16 + v(hex[i + 1])));
    }
    return out;
}

Bytes NewRandom(DiskState& s) {
    s.rtc.lastRandom = SharedKeyMaterial().DiskRandom(s.DiskNumberText() + "/rtc", ++s.rtc.randomCounter, 16);
    return s.rtc.lastRandom;
}

Bytes KeyState(const DiskState& s) {
    Bytes out(34, 0);
    out[0] = 0x22;
    out[1] = s.rtc.keyPresent ? 0x01 : 0x00;
    out[2] = static_cast<unsigned char>(s.generation);
    return out;
}

Bytes PlainFrame(DiskState& s, const Bytes& f, bool getAnswer) {
    auto refuse = [&](unsigned char r) { return getAnswer ? Bytes{'N', r, 0} : No(r); };
    if (f.size() != 64 || f[0] != 0x80) return refuse(kRtcBadFrame);
    if (!SumOk(f)) return refuse(kRtcBadSum);
    std::string word(f.begin() + 1, f.begin() + 6);
    if (word == "SETTB") {
        if (s.rtc.lastRandom.empty()) return No(kRtcNoRandom);
        Bytes block(f.begin() + 6, f.begin() + 38);
        Bytes expected = RtcTimeBlock(Bytes(block.begin(), block.begin() + 7), s.rtc.lastRandom);
        s.rtc.lastRandom.clear();
        if (block != expected) return No(kRtcBadTime);
        s.rtc.timeBlock = block;
        s.rtc.clock.assign(block.begin(), block.begin() + 7);
        return Yes();
    }
    if (word == "SETIB") {
        if (s.rtc.invoices.size() >= 255) return No(kRtcUnknown);
        int index = 1;
        while (s.rtc.invoices.count(256 + index)) ++index;
        s.rtc.invoices[256 + index] = Bytes(f.begin() + 6, f.begin() + 62);
        return Yes();
    }
    if (word == "GETIB") {
        int kind = f[6], index = f[7];
        auto it = s.rtc.invoices.find(kind * 256 + index);
        if (it == s.rtc.invoices.end()) return Bytes{'N', kRtcNotFound, 0};
        Bytes out{0x40, 'Y', 0x00};
        out.insert(out.end(), it->second.begin(), it->second.end());
        return out;
    }
    return refuse(kRtcUnknown);
}

// Protected frames: the proxy's 61 bytes under the module random and one of
// the command words the module knows.
Bytes ProtectedFrame(DiskState& s, const Bytes& f) {
    if (f.size() != 64 || f[0] != 0x81) return No(kRtcBadFrame);
    if (!SumOk(f)) return No(kRtcBadSum);
    if (s.rtc.lastRandom.empty()) return No(kRtcNoRandom);
    Bytes random = s.rtc.lastRandom;
    s.rtc.lastRandom.clear();  // one protected frame per random
    char deleteRtc[17];
    std::snprintf(deleteRtc, sizeof deleteRtc, "fa05%02x3344556677", s.selectedApp);
    const char* words[] = {"ff00223344556677", "fe01223344556677", "fd02223344556677",
                           "fc03223344556677", deleteRtc, "bc11101422299464"};
    Bytes frame61(f.begin() + 1, f.begin() + 62);
    for (int w = 0; w < 6; ++w) {
        Bytes payload;
        if (!SharedKeyMaterial().RtcUnprotect(s.DiskNumberText(), random, HexBytes(words[w]), frame61, payload))
            continue;
        switch (w) {
        case 0: {  // load invoices: the 48-byte record with its parity row
            int kind = payload[2];
            s.rtc.volumes[kind] = Bytes(payload.begin(), payload.begin() + 48);
            s.rtc.invoices[kind * 256 + 0x80] = Bytes(payload.begin(), payload.begin() + 56);
            return Yes();
        }
        case 1: {
            int kind = payload[2];
            if (!s.rtc.volumes.erase(kind)) return No(kRtcNotFound);
            s.rtc.invoices.erase(kind * 256 + 0x80);
            return Yes();
        }
        case 2:
            s.rtc.initRecord = Bytes(payload.begin(), payload.begin() + 24);
            return Yes();
        case 3:
            s.rtc.clock = Bytes(payload.begin(), payload.begin() + 6);
            return Yes();
        case 4:
            if (s.rtc.initRecord.empty()) return No(kRtcNotFound);
            s.rtc.initRecord.clear();
            return Yes();
        default:
            s.rtc.keyPresent = true;
            return Yes();
        }
    }
    return No(kRtcBadCheck);
}

}  // namespace

Bytes RtcTimeBlock(const Bytes& clock7, const Bytes& random16) {
    Bytes ctx(random16);
    ctx.insert(ctx.end(), clock7.begin(), clock7.end());
    Bytes out(clock7);
    out.resize(16, 0);
    Bytes check = SharedKeyMaterial().Derive(KeyPurpose::RtcModule, "time-block", ctx, 16);
    out.insert(out.end(), check.begin(), check.end());
    return out;
}

Bytes RtcModuleRequest(DiskState& s, unsigned char lead, const Bytes& body) {
    switch (lead) {
    case 0x21:
        if (body.size() >= 6 && std::memcmp(body.data(), "GETRND", 6) == 0) return NewRandom(s);
        return No(kRtcUnknown);
    case 0x22:
        if (!body.empty() && body[0] == 0x0D) return KeyState(s);
        return No(kRtcUnknown);
    case 0x40:
        if (body.size() == 22 && std::memcmp(body.data(), "GETTB", 5) == 0 && body[21] == 0x0D)
            return RtcTimeBlock(s.Clock(), Bytes(body.begin() + 5, body.begin() + 21));
        return PlainFrame(s, body, true);
    case 0x02:
        if (!body.empty() && body[0] == 0x81) return ProtectedFrame(s, body);
        return PlainFrame(s, body, false);
    default:
        return No(kRtcUnknown);
    }
}

}  // namespace skp::emu
