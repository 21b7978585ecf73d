// Voiding, recording, invoice status, section lists and deleting unused
// invoices through the exports, against the virtual disk and proxy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "invoice_status/stock_fixture.h"

namespace skp::test {
namespace {

const std::string kVoidHead(132, 'a');
const std::string kVoidTail = "0123456789ABCDEF";
const std::string kPackedStockCode = "218711A3E9";  // 144000001001 in 5 bytes

class InvoiceStatusTest : public StockTest {
protected:
    int Status(const std::string& code, const std::string& number, std::string& status) {
        auto c = Writable(code), n = Writable(number);
        char out[256] = "untouched";
        const int r = TC_GetInvoStatus(c.data(), n.data(), out);
        status = out;
        return r;
    }
    int Void(const std::string& codeNumber) {
        auto request = Writable(kVoidHead + codeNumber + kVoidTail);
        return TC_BlankoutInvo(request.data());
    }
    int Record(unsigned char mode, const std::string& text) {
        auto t = Writable(text);
        return TC_RecordInvo(mode, t.data());
    }
    int Delete(unsigned char mode, const std::string& text) {
        auto t = Writable(text);
        return TC_DeleteUnusedInvo(mode, t.data());
    }
    // Count of unused invoices left in the stock (section 1, last 8 characters).
    std::string LeftInStock() { return Section(1).substr(Section(1).size() - 8); }
};

TEST_F(InvoiceStatusTest, VoidIssuedAndBlankInvoicesAndReadTheirStatus) {
    Select();
    const std::string issued = IssueOne();
    ASSERT_EQ(issued, std::string(kStockCode) + "00000001");

    ASSERT_EQ(Void(issued), 0) << LastErr();
    EXPECT_EQ(LastErr(), "00");
    // Head and tail pass unchanged (upper case), code and number in binary.
    EXPECT_EQ(Hex(LastRequest(0x0A).data), std::string(132, 'A') + kPackedStockCode + "00000001" + kVoidTail);
    std::string status;
    ASSERT_EQ(Status(kStockCode, "00000001", status), 0) << LastErr();
    EXPECT_EQ(status, std::string("83") + kClockHex);  // issued in mode 0, voided

    // A blank invoice of the stock is voided unused.
    ASSERT_EQ(Void(std::string(kStockCode) + "00000002"), 0) << LastErr();
    ASSERT_EQ(Status(kStockCode, "00000002", status), 0) << LastErr();
    EXPECT_EQ(status, std::string("02") + kClockHex);

    // Voiding twice: the disk refuses, its status comes back.
    EXPECT_EQ(Void(issued), -1);
    EXPECT_EQ(LastErr(), "096b00");
}

TEST_F(InvoiceStatusTest, BlankoutInvoRefusals) {
    const std::string codeNumber = std::string(kStockCode) + "00000001";
    g_lastError = 0x1234;
    EXPECT_EQ(Void(codeNumber), -2);
    EXPECT_EQ(LastErr(), "091234");

    Select();
    const int before = commands;
    // 148 + 20 characters exactly.
    auto shortText = Writable(kVoidHead + codeNumber + kVoidTail.substr(1));
    auto longText = Writable(kVoidHead + codeNumber + kVoidTail + "0");
    EXPECT_EQ(TC_BlankoutInvo(shortText.data()), -3);
    EXPECT_EQ(TC_BlankoutInvo(longText.data()), -3);
    EXPECT_EQ(TC_BlankoutInvo(nullptr), -3);
    EXPECT_EQ(commands, before);

    State1().faults.Add(StatusFault(0x0A, 0x6A84));
    EXPECT_EQ(Void(codeNumber), -1);
    EXPECT_EQ(LastErr(), "096a84");
}

TEST_F(InvoiceStatusTest, RecordInvoDirectModesSendTheirParameter) {
    Select();
    struct Case {
        unsigned char mode, a;
    };
    for (const Case c : {Case{0, 0}, Case{2, 1}}) {
        SCOPED_TRACE(int(c.mode));
        // An odd length: the last character is the high half of the last byte.
        ASSERT_EQ(Record(c.mode, "0102abC"), 0) << LastErr();
        const FakeRequest sent = LastRequest(0x0B);
        EXPECT_EQ(sent.cdb[2], c.a);
        EXPECT_EQ(Hex(sent.data), "0102ABC0");
        ASSERT_FALSE(Engine().recorded.empty());
        EXPECT_FALSE(Engine().recorded.back().safe);
        EXPECT_EQ(Engine().recorded.back().a, c.a);
    }

    const int before = commands;
    EXPECT_EQ(Record(3, "0102"), -3);
    EXPECT_EQ(Record(0, ""), -3);
    EXPECT_EQ(TC_RecordInvo(2, nullptr), -3);
    EXPECT_EQ(commands, before);

    State1().faults.Add(StatusFault(0x0B, 0x6700));
    EXPECT_EQ(Record(0, "0102"), -1);
    EXPECT_EQ(LastErr(), "096700");

    TC_CloseDisk(0);
    g_lastError = 0;
    EXPECT_EQ(Record(0, "0102"), -2);
    EXPECT_EQ(Record(3, "0102"), -3);
    EXPECT_EQ(LastErr(), "00");
}

TEST_F(InvoiceStatusTest, RecordInvoDirectModesTakeExactlyOneCommandsData) {
    Select();
    // 131,072 characters are 65,536 bytes, the most one command carries.
    const std::string full(2 * 65536, 'A');
    for (unsigned char mode : {0, 2}) {
        SCOPED_TRACE(int(mode));
        ASSERT_EQ(Record(mode, full), 0) << LastErr();
        EXPECT_EQ(LastRequest(0x0B).data.size(), 65536u);
        const int before = commands;
        EXPECT_EQ(Record(mode, full + "A"), -3);
        EXPECT_EQ(commands, before);
    }
}

TEST_F(InvoiceStatusTest, GetInvoStatusChecksLengthsFirst) {
    Select();
    TC_CloseDisk(0);
    std::string status;
    // The lengths come from the cached template, tested before the open test.
    EXPECT_EQ(Status("14400000100", "00000001", status), -3);
    EXPECT_EQ(Status(kStockCode, "0000001", status), -3);
    EXPECT_EQ(Status(kStockCode, "00000001", status), -2);
    EXPECT_EQ(status, "untouched");
    char out[64];
    EXPECT_EQ(TC_GetInvoStatus(nullptr, nullptr, out), -3);

    Open();
    // No such invoice; then a failing answer fetch.
    EXPECT_EQ(Status(kStockCode, "00000001", status), -1);
    EXPECT_EQ(LastErr(), "096a88");
    IssueOne();
    State1().faults.Add(StatusFault(0x08, 0x6F01));
    EXPECT_EQ(Status(kStockCode, "00000001", status), -1);
    EXPECT_EQ(LastErr(), "096f01");
    EXPECT_EQ(status, "untouched");
    ASSERT_EQ(Status(kStockCode, "00000001", status), 0);
    EXPECT_EQ(status, std::string("03") + kClockHex);
}

TEST_F(InvoiceStatusTest, SectionListsInDecimal) {
    Select();
    EXPECT_EQ(Section(0), std::string(kStockCode) + "00000001");
    // Block, then one entry: 24 bytes, code and number, 99,999,999 left.
    EXPECT_EQ(Section(1), std::string(kStockCode) + "00000001" + "0000000000000001" + "0101" +
                              std::string(44, '0') + kStockCode + "00000001" + "05F5E0FF");

    const int before = commands;
    EXPECT_EQ(Section(3, -3), "untouched");
    EXPECT_EQ(TC_QueryInvoSection(0, nullptr), -3);
    EXPECT_EQ(commands, before);

    // 14 characters after the code and number (fewer than the 16 of a block),
    // and a section list one byte short of its entry.
    State1().faults.Add({skp::emu::FaultRule::Kind::LongAnswer, 0x0C, 0, 1, 0, 7, 0});
    EXPECT_EQ(Section(0, -3), "untouched");
    EXPECT_EQ(LastErr(), "09f101");
    State1().faults.Add(ShortFault(0x0C, 1));
    EXPECT_EQ(Section(1, -3), "untouched");
    EXPECT_EQ(LastErr(), "09f101");

    State1().faults.Add(StatusFault(0x0C, 0x6A88));
    EXPECT_EQ(Section(0, -1), "untouched");
    EXPECT_EQ(LastErr(), "096a88");

    // The disk answers, but the library holds no template.
    std::fill(std::begin(g_diskV1.invoTemplate), std::end(g_diskV1.invoTemplate), 0);
    EXPECT_EQ(Section(0, -3), "untouched");
    EXPECT_EQ(LastErr(), "09f101");

    TC_CloseDisk(0);
    EXPECT_EQ(Section(0, -2), "untouched");
}

// ---------------------------------------------------------------- safe commands

TEST_F(InvoiceStatusTest, RecordInvoThroughTheProxy) {
    Select();
    const std::string head(50, '1');
    const std::string entry = std::string(kStockCode) + "00000001" + "ABCD";
    const std::string second = std::string(kStockCode) + "00000002" + "0000";
    ASSERT_EQ(Record(1, head + entry + second), 0) << LastErr();
    ASSERT_FALSE(Engine().recorded.empty());
    const skp::emu::RecordRequest& got = Engine().recorded.back();
    EXPECT_TRUE(got.safe);
    // What the disk decrypts: the converted list and the proxy's "80" padding.
    const std::string converted =
        head + kPackedStockCode + "00000001" + "ABCD" + kPackedStockCode + "00000002" + "0000";
    EXPECT_EQ(Hex(got.data), converted + "80");

    // Head and exactly one entry (74 characters) is accepted; one more is not.
    ASSERT_EQ(Record(1, head + entry), 0) << LastErr();
    proxy.ClearMessages();
    const int before = commands;
    EXPECT_EQ(Record(1, head + entry + "0"), -3);
    EXPECT_EQ(Record(1, head + entry.substr(1)), -3);
    EXPECT_EQ(Record(1, head.substr(1) + "<" + entry), -3);  // never into a message as markup
    EXPECT_EQ(commands, before);
    EXPECT_TRUE(proxy.Messages().empty());

    // The converted list lives in 2,047 characters: 90 entries fit, 91 do not.
    std::string list = head;
    for (int i = 0; i < 90; ++i) list += entry;
    ASSERT_EQ(Record(1, list), 0) << LastErr();
    EXPECT_EQ(Engine().recorded.back().data.size(), (50u + 90 * 22 + 2) / 2);
    proxy.ClearMessages();
    EXPECT_EQ(Record(1, list + entry), -3);
    EXPECT_TRUE(proxy.Messages().empty());

    ProxyError("1234");
    EXPECT_EQ(Record(1, head + entry), -4);
    EXPECT_EQ(LastErr(), "091234");
}

TEST_F(InvoiceStatusTest, RecordInvoListNeedsATemplate) {
    Open();
    const int before = commands;
    EXPECT_EQ(Record(1, std::string(50, '1') + kStockCode + "00000001ABCD"), -3);
    EXPECT_EQ(commands, before);
    EXPECT_TRUE(proxy.Messages().empty());
}

TEST_F(InvoiceStatusTest, DeleteUnusedInvoicesFromANumberOrAll) {
    Select();
    EXPECT_EQ(LeftInStock(), "05F5E0FF");
    // Mode 0: the packed code and number after their byte count (09).
    ASSERT_EQ(Delete(0, std::string(kStockCode) + "00000005"), 0) << LastErr();
    ASSERT_FALSE(Engine().deletions.empty());
    EXPECT_EQ(Hex(Engine().deletions.back()), "09" + kPackedStockCode + "00000005" + "808080808080");
    EXPECT_EQ(LeftInStock(), "00000004");

    // Mode 1: "01FF", whatever the text holds.
    ASSERT_EQ(TC_DeleteUnusedInvo(1, nullptr), 0) << LastErr();
    EXPECT_EQ(Hex(Engine().deletions.back()), "01FF808080808080");
    EXPECT_EQ(LeftInStock(), "00000000");
    // Nothing left to delete: the disk's refusal.
    EXPECT_EQ(Delete(1, "anything"), -1);
    EXPECT_EQ(LastErr(), "096a88");

    const int before = commands;
    EXPECT_EQ(Delete(2, ""), -3);
    EXPECT_EQ(Delete(0, ""), -3);
    EXPECT_EQ(TC_DeleteUnusedInvo(0, nullptr), -3);
    // The request data live in 4,095 characters: "09", 18 packed, the rest.
    EXPECT_EQ(Delete(0, std::string(kStockCode) + "00000005" + std::string(4076, '0')), -3);
    EXPECT_EQ(commands, before);
    // 4,095 characters go to the proxy, but its answer has only 1,023.
    EXPECT_EQ(Delete(0, std::string(kStockCode) + "00000005" + std::string(4075, '0')), -4);
    EXPECT_EQ(LastErr(), "80020005");
    EXPECT_EQ(commands, before);

    ProxyError("2001");
    EXPECT_EQ(Delete(1, ""), -4);
    EXPECT_EQ(LastErr(), "092001");

    TC_CloseDisk(0);
    EXPECT_EQ(Delete(1, ""), -2);
    EXPECT_EQ(Delete(2, ""), -3);
}

}  // namespace
}  // namespace skp::test
