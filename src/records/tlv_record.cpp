/*
 * Turns the hexadecimal text of tag-length-value items into packed bytes and back. Encoding loops
 * over the items, checks each length against its tag and writes through Output, which refuses
 * whatever exceeds its capacity; tags with packed fields go through EncodeParts and get a stored
 * length different from the caller's. Decoding takes exactly one entry, so a record of several
 * items has to be split before it. The two switches mirror each other: a length changed in one
 * must change in the other.
 */
#include "records/tlv_record.h"

#include <cstring>
#include <string_view>

#include "records/field_codec.h"
#include "text/hex_text.h"

namespace skp {

namespace {

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Appends bytes to a bounded output.
class Output {
public:
    Output(unsigned char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
    bool Byte(unsigned char b) {
        if (length_ >= capacity_) return false;
        out_[length_++] = b;
        return true;
    }
    bool Bytes(const unsigned char* b, std::size_t n) {
        // length_ never exceeds capacity_, so this subtraction cannot wrap, while length_ + n
        // could for a huge n.
        if (n > capacity_ - length_) return false;
        std::memcpy(out_ + length_, b, n);
        length_ += n;
        return true;
    }
    // 2n hexadecimal characters (checked by the caller) as n bytes.
    bool Hex(std::string_view text) {
        const std::size_t n = text.size() / 2;
        if (n > capacity_ - length_) return false;
        HexToBytes(text.data(), 2 * n, out_ + length_);
        length_ += n;
        return true;
    }
    bool Length16(unsigned v) { return Byte(static_cast<unsigned char>(v >> 8)) && Byte(static_cast<unsigned char>(v)); }
    std::size_t Size() const { return length_; }

private:
    unsigned char* out_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

// One repacked item: a 12-character head (hex or 12 digits), then the parts.
struct Part {
    enum Kind { Hex, Decimal12, TaxNumber } kind;
    // Counts characters of the caller's text, not stored bytes: 12 characters become 6 bytes as
    // Hex but 5 as Decimal12, and the 20 of a TaxNumber become 13.
    std::size_t chars;
};

int EncodeParts(std::string_view value, unsigned storedLength, const Part* parts, std::size_t count,
                Output& out) {
    // The length goes out before the parts and is not compared with them, so each caller's table
    // must add up. For 0x25 that is 6 + 13 + 18 = 37 bytes, read from 12 + 20 + 36 = 68
    // characters, twice the caller's 0x22.
    if (!out.Length16(storedLength)) return kTlvBadLength;
    std::size_t p = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view piece = value.substr(p, parts[i].chars);
        p += parts[i].chars;
        switch (parts[i].kind) {
            case Part::Hex:
                if (!IsHexDigits(piece) || !out.Hex(piece)) return kTlvBadLength;
                break;
            case Part::Decimal12: {
                unsigned char packed[5];
                if (!AllDigits(piece) || PackDecimal12(piece, packed) != 0 || !out.Bytes(packed, 5))
                    return kTlvBadLength;
                break;
            }
            case Part::TaxNumber: {
                unsigned char packed[13];
                if (PackTaxNumber(piece, packed) != 0 || !out.Bytes(packed, 13)) return kTlvBadLength;
                break;
            }
        }
    }
    return kTlvOk;
}

}  // namespace

int EncodeTlvRecord(const std::uint8_t* generation, const CByteString& input, unsigned char* out,
                    std::size_t capacity, std::uint32_t& outLength) {
    if (!generation || *generation > 1 || !out) return kTlvBadGeneration;
    // Filled in again only after the last item, so a failure further down leaves the length at 0
    // even though out may already hold some bytes.
    outLength = 0;
    const std::string_view text = input.View();
    if (text.size() <= 6) return kTlvOk;

    Output o(out, capacity);
    std::size_t p = 0;
    do {
        const std::string_view head = text.substr(p, 6);
        if (!IsHexDigits(head)) return kTlvBadLength;
        std::uint8_t tag = 0;
        std::uint16_t length = 0;
        // A head of "020022" gives tag 2 and length 34, so the value takes the next 68 characters.
        HexFieldToInt(head.substr(0, 2), tag);
        HexFieldToInt(head.substr(2, 4), length);
        p += 6;
        const std::size_t valueChars = 2u * length;
        // The loop is entered only with more than six characters left, so p is still below the
        // text size here and the subtraction cannot wrap.
        if (valueChars > text.size() - p) return kTlvBadLength;
        const std::string_view value = text.substr(p, valueChars);
        if (!o.Byte(tag)) return kTlvBadLength;

        int r = kTlvOk;
        switch (tag) {
            case 1:
                if (length != 0x2B) return kTlvBadLength;
                break;
            case 2:
            case 17: {
                if (length != 0x22) return kTlvBadLength;
                static constexpr Part parts[] = {{Part::Hex, 12}, {Part::TaxNumber, 20}, {Part::Hex, 36}};
                r = EncodeParts(value, 0x25, parts, 3, o);
                break;
            }
            case 3: {
                if (length != 0xFE) return kTlvBadLength;
                static constexpr Part parts[] = {{Part::Decimal12, 12}, {Part::Hex, 496}};
                r = EncodeParts(value, 0xFD, parts, 2, o);
                break;
            }
            case 18: {
                if (length != 0xA6) return kTlvBadLength;
                static constexpr Part parts[] = {{Part::Decimal12, 12}, {Part::Hex, 320}};
                r = EncodeParts(value, 0xA5, parts, 2, o);
                break;
            }
            case 4:
                if (length % 88 != 0) return kTlvBadLength;
                break;
            case 6:
            case 7:
            case 19:
                if (length > 0x400) return kTlvBadLength;
                break;
            default:
                return kTlvBadTag;
        }
        if (r != kTlvOk) return r;
        // These tags store the value under its own length. The repacked tags have already written
        // length and value in EncodeParts, so letting them in here would write both twice.
        if (tag == 1 || tag == 4 || tag == 6 || tag == 7 || tag == 19) {
            if (!IsHexDigits(value) || !o.Length16(length) || !o.Hex(value)) return kTlvBadLength;
        }
        p += valueChars;
    } while (p + 6 < text.size());

    outLength = static_cast<std::uint32_t>(o.Size());
    return kTlvOk;
}

int DecodeTlvRecord(const std::uint8_t* generation, const unsigned char* record, std::uint32_t length,
                    CByteString& output) {
    if (!generation || *generation > 1) return kTlvBadGeneration;
    if (!record || length < 3) return kTlvBadLength;
    const unsigned stored = unsigned(record[1]) << 8 | record[2];
    // The entry has to fill the input exactly. Together with the fixed length tested in each case,
    // this keeps the constant offsets below inside the record.
    if (length != stored + 3) return kTlvBadLength;

    // The result is gathered in text and handed to output only at the end, which keeps output
    // untouched on failure. piece is scratch space shared by the steps, so each one appends it
    // before the next reuses it.
    CByteString text, piece;
    auto hex = [&](const unsigned char* bytes, std::size_t n) {
        BytesToHexString(bytes, n, piece);
        text.Append(piece.View());
    };
    // Repacked tags: the caller's length in place of the stored one.
    auto head = [&](unsigned callerLength) {
        const unsigned char h[3] = {record[0], static_cast<unsigned char>(callerLength >> 8),
                                    static_cast<unsigned char>(callerLength)};
        hex(h, 3);
    };
    switch (record[0]) {
        case 1:
            if (stored != 0x2B) return kTlvBadLength;
            // Stored and caller's length agree for this tag, so the head can be written out
            // together with the value.
            hex(record, length);
            break;
        case 2:
        case 17:
            if (stored != 0x25) return kTlvBadLength;
            // A record starting 02 00 25 yields text starting "020022": the caller counts 34 bytes
            // where 37 are stored.
            head(0x22);
            hex(record + 3, 6);
            // Bytes 3 to 8 were plain, the packed number fills 9 to 21, and the last 18 bytes run
            // from 22 to 39, the end of a 40-byte entry.
            UnpackTaxNumber(record + 9, piece);
            text.Append(piece.View());
            hex(record + 22, 18);
            break;
        case 3:
            if (stored != 0xFD) return kTlvBadLength;
            head(0xFE);
            UnpackDecimal12(record + 3, piece);
            text.Append(piece.View());
            // The twelve digits occupy bytes 3 to 7, so the rest starts at 8 and ends at 256,
            // which is 0xFD + 3.
            hex(record + 8, 248);
            break;
        case 18:
            if (stored != 0xA5) return kTlvBadLength;
            head(0xA6);
            UnpackDecimal12(record + 3, piece);
            text.Append(piece.View());
            hex(record + 8, 160);
            break;
        case 4:
            // Zero is itself a multiple of 88 and would pass the remainder test, hence the
            // separate comparison.
            if (stored == 0 || stored % 88 != 0) return kTlvBadLength;
            hex(record, length);
            break;
        case 6:
        case 7:
        case 19:
            if (stored > 0x400) return kTlvBadLength;
            hex(record, length);
            break;
        default:
            return kTlvBadTag;
    }
    output = text;
    return kTlvOk;
}

}  // namespace skp
