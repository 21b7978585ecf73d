/*
 * Pure checks that read a text argument and return a verdict, changing nothing; the two stricter
 * digit checks settle the length first and leave the digits to IsDecimalText.
 */
#include "interface/text_checks.h"

#include <cstring>

namespace skp {

bool IsDecimalText(const char* text, std::size_t exactLength) {
    if (text == nullptr) return false;
    const std::size_t n = std::strlen(text);
    if (exactLength != 0 && n != exactLength) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The length test runs before the character at index 20 is accepted, so 20 characters pass and a
// 21st ends the scan at once.
bool IsShortPrintable(const char* text) {
    if (text == nullptr) return false;
    std::size_t n = 0;
    for (; text[n] != '\0'; ++n) {
        if (n >= 20) return false;
        const unsigned char c = static_cast<unsigned char>(text[n]);
        if (c < 0x20 || c > 0x7F) return false;
    }
    return true;
}

bool IsDigitId(const char* text) {
    if (text == nullptr) return false;
    const std::size_t n = std::strlen(text);
    return (n == 9 || n == 11 || n == 12) && IsDecimalText(text, n);
}

bool IsTripletDigits(const char* text, std::size_t exactLength) {
    if (text == nullptr) return false;
    const std::size_t n = std::strlen(text);
    // The empty text is refused here because IsDecimalText with exactLength 0 would accept it.
    if (n == 0 || n % 3 != 0) return false;
    return IsDecimalText(text, exactLength) && (exactLength == 0 || n == exactLength);
}

}  // namespace skp
