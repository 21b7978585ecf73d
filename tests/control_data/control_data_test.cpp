// Section records and volume lists, and the control-data and
// distributed-invoice exports against the virtual disk and proxy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "declaration/records_fixture.h"
#include "records/control_record.h"

using namespace skp;

namespace skp::test {
namespace {

constexpr char kTarget[] = "661200000099";

// Invoice code of 12 digits in 5 bytes, number of 8 digits in 4 bytes.
std::string Layout() {
    // Seven items of eight hex digits, two here and five from the loop, make 28 bytes, which
    // matches the 1C in the head. Keep the two in step when adding an item.
    std::string items = "00060508" "01040408";
    for (int i = 0; i < 5; ++i) items += "02101000";
    return "C0001C000000" + items;
}

TEST(SectionRecord, ConvertsBetweenDecimalAndBinaryForms) {
    std::string out = "kept";
    // Mode 2: cb 2, nb 2, cd 3, nd 2; 6 code and 4 number digits.
    ASSERT_EQ(ConvertSectionRecord(2, "02020302" "001234" "0255", out), 0);
    EXPECT_EQ(out, "04D2" "00FF");
    // One digit too many is refused, and the output keeps the result of the call before.
    EXPECT_EQ(ConvertSectionRecord(2, "02020302" "001234" "02550", out), -3);
    EXPECT_EQ(out, "04D2" "00FF");
    // Mode 0 carries four characters more.
    ASSERT_EQ(ConvertSectionRecord(0, "05040604" "123456789012" "00000001" "ABCD", out), 0);
    // 123456789012 is 0x1CBE991A14, which fills the five bytes; the four extra characters are
    // passed on unchanged.
    EXPECT_EQ(out, "1CBE991A14" "00000001" "ABCD");
    // The three faults are a width field one digit short, the four extra characters missing, and a
    // letter among the decimal digits. Neighbouring literals join into one string, so the commas
    // separate the cases.
    for (const char* bad : {"0504060", "05040604" "123456789012" "00000001", "05040604" "12345678901X" "00000001" "ABCD"})
        EXPECT_EQ(ConvertSectionRecord(0, bad, out), -3) << bad;
    // Mode 1: 22 characters, code and number in binary form, the rest.
    const std::string head = "66120000009901" "05040604";
    ASSERT_EQ(ConvertSectionRecord(1, head + "1cbe991a14" "000000ff" "0001", out), 0);
    EXPECT_EQ(out, head + "123456789012" "00000255" "0001");
    EXPECT_EQ(ConvertSectionRecord(1, head + "1cbe991a14" "000000ff" "000", out), -3);
    EXPECT_EQ(ConvertSectionRecord(1, head.substr(0, 21), out), -3);
}

TEST(VolumeList, ExpandsTheRecordsOfAQueryAnswer) {
    std::string out = "kept";
    EXPECT_EQ(ExpandVolumeList(1, "050406040000000", out), -3);  // 15 characters
    EXPECT_EQ(ExpandVolumeList(1, "0504060400000000", out), 0);   // no records
    EXPECT_EQ(out, "");
    const std::string lead(48, 'a');
    // The head is eight digits of widths and eight of count. A record has 48 + 10 + 8 + 8 = 74
    // characters, so two records and the head make 164.
    const std::string list = "0504060400000002" + lead + "1cbe991a14" "000000ff" "00010000" + lead +
                             "0000000001" "00000001" "00020000";
    ASSERT_EQ(ExpandVolumeList(1, list, out), 0);
    // The code grows from ten hex digits to twelve decimal ones and is padded with zeros, so
    // 0000000001 becomes 000000000001.
    EXPECT_EQ(out, "0504060400000002" + lead + "123456789012" "00000255" "00010000" + lead + "000000000001"
                   "00000001" "00020000");
    // Mode 0 succeeds on the same list but leaves the output empty.
    EXPECT_EQ(ExpandVolumeList(0, list, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(ExpandVolumeList(1, list.substr(0, list.size() - 1), out), -3);  // count does not match
}

TEST(VolumeList, CompactsTheItemsOfAList) {
    FieldLayoutTable table;
    ASSERT_EQ(ParseFieldLayout(Layout().c_str(), table), 0);
    const std::string lead(48, 'B');
    std::string out;
    ASSERT_EQ(CompactVolumeList(table, lead + "01" "123456789012" "00000255" "0001", out), 0);
    EXPECT_EQ(out, lead + "01" "1CBE991A14" "000000FF" "0001");
    // The count says two items and one follows, so the list is refused.
    EXPECT_EQ(CompactVolumeList(table, lead + "02" "123456789012" "00000255" "0001", out), -3);
    EXPECT_EQ(CompactVolumeList(table, lead, out), -3);
}

class ControlDataTest : public RecordsTest {
protected:
    // The buffer starts with "untouched", so the returned text tells a call that wrote nothing
    // from one that emptied its output. The call's code comes back through result.
    std::string Out(int& result, const std::function<int(char*)>& call) {
        std::vector<char> out(1 << 18, '\0');
        std::strcpy(out.data(), "untouched");
        result = call(out.data());
        return out.data();
    }
    // Builds the key of the virtual disk's map: the disk number followed by the index as two
    // upper-case hex digits, so index 3 gives 66120000009903.
    std::string ControlKey(const char* disk, unsigned char index) {
        char t[4];
        std::snprintf(t, sizeof t, "%02X", index);
        return std::string(disk) + t;
    }
};

TEST_F(ControlDataTest, ControlDataIsReadAndDeletedByDiskNumberAndIndex) {
    Open(1);
    State2().controlData[ControlKey(kTarget, 3)] = Bytes{0xAB, 0x01};
    Arg target(kTarget);
    int r = 0;
    std::string text = Out(r, [&](char* o) { return TC_ReadCtlData(*target, 3, o); });
    ASSERT_EQ(r, 0) << LastErr();
    EXPECT_EQ(text, "AB01");
    text = Out(r, [&](char* o) { return TC_ReadCtlData(*target, 4, o); });
    EXPECT_EQ(r, -1);
    // A failed read empties the output instead of leaving the marker text there.
    EXPECT_EQ(text, "");
    EXPECT_EQ(LastErr(), "096a88");
    EXPECT_EQ(TC_DeleteCtlData(*target, 3), 0);
    EXPECT_TRUE(State2().controlData.empty());
    EXPECT_EQ(TC_DeleteCtlData(*target, 3), -1);

    Arg shortDisk("66120000009"), letters("66120000009A");
    EXPECT_EQ(TC_DeleteCtlData(*target, 0), -3);
    EXPECT_EQ(TC_DeleteCtlData(*shortDisk, 1), -3);
    Out(r, [&](char* o) { return TC_ReadCtlData(*letters, 1, o); });
    EXPECT_EQ(r, -3);
    Out(r, [&](char* o) { return TC_ReadCtlData(*target, 0, o); });
    EXPECT_EQ(r, -3);
    TC_CloseDisk(1);
    // The arguments are valid this time, so -2 is due to the closed disk.
    EXPECT_EQ(TC_DeleteCtlData(*target, 1), -2);
}

TEST_F(ControlDataTest, WrittenControlDataReadsBack) {
    Open(1);
    Arg target(kTarget), factor(std::string(32, '7'));
    // The data must have exactly 92 characters; these two lengths lie on either side.
    for (std::size_t n : {91u, 93u}) {
        Arg data(std::string(n, 'C'));
        EXPECT_EQ(TC_WriteCtlData(*target, 2, *data, *factor), -3) << n;
    }
    // With the "<" this has the full 92 characters, so it can fail only for not being hex.
    Arg nonHex(std::string(91, 'C') + "<"), shortFactor(std::string(31, '7'));
    Arg data(std::string(46, 'C') + std::string(46, '5'));
    EXPECT_EQ(TC_WriteCtlData(*target, 2, *nonHex, *factor), -3);
    EXPECT_EQ(TC_WriteCtlData(*target, 2, *data, *shortFactor), -3);
    // The refused calls were stopped by the argument checks, before a request went to the proxy.
    EXPECT_EQ(ProxyRequests(), 0u);

    ASSERT_EQ(TC_WriteCtlData(*target, 2, *data, *factor), 0) << LastErr();
    int r = 0;
    const std::string text = Out(r, [&](char* o) { return TC_ReadCtlData(*target, 2, o); });
    ASSERT_EQ(r, 0) << LastErr();
    EXPECT_EQ(text, std::string(data.v.data()));

    ProxyError("0999");
    EXPECT_EQ(TC_WriteCtlData(*target, 2, *data, *factor), -1);
    // The proxy's code 0999 is reported behind the same 09 that precedes a disk status such as
    // 6a88.
    EXPECT_EQ(LastErr(), "090999");
}

TEST_F(ControlDataTest, VolumeListsAreWrittenQueriedAndDeleted) {
    Open(1);
    Arg layout(Layout());
    const std::string lead = "0102030405060708090A0B0C0D0E0F101112131415161718";
    // Two items with the same code and the numbers 255 and 256, so deleting one must tell them
    // apart by number.
    Arg list(lead + "02" "123456789012" "00000255" "0001" "123456789012" "00000256" "0002");
    Arg one("12345678901200000255"), empty(""), bad(Layout().substr(2));
    EXPECT_EQ(TC_BspWriteInvoInfo(*bad, *list), -3);
    EXPECT_EQ(TC_BspDeleteInvoInfo(*layout, 1, *one), -3);  // mode 1 takes no item
    // Mode 2 is refused, and mode 0 needs an item, the reverse of mode 1.
    EXPECT_EQ(TC_BspDeleteInvoInfo(*layout, 2, *empty), -3);
    EXPECT_EQ(TC_BspDeleteInvoInfo(*layout, 0, *empty), -3);
    EXPECT_EQ(ProxyRequests(), 0u);

    ASSERT_EQ(TC_BspWriteInvoInfo(*layout, *list), 0) << LastErr();
    int r = 0;
    // Mode 0 returns just the number of records, in four digits.
    EXPECT_EQ(Out(r, [](char* o) { return TC_BspQueryInvoInfo(0, o); }), "0002");
    EXPECT_EQ(r, 0);
    const std::string expanded = Out(r, [](char* o) { return TC_BspQueryInvoInfo(1, o); });
    ASSERT_EQ(r, 0) << LastErr();
    const std::string lower = "0102030405060708090a0b0c0d0e0f101112131415161718";
    // The lead, written once for the whole list, comes back in front of each record, with its hex
    // digits in lower case.
    EXPECT_EQ(expanded, "0504060400000002" + lower + "123456789012" "00000255" "00010000" + lower + "123456789012"
                        "00000256" "00020000");

    ASSERT_EQ(TC_BspDeleteInvoInfo(*layout, 0, *one), 0) << LastErr();
    EXPECT_EQ(Out(r, [](char* o) { return TC_BspQueryInvoInfo(0, o); }), "0001");
    EXPECT_EQ(TC_BspDeleteInvoInfo(*layout, 0, *one), -1);  // already gone
    EXPECT_EQ(LastErr(), "096a88");
    // Mode 1 deletes whatever is left without naming an item; the query after it succeeds with an
    // empty text.
    ASSERT_EQ(TC_BspDeleteInvoInfo(*layout, 1, *empty), 0) << LastErr();
    EXPECT_EQ(Out(r, [](char* o) { return TC_BspQueryInvoInfo(1, o); }), "");
    EXPECT_EQ(r, 0);

    // A proxy failure: -4 on delete, -1 on write; nothing reaches the disk.
    ProxyError("0123");
    EXPECT_EQ(TC_BspDeleteInvoInfo(*layout, 1, *empty), -4);
    EXPECT_EQ(LastErr(), "090123");
    ProxyError("0124");
    EXPECT_EQ(TC_BspWriteInvoInfo(*layout, *list), -1);
    EXPECT_EQ(LastErr(), "090124");
}

TEST_F(ControlDataTest, SectionsAreHandedOutAskedBackAndRevoked) {
    Open(1);
    Arg target(kTarget), section("05040604" "123456789012" "00000255" "ABCD");
    int r = 0;
    std::string text = Out(r, [&](char* o) { return TC_BspDispInvoInfo(*target, 1, *section, o); });
    ASSERT_EQ(r, 0) << LastErr();
    // The answer puts the target disk and the index in front of the section and returns its hex
    // letters in lower case.
    EXPECT_EQ(text, "661200000099" "01" "05040604" "123456789012" "00000255" "abcd");
    text = Out(r, [](char* o) { return TC_QueryLastDispInvo(1, o); });
    ASSERT_EQ(r, 0);
    // The disk has kept the section handed out last, and the query gives the same text again.
    EXPECT_EQ(text, "661200000099" "01" "05040604" "123456789012" "00000255" "abcd");

    Arg back("05040604" "123456789012" "00000255");
    text = Out(r, [&](char* o) { return TC_BspReqRetrInvo(*target, 2, *back, o); });
    ASSERT_EQ(r, 0) << LastErr();
    // Unlike the answer to handing out, this one leaves code and number in binary form: 1cbe991a14
    // for 123456789012 and 000000ff for 255.
    EXPECT_EQ(text, "661200000099" "02" "05040604" "1cbe991a14" "000000ff" "0001");
    Out(r, [&](char* o) { return TC_BspReqRetrInvo(*target, 0, *back, o); });
    EXPECT_EQ(r, -3);
    Out(r, [&](char* o) { return TC_BspReqRetrInvo(*target, 2, *section, o); });  // four characters too many
    EXPECT_EQ(r, -3);

    Arg data("0A0B"), none(""), odd("<>");
    EXPECT_EQ(TC_BspRevokeInvoInfo(*target, 1, *data), 0);
    EXPECT_EQ(TC_BspRevokeInvoInfo(*target, 1, *none), -3);
    EXPECT_EQ(TC_BspRevokeInvoInfo(*target, 1, *odd), -3);

    // Answers of the wrong form after the command ran; device failures.
    Fault(2, ShortFault(0xA1, 20));
    // The two queries keep the conversion's own -3 as the last status, and
    // the volume list's output is emptied.
    EXPECT_EQ(Out(r, [](char* o) { return TC_QueryLastDispInvo(1, o); }), "untouched");
    EXPECT_EQ(r, -3);
    // -3 written as an unsigned 32-bit number in hex, without the 09 that precedes a device
    // status.
    EXPECT_EQ(LastErr(), "fffffffd");
    Fault(2, ShortFault(0x9D, 1));
    EXPECT_EQ(Out(r, [](char* o) { return TC_BspQueryInvoInfo(1, o); }), "");
    EXPECT_EQ(r, -3);
    EXPECT_EQ(LastErr(), "fffffffd");
    // Here the device itself reports the failure, so the result is -1 and the last error shows its
    // status 6a86.
    Fault(2, StatusFault(0xA0, 0x6A86));
    Out(r, [&](char* o) { return TC_BspDispInvoInfo(*target, 1, *section, o); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(LastErr(), "096a86");
    TC_CloseDisk(1);
    Out(r, [](char* o) { return TC_QueryLastDispInvo(1, o); });
    EXPECT_EQ(r, -2);
}

}  // namespace
}  // namespace skp::test
