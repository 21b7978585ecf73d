/*
 * Rewrites the code and number fields of volume lists and section records between decimal and
 * hexadecimal text and copies the characters around them. Each conversion first checks the widths
 * or counts written in the record against the real length, then builds the result in a local
 * string and moves it to the output only when every field has converted. Volume lists being
 * compacted go through ConvertFieldPair with the caller's layout table; the other conversions go
 * through Convert.
 */
#include "records/control_record.h"

#include "records/declaration_record.h"
#include "text/hex_text.h"

namespace skp {

namespace {

// An empty text passes, so a field of width 0 is not refused here.
bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// One number of kind 0 converted to a field width; false on failure.
bool Convert(std::uint8_t mode, std::string_view in, std::uint32_t width, std::string& out) {
    // The width limit leaves room in field for the terminating NUL, at which the append below
    // stops.
    if (in.size() > kNumberTextMax || width > kNumberTextMax) return false;
    // A string_view need not end in NUL, so the C-style converter gets a terminated copy.
    const std::string text(in);
    char field[kNumberTextMax + 1] = {};
    if (ConvertNumberText(mode, text.c_str(), kNumberDecimal, field, width) != kNumberOk) return false;
    out.append(field);
    return true;
}

}  // namespace

int CompactVolumeList(const FieldLayoutTable& table, std::string_view list, std::string& out) {
    if (table.count < 2 || list.size() < 50 || !IsHexDigits(list.substr(48, 2))) return kControlRecordRejected;
    const std::size_t width = std::size_t(table.entries[0].textWidth) + table.entries[1].textWidth;
    const std::size_t count = HexNumber(list.substr(48, 2));
    // The division rounds down. With a width of 20, two items take 48 characters after the first
    // 50; a match guarantees that each item read below lies inside the list.
    if ((list.size() - 50) / (width + 4) != count) return kControlRecordRejected;
    std::string o(list.substr(0, 50));
    CByteString converted;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t p = 50 + i * (width + 4);
        if (ConvertFieldPair(table, 0, list.substr(p, width), converted) != 0) return kControlRecordRejected;
        o.append(converted.View());
        o.append(list.substr(p + width, 4));
    }
    out = std::move(o);
    return 0;
}

int ExpandVolumeList(std::uint8_t mode, std::string_view h, std::string& out) {
    // hex text must not be a view into out, because out is emptied before the text is read.
    out.clear();
    if (h.size() < 16 || !IsHexDigits(h.substr(0, 16))) return kControlRecordRejected;
    const unsigned h0 = HexNumber(h.substr(0, 2)), h1 = HexNumber(h.substr(2, 2));
    const unsigned h2 = HexNumber(h.substr(4, 2)), h3 = HexNumber(h.substr(6, 2));
    const std::size_t count = HexNumber(h.substr(8, 8));
    if (count == 0 || mode == 0) return 0;
    // 48 leading and 8 closing characters plus both fields: h0 = 5 and h1 = 4 give 74 characters a
    // record.
    const std::size_t recordChars = 56 + 2u * (h0 + h1);
    // Dividing the length, rather than multiplying the count, keeps a huge 8-digit count from
    // overflowing.
    if ((h.size() - 16) / recordChars != count) return kControlRecordRejected;

    std::string o(h.substr(0, 16));
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view r = h.substr(16 + i * recordChars, recordChars);
        o.append(r.substr(0, 48));
        if (!Convert(mode, r.substr(48, 2u * h0), 2u * h2, o)) return kControlRecordRejected;
        if (!Convert(mode, r.substr(48 + 2u * h0, 2u * h1), 2u * h3, o)) return kControlRecordRejected;
        o.append(r.substr(recordChars - 8));
    }
    out = std::move(o);
    return 0;
}

int ConvertSectionRecord(std::uint8_t mode, std::string_view in, std::string& out) {
    std::string o;
    if (mode == 1) {
        if (in.size() < 22 || !IsHexDigits(in.substr(14, 8))) return kControlRecordRejected;
        const unsigned cb = HexNumber(in.substr(14, 2)), nb = HexNumber(in.substr(16, 2));
        const unsigned cd = HexNumber(in.substr(18, 2)), nd = HexNumber(in.substr(20, 2));
        // 26 is the 22 leading characters plus the 4 that must follow the fields; cb = 5 and nb =
        // 4 need at least 44.
        if (in.size() < 26 + 2u * (cb + nb)) return kControlRecordRejected;
        o.assign(in.substr(0, 22));
        if (!Convert(1, in.substr(22, 2u * cb), 2u * cd, o)) return kControlRecordRejected;
        if (!Convert(1, in.substr(22 + 2u * cb, 2u * nb), 2u * nd, o)) return kControlRecordRejected;
        o.append(in.substr(22 + 2u * (cb + nb)));
        out = std::move(o);
        return 0;
    }
    if (in.size() < 8 || !IsHexDigits(in.substr(0, 8))) return kControlRecordRejected;
    const unsigned cb = HexNumber(in.substr(0, 2)), nb = HexNumber(in.substr(2, 2));
    const unsigned cd = HexNumber(in.substr(4, 2)), nd = HexNumber(in.substr(6, 2));
    const std::size_t tail = mode == 0 ? 4 : 0;
    if (in.size() != 8 + 2u * (cd + nd) + tail) return kControlRecordRejected;
    const std::string_view code = in.substr(8, 2u * cd), number = in.substr(8 + 2u * cd, 2u * nd);
    if (!AllDigits(code) || !AllDigits(number)) return kControlRecordRejected;
    // The eight width characters are not copied: the result starts with the converted code.
    if (!Convert(0, code, 2u * cb, o) || !Convert(0, number, 2u * nb, o)) return kControlRecordRejected;
    // With a tail of 0 this takes the empty text at the very end, which substr allows.
    o.append(in.substr(in.size() - tail));
    out = std::move(o);
    return 0;
}

}  // namespace skp
