// Key material shared by the virtual tax disks and the virtual security
// proxy, so that authentication, safe commands and encryption round-trip
// between them. The disk and the proxy are our own test doubles: what they
// compute inside is ours to choose, only the command and message forms are
// fixed. Every value here is derived from one secret (a setting: a key file,
// or the built-in test secret of the emulator), the disk number and the
// context, with a keyed pseudo-random function. It is a test double, not a
// cipher to protect real data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skp::emu {

using Bytes = std::vector<unsigned char>;

// What a derived key or keystream is for; each purpose gives independent
// values for the same disk.
enum class KeyPurpose : unsigned char {
    InternalAuth = 1,  // the disk encrypts the proxy's random (0x3C / 0xBC)
    ExternalAuth = 2,  // the proxy encrypts the disk's factor (0x1A / 0x93)
    SafeCommand = 3,   // the proxy wraps a command for the disk (0x1B / 0x94)
    DataEncrypt = 4,   // EncryptData / DecryptData under a key identifier
    DiskCipher = 5,    // the disk's own encryption (0x27 / 0x9A)
    UpdateKey = 6,     // MAC of a disk key update (0x3A / 0xBA)
    RtcModule = 7,     // protected RTC frames, RTC key loading
    RtcInvoice = 8,    // RTC invoice payloads (operation types 0 and 1)
    DiskRandom = 9,    // the disk's and the module's randoms
    TaxCode = 10,      // the tax control codes of issued invoices
};

class KeyMaterial {
public:
    // The built-in test secret (the same in every process, so that a
    // separately started proxy and disk agree without a key file).
    KeyMaterial();
    // At least 16 bytes of secret.
    explicit KeyMaterial(const Bytes& secret);

    // A key file holds the secret as hexadecimal text (32 to 128 digits;
    // blanks, line ends and lines starting with '#' are ignored).
    static bool LoadFile(const std::string& path, KeyMaterial& out, std::string& error);
    static bool FromHexText(const std::string& text, KeyMaterial& out, std::string& error);

    // n pseudo-random bytes for (purpose, disk number text, context).
    Bytes Derive(KeyPurpose purpose, const std::string& diskNumberText, const Bytes& context,
                 std::size_t n) const;

    // ---- authentication
    // 8 bytes: the disk's answer to internal authentication of random8
    // under authentication type app (the selected tax application).
    Bytes InternalAuthAnswer(const std::string& diskNumberText, unsigned char app,
                             const Bytes& random8) const;
    // 16 bytes: the proxy's encryption of the disk's factor, which the disk
    // checks on external authentication.
    Bytes ExternalAuthAnswer(const std::string& diskNumberText, unsigned char app,
                             unsigned char keyType, const Bytes& factor) const;

    // ---- safe commands: length-preserving, applying it twice gives the
    // input back. factor = the disk's random from get factor.
    Bytes WrapSafeCommand(const std::string& diskNumberText, unsigned char app, const Bytes& factor,
                          const Bytes& command) const;
    Bytes UnwrapSafeCommand(const std::string& diskNumberText, unsigned char app,
                            const Bytes& factor, const Bytes& wrapped) const {
        return WrapSafeCommand(diskNumberText, app, factor, wrapped);
    }

    // ---- EncryptData / DecryptData (length-preserving involution) under a
    // 4-character key identifier and a dispersion factor text (may be empty).
    Bytes DataCipher(const std::string& keyId, const std::string& diskNumberText,
                     const std::string& factorText, const Bytes& data) const;

    // ---- the disk's own encryption; mode 0 encrypts, other modes decrypt.
    Bytes DiskCipher(const std::string& diskNumberText, unsigned char mode, const Bytes& data) const;

    // ---- disk key update: 4-byte MAC over header, challenge and ciphertext.
    Bytes UpdateKeyMac(const std::string& diskNumberText, const Bytes& headerAndCipher,
                       const Bytes& challenge) const;

    // ---- RTC module
    // 61 bytes for a protected frame (0x81 frame bytes 1..61): 5-byte check
    // code, then the payload (at most 56 bytes, zero-filled) under a
    // keystream bound to the module's random and the command word.
    Bytes RtcProtect(const std::string& diskNumberText, const Bytes& rtcRandom,
                     const Bytes& commandWord, const Bytes& payload) const;
    // Checks and opens the 61 bytes; payload receives all 56 bytes.
    bool RtcUnprotect(const std::string& diskNumberText, const Bytes& rtcRandom,
                      const Bytes& commandWord, const Bytes& frame61, Bytes& payload) const;
    // RTC invoice records (ModuleSafeCommand types 0 and 1): length-preserving
    // involution under the dispersion factor.
    Bytes RtcInvoiceCipher(const std::string& diskNumberText, const Bytes& factor,
                           const Bytes& data) const;

    // ---- tax control codes: what the disk puts into the code fields of an
    // issued invoice and the proxy checks on verification. Both are bound
    // to the disk number and the invoice date (8 characters, YYYYMMDD).
    // The long-code field: the content length m (one byte), a 4-byte nonce,
    // the m content bytes under a keystream, an 8-byte tag over all of them;
    // what follows is filler. SealTaxCode writes them over the front of
    // `field` (false, field unchanged, when they do not fit).
    static constexpr std::size_t kTaxCodeOverhead = 1 + 4 + 8;
    bool SealTaxCode(const std::string& diskNumberText, const std::string& date, const Bytes& nonce4,
                     const Bytes& content, Bytes& field) const;
    // Checks the tag over the front of `data` (the long-code field and
    // whatever follows it) and gives the content back; false when it fails.
    bool OpenTaxCode(const std::string& diskNumberText, const std::string& date, const Bytes& data,
                     Bytes& content) const;
    // The short code's value over the invoice's plain text, printed as
    // `digits` decimal digits: a keyed value below 10^min(digits, 18).
    std::uint64_t ShortCodeValue(const std::string& diskNumberText, const std::string& date, const Bytes& plain,
                                 std::size_t digits) const;
    // The printed digits (all decimal, the leading ones beyond 18 zero)
    // against ShortCodeValue.
    bool ShortCodeMatches(const std::string& diskNumberText, const std::string& date, const Bytes& plain,
                          const std::string& digits) const;

    // ---- randoms: deterministic per disk and counter, so tests can predict.
    Bytes DiskRandom(const std::string& diskNumberText, std::uint64_t counter, std::size_t n) const;

private:
    Bytes secret_;
};

// The process-wide key material used by the virtual disks (and by the
// virtual proxy) unless a test or the daemon installs other material.
KeyMaterial& SharedKeyMaterial();
void SetSharedKeyMaterial(const KeyMaterial& keys);

}  // namespace skp::emu
