#include "records/invoice_record.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "records/number_base.h"
#include "text/hex_text.h"

namespace skp {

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

// The printed-code items of a template: the short code's text width and
// stored bytes, the long code's block length and stored bytes; 0 when the
// template has no such item.
struct CodeItemSizes {
    unsigned shortText = 0;
    unsigned shortRec = 0;
    unsigned longBlock = 0;
    unsigned longRec = 0;
};

CodeItemSizes FindCodeItemSizes(const InvoTemplate& t) {
    CodeItemSizes sizes;
    for (unsigned k = 0; k < t.ItemCount(); ++k) {
        const TemplateItem item = t.Item(k);
        if (item.itemType == kItemShortCode) {
            sizes.shortText = item.textUnits;
            sizes.shortRec = item.recordBytes;
        }
        if (item.itemType == kItemLongCode) {
            sizes.longBlock = item.textUnits;
            sizes.longRec = item.recordBytes;
        }
    }
    return sizes;
}

// Decoder results.
constexpr int kDecoded = 0;
constexpr int kRecordDoesNotFit = 2;
constexpr int kUnknownConversion = -3;

// What the steps of one record learn from its earlier parts.
struct RecordFacts {
    unsigned state = 0;               // the status without its high flag bit
    std::size_t lengthAt = 0;         // where the record length stands in the output
    std::uint32_t recordLength = 0;   // in bytes
    unsigned char date[7] = {};       // issue date, the first 4 bytes of the head
    unsigned char code[5] = {};       // the packed invoice code
    unsigned char tax[13] = {};       // taxpayer number 3, packed
    std::uint32_t closingLength = 0;  // bytes of the closing text
    std::uint8_t codeVariant = 0;     // from the code parameters, if the template has them
    std::string version = "00";       // the code version, two characters
};

// Turns the disk's stored records (hexadecimal, back to back) into their text
// form. The text is built beside the stored one, so that the work stays
// linear in the size of the answer however many records it holds.
class InvoiceRecordDecoder {
public:
    InvoiceRecordDecoder(const InvoTemplate& t, unsigned char kindFlag, const unsigned char* diskNumber,
                         std::string_view stored)
        : t_(t), sizes_(FindCodeItemSizes(t)), kindFlag_(kindFlag), diskNumber_(diskNumber), in_(stored) {
        out_.reserve(stored.size() + stored.size() / 4);
    }

    int DecodeAll(std::string& text) {
        while (in_.Left() > 0) {
            const int r = DecodeRecord();
            if (r != kDecoded) return r;
        }
        text.swap(out_);
        return kDecoded;
    }

private:
    int DecodeRecord() {
        RecordFacts facts;
        if (!CopyLeadStatusAndLength(facts) || !CopyHead(facts) || !UnpackInvoiceCode(facts) ||
            !UnpackTaxNumbers(facts) || !CopyMiddle(facts))
            return kRecordDoesNotFit;
        const int r = DecodeTemplateItems(facts);
        if (r != kDecoded) return r;
        if (!DecodeClosingText(facts)) return kRecordDoesNotFit;
        RewriteRecordLength(facts);
        return kDecoded;
    }

    // Lead, status and record length are copied as stored; the length is
    // rewritten once the text form's length is known.
    bool CopyLeadStatusAndLength(RecordFacts& facts) {
        if (!in_.Take(kLeadChars, piece_)) return false;
        out_.append(piece_);
        if (!in_.Take(kStatusChars, piece_)) return false;
        out_.append(piece_);
        std::uint8_t status = 0;
        HexFieldToInt(piece_, status);
        facts.state = status & 0x7F;
        if (!in_.Take(kLengthChars, piece_)) return false;
        facts.lengthAt = out_.size();
        out_.append(piece_);
        HexFieldToInt(piece_, facts.recordLength);
        return 2ull * facts.recordLength <= in_.Left();
    }

    // The head is copied; its first four bytes are the date the long code's
    // check covers.
    bool CopyHead(RecordFacts& facts) {
        if (!in_.Take(kHeadChars, piece_)) return false;
        HexBytes(piece_.substr(0, 8), facts.date, 4);
        out_.append(piece_);
        return true;
    }

    // 5 packed bytes -> the code's 12 decimal digits.
    bool UnpackInvoiceCode(RecordFacts& facts) {
        if (!in_.Take(10, piece_)) return false;
        HexBytes(piece_, facts.code, 5);
        BaseConvert(piece_, 16, conv_, 10, 12);
        out_.append(conv_.View());
        return true;
    }

    // Three packed taxpayer numbers (13 bytes each) -> 20 characters each;
    // the last one stays in the facts for the long code's check.
    bool UnpackTaxNumbers(RecordFacts& facts) {
        for (int i = 0; i < 3; ++i) {
            if (!in_.Take(26, piece_)) return false;
            HexBytes(piece_, facts.tax, 13);
            UnpackTaxNumber(facts.tax, conv_);
            out_.append(conv_.View());
        }
        return true;
    }

    // The middle part is copied; it holds the closing text's length.
    bool CopyMiddle(RecordFacts& facts) {
        if (!in_.Take(kMiddleChars, piece_)) return false;
        HexFieldToInt(piece_.substr(kMiddleBeforeN, 4), facts.closingLength);
        out_.append(piece_);
        return true;
    }

    // The template's items in order. A record in state 2 ends after the
    // invoice number.
    int DecodeTemplateItems(RecordFacts& facts) {
        std::uint64_t sigma = 0;  // stored bytes of the items so far, this one included
        for (unsigned k = 0; k < t_.ItemCount(); ++k) {
            const TemplateItem item = t_.Item(k);
            sigma += item.recordBytes;
            if (facts.state == 2 && item.itemType > kItemInvoiceNumber) break;
            int r = kDecoded;
            if (item.itemType < kItemCodeParameters) r = DecodeField(item);
            else if (item.itemType == kItemCodeParameters) r = CopyDetailRegion(facts, sigma);
            else if (item.itemType == kItemShortCode) r = FormatShortCodeItem(facts);
            else r = RenderLongCodeItem(facts);
            if (r != kDecoded) return r;
        }
        return kDecoded;
    }

    // A field stored as hexadecimal -> its text, by the item's conversion.
    int DecodeField(const TemplateItem& item) {
        if (!in_.Take(2u * item.recordBytes, piece_)) return kRecordDoesNotFit;
        if (!item.Converted() || item.ConvKind() == kConvHex) {
            out_.append(piece_);
            return kDecoded;
        }
        switch (item.ConvKind()) {
            case kConvDecimal: BaseConvert(piece_, 16, conv_, 10, 2u * item.textUnits); break;
            case kConvLetters:
                BaseConvert(piece_, 16, conv_, 26, 2u * item.textUnits);
                DigitsToLetters(conv_);
                break;
            case kConvAlnum: BaseConvert(piece_, 16, conv_, 36, 2u * item.textUnits); break;
            case kConvPrintable:
                if (ConvertNumberString(1, kNumberPrintable, piece_, conv_, item.textUnits) != 0)
                    return kRecordDoesNotFit;
                break;
            default: return kUnknownConversion;
        }
        out_.append(conv_.View());
        return kDecoded;
    }

    // The detail region is copied as stored. Its size is what the record
    // length leaves beside the items, both codes, the closing text and the
    // fixed parts; the code parameters inside it give the code's variant and
    // version.
    int CopyDetailRegion(RecordFacts& facts, std::uint64_t sigma) {
        const std::size_t offset = CodeParamOffset(t_.TemplateKind());
        if (!in_.Peek(offset, 8, piece_)) return kRecordDoesNotFit;
        HexFieldToInt(piece_.substr(0, 2), facts.codeVariant);
        facts.version.assign(piece_.substr(6, 2));
        const std::int64_t detail = 2 * (std::int64_t(facts.recordLength) - std::int64_t(sigma) -
                                         sizes_.shortRec - sizes_.longRec - facts.closingLength) -
                                    std::int64_t(2 * kFixedRecordBytes);
        if (detail < 0 || !in_.Take(std::size_t(detail), piece_)) return kRecordDoesNotFit;
        out_.append(piece_);
        return kDecoded;
    }

    int FormatShortCodeItem(const RecordFacts& facts) {
        if (sizes_.shortRec == 0) return kDecoded;
        if (!in_.Take(2u * sizes_.shortRec, piece_)) return kRecordDoesNotFit;
        FormatShortCode(facts.version, piece_, sizes_.shortText, conv_);
        out_.append(conv_.View());
        return kDecoded;
    }

    // The long code is rendered from its stored field and a check text: the
    // state digit, the code variant and the check nibbles of date, disk
    // number, invoice code and taxpayer number 3.
    int RenderLongCodeItem(const RecordFacts& facts) {
        if (sizes_.longRec == 0) return kDecoded;
        if (!in_.Take(2u * sizes_.longRec, piece_)) return kRecordDoesNotFit;
        CByteString check;
        CodeCheckNibbles(facts.date, diskNumber_, facts.code, facts.tax, check);
        const unsigned digit = facts.state >= 3 ? facts.state - 3 : facts.state;
        std::string q;
        q += static_cast<char>('0' + digit);
        q += static_cast<char>('0' + facts.codeVariant);
        q.append(check.View());
        if (EncodeLongCode(t_.TemplateKind(), kindFlag_, facts.version, piece_, q, sizes_.longBlock, conv_) != 0)
            return kRecordDoesNotFit;
        out_.append(conv_.View());
        return kDecoded;
    }

    // Closing text: its bytes up to the first zero, padded with spaces.
    bool DecodeClosingText(const RecordFacts& facts) {
        if (!in_.Take(2u * facts.closingLength, piece_)) return false;
        const std::size_t closingAt = out_.size();
        for (std::uint32_t i = 0; i < facts.closingLength; ++i) {
            unsigned char c;
            HexBytes(piece_.substr(2 * i, 2), &c, 1);
            if (c == 0) break;
            out_.push_back(static_cast<char>(c));
        }
        out_.append(facts.closingLength - (out_.size() - closingAt), ' ');
        return true;
    }

    // The length field now counts the text form after it, in character pairs.
    void RewriteRecordLength(const RecordFacts& facts) {
        char length[16];
        std::snprintf(length, sizeof length, "%.8x",
                      static_cast<unsigned>((out_.size() - facts.lengthAt - kLengthChars) / 2));
        out_.replace(facts.lengthAt, kLengthChars, length);
    }

    const InvoTemplate& t_;
    const CodeItemSizes sizes_;
    const unsigned char kindFlag_;
    const unsigned char* diskNumber_;
    Reader in_;
    std::string out_;
    std::string_view piece_;
    CByteString conv_;
};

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
    InvoiceRecordDecoder decoder(t, typeInfo[kInvoTypeInfoSize - 1], diskNumber, text);
    return decoder.DecodeAll(text);
}

}  // namespace skp
