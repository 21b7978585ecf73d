/*
 * Converts numbers between a field's own alphabet and hexadecimal text, and reads the layout that
 * gives each field its kind and widths. Text becomes digit values, ConvertDigits changes the base,
 * and the result is written in the target alphabet, then padded or cut to the field width. Mode 0
 * goes towards hexadecimal and any other mode comes back from it. ParseFieldLayout can store its
 * table module-wide under a lock, and the ConvertFieldPair overload without a table works on a
 * copy of it. Results are built aside and handed over at the end, so a failed conversion leaves
 * the output alone.
 */
#include "records/number_base.h"

#include <cstring>
#include <mutex>
#include <string>

#include "records/digit_convert.h"
#include "text/hex_text.h"

namespace skp {

namespace {

using skp::records::ConvertDigits;
using skp::records::NormalizeDigits;

// 0 means that the kind has no number base; Convert then copies or clears the text instead of
// calculating.
unsigned KindBase(std::uint8_t kind) {
    switch (kind) {
        case kNumberDecimal: return 10;
        case kNumberLetters: return 26;
        case kNumberAlnum: return 36;
        case kNumberPrintable: return 96;
        default: return 0;
    }
}

// c - first, or 0 below the alphabet's first character.
unsigned char From(unsigned char c, unsigned char first) {
    return c >= first ? static_cast<unsigned char>(c - first) : 0;
}

// Mixed-case alphanumeric value rule (kind 2 and hexadecimal input).
unsigned char AlnumValue(unsigned char c) {
    // 'a' (97 - 87) and 'A' (65 - 55) both give 10. Nothing is rejected: ':' also gives 10, so a
    // value can reach or pass the base of its text.
    if (c >= 0x61) return static_cast<unsigned char>(c - 87);
    if (c >= 0x41) return static_cast<unsigned char>(c - 55);
    return From(c, 0x30);
}

// The default case is reached only for kNumberPrintable, because Convert keeps kinds without a
// base away from here.
unsigned char KindValue(std::uint8_t kind, unsigned char c) {
    switch (kind) {
        case kNumberDecimal: return From(c, 0x30);
        case kNumberLetters: return c >= 0x61 ? static_cast<unsigned char>(c - 0x61) : From(c, 0x41);
        case kNumberAlnum: return AlnumValue(c);
        default: return From(c, 0x20);  // printable
    }
}

// v must be below the base of the kind; the table lookup does not check it.
char KindDigit(std::uint8_t kind, unsigned v) {
    static constexpr char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    switch (kind) {
        case kNumberDecimal: return static_cast<char>('0' + v);
        case kNumberLetters: return static_cast<char>('A' + v);
        case kNumberAlnum: return kAlnum[v];
        default: return static_cast<char>(0x20 + v);
    }
}

// Text of a kind -> upper-case hexadecimal without leading zeros ("0" for 0).
void TowardsHex(std::uint8_t kind, std::string_view in, std::string& out) {
    const unsigned base = KindBase(kind);
    std::string digits(in.size(), '\0');
    for (std::size_t i = 0; i < in.size(); ++i)
        digits[i] = static_cast<char>(KindValue(kind, static_cast<unsigned char>(in[i])));
    // Runs before ConvertDigits because KindValue can return values outside the base. Decimal
    // "255" becomes the digits 2, 5, 5, then 15, 15, and leaves as "FF".
    NormalizeDigits(digits, base);
    std::string values;
    ConvertDigits(reinterpret_cast<const unsigned char*>(digits.data()), digits.size(), base, 16,
                  values);
    out.clear();
    if (values.empty()) {
        out = "0";
        return;
    }
    out.reserve(values.size());
    for (char v : values) out.push_back("0123456789ABCDEF"[static_cast<unsigned char>(v)]);
}

// Hexadecimal (either case) -> text of a kind without leading zero digits
// (one zero digit for the value 0).
void FromHex(std::uint8_t kind, std::string_view in, std::string& out) {
    const unsigned base = KindBase(kind);
    std::string digits(in.size(), '\0');
    for (std::size_t i = 0; i < in.size(); ++i)
        digits[i] = static_cast<char>(AlnumValue(static_cast<unsigned char>(in[i])));
    NormalizeDigits(digits, 16);
    std::string values;
    ConvertDigits(reinterpret_cast<const unsigned char*>(digits.data()), digits.size(), 16, base,
                  values);
    out.clear();
    // Zero arrives as no digits at all, so one is added and the field shows its own zero: '0', 'A'
    // or a space. For comparison, "1A" is 26 and gives "BA" in letters.
    if (values.empty()) values.push_back('\0');
    out.reserve(values.size());
    for (char v : values) out.push_back(KindDigit(kind, static_cast<unsigned char>(v)));
}

// Text that is too long keeps its left end: "12345" at width 3 becomes "123". Short decimal and
// verbatim text is filled on the left, so "12" at width 4 becomes "0012" with its value kept; the
// other filled kinds grow on the right.
void PadText(std::uint8_t kind, std::string& s, std::uint32_t width) {
    if (s.size() >= width) {
        s.resize(width);
        return;
    }
    const std::size_t d = width - s.size();
    switch (kind) {
        case kNumberDecimal:
        case kNumberVerbatim: s.insert(0, d, '0'); break;
        case kNumberLetters:
        case kNumberAlnum:
        case kNumberPrintable:
        case kNumberBlank: s.append(d, ' '); break;
        case kNumberFill: s.append(d, 'F'); break;
        default: break;  // 7-15: not filled
    }
}

// The conversion without the size limits of the fixed work areas.
void Convert(std::uint8_t mode, std::string_view in, std::uint8_t kind, std::string& out) {
    // Tested before the base, since KindBase is 0 for verbatim too. Blank and fill kinds end up
    // cleared, so coming from hexadecimal their field consists of padding only.
    if (kind == kNumberVerbatim) {
        out.assign(in);
    } else if (KindBase(kind) == 0) {
        out.clear();
    } else if (mode == 0) {
        TowardsHex(kind, in, out);
    } else {
        FromHex(kind, in, out);
    }
}

// The module-wide layout table and its lock.
std::mutex g_fieldLayoutLock;
// Reached only under the lock: one ParseFieldLayout overload replaces it whole and
// CurrentFieldLayout copies it whole.
FieldLayoutTable g_fieldLayoutTable;

// count hexadecimal characters at p; false on a non-hexadecimal character.
bool ReadHex(const char* p, unsigned count, std::uint32_t& value) {
    value = 0;
    for (unsigned i = 0; i < count; ++i) {
        const int v = HexDigitValue(p[i]);
        if (v < 0) return false;
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

}  // namespace

std::uint32_t ConvertNumberText(std::uint8_t mode, const char* in, std::uint8_t kind, char* out,
                                std::uint32_t width) {
    if (width > kNumberTextMax) return kNumberBadWidth;
    if (in == nullptr || out == nullptr) return kNumberNullText;
    // Looking one character past the limit tells a text of exactly kNumberTextMax from a longer
    // one without scanning further.
    const std::size_t n = strnlen(in, kNumberTextMax + 1);
    if (n > kNumberTextMax) return kNumberTooLong;
    std::string text;
    Convert(mode, std::string_view(in, n), kind, text);
    if (text.size() > kNumberTextMax) return kNumberTooLong;
    // Mode 0 yields hexadecimal whatever the kind, so it is padded as a number: decimal "255" at
    // width 4 gives "00FF".
    PadText(mode == 0 ? std::uint8_t(kNumberDecimal) : kind, text, width);
    // The text is at most width characters by now, so out needs width + 1 bytes. It may be the
    // same buffer as in, which is no longer read.
    std::memcpy(out, text.c_str(), text.size() + 1);
    return kNumberOk;
}

void PadField(std::uint8_t kind, CByteString& s, std::uint32_t width) { PadText(kind, s.Str(), width); }

// Unlike ConvertNumberText, this sets no limit on the input length. in may view the text of out,
// because out changes only in the final swap.
std::uint32_t ConvertNumberString(std::uint8_t mode, std::uint8_t kind, std::string_view in,
                                  CByteString& out, std::uint32_t width) {
    if (width > kNumberTextMax) return kNumberBadWidth;
    std::string text;
    Convert(mode, in, kind, text);
    PadText(mode == 0 ? std::uint8_t(kNumberDecimal) : kind, text, width);
    out.Str().swap(text);
    return kNumberOk;
}

int SealedWidth(std::uint32_t a, std::uint32_t k, std::uint32_t& width) {
    // Also keeps k = 0 away from the division below.
    if (a == 0 || k == 0) {
        width = 0;
        return 0;
    }
    const std::uint64_t step = std::uint64_t(k) + 4;
    // For a = 20 and k = 8 this is 20 + 4 * 2 + 10 = 38; the step is 12, and adding 2 at a time
    // ends at 48. An odd a with an even k could never arrive, so it is refused before the loop.
    std::uint64_t v = std::uint64_t(a) + 4 * (a / k) + 10;
    // Raising v by 2 reaches a multiple of k + 4 unless k + 4 is even and v
    // odd; otherwise it does within k + 4 steps.
    if (step % 2 == 0 && v % 2 == 1) return 1;
    while (v % step != 0) v += 2;
    if (v > 0xFFFFFFFFull) return 1;
    width = static_cast<std::uint32_t>(v);
    return 0;
}

int ParseFieldLayout(const char* layout, FieldLayoutTable& table) {
    if (layout == nullptr) return 1;
    const std::size_t len = std::strlen(layout);
    std::uint32_t m = 0;
    if (len < 12 || !ReadHex(layout + 2, 4, m)) return 1;
    // m counts the bytes after the 12-character head, two characters each. Seven entries of 4
    // bytes make m = 28, written "001C", and a text of 12 + 56 = 68 characters. This match keeps
    // the entry reads below inside the text.
    if (2ull * m != len - 12) return 1;
    const std::uint32_t count = m / 4;
    if (count < 7 || count > FieldLayoutTable::kMaxEntries) return 1;

    FieldLayoutTable parsed;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* p = layout + 12 + 8 * i;
        std::uint32_t code = 0, w = 0, f = 0;
        if (!ReadHex(p, 2, code) || !ReadHex(p + 2, 4, w) || !ReadHex(p + 6, 2, f)) return 1;
        FieldLayoutEntry& e = parsed.entries[i];
        e.code = code;
        e.charFlag = (f >> 3) & 1;
        e.kind = (f >> 4) & 0xF;
        // The low byte of w is the hexadecimal side and the high byte the text side, both normally
        // in units of two characters: "0A05" gives hexWidth 10 and textWidth 20, or 10 for a
        // printable entry with charFlag set.
        e.hexWidth = 2 * (w & 0xFF);
        const std::uint32_t high = (w >> 8) & 0xFF;
        if (code == 0xFF) {
            // Here the high byte is the k of SealedWidth, not a width: "080A" gives a = 20 and k =
            // 8, so textWidth is 48.
            if (SealedWidth(e.hexWidth, high, e.textWidth) != 0) return 1;
        } else if (e.kind == kNumberPrintable && e.charFlag == 1) {
            e.textWidth = high;
        } else {
            e.textWidth = 2 * high;
        }
    }
    // A blank entry follows the last one, so entries needs a slot beyond kMaxEntries.
    parsed.entries[count] = FieldLayoutEntry{};
    parsed.count = count;
    table = parsed;
    return 0;
}

int ParseFieldLayout(const char* layout) {
    FieldLayoutTable parsed;
    // Parsed before the lock is taken; a bad layout leaves the current table in force.
    if (ParseFieldLayout(layout, parsed) != 0) return 1;
    std::lock_guard<std::mutex> guard(g_fieldLayoutLock);
    g_fieldLayoutTable = parsed;
    return 0;
}

FieldLayoutTable CurrentFieldLayout() {
    std::lock_guard<std::mutex> guard(g_fieldLayoutLock);
    return g_fieldLayoutTable;
}

int ConvertFieldPair(const FieldLayoutTable& table, std::uint8_t mode, std::string_view item,
                     CByteString& out) {
    if (table.count < 2) return 1;
    const FieldLayoutEntry& e0 = table.entries[0];
    const FieldLayoutEntry& e1 = table.entries[1];
    const std::uint32_t in0 = mode == 0 ? e0.textWidth : e0.hexWidth;
    const std::uint32_t in1 = mode == 0 ? e1.textWidth : e1.hexWidth;
    const std::uint32_t out0 = mode == 0 ? e0.hexWidth : e0.textWidth;
    const std::uint32_t out1 = mode == 0 ? e1.hexWidth : e1.textWidth;
    // The two fields lie back to back without a separator, so only an exact total length lets them
    // be split.
    if (item.size() != std::size_t(in0) + in1) return 1;
    const std::uint8_t m = mode == 0 ? 0 : 1;

    char part[kNumberTextMax + 1];
    char buf[kNumberTextMax + 1];
    std::string result;
    const FieldLayoutEntry* entries[2] = {&e0, &e1};
    const std::uint32_t ins[2] = {in0, in1};
    const std::uint32_t outs[2] = {out0, out1};
    std::size_t p = 0;
    for (int k = 0; k < 2; ++k) {
        // Guards the copy into part. Too large an output width is refused by ConvertNumberText
        // instead.
        if (ins[k] > kNumberTextMax) return static_cast<int>(kNumberTooLong);
        std::memcpy(part, item.data() + p, ins[k]);
        part[ins[k]] = '\0';
        p += ins[k];
        const std::uint32_t r =
            ConvertNumberText(m, part, static_cast<std::uint8_t>(entries[k]->kind), buf, outs[k]);
        if (r != kNumberOk) return static_cast<int>(r);
        result.append(buf);
    }
    out.Str().swap(result);
    return 0;
}

int ConvertFieldPair(std::uint8_t mode, std::string_view item, CByteString& out) {
    return ConvertFieldPair(CurrentFieldLayout(), mode, item, out);
}

// length goes in as bytes and comes back as characters. out needs 2 * length + 1 bytes and must
// not overlap bytes, since writing runs ahead of reading. Null bytes give an empty text.
void HexTextLower(std::uint32_t& length, const unsigned char* bytes, char* out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::uint32_t n = bytes != nullptr ? length : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    out[2 * std::size_t(n)] = '\0';
    length = 2 * n;
}

// out needs room for half the characters, rounded up: "ABC" becomes the bytes 0A BC and length 2.
// No error is reported for odd characters.
void ParseHexText(const char* text, std::uint32_t& length, unsigned char* out) {
    if (text == nullptr) {
        length = 0;
        return;
    }
    const std::size_t n = std::strlen(text);
    std::size_t i = 0;
    std::size_t o = 0;
    if (n % 2 == 1) {  // read as if a "0" stood in front
        out[o++] = LooseHexDigit(text[0]);
        i = 1;
    }
    for (; i < n; i += 2, ++o)
        out[o] = static_cast<unsigned char>(LooseHexDigit(text[i]) * 16 + LooseHexDigit(text[i + 1]));
    length = static_cast<std::uint32_t>(o);
}

void ParseHexText(CByteString& text, std::uint32_t& length, unsigned char* out) {
    // This changes the caller's string as well: "ABC" is "0ABC" afterwards.
    if (text.Size() % 2 == 1) text.Insert(0, "0");
    ParseHexText(text.CStr(), length, out);
}

}  // namespace skp
