/*
 * Both directions cut the text at its first white space, answer the all-zero value without
 * converting, and otherwise run a base-36 conversion at a fixed width through one shared helper.
 */
#include "records/tax_number_text.h"

#include <cctype>

#include "records/number_base.h"

namespace skp {

namespace {

std::string UpToSpace(const std::string& text) {
    std::size_t n = 0;
    while (n < text.size() && !std::isspace(static_cast<unsigned char>(text[n]))) ++n;
    return text.substr(0, n);
}

bool Convert(std::uint8_t mode, const std::string& in, std::size_t width, std::string& out) {
    char buffer[kNumberTextMax + 1];
    if (ConvertNumberText(mode, in.c_str(), kNumberAlnum, buffer, static_cast<std::uint32_t>(width)) != kNumberOk)
        return false;
    out = buffer;
    return true;
}

}  // namespace

bool TaxNumberToHex(const std::string& text, std::string& out) {
    std::string t = UpToSpace(text);
    // Tested before the swap below, which would turn twenty zeros into a number starting with Z.
    if (t == std::string(20, '0')) {
        out.assign(26, '0');
        return true;
    }
    // t is a copy, so the swap leaves the caller's string alone until out is assigned.
    if (!t.empty() && t[0] == '0') t[0] = 'Z';
    return Convert(0, t, 26, out);
}

bool TaxNumberFromHex(const std::string& hex, std::string& out) {
    const std::string t = UpToSpace(hex);
    if (t == std::string(26, '0')) {
        out.assign(20, '0');
        return true;
    }
    if (!Convert(1, t, 20, out)) return false;
    if (!out.empty() && out[0] == 'Z') out[0] = '0';
    return true;
}

}  // namespace skp
