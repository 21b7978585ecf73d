// Declaration exports against the virtual disks and the virtual proxy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "declaration/records_fixture.h"

namespace skp::test {
namespace {

constexpr char kDisk[] = "661234567890";

// Header text: disk number, selector (byte 6), data type (byte 7), 4 bytes.
std::string Header(unsigned char selector, unsigned char type, const char* tail = "00000001") {
    char t[32];
    std::snprintf(t, sizeof t, "%s%02X%02X%s", kDisk, selector, type, tail);
    return t;
}

// Seven items of eight digits follow the 12-digit prefix, 68 characters in all. The 1C in the
// prefix equals their 28 bytes.
std::string SectionLayout() {
    std::string items = "00060508" "01040408";
    for (int i = 0; i < 5; ++i) items += "02101000";
    return "C0001C000000" + items;
}

class DeclarationExportTest : public RecordsTest {
protected:
    int Write(const std::string& text) {
        Arg a(text);
        return TC_WriteDeclareData(*a);
    }
    int Read(const std::string& header, std::string& text) {
        Arg h(header);
        std::vector<char> out(1 << 20, '\0');
        const int r = TC_ReadDeclareData(*h, out.data());
        text = out.data();
        return r;
    }
    // The buffer is filled with 'x' rather than zeros, so an empty answer proves that the call
    // wrote the terminator itself.
    int Index(unsigned char selector, unsigned char type, std::string& text) {
        std::vector<char> out(2 * 65536 + 1, 'x');
        const int r = TC_ReadDeclareIndex(selector, type, out.data());
        text = out.data();
        return r;
    }
    int SkpIndex(unsigned char selector, unsigned char type, std::string& text) {
        std::vector<char> out(2 * 65536 + 1, '\0');
        const int r = TC_ReadSKPDeclareIndex(selector, type, out.data());
        text = out.data();
        return r;
    }
    // Gives the body as the disk keeps it, before any padding is removed. The at call throws if
    // fewer records were stored than the test expects.
    const Bytes& StoredBody(std::size_t i) { return State2().declarations.at(i).data; }
};

TEST_F(DeclarationExportTest, PlainRecordsRoundTripWithTheirPaddingRemoved) {
    Open(1);
    const std::string body52(52, 'D');  // 12 + 52 = 64 bytes: stored as 66
    ASSERT_EQ(Write(Header(1, 1) + "hello declaration"), 0) << LastErr();
    ASSERT_EQ(Write(Header(2, 5) + body52), 0) << LastErr();
    std::string big;
    for (int i = 0; big.size() < 70000; ++i) big += "row " + std::to_string(i) + ";";
    ASSERT_EQ(Write(Header(3, 1) + big), 0) << LastErr();  // more than one piece
    // Header only, whatever the type: a 12-byte record, no proxy request.
    for (unsigned char type : {2, 3, 4}) ASSERT_EQ(Write(Header(9, type)), 0) << int(type);
    // Types 1 and 5 are stored as plain text, so neither they nor the header-only records give the
    // proxy any work.
    EXPECT_EQ(ProxyRequests(), 0u);

    // Three records with bodies and three with only a header.
    ASSERT_EQ(State2().declarations.size(), 6u);
    EXPECT_EQ(StoredBody(1).size(), 54u);
    EXPECT_EQ(StoredBody(1).back(), ' ');
    std::string text;
    ASSERT_EQ(Read(Header(1, 1), text), 0);
    EXPECT_EQ(text, "hello declaration");
    ASSERT_EQ(Read(Header(2, 5), text), 0);
    EXPECT_EQ(text, body52);
    ASSERT_EQ(Read(Header(3, 1), text), 0);
    EXPECT_EQ(text, big);
    ASSERT_EQ(Read(Header(9, 4), text), 0);
    EXPECT_EQ(text, "");

    // A stored body with a zero byte reads back only up to it.
    State2().declarations.push_back({FromHex(Header(7, 7)), Bytes{'a', 'b', 0, 'c'}});
    ASSERT_EQ(Read(Header(7, 7), text), 0);
    EXPECT_EQ(text, "ab");
}

TEST_F(DeclarationExportTest, IndexFiltersOnSelectorAndDataType) {
    Open(1);
    std::string text;
    ASSERT_EQ(Index(0, 0, text), 0);
    EXPECT_EQ(text, "");
    const std::string a = Header(1, 5), b = Header(1, 6), c = Header(2, 6);
    for (const std::string& h : {a, b, c}) ASSERT_EQ(Write(h + "x"), 0);

    struct Case {
        unsigned char selector, type;
        std::string expect;
    };
    // Zero in either place switches that filter off, and two non-zero values must match in the
    // same record. Selector 2 with type 5 is empty although each occurs in some record: c has the
    // selector and a has the type.
    for (const Case& k : {Case{0, 0, a + b + c}, Case{1, 0, a + b}, Case{0, 6, b + c}, Case{2, 6, c}, Case{2, 5, ""},
                          Case{9, 0, ""}}) {
        ASSERT_EQ(Index(k.selector, k.type, text), 0) << int(k.selector) << "/" << int(k.type);
        EXPECT_EQ(text, k.expect) << int(k.selector) << "/" << int(k.type);
    }
    // An index that is not whole entries: 0xF101 and -1.
    Fault(2, ShortFault(0x89, 5));
    EXPECT_EQ(Index(0, 0, text), -1);
    EXPECT_EQ(LastErr(), "09f101");
    // The failed call must also clear the output, as the buffer was full of 'x' beforehand.
    EXPECT_EQ(text, "");
}

TEST_F(DeclarationExportTest, SectionListTlvAndModuleBodiesAreEncryptedByTheProxy) {
    Open(1);
    // Type 2: the compacted section list, encrypted under the header's disk number.
    const std::string fixed(48, 'A');
    const std::string list = SectionLayout() + fixed + "01" + "123456789012" "00000255" "BEEF";
    ASSERT_EQ(Write(Header(1, 2) + list), 0) << LastErr();
    // The stored body is the ciphertext written as hexadecimal text, which Decrypt turns into
    // bytes first.
    Bytes plain = Decrypt(kDisk, std::string(StoredBody(0).begin(), StoredBody(0).end()));
    // The layout is gone. The code 123456789012 has become the five bytes 1CBE991A14 and the
    // number 255 has become 000000FF. That makes 24 + 1 + 5 + 4 + 2 = 36 bytes, filled up with 80
    // to 40, a multiple of 8.
    EXPECT_EQ(Hex(plain), fixed + "01" "1CBE991A14" "000000FF" "BEEF" "80808080");

    // Type 3: the encoded items (a tag-6 item of 2 bytes: 5 record bytes).
    ASSERT_EQ(Write(Header(1, 3) + "060002ABCD"), 0) << LastErr();
    plain = Decrypt(kDisk, std::string(StoredBody(1).begin(), StoredBody(1).end()));
    // Five item bytes take three bytes of 80 to reach 8.
    EXPECT_EQ(Hex(plain), "060002ABCD808080");

    // Type 4: 80 data and 16 factor characters; the proxy's answer, then the factor.
    const std::string data(80, '1'), factor = "0011223344556677";
    ASSERT_EQ(Write(Header(1, 4) + data + factor), 0) << LastErr();
    const std::string body(StoredBody(2).begin(), StoredBody(2).end());
    // The 80 data digits gain a parity row of 16, which accounts for the 96 digits of the answer;
    // the factor follows as it was given.
    ASSERT_EQ(body.size(), 96u + 16u);
    EXPECT_EQ(body.substr(96), factor);
    const std::string message = proxy.Messages().back();  // as the proxy logs it: upper case
    EXPECT_NE(message.find("0011223344556677FFEEDDCCBBAA9988"), std::string::npos);  // F and its complement
    // The data is five rows of 16 digits. Odd parity down each column leaves 0 where five bits are
    // already set and puts 1 where none are, so rows of 1 give a row of E.
    EXPECT_NE(message.find(data + "EEEEEEEEEEEEEEEE"), std::string::npos);            // the parity row
    EXPECT_EQ(State2().declarations.size(), 3u);
}

TEST_F(DeclarationExportTest, RefusalsComeBeforeTheProxyAndTheDisk) {
    std::string text;
    // The write has no open test of its own: the unopened disk fails the command.
    EXPECT_EQ(Write(Header(1, 1) + "x"), -1);
    EXPECT_EQ(LastErr(), "090002");
    // Reading and listing do test for an open disk, hence -2 here instead of the -1 of the write.
    EXPECT_EQ(Read(Header(1, 1), text), -2);
    EXPECT_EQ(Index(0, 0, text), -2);
    Open(1);
    const std::string list = SectionLayout() + std::string(48, 'A') + "01" + "123456789012" "00000255" "BEEF";
    // In order: a header one digit short, a letter G in the disk number, type 4 bodies of 95 and
    // 97 characters instead of 96, a factor that is not hexadecimal, a section list ending in '<',
    // an item with tag 05, and an item value with '<' and '>'.
    for (const std::string& bad : {Header(1, 1).substr(0, 23), "66123456789G" + Header(1, 1).substr(12),
                                   Header(1, 4) + std::string(95, '1'), Header(1, 4) + std::string(97, '1'),
                                   Header(1, 4) + std::string(80, '1') + "00112233445566GG",
                                   Header(1, 2) + list.substr(0, list.size() - 1) + "<", Header(1, 3) + "050002ABCD",
                                   Header(1, 3) + "060002AB<>"}) {
        EXPECT_EQ(Write(bad), -3) << bad;
    }
    EXPECT_EQ(ProxyRequests(), 0u);
    EXPECT_TRUE(State2().declarations.empty());
    // The header for a read must be exactly 24 hexadecimal digits, so one digit more is refused
    // just like one less.
    for (const std::string& bad : {Header(1, 1).substr(0, 23), Header(1, 1) + "0", std::string(24, 'z')})
        EXPECT_EQ(Read(bad, text), -3) << bad;
    EXPECT_EQ(TC_WriteDeclareData(nullptr), -3);
}

TEST_F(DeclarationExportTest, ProxyAndDeviceFailures) {
    Open(1);
    ProxyError("4321");
    // A proxy error gives -4, and its code appears after the 09 prefix. Encryption comes before
    // storing, so no record may be left behind.
    EXPECT_EQ(Write(Header(1, 3) + "060002ABCD"), -4);
    EXPECT_EQ(LastErr(), "094321");
    EXPECT_TRUE(State2().declarations.empty());

    Fault(2, StatusFault(0x88, 0x6A84));
    // Type 1 needs no proxy, so the write gets as far as the disk and reports the injected status.
    EXPECT_EQ(Write(Header(1, 1) + "x"), -1);
    EXPECT_EQ(LastErr(), "096a84");
    std::string text;
    // No record has this header, so the read must fail with the disk's status instead of returning
    // empty text.
    EXPECT_EQ(Read(Header(5, 5), text), -1);
    EXPECT_EQ(LastErr(), "096a88");
}

TEST_F(DeclarationExportTest, GenerationOneRecordsIndexDateAndDataIndex) {
    Open(0);
    Open(1);
    std::string text;
    EXPECT_EQ(SkpIndex(0, 0, text), -3);  // an empty index is not a valid answer
    EXPECT_EQ(LastErr(), "09f101");

    const std::string a = Header(1, 2), b = Header(2, 2);
    // 66000 characters exceed 65536, so the length does not fit in 16 bits.
    std::string big(66000, 'q');
    Arg wa(a + "first"), wb(b + big);
    ASSERT_EQ(TC_WriteSKPDeclareData(*wa), 0) << LastErr();
    ASSERT_EQ(TC_WriteSKPDeclareData(*wb), 0) << LastErr();
    // Four digits cannot hold the 24-digit header.
    Arg shortText("0011");
    EXPECT_EQ(TC_WriteSKPDeclareData(*shortText), -3);

    std::vector<char> out(1 << 20, '\0');
    Arg ha(a), hb(b);
    ASSERT_EQ(TC_ReadSKPDeclareData(*ha, out.data()), 0);
    EXPECT_STREQ(out.data(), "first");
    ASSERT_EQ(TC_ReadSKPDeclareData(*hb, out.data()), 0);
    EXPECT_EQ(std::string(out.data()), big);

    ASSERT_EQ(SkpIndex(0, 0, text), 0);
    EXPECT_EQ(text, a + b);
    ASSERT_EQ(SkpIndex(2, 0, text), 0);
    EXPECT_EQ(text, b);
    ASSERT_EQ(SkpIndex(0, 2, text), 0);
    EXPECT_EQ(text, a + b);
    // A filter without a match is an error here, whereas the generation-2 index answers 0 with
    // empty text.
    EXPECT_EQ(SkpIndex(3, 2, text), -1);
    EXPECT_EQ(LastErr(), "09d016");

    char date[16] = {};
    ASSERT_EQ(TC_ReadLastDeclareDate(date), 0);
    EXPECT_STREQ(date, "20240517");

    // The generation-2 data index, passed through as hexadecimal.
    ASSERT_EQ(Write(Header(4, 1) + "abc"), 0);
    ASSERT_EQ(TC_ReadSKPDataIndex(out.data()), 0);
    // The entry is the 12-byte header and then four bytes with the value 3, equal to the length of
    // "abc", which needed no padding.
    EXPECT_EQ(std::string(out.data()), Header(4, 1) + "00000003");

    // Only disk 0 is closed while disk 1 stays open, so the -2 results show that these calls
    // depend on disk 0.
    TC_CloseDisk(0);
    EXPECT_EQ(TC_ReadLastDeclareDate(date), -2);
    EXPECT_EQ(TC_WriteSKPDeclareData(*wa), -2);
}

}  // namespace
}  // namespace skp::test
