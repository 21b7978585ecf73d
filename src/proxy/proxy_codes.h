// The proxy client's result codes (ProxyCode). 0 is success; codes with the
// top bit set are the client's own; any other value is the error number that
// the proxy sent in its error element.
#pragma once

#include <cstdint>

namespace skp {

inline constexpr std::uint32_t kProxyOk = 0;
inline constexpr std::uint32_t kProxyConnectFailed = 0x80000000u;
inline constexpr std::uint32_t kProxySendFailed = 0x80010000u;
// The request text would not fit its buffer (1,024 or 17,000 bytes).
inline constexpr std::uint32_t kProxyRequestTooLong = 0x80010001u;
// A value holds '<' or '>', which would change the message's structure.
inline constexpr std::uint32_t kProxyBadValue = 0x80010002u;
inline constexpr std::uint32_t kProxyReceiveFailed = 0x80020000u;
// The response does not fit the request's buffer.
inline constexpr std::uint32_t kProxyResponseTooLong = 0x80020001u;
inline constexpr std::uint32_t kProxyBadVerify = 0x80020002u;
inline constexpr std::uint32_t kProxyElementEmpty = 0x80020003u;
inline constexpr std::uint32_t kProxyElementMissing = 0x80020004u;
// A result element (or the proxy random) has an unexpected length, or does
// not fit the caller's room.
inline constexpr std::uint32_t kProxyBadLength = 0x80020005u;
// An error element without a usable number (no leading hexadecimal digit, or
// the number 0): still a failure, never success.
inline constexpr std::uint32_t kProxyBadErrorElement = 0x80020006u;
// No proxy key table is configured (settings: KAVRO_SKP_KEY_FILE or
// KAVRO_SKP.key beside the library).
inline constexpr std::uint32_t kProxyNoKey = 0x80030000u;
// The system's strong random source failed.
inline constexpr std::uint32_t kProxyNoRandom = 0x80030001u;

}  // namespace skp
