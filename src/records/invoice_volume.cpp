/*
 * Converts the invoice code and number inside list texts, in place, and steps over the characters
 * around them. The length rule is checked before the first edit, so a refused text is unchanged. A
 * running position goes through PackCodeNumber or UnpackCodeNumber and must come back just after
 * the converted pair, because the pair can change length on the way. PackVolumeList alone carries
 * on without a valid template. VolumeDigestBlock belongs after the packing, since it hashes the
 * bytes the converted text stands for.
 */
#include "records/invoice_volume.h"

#include "crypto/sha1.h"

namespace skp {

namespace {

constexpr std::size_t kRecordListHead = 50;
constexpr std::size_t kRecordEntryTail = 4;
constexpr std::size_t kSectionBlock = 16;
constexpr std::size_t kSectionEntryHead = 48;
constexpr std::size_t kSectionEntryTail = 8;
constexpr std::size_t kVolumeCount = 8;
constexpr std::size_t kVolumeEntryTail = 12;
constexpr std::size_t kDigestBlock = 64;
constexpr std::size_t kReturnedLead = 14;

bool Valid(const InvoTemplate* tmpl) { return tmpl != nullptr && tmpl->IsValid(); }

}  // namespace

CodeNumberShape CodeNumberShapeOf(const InvoTemplate* tmpl) {
    CodeNumberShape shape;
    if (!Valid(tmpl)) return shape;
    const TemplateItem code = tmpl->Item(0), number = tmpl->Item(1);
    shape.codeText = code.textUnits;
    shape.numberText = number.textUnits;
    shape.codeRec = code.recordBytes;
    shape.numberRec = number.recordBytes;
    return shape;
}

int PackCodeNumberList(const InvoTemplate* tmpl, CByteString& s) {
    if (!Valid(tmpl)) return kListNoTemplate;
    const std::size_t entry = CodeNumberShapeOf(tmpl).TextChars() + kRecordEntryTail;
    // With codeText 5 and numberText 4 an entry has 18 + 4 = 22 characters, so 72 is the shortest
    // text and 94 holds two entries. The first test also keeps the subtraction from wrapping.
    if (s.Size() < kRecordListHead + entry || (s.Size() - kRecordListHead) % entry != 0) return kListBadLength;
    // The text changes length as the codes are packed: the loop follows it.
    std::uint32_t pos = kRecordListHead;
    while (pos < s.Size()) {
        PackCodeNumber(tmpl, s, pos);
        pos += kRecordEntryTail;
    }
    return kListOk;
}

int UnpackSectionList(const InvoTemplate* tmpl, CByteString& s) {
    if (!Valid(tmpl)) return kListNoTemplate;
    const std::size_t pair = CodeNumberShapeOf(tmpl).RecordChars();
    if (s.Size() < pair) return kListBadLength;
    const std::size_t rest = s.Size() - pair;
    const std::size_t entry = kSectionEntryHead + pair + kSectionEntryTail;
    if (rest != 0 && (rest < kSectionBlock || (rest - kSectionBlock) % entry != 0)) return kListBadLength;
    // Counted before any conversion, because unpacking changes the size. With an 18-character pair
    // an entry has 74 characters: a text of 182 leaves 164, and (164 - 16) / 74 = 2.
    const std::size_t entries = rest == 0 ? 0 : (rest - kSectionBlock) / entry;

    std::uint32_t pos = 0;
    UnpackCodeNumber(tmpl, s, pos);
    if (entries == 0) return kListOk;
    pos += kSectionBlock;
    for (std::size_t i = 0; i < entries; ++i) {
        pos += kSectionEntryHead;
        UnpackCodeNumber(tmpl, s, pos);
        pos += kSectionEntryTail;
    }
    return kListOk;
}

int PackVolumeList(const InvoTemplate* tmpl, std::size_t headChars, CByteString& s) {
    if (s.Size() <= headChars + kVolumeCount) return kListBadLength;
    std::uint32_t count = 0;
    HexFieldToInt(s.Sub(headChars, kVolumeCount), count);
    // Without a valid template the shape is all zero, so an entry counts as its 12-character tail
    // alone.
    const CodeNumberShape shape = CodeNumberShapeOf(tmpl);
    // 64-bit: a count near 2^32 must not wrap into a length that matches.
    const std::uint64_t expected =
        std::uint64_t(count) * (shape.TextChars() + kVolumeEntryTail);
    // A count of 0 is refused here: the first test left at least one character, while 0 is
    // expected.
    if (s.Size() - headChars - kVolumeCount != expected) return kListBadLength;
    std::uint32_t pos = static_cast<std::uint32_t>(headChars + kVolumeCount);
    for (std::uint32_t i = 0; i < count; ++i) {
        PackCodeNumber(tmpl, s, pos);  // no valid template: the entry stays as it is
        pos += kVolumeEntryTail;
    }
    return kListOk;
}

bool VolumeDigestBlock(std::string_view convertedHex, std::string& block) {
    std::string digest;
    if (!Sha1OfHexText(convertedHex.data(), convertedHex.size(), digest)) return false;
    digest += '8';
    digest.resize(kDigestBlock, '0');
    block.swap(digest);
    return true;
}

int UnpackReturnedInvoices(const InvoTemplate* tmpl, CByteString& s) {
    if (!Valid(tmpl)) return kListNoTemplate;
    if (s.Size() < kReturnedLead + CodeNumberShapeOf(tmpl).RecordChars()) return kListBadLength;
    std::uint32_t pos = kReturnedLead;
    UnpackCodeNumber(tmpl, s, pos);
    return kListOk;
}

}  // namespace skp
