// Writing invoice volumes, returning bought invoices and reading the last
// returned ones through the exports, against the virtual disk and proxy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "invoice_status/stock_fixture.h"

using namespace skp;

namespace skp::test {
namespace {

const std::string kVolumeCode = "144000009001";
const std::string kPackedVolumeCode = "218711C329";

class InvoiceVolumeTest : public StockTest {
protected:
    int Write(unsigned char op, const std::string& text) {
        auto t = Writable(text);
        return TC_InvoOperateW(op, t.data());
    }
    int Return(const std::string& request, std::string& returned) {
        auto r = Writable(request);
        std::vector<char> out(1 << 16, '\0');
        std::strcpy(out.data(), "untouched");
        const int result = TC_SkpRetrBuyInvo(r.data(), out.data());
        returned = out.data();
        return result;
    }
    int LastReturned(std::string& returned) {
        std::vector<char> out(1 << 14, '\0');
        std::strcpy(out.data(), "untouched");
        const int result = TC_QueryLastRetrInvo(out.data());
        returned = out.data();
        return result;
    }
    std::string LeftInStock() {
        const std::string s = Section(1);
        return s.size() < 8 ? s : s.substr(s.size() - 8);
    }
    // A volume entry: code and number, 8 characters of count, 4 more.
    static std::string Entry(const std::string& code, const std::string& number, const char* count) {
        return code + number + count + "0000";
    }
};

TEST_F(InvoiceVolumeTest, SingleVolumeBecomesTheStock) {
    Select();
    // The tail after code, number and the 4 bytes goes as the characters it is.
    ASSERT_EQ(Write(0, kVolumeCode + "00000100" + "00000032" + "ABC"), 0) << LastErr();
    const FakeRequest sent = LastRequest(0x2F);
    EXPECT_EQ(sent.cdb[2], 0);
    EXPECT_EQ(Hex(sent.data), kPackedVolumeCode + "00000064" + "00000032" + "414243");
    EXPECT_EQ(Section(0), kVolumeCode + "00000100");
    EXPECT_EQ(LeftInStock(), "00000032");

    // The text must be longer than code, number and 8 characters.
    const int before = commands;
    EXPECT_EQ(Write(0, kVolumeCode + "00000100" + "00000032"), -3);
    EXPECT_EQ(TC_InvoOperateW(0, nullptr), -3);
    EXPECT_EQ(commands, before);

    State1().faults.Add(StatusFault(0x2F, 0x6A84));
    EXPECT_EQ(Write(0, kVolumeCode + "00000100" + "00000032" + "ABC"), -1);
    EXPECT_EQ(LastErr(), "096a84");
}

TEST_F(InvoiceVolumeTest, VolumeListReadBackAsSections) {
    Select();
    const std::string list = std::string(64, 'C') + "00000002" + Entry(kVolumeCode, "00000001", "000003E8") +
                             Entry("144000009002", "00000001", "000007D0");
    ASSERT_EQ(Write(1, list), 0) << LastErr();
    EXPECT_EQ(LastRequest(0x2F).cdb[2], 1);
    EXPECT_EQ(Hex(LastRequest(0x2F).data).substr(0, 98), std::string(64, 'C') + "00000002" + kPackedVolumeCode +
                                                              "00000001" + "000003E8");
    EXPECT_EQ(Engine().verifiedLists, 0u);
    // The first volume is the stock; section 2 lists both, in decimal.
    const std::string entryHead = "0102" + std::string(44, '0');
    EXPECT_EQ(Section(2), kVolumeCode + "00000001" + "0000000000000002" + entryHead + kVolumeCode + "00000001" +
                              "000003E8" + entryHead + "144000009002" + "00000001" + "000007D0");
}

TEST_F(InvoiceVolumeTest, LengthRulesRefuseBeforeAnythingIsSent) {
    Select();
    const std::string entry = Entry(kVolumeCode, "00000001", "00000010");  // 32 characters
    const std::string head(64, '0');
    struct Case {
        unsigned char op;
        std::string text;
    };
    const Case cases[] = {
        {1, head + "00000000"},                            // count 0: 72 characters is not enough
        {1, head + "00000001" + entry.substr(1)},          // one short
        {1, head + "00000001" + entry + "0"},              // one long
        {1, head + "FFFFFFFF" + entry},                    // a count no text can match
        {0x40, "00000000"},                                // count 0: 8 characters
        {0x40, "00000002" + entry + entry.substr(1)},      // count 2, one short
        {0x40, "00000001" + entry.substr(0, 31) + "<"},    // not hexadecimal: no digest
        {2, head + "00000001" + entry},                    // unknown operation
    };
    const int before = commands;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Write(c.op, c.text), -3);
    }
    EXPECT_EQ(commands, before);
    EXPECT_TRUE(proxy.Messages().empty());

    // The open test comes first, for an unknown operation too.
    TC_CloseDisk(0);
    EXPECT_EQ(Write(2, head + "00000001" + entry), -2);
    EXPECT_EQ(Write(1, head + "00000001" + entry), -2);
}

TEST_F(InvoiceVolumeTest, ProtectedListCarriesTheEncryptedDigest) {
    Select();
    const std::string list = "00000001" + Entry(kVolumeCode, "00000001", "00000010");
    ASSERT_EQ(Write(0x40, list), 0) << LastErr();
    const FakeRequest sent = LastRequest(0x2F);
    EXPECT_EQ(sent.cdb[2], 1);  // not 0x40
    const std::string converted = "00000001" + kPackedVolumeCode + "00000001" + "00000010" + "0000";
    ASSERT_EQ(sent.data.size(), 32 + converted.size() / 2);
    EXPECT_EQ(Hex(sent.data).substr(64), converted);
    // The disk decrypts the lead to the digest of the rest, 0x80 and zeros.
    EXPECT_EQ(Engine().verifiedLists, 1u);
    std::string digest;
    ASSERT_TRUE(Sha1OfHexText(converted.data(), converted.size(), digest));
    EXPECT_EQ(Hex(Decrypt(skp::emu::Bytes(sent.data.begin(), sent.data.begin() + 32))),
              digest + "80" + std::string(22, '0'));
    EXPECT_EQ(LeftInStock(), "00000010");

    const int before = commands;
    ProxyError("1234");
    EXPECT_EQ(Write(0x40, list), -4);
    EXPECT_EQ(LastErr(), "091234");
    EXPECT_EQ(commands, before);
}

TEST_F(InvoiceVolumeTest, ReturnedInvoicesAndTheLastReturn) {
    Select();
    std::string returned;
    EXPECT_EQ(LastReturned(returned), -1);  // nothing returned yet
    EXPECT_EQ(LastErr(), "096a88");

    ASSERT_EQ(Return("0a", returned), 0) << LastErr();
    EXPECT_EQ(Hex(LastRequest(0x2D).data), "0A");
    // 14 characters unchanged, code and number in decimal, then the count.
    const std::string expected = std::string(kClockHex) + kStockCode + "00000001" + "05F5E0FF";
    EXPECT_EQ(returned, expected);
    ASSERT_EQ(LastReturned(returned), 0) << LastErr();
    EXPECT_EQ(returned, expected);
    EXPECT_EQ(LeftInStock(), "00000000");

    // Nothing left to return: the disk's refusal; a failing answer fetch.
    EXPECT_EQ(Return("00", returned), -1);
    EXPECT_EQ(LastErr(), "096a88");
    ASSERT_EQ(Write(0, kVolumeCode + "00000001" + "00000005" + "X"), 0);
    State1().faults.Add(StatusFault(0x08, 0x6F01));
    EXPECT_EQ(Return("00", returned), -1);
    EXPECT_EQ(LastErr(), "096f01");
    EXPECT_EQ(returned, "untouched");
}

TEST_F(InvoiceVolumeTest, ReturnRefusalsAndAnswersOfTheWrongForm) {
    std::string returned;
    EXPECT_EQ(Return("00", returned), -2);
    Select();
    const int before = commands;
    EXPECT_EQ(Return("", returned), -3);
    EXPECT_EQ(TC_SkpRetrBuyInvo(nullptr, nullptr), -3);
    EXPECT_EQ(Return(std::string(8193, '0'), returned), -3);  // more than the 4,096-byte buffer
    EXPECT_EQ(commands, before);

    ASSERT_EQ(Return(std::string(8192, '0'), returned), 0) << LastErr();
    EXPECT_EQ(LastRequest(0x2D).data.size(), 4096u);

    // An answer too short for the lead and a code and number.
    State1().faults.Add(ShortFault(0x2E, 5));
    EXPECT_EQ(LastReturned(returned), -3);
    EXPECT_EQ(LastErr(), "09f101");
    EXPECT_EQ(returned, "untouched");

    // No template in the library: nothing to unpack with.
    std::fill(std::begin(g_diskV1.invoTemplate), std::end(g_diskV1.invoTemplate), 0);
    EXPECT_EQ(LastReturned(returned), -3);
    EXPECT_EQ(returned, "untouched");

    State1().faults.Add(StatusFault(0x2E, 0x6A86));
    EXPECT_EQ(LastReturned(returned), -1);
    EXPECT_EQ(LastErr(), "096a86");
    TC_CloseDisk(0);
    EXPECT_EQ(LastReturned(returned), -2);
}

}  // namespace
}  // namespace skp::test
