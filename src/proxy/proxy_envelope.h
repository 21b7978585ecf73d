// The message envelope of the security proxy, shared by the client and by
// the virtual proxy of the emulator: verification value, element search,
// key table file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skp {

inline constexpr const char kVerifyMarker[] = "<!--CLIENTVERIFY:";
inline constexpr const char kOverMarker[] = "<!--OVER-->";
inline constexpr const char kXmlLine[] = "<?XML VERSION=\"1.0\"?>";
inline constexpr std::size_t kProxyKeyTableSize = 128;

// The 32 upper-case hexadecimal characters (and a NUL) of a message's
// verification value: A = client random (16 bytes) XOR proxy random (when
// not empty, over its n bytes), the first n bytes of A encrypted with IDEA
// under proxyKey (n = 16 for an empty proxy random), then the message's MD5
// (letters upper-cased) encrypted with IDEA under the first 16 bytes of A.
// Randoms are hexadecimal texts (up to 64 digits).
void ComputeVerifyValue(const unsigned char proxyKey[16], const char* clientRandom,
                        const char* proxyRandom, const char* message, std::size_t length,
                        char out[33]);

// Finds "<name>" ... "</name>" in text. 0 and the value in out; 0x80020004
// without the opening tag; 0x80020003 when the closing tag is missing or
// does not lie at least one character after the opening tag; 0x80020005
// when the value would not fit outSize - 1 characters (out unchanged).
std::uint32_t ExtractElement(const char* text, const char* name, char* out, std::size_t outSize);
std::uint32_t ExtractElement(const std::string& text, const char* name, std::string& out);

// Reads a proxy key table text: exactly 256 hexadecimal digits (either case)
// with spaces, tabs and line ends anywhere; nothing else allowed.
bool ParseProxyKeyTable(const char* text, std::size_t length, unsigned char table[kProxyKeyTableSize]);
// The key file of the settings: $KAVRO_SKP_KEY_FILE, else KAVRO_SKP.key in
// the library's folder. false (table zeroed) when missing or malformed.
bool LoadProxyKeyTable(unsigned char table[kProxyKeyTableSize]);
bool LoadProxyKeyTableFile(const std::string& path, unsigned char table[kProxyKeyTableSize]);
// g_proxyKey: the XOR of the table's eight 16-byte rows.
void FoldProxyKey(const unsigned char table[kProxyKeyTableSize], unsigned char key[16]);

// Text of one hexadecimal value for HexToBytes-style conversion: pairs of
// digits, an odd last digit as the high half of the last byte. Returns the
// number of bytes written (at most outSize).
std::size_t HexPairsToBytes(const char* text, std::size_t length, unsigned char* out, std::size_t outSize);
bool IsHexText(const char* text, std::size_t length);


}  // namespace skp
