// The tag-length-value codec, and the management and login exports against
// the virtual disks and the virtual proxy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "declaration/records_fixture.h"
#include "records/tlv_record.h"

using namespace skp;

namespace skp::test {
namespace {

// Joins n copies of s. With a pair of hexadecimal digits as s, n is the byte count of the run, so
// it can be compared directly with an item's length field.
std::string Repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Items of each repacked and verbatim tag, in the caller's form.
const std::string kTag1 = "01002B" + Repeat("A1", 43);
// The length field counts two characters as one byte, for plain text too: 12/2 + 20/2 + 18 = 34 =
// 0x22. The stored item holds 37 bytes instead, so the two lengths must not be mixed up.
const std::string kTag2 = "020022" "0123456789AB" "91330100MA2AXXXX1234" + Repeat("5C", 18);
// 6 + 248 = 254 = 0xFE in the caller's form. Stored, the 12-digit number takes one byte less,
// which gives 0xFD.
const std::string kTag3 = "0300FE" "123456789012" + Repeat("3E", 248);
const std::string kTag4 = "040058" + Repeat("44", 88);
const std::string kTag18 = "1200A6" "000000000042" + Repeat("C3", 160);
const std::string kTag19 = "130003" "ABCDEF";
// The verbatim tags at their largest length, 0x400 bytes.
const std::string kTag6Full = "060400" + Repeat("6A", 0x400);
const std::string kTag7Full = "070400" + Repeat("7B", 0x400);
const std::string kTag19Full = "130400" + Repeat("C9", 0x400);

// Leaves exactly the encoded bytes in `record`, or nothing after a refusal, so a test never sees
// the zero filling or a half-written item. `capacity` is also the limit given to the codec.
int Encode(const std::string& text, Bytes& record, std::uint8_t generation = 1, std::size_t capacity = 65536) {
    record.assign(capacity, 0);
    std::uint32_t n = 0;
    const int r = EncodeTlvRecord(&generation, CByteString(text), record.data(), capacity, n);
    record.resize(r == 0 ? n : 0);
    return r;
}

// The codec's code goes to `result` and the text is returned whatever that code is, so callers
// check `result` as well.
std::string Decode(const Bytes& entry, int& result) {
    CByteString out;
    const std::uint8_t generation = 0;
    result = DecodeTlvRecord(&generation, entry.data(), static_cast<std::uint32_t>(entry.size()), out);
    return out.Str();
}

TEST(TlvRecord, EveryTagEncodesAndDecodesBackToItsText) {
    struct Case {
        // A reference is enough because each text is a constant at namespace scope that outlives
        // the loop.
        const std::string& text;
        std::size_t stored;
        const char* storedLength;
    };
    for (const Case& c : {Case{kTag1, 46, "002B"}, Case{kTag2, 40, "0025"}, Case{kTag3, 256, "00FD"},
                          Case{kTag4, 91, "0058"}, Case{kTag18, 168, "00A5"}, Case{kTag19, 6, "0003"},
                          Case{kTag6Full, 0x403, "0400"}, Case{kTag7Full, 0x403, "0400"},
                          Case{kTag19Full, 0x403, "0400"}}) {
        Bytes record;
        // These two checks must stop the test: the next line reads bytes 1 and 2, which an empty
        // record does not have.
        ASSERT_EQ(Encode(c.text, record), kTlvOk) << c.text.substr(0, 6);
        ASSERT_EQ(record.size(), c.stored);
        EXPECT_EQ(Hex(Bytes(record.begin() + 1, record.begin() + 3)), c.storedLength);
        int r = -1;
        EXPECT_EQ(Decode(record, r), c.text);
        EXPECT_EQ(r, kTlvOk);
    }
    // Several items in one record; a short tail is ignored.
    Bytes record;
    // The four characters "0600" are too few for a header of six, so they add nothing to the 6 +
    // 46 bytes.
    ASSERT_EQ(Encode(kTag19 + kTag1 + "0600", record), kTlvOk);
    EXPECT_EQ(record.size(), 6u + 46u);
    // A bare item header at the end is a tail too, even one that would be
    // a whole (empty) item.
    ASSERT_EQ(Encode(kTag19 + "060000", record), kTlvOk);
    EXPECT_EQ(Hex(record), "130003ABCDEF");
    // The taxpayer number comes back padded with spaces to 20.
    const std::string shortTax = "020022" "0123456789AB" "1234567             " + Repeat("5C", 18);
    ASSERT_EQ(Encode(shortTax, record), kTlvOk);
    int r = -1;
    EXPECT_EQ(Decode(record, r), shortTax);
}

TEST(TlvRecord, LengthsTagsAndFormsThatAreRefused) {
    Bytes record;
    EXPECT_EQ(Encode("010002", record), kTlvOk);  // 6 characters or fewer: empty
    EXPECT_TRUE(record.empty());
    EXPECT_EQ(Encode("040000", record), kTlvOk);
    // The four extra characters lift the text over the six-character limit and are then dropped as
    // a tail, leaving the empty item of tag 4 to be encoded.
    EXPECT_EQ(Encode("0400000600", record), kTlvOk);  // tag 4 with length 0 encodes
    EXPECT_EQ(Hex(record), "040000");
    int r = 0;
    Decode(record, r);
    EXPECT_EQ(r, kTlvBadLength);  // but a stored one does not decode

    struct Case {
        // Held by value, unlike in the round-trip test: several texts are temporaries that a
        // reference would outlive.
        std::string text;
        int code;
    };
    // Fixed lengths are missed by one (42 for 43, 0x57 for 0x58) and the largest is passed by one
    // (0x401). Digits that are missing or not hexadecimal, in the length field, a number or the
    // data, give the bad-length code too.
    for (const Case& c : {Case{"01002A" + Repeat("A1", 42), kTlvBadLength}, Case{"050001AA", kTlvBadTag},
                          Case{"000001AA", kTlvBadTag}, Case{"140001AA", kTlvBadTag}, Case{"0F0001AA", kTlvBadTag},
                          Case{"060401" + Repeat("00", 0x401), kTlvBadLength},
                          Case{"040057" + Repeat("00", 0x57), kTlvBadLength}, Case{"060002AB", kTlvBadLength},
                          Case{"060002ABCG", kTlvBadLength}, Case{"06000ZABCD", kTlvBadLength},
                          Case{"0300FE" "12345678901X" + Repeat("3E", 248), kTlvBadLength},
                          Case{"020022" "0123456789AB" "91330100MA2AXXXX1234" + Repeat("5C", 17) + "ZZ", kTlvBadLength}}) {
        EXPECT_EQ(Encode(c.text, record), c.code) << c.text.substr(0, 12);
    }
    // A record larger than the buffer, and a generation byte of 2.
    EXPECT_EQ(Encode(kTag1, record, 1, 45), kTlvBadLength);
    EXPECT_EQ(Encode(kTag1, record, 2), kTlvBadGeneration);
    // Decoding: the entry's length must match, the tag be known.
    Encode(kTag19, record);
    // Seven bytes now, while the length field still accounts for 3 + 3 = 6.
    record.push_back(0);
    Decode(record, r);
    EXPECT_EQ(r, kTlvBadLength);
    Decode(Bytes{0x05, 0x00, 0x01, 0xAA}, r);
    EXPECT_EQ(r, kTlvBadTag);
    // Two bytes cannot hold the three-byte header of tag and length.
    Decode(Bytes{0x01, 0x00}, r);
    EXPECT_EQ(r, kTlvBadLength);
}

// Wraps the three exports for std::string. Disk type 0 is checked through State1() and type 1
// through State2().
class ManagementTest : public RecordsTest {
protected:
    int WriteManage(unsigned char diskType, const std::string& text) {
        Arg a(text);
        return TC_WriteManageData(diskType, *a);
    }
    int ReadManage(unsigned char diskType, unsigned char item, std::string& text) {
        std::vector<char> out(1 << 17, '\0');
        const int r = TC_ReadManageData(diskType, item, out.data());
        // Copies up to the first NUL, and does so after a failed call too, so the caller's earlier
        // text is replaced either way.
        text = out.data();
        return r;
    }
    int Login(unsigned char diskType, unsigned char mode, const std::string& text) {
        Arg a(text);
        return TC_UpdateLoginInfo(diskType, mode, *a);
    }
};

TEST_F(ManagementTest, ItemsWrittenAsSafeCommandsReadBackOnBothGenerations) {
    OpenBoth();
    // Two items in one call are stored separately: each is read back below by its own tag, given
    // in decimal (0x13 is item 19).
    ASSERT_EQ(WriteManage(1, kTag2 + kTag19), 0) << LastErr();
    ASSERT_EQ(WriteManage(0, kTag3), 0) << LastErr();
    std::string text;
    ASSERT_EQ(ReadManage(1, 2, text), 0) << LastErr();
    EXPECT_EQ(text, kTag2);
    ASSERT_EQ(ReadManage(1, 19, text), 0);
    EXPECT_EQ(text, kTag19);
    ASSERT_EQ(ReadManage(0, 3, text), 0);
    EXPECT_EQ(text, kTag3);

    // Mode 1 takes an item in the caller's form and the disk receives its encoded record; mode 0,
    // used in the next test, passes plain hexadecimal digits.
    ASSERT_EQ(Login(1, 1, kTag19), 0) << LastErr();
    Bytes record;
    Encode(kTag19, record);
    EXPECT_EQ(State2().loginInfo, record);
}

TEST_F(ManagementTest, LoginInfoDirectAndReadErrors) {
    OpenBoth();
    ASSERT_EQ(Login(0, 0, "0102abc"), 0) << LastErr();  // odd: the last digit is a high half
    EXPECT_EQ(State1().loginInfo, (Bytes{0x01, 0x02, 0xAB, 0xC0}));

    std::string text = "kept";
    // The disk has no such record, so its own status 6A88 follows "09" in the error text. Records
    // that arrive but do not decode give -3 and F101 instead.
    EXPECT_EQ(ReadManage(1, 7, text), -1);
    EXPECT_EQ(LastErr(), "096a88");
    State2().managementRecords[7] = Bytes{0x07, 0x00, 0x05, 1, 2};  // length field says 5, 2 bytes follow
    EXPECT_EQ(ReadManage(1, 7, text), -3);
    EXPECT_EQ(LastErr(), "09f101");
    State2().managementRecords[8] = Bytes{0x08, 0x00, 0x01, 1};  // a refused tag
    EXPECT_EQ(ReadManage(1, 8, text), -3);
}

TEST_F(ManagementTest, RefusalsAndProxyFailures) {
    // Before OpenBoth() even valid arguments give -2, for either disk type.
    for (unsigned char type : {0, 1}) {
        EXPECT_EQ(WriteManage(type, kTag19), -2);
        EXPECT_EQ(Login(type, 0, "00"), -2);
        std::string text;
        EXPECT_EQ(ReadManage(type, 1, text), -2);
    }
    OpenBoth();
    std::string text;
    EXPECT_EQ(WriteManage(2, kTag19), -3);
    EXPECT_EQ(ReadManage(2, 1, text), -3);
    EXPECT_EQ(Login(2, 0, "00"), -3);
    EXPECT_EQ(Login(0, 2, "00"), -3);
    EXPECT_EQ(Login(0, 0, "0G"), -3);
    EXPECT_EQ(Login(0, 0, ""), -3);
    EXPECT_EQ(Login(1, 1, "050001AA"), -3);
    EXPECT_EQ(WriteManage(1, "01002A" + Repeat("A1", 42)), -3);
    EXPECT_EQ(WriteManage(1, ""), -3);
    EXPECT_EQ(TC_WriteManageData(1, nullptr), -3);
    // All the refusals above come before the proxy is asked for anything.
    EXPECT_EQ(ProxyRequests(), 0u);

    ProxyError("0777");
    EXPECT_EQ(WriteManage(1, kTag19), -4);
    EXPECT_EQ(LastErr(), "090777");
    // A proxy failure must leave the disk unchanged.
    EXPECT_TRUE(State2().managementRecords.empty());

    Fault(1, StatusFault(0x17, 0x6A80));
    EXPECT_EQ(Login(0, 0, "00"), -1);
    EXPECT_EQ(LastErr(), "096a80");
}

}  // namespace
}  // namespace skp::test
