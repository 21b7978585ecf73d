#include "key_material.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

namespace skp::emu {
namespace {

std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-2-4 of msg under the 16-byte key k.
std::uint64_t SipHash(const unsigned char* k, const Bytes& msg) {
    auto load = [](const unsigned char* p) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    };
    std::uint64_t k0 = load(k), k1 = load(k + 8);
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
    auto round = [&] {
        v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
        v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
    };
    std::size_t n = msg.size(), full = n / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) {
        std::uint64_t m = load(msg.data() + i);
        v3 ^= m; round(); round(); v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
    for (std::size_t i = full; i < n; ++i) last |= static_cast<std::uint64_t>(msg[i]) << (8 * (i - full));
    v3 ^= last; round(); round(); v0 ^= last;
    v2 ^= 0xFF;
    round(); round(); round(); round();
    return v0 ^ v1 ^ v2 ^ v3;
}

void Append(Bytes& out, const std::string& s) {
    out.push_back(static_cast<unsigned char>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}
void Append(Bytes& out, const Bytes& b) {
    out.push_back(static_cast<unsigned char>(b.size() >> 8));
    out.push_back(static_cast<unsigned char>(b.size()));
    out.insert(out.end(), b.begin(), b.end());
}

Bytes XorWith(const Bytes& data, const Bytes& stream) {
    Bytes out(data);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= stream[i];
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The emulator's built-in test secret. Real disks keep their own keys; this
// one only makes a separately started virtual proxy and disk agree.
const unsigned char kTestSecret[32] = {
    0x4b, 0x41, 0x56, 0x52, 0x4f, 0x2d, 0x45, 0x4d, 0x55, 0x4c, 0x41, 0x54, 0x4f, 0x52, 0x2d, 0x54,
    0x45, 0x53, 0x54, 0x2d, 0x4b, 0x45, 0x59, 0x2d, 0x4d, 0x41, 0x54, 0x45, 0x52, 0x49, 0x41, 0x4c};

std::mutex& SharedMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

KeyMaterial::KeyMaterial() : secret_(kTestSecret, kTestSecret + sizeof kTestSecret) {}

KeyMaterial::KeyMaterial(const Bytes& secret) : secret_(secret) {
    if (secret_.size() < 16) secret_.resize(16, 0);
}

bool KeyMaterial::FromHexText(const std::string& text, KeyMaterial& out, std::string& error) {
    std::string digits;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] == '#') continue;
        for (char c : line) {
            if (c == ' ' || c == '\t' || c == '\r') continue;
            if (HexValue(c) < 0) {
                error = "key material: not a hexadecimal digit";
                return false;
            }
            digits.push_back(c);
        }
    }
    if (digits.size() < 32 || digits.size() > 128 || digits.size() % 2 != 0) {
        error = "key material: expected 32 to 128 hexadecimal digits";
        return false;
    }
    Bytes secret;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        secret.push_back(static_cast<unsigned char>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
    out = KeyMaterial(secret);
    return true;
}

bool KeyMaterial::LoadFile(const std::string& path, KeyMaterial& out, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "key material: cannot read " + path;
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    return FromHexText(s.str(), out, error);
}

Bytes KeyMaterial::Derive(KeyPurpose purpose, const std::string& diskNumberText, const Bytes& context,
                          std::size_t n) const {
    // Fold the secret into a 16-byte SipHash key.
    unsigned char key[16] = {};
    for (std::size_t i = 0; i < secret_.size(); ++i) key[i % 16] ^= static_cast<unsigned char>(secret_[i] + i / 16);
    Bytes msg;
    msg.push_back(static_cast<unsigned char>(purpose));
    Append(msg, diskNumberText);
    Append(msg, context);
    std::size_t base = msg.size();
    Bytes out;
    out.reserve(n + 8);
    for (std::uint64_t counter = 0; out.size() < n; ++counter) {
        msg.resize(base);
        for (int i = 0; i < 8; ++i) msg.push_back(static_cast<unsigned char>(counter >> (8 * i)));
        std::uint64_t v = SipHash(key, msg);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    out.resize(n);
    return out;
}

Bytes KeyMaterial::InternalAuthAnswer(const std::string& dn, unsigned char app, const Bytes& random8) const {
    Bytes ctx{app};
    ctx.insert(ctx.end(), random8.begin(), random8.end());
    return Derive(KeyPurpose::InternalAuth, dn, ctx, 8);
}

Bytes KeyMaterial::ExternalAuthAnswer(const std::string& dn, unsigned char app, unsigned char keyType,
                                      const Bytes& factor) const {
    Bytes ctx{app, keyType};
    ctx.insert(ctx.end(), factor.begin(), factor.end());
    return Derive(KeyPurpose::ExternalAuth, dn, ctx, 16);
}

Bytes KeyMaterial::WrapSafeCommand(const std::string& dn, unsigned char app, const Bytes& factor,
                                   const Bytes& command) const {
    Bytes ctx{app};
    ctx.insert(ctx.end(), factor.begin(), factor.end());
    return XorWith(command, Derive(KeyPurpose::SafeCommand, dn, ctx, command.size()));
}

Bytes KeyMaterial::DataCipher(const std::string& keyId, const std::string& dn, const std::string& factorText,
                              const Bytes& data) const {
    Bytes ctx(keyId.begin(), keyId.end());
    ctx.push_back(0);
    ctx.insert(ctx.end(), factorText.begin(), factorText.end());
    return XorWith(data, Derive(KeyPurpose::DataEncrypt, dn, ctx, data.size()));
}

Bytes KeyMaterial::DiskCipher(const std::string& dn, unsigned char mode, const Bytes& data) const {
    // Per 8-byte block: add (encrypt) or subtract (decrypt) a keystream
    // byte-wise, so the two modes are inverse and differ from each other.
    Bytes stream = Derive(KeyPurpose::DiskCipher, dn, {}, data.size());
    Bytes out(data);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(mode == 0 ? out[i] + stream[i] : out[i] - stream[i]);
    return out;
}

Bytes KeyMaterial::UpdateKeyMac(const std::string& dn, const Bytes& headerAndCipher, const Bytes& challenge) const {
    Bytes ctx(challenge);
    Append(ctx, headerAndCipher);
    return Derive(KeyPurpose::UpdateKey, dn, ctx, 4);
}

Bytes KeyMaterial::RtcProtect(const std::string& dn, const Bytes& rtcRandom, const Bytes& commandWord,
                              const Bytes& payload) const {
    Bytes plain(payload);
    plain.resize(56, 0);
    Bytes ctx(rtcRandom);
    Append(ctx, commandWord);
    Bytes stream = Derive(KeyPurpose::RtcModule, dn, ctx, 56);
    Bytes checkCtx(ctx);
    Append(checkCtx, plain);
    Bytes out = Derive(KeyPurpose::RtcModule, dn, checkCtx, 5);
    Bytes cipher = XorWith(plain, stream);
    out.insert(out.end(), cipher.begin(), cipher.end());
    return out;
}

bool KeyMaterial::RtcUnprotect(const std::string& dn, const Bytes& rtcRandom, const Bytes& commandWord,
                               const Bytes& frame61, Bytes& payload) const {
    if (frame61.size() != 61) return false;
    Bytes ctx(rtcRandom);
    Append(ctx, commandWord);
    Bytes stream = Derive(KeyPurpose::RtcModule, dn, ctx, 56);
    Bytes plain = XorWith(Bytes(frame61.begin() + 5, frame61.end()), stream);
    Bytes checkCtx(ctx);
    Append(checkCtx, plain);
    Bytes check = Derive(KeyPurpose::RtcModule, dn, checkCtx, 5);
    if (!std::equal(check.begin(), check.end(), frame61.begin())) return false;
    payload = plain;
    return true;
}

Bytes KeyMaterial::RtcInvoiceCipher(const std::string& dn, const Bytes& factor, const Bytes& data) const {
    return XorWith(data, Derive(KeyPurpose::RtcInvoice, dn, factor, data.size()));
}

namespace {

// The disk number in one case (the proxy's requests travel upper-cased),
// the date as given.
Bytes TaxCodeContext(char use, const std::string& date, const Bytes& rest) {
    Bytes ctx{static_cast<unsigned char>(use)};
    Append(ctx, date);
    Append(ctx, rest);
    return ctx;
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

bool KeyMaterial::SealTaxCode(const std::string& dn, const std::string& date, const Bytes& nonce4,
                              const Bytes& content, Bytes& field) const {
    if (nonce4.size() != 4 || content.size() > 255 || field.size() < kTaxCodeOverhead + content.size()) return false;
    const std::string disk = Upper(dn);
    Bytes sealed{static_cast<unsigned char>(content.size())};
    sealed.insert(sealed.end(), nonce4.begin(), nonce4.end());
    const Bytes cipher =
        XorWith(content, Derive(KeyPurpose::TaxCode, disk, TaxCodeContext('K', date, nonce4), content.size()));
    sealed.insert(sealed.end(), cipher.begin(), cipher.end());
    const Bytes tag = Derive(KeyPurpose::TaxCode, disk, TaxCodeContext('T', date, sealed), 8);
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    std::copy(sealed.begin(), sealed.end(), field.begin());
    return true;
}

bool KeyMaterial::OpenTaxCode(const std::string& dn, const std::string& date, const Bytes& data,
                              Bytes& content) const {
    if (data.empty()) return false;
    const std::size_t m = data[0];
    if (data.size() < kTaxCodeOverhead + m) return false;
    const std::string disk = Upper(dn);
    const Bytes sealed(data.begin(), data.begin() + std::ptrdiff_t(5 + m));
    const Bytes tag = Derive(KeyPurpose::TaxCode, disk, TaxCodeContext('T', date, sealed), 8);
    // Compared without an early exit.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < 8; ++i) diff |= static_cast<unsigned char>(tag[i] ^ data[5 + m + i]);
    if (diff != 0) return false;
    const Bytes nonce(sealed.begin() + 1, sealed.begin() + 5);
    content = XorWith(Bytes(sealed.begin() + 5, sealed.end()),
                      Derive(KeyPurpose::TaxCode, disk, TaxCodeContext('K', date, nonce), m));
    return true;
}

std::uint64_t KeyMaterial::ShortCodeValue(const std::string& dn, const std::string& date, const Bytes& plain,
                                          std::size_t digits) const {
    const Bytes v = Derive(KeyPurpose::TaxCode, Upper(dn), TaxCodeContext('S', date, plain), 8);
    std::uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = (x << 8) | v[static_cast<std::size_t>(i)];
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < digits && i < 18; ++i) limit *= 10;
    return x % limit;
}

bool KeyMaterial::ShortCodeMatches(const std::string& dn, const std::string& date, const Bytes& plain,
                                   const std::string& digits) const {
    if (digits.empty()) return false;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const char c = digits[i];
        if (c < '0' || c > '9') return false;
        if (i + 18 < digits.size()) {
            if (c != '0') return false;
            continue;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n == ShortCodeValue(dn, date, plain, digits.size());
}

Bytes KeyMaterial::DiskRandom(const std::string& dn, std::uint64_t counter, std::size_t n) const {
    Bytes ctx;
    for (int i = 0; i < 8; ++i) ctx.push_back(static_cast<unsigned char>(counter >> (8 * i)));
    return Derive(KeyPurpose::DiskRandom, dn, ctx, n);
}

namespace {
KeyMaterial& SharedInstance() {
    static KeyMaterial keys;
    return keys;
}
}  // namespace

KeyMaterial& SharedKeyMaterial() {
    std::lock_guard<std::mutex> lock(SharedMutex());
    return SharedInstance();
}

void SetSharedKeyMaterial(const KeyMaterial& keys) {
    std::lock_guard<std::mutex> lock(SharedMutex());
    SharedInstance() = keys;
}

}  // namespace skp::emu
