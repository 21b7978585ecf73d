#include "records/invoice_record.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "records/number_base.h"
#include "text/hex_text.h"

namespace {

// Positions in the caller's invoice text (before packing).
constexpr std::size_t kCodeAt = 104;       // 12 decimal digits -> 10 hex characters
constexpr std::size_t kTaxNumber1At = 114; // 20 characters -> 26 hex, once the code is packed
constexpr std::size_t kTaxNumberChars = 20;

// Positions in a stored record (hexadecimal characters).
constexpr std::size_t kLeadChars = 4;
constexpr std::size_t kStatusChars = 2;
constexpr std::size_t kLengthChars = 8;
constexpr std::size_t kHeadChars = 104;
constexpr std::size_t kMiddleChars = 88;
constexpr std::size_t kMiddleBeforeN = 72;  // then 4 characters of N, then 12 more
constexpr std::size_t kFixedRecordBytes = 140;

InvoTemplate MakeTemplate(const unsigned char* templ) {
    InvoTemplate t;
    if (templ) t.Assign(templ, kInvoTemplateSize);
    return t;
}

// Reads the stored text strictly forward: every read is checked against the
// end of the text.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool Take(std::size_t n, std::string_view& piece) {
        if (n > text_.size() - pos_) return false;
        piece = text_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    bool Peek(std::size_t offset, std::size_t n, std::string_view& piece) const {
        if (offset > text_.size() - pos_ || n > text_.size() - pos_ - offset) return false;
        piece = text_.substr(pos_ + offset, n);
        return true;
    }
    std::size_t Pos() const { return pos_; }
    std::size_t Left() const { return text_.size() - pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// count bytes from 2 * count characters (the caller has checked the length).
void HexBytes(std::string_view hex, unsigned char* out, std::size_t count) {
    HexToBytes(hex.data(), 2 * count, out);
}

}  // namespace

std::size_t CodeParamOffset(unsigned char templateKind) {
    switch (templateKind) {
        case 1: return 986;
        case 2: return 1480;
        default: return 0;
    }
}

int EncodeInvoiceRecord(const unsigned char* templ, std::string& text, InvoiceCodeParams& params) {
    if (!templ || templ[0] != kTemplateMarker) return 1;
    const InvoTemplate t = MakeTemplate(templ);
    const unsigned count = t.DeclaredItemCount();
    if (count > kTemplateMaxItems) return 2;
    if (unsigned(t.Item(0).recordBytes) + t.Item(1).recordBytes > 16) return 3;
    std::size_t units = 0;
    for (unsigned k = 0; k < count; ++k)
        if (t.Item(k).itemType < kItemCodeParameters) units += t.Item(k).textUnits;
    if (text.size() < kRecordFieldsStart + 2 * units) return 4;

    CByteString s(text);
    CByteString hex;
    unsigned char code[5] = {};
    PackDecimal12(s.Sub(kCodeAt, 12), code);  // a malformed code leaves 5 zero bytes
    BytesToHexString(code, sizeof code, hex);
    s.Replace(kCodeAt, 12, hex);
    for (std::size_t at = kTaxNumber1At; at < kTaxNumber1At + 3 * 26; at += 26) {
        unsigned char tax[13] = {};
        PackTaxNumber(s.Sub(at, kTaxNumberChars), tax);
        BytesToHexString(tax, sizeof tax, hex);
        s.Replace(at, kTaxNumberChars, hex);
    }

    InvoiceCodeParams found;
    std::size_t p = kRecordFieldsStart;
    for (unsigned k = 0; k < count; ++k) {
        const TemplateItem item = t.Item(k);
        if (item.itemType == kItemCodeParameters) {
            const std::size_t q = p + CodeParamOffset(t.TemplateKind());
            HexFieldToInt(s.Sub(q, 2), found.codeVariant);
            HexFieldToInt(s.Sub(q + 2, 4), found.unused);
            HexFieldToInt(s.Sub(q + 6, 2), found.codeVersion);
            continue;
        }
        if (item.itemType > kItemCodeParameters) continue;  // short and long code: the disk's answer
        const std::uint32_t width = 2u * item.recordBytes;
        if (item.Converted()) {
            CByteString field;
            switch (item.ConvKind()) {
                case kConvDecimal:
                    BaseConvert(s.Sub(p, 2u * item.textUnits), 10, field, 16, width);
                    s.Replace(p, 2u * item.textUnits, field);
                    break;
                case kConvLetters: {
                    CByteString digits(s.Sub(p, 2u * item.textUnits));
                    LettersToDigits(digits);
                    BaseConvert(digits, 26, field, 16, width);
                    s.Replace(p, 2u * item.textUnits, field);
                    break;
                }
                case kConvAlnum:
                    BaseConvert(s.Sub(p, 2u * item.textUnits), 36, field, 16, width);
                    s.Replace(p, 2u * item.textUnits, field);
                    break;
                case kConvPrintable:
                    if (ConvertNumberString(0, kNumberPrintable, s.Sub(p, item.textUnits), field, width) != 0)
                        return -3;
                    s.Replace(p, item.textUnits, field);
                    break;
                case kConvHex:
                    break;
                default:
                    return -3;
            }
        }
        p += width;
    }
    text = s.Str();
    params = found;
    return 0;
}

int DecodeInvoiceRecord(const unsigned char* templ, const unsigned char* typeInfo,
                        const unsigned char* diskNumber, std::string& text) {
    if (!typeInfo || typeInfo[0] != 1 || !templ || templ[0] != kTemplateMarker || !diskNumber) return 1;
    const InvoTemplate t = MakeTemplate(templ);
    const unsigned count = t.ItemCount();
    unsigned shortText = 0, shortRec = 0, longBlock = 0, longRec = 0;
    for (unsigned k = 0; k < count; ++k) {
        const TemplateItem item = t.Item(k);
        if (item.itemType == kItemShortCode) { shortText = item.textUnits; shortRec = item.recordBytes; }
        if (item.itemType == kItemLongCode) { longBlock = item.textUnits; longRec = item.recordBytes; }
    }
    const unsigned char kindFlag = typeInfo[kInvoTypeInfoSize - 1];

    // The decoded text is built beside the stored one, so that the work stays
    // linear in the size of the answer however many records it holds.
    Reader in(text);
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::string_view piece;
    CByteString conv;
    while (in.Left() > 0) {
        if (!in.Take(kLeadChars, piece)) return 2;
        out.append(piece);
        if (!in.Take(kStatusChars, piece)) return 2;
        out.append(piece);
        std::uint8_t status = 0;
        HexFieldToInt(piece, status);
        const unsigned state = status & 0x7F;
        const unsigned digit = state >= 3 ? state - 3 : state;
        if (!in.Take(kLengthChars, piece)) return 2;
        const std::size_t lengthAt = out.size();
        out.append(piece);
        std::uint32_t recordLength = 0;
        HexFieldToInt(piece, recordLength);
        if (2ull * recordLength > in.Left()) return 2;

        if (!in.Take(kHeadChars, piece)) return 2;
        unsigned char date[7] = {};
        HexBytes(piece.substr(0, 8), date, 4);
        out.append(piece);

        if (!in.Take(10, piece)) return 2;
        unsigned char code[5];
        HexBytes(piece, code, 5);
        BaseConvert(piece, 16, conv, 10, 12);
        out.append(conv.View());

        unsigned char tax[13] = {};
        for (int i = 0; i < 3; ++i) {
            if (!in.Take(26, piece)) return 2;
            HexBytes(piece, tax, 13);
            UnpackTaxNumber(tax, conv);
            out.append(conv.View());
        }  // tax keeps taxpayer number 3

        if (!in.Take(kMiddleChars, piece)) return 2;
        std::uint32_t closingLength = 0;
        HexFieldToInt(piece.substr(kMiddleBeforeN, 4), closingLength);
        out.append(piece);

        std::uint64_t sigma = 0;
        std::uint8_t codeVariant = 0;
        std::string version = "00";
        for (unsigned k = 0; k < count; ++k) {
            const TemplateItem item = t.Item(k);
            sigma += item.recordBytes;
            if (state == 2 && item.itemType > kItemInvoiceNumber) break;
            if (item.itemType < kItemCodeParameters) {
                if (!in.Take(2u * item.recordBytes, piece)) return 2;
                if (!item.Converted() || item.ConvKind() == kConvHex) {
                    out.append(piece);
                    continue;
                }
                switch (item.ConvKind()) {
                    case kConvDecimal: BaseConvert(piece, 16, conv, 10, 2u * item.textUnits); break;
                    case kConvLetters:
                        BaseConvert(piece, 16, conv, 26, 2u * item.textUnits);
                        DigitsToLetters(conv);
                        break;
                    case kConvAlnum: BaseConvert(piece, 16, conv, 36, 2u * item.textUnits); break;
                    case kConvPrintable:
                        if (ConvertNumberString(1, kNumberPrintable, piece, conv, item.textUnits) != 0) return 2;
                        break;
                    default: return -3;
                }
                out.append(conv.View());
            } else if (item.itemType == kItemCodeParameters) {
                const std::size_t offset = CodeParamOffset(t.TemplateKind());
                if (!in.Peek(offset, 8, piece)) return 2;
                HexFieldToInt(piece.substr(0, 2), codeVariant);
                version.assign(piece.substr(6, 2));
                const std::int64_t detail = 2 * (std::int64_t(recordLength) - std::int64_t(sigma) -
                                                 shortRec - longRec - closingLength) -
                                            std::int64_t(2 * kFixedRecordBytes);
                if (detail < 0 || !in.Take(std::size_t(detail), piece)) return 2;
                out.append(piece);
            } else if (item.itemType == kItemShortCode) {
                if (shortRec == 0) continue;
                if (!in.Take(2u * shortRec, piece)) return 2;
                FormatShortCode(version, piece, shortText, conv);
                out.append(conv.View());
            } else {
                if (longRec == 0) continue;
                if (!in.Take(2u * longRec, piece)) return 2;
                CByteString check;
                CodeCheckNibbles(date, diskNumber, code, tax, check);
                std::string q;
                q += static_cast<char>('0' + digit);
                q += static_cast<char>('0' + codeVariant);
                q.append(check.View());
                if (EncodeLongCode(t.TemplateKind(), kindFlag, version, piece, q, longBlock, conv) != 0)
                    return 2;
                out.append(conv.View());
            }
        }

        // Closing text: its bytes up to the first zero, padded with spaces.
        if (!in.Take(2u * closingLength, piece)) return 2;
        const std::size_t closingAt = out.size();
        for (std::uint32_t i = 0; i < closingLength; ++i) {
            unsigned char c;
            HexBytes(piece.substr(2 * i, 2), &c, 1);
            if (c == 0) break;
            out.push_back(static_cast<char>(c));
        }
        out.append(closingLength - (out.size() - closingAt), ' ');

        char length[16];
        std::snprintf(length, sizeof length, "%.8x",
                      static_cast<unsigned>((out.size() - lengthAt - kLengthChars) / 2));
        out.replace(lengthAt, kLengthChars, length);
    }
    text.swap(out);
    return 0;
}
