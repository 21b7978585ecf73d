// The code-and-number list conversions on their own: length rules and which
// parts of a text are converted.
#include <gtest/gtest.h>

#include <string>

#include "records/invoice_volume.h"

using namespace skp;

namespace {

// Code 12 digits in 5 bytes, number 8 digits in 4 bytes.
InvoTemplate Template() {
    const unsigned char bytes[] = {0xC0, 0x00, 0x08, 0x00, 0x01, 0x02, 0x00, 6, 5, 0x0B, 0x01, 4, 4, 0x0B};
    InvoTemplate t;
    t.Assign(bytes, sizeof bytes);
    return t;
}

// The second text is the first one's decimal value as 5 big-endian bytes in hexadecimal, so
// packing shortens each code from 12 characters to 10.
const std::string kCode = "144000001001", kPacked = "218711A3E9";

TEST(InvoiceListCodec, RecordListLengthRule) {
    const InvoTemplate t = Template();
    // An entry is 12 + 8 + 4 = 24 characters and packs to 22. The number 7 reads the same in
    // decimal and hexadecimal, so only the code looks different in the expected texts.
    const std::string head(50, '1'), entry = kCode + "00000007" + "ABCD";
    struct Case {
        std::string text;
        int result;
    };
    // A text fits when it is 50 characters plus one or more whole entries: 74 and 98 pass, while
    // 75, 73 and the bare 50 are refused.
    const Case cases[] = {
        {head + entry, kListOk},
        {head + entry + entry, kListOk},
        {head + entry + "0", kListBadLength},
        {head + entry.substr(1), kListBadLength},
        {head, kListBadLength},
    };
    for (const Case& c : cases) {
        CByteString s(c.text);
        EXPECT_EQ(PackCodeNumberList(&t, s), c.result) << c.text;
        // A refused text must come back exactly as it went in, with no entry already converted.
        if (c.result != kListOk) {
            EXPECT_EQ(s.Str(), c.text);
        }
    }
    CByteString s(head + entry + entry);
    ASSERT_EQ(PackCodeNumberList(&t, s), kListOk);
    EXPECT_EQ(s.Str(), head + kPacked + "00000007ABCD" + kPacked + "00000007ABCD");
    CByteString none(head + entry);
    EXPECT_EQ(PackCodeNumberList(nullptr, none), kListNoTemplate);
}

TEST(InvoiceListCodec, SectionListForms) {
    const InvoTemplate t = Template();
    const std::string pair = kPacked + "00000007";  // 18 characters
    const std::string entry = std::string(48, 'E') + pair + "0000000A";
    struct Case {
        std::string text;
        int result;
    };
    // Accepted lengths are 18, 34, or 34 plus whole entries of 48 + 18 + 8 = 74; here 182 passes,
    // while 33, 109 and 17 do not.
    const Case cases[] = {
        {pair, kListOk},
        {pair + std::string(16, 'B'), kListOk},  // a block and no entry
        {pair + std::string(16, 'B') + entry + entry, kListOk},
        {pair + std::string(15, 'B'), kListBadLength},
        {pair + std::string(16, 'B') + entry + "0", kListBadLength},
        {pair.substr(1), kListBadLength},
    };
    for (const Case& c : cases) {
        CByteString s(c.text);
        EXPECT_EQ(UnpackSectionList(&t, s), c.result) << c.text;
        if (c.result != kListOk) {
            EXPECT_EQ(s.Str(), c.text);
        }
    }
    // The code is unpacked both at the front and inside the entry, and the filler between them
    // stays in place.
    CByteString s(pair + std::string(16, 'B') + entry);
    ASSERT_EQ(UnpackSectionList(&t, s), kListOk);
    EXPECT_EQ(s.Str(), kCode + "00000007" + std::string(16, 'B') + std::string(48, 'E') + kCode + "00000007" + "0000000A");
}

TEST(InvoiceListCodec, VolumeListsAndTheDigestBlock) {
    const InvoTemplate t = Template();
    const std::string entry = kCode + "00000007" + "00000010FFFF";
    CByteString s("00000002" + entry + entry);
    ASSERT_EQ(PackVolumeList(&t, 0, s), kListOk);
    const std::string packed = kPacked + "00000007" + "00000010FFFF";
    EXPECT_EQ(s.Str(), "00000002" + packed + packed);
    // The leading count must match the text: 2 entries need 8 + 2 * 32 = 72 characters, and this
    // has 40.
    CByteString wrong("00000002" + entry);
    EXPECT_EQ(PackVolumeList(&t, 0, wrong), kListBadLength);

    std::string block;
    ASSERT_TRUE(VolumeDigestBlock("616263", block));  // SHA-1 of "abc"
    // 40 digest characters, an 8 and 23 zeros make 64 characters, or 32 bytes.
    EXPECT_EQ(block, "A9993E364706816ABA3E25717850C26C9CD0D89D" "8" + std::string(23, '0'));
    EXPECT_FALSE(VolumeDigestBlock("61626G", block));

    CByteString returned("20240517103045" + kPacked + "00000007" + "0000FFFF");
    ASSERT_EQ(UnpackReturnedInvoices(&t, returned), kListOk);
    EXPECT_EQ(returned.Str(), "20240517103045" + kCode + "00000007" + "0000FFFF");
    // Only 24 characters: the lead of 14 and a packed code and number of 18 need 32.
    CByteString shortAnswer("20240517103045" + kPacked);
    EXPECT_EQ(UnpackReturnedInvoices(&t, shortAnswer), kListBadLength);
}

}  // namespace
