// The device information exports against the virtual disks of both
// generations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "invoices/virtual_disk_fixture.h"

namespace skp::test {
namespace {

using skp::emu::FaultRule;

class DeviceInfoTest : public VirtualDiskTest {
protected:
    std::vector<char> out = std::vector<char>(1 << 18, 0);
    void Mark() { std::strcpy(out.data(), "untouched"); }
    std::string Out() const { return out.data(); }
};

TEST_F(DeviceInfoTest, StatusClockSpaceOnBothGenerations) {
    Open(0);
    Open(1);
    for (unsigned char dt : {0, 1}) {
        SCOPED_TRACE(int(dt));
        auto& st = dt == 0 ? disk1->State() : disk2->State();
        st.statusWord = 0x00A5;
        st.freeSpace = 4096;
        ASSERT_EQ(TC_GetCurStatus(dt, out.data()), 0);
        EXPECT_EQ(Out(), "0000000010100101");
        ASSERT_EQ(TC_QuerySpace(dt, out.data()), 0);
        EXPECT_EQ(Out(), "00001000");
        st.freeSpace = 0xABCDEF09;
        ASSERT_EQ(TC_QuerySpace(dt, out.data()), 0);
        EXPECT_EQ(Out(), "abcdef09");  // lower case
        st.clockFixed = true;
        const unsigned char clock[7] = {0x20, 0x24, 0x12, 0x31, 0x23, 0x59, 0x58};
        std::copy(clock, clock + 7, st.fixedClock);
        ASSERT_EQ(TC_GetClock(dt, out.data()), 0);
        EXPECT_EQ(Out(), "20241231235958");
        ASSERT_EQ(TC_GetDiskVersion(dt, out.data()), 0);
        EXPECT_EQ(Out().size(), 10u);
        ASSERT_EQ(TC_GetFactor(dt, out.data()), 0);
        EXPECT_FALSE(Out().empty());
        ASSERT_EQ(TC_GetChallenge(dt, 4, out.data()), 0);
        EXPECT_EQ(Out().size(), 8u);
        ASSERT_EQ(TC_GetChallenge(dt, 0, out.data()), 0);
        EXPECT_EQ(Out(), "");
    }
    // A failing command: its status, output untouched.
    disk1->State().faults.Add({FaultRule::Kind::Status, 0x03, 0, 1, 0x6A80, 1, 0});
    Mark();
    EXPECT_EQ(TC_GetCurStatus(0, out.data()), -1);
    EXPECT_EQ(LastErr(), "096a80");
    EXPECT_EQ(Out(), "untouched");
}

TEST_F(DeviceInfoTest, DiskTypeAndOpenChecksComeFirst) {
    Mark();
    EXPECT_EQ(TC_GetCurStatus(2, out.data()), -3);
    EXPECT_EQ(TC_GetCurStatus(0, out.data()), -2);
    EXPECT_EQ(TC_QuerySpace(1, out.data()), -2);
    EXPECT_EQ(TC_QueryAllInvoType(out.data()), -2);
    EXPECT_EQ(TC_SelectInvoType(1), -2);
    EXPECT_EQ(TC_SkpRecvDispInvo(nullptr), -2);
    EXPECT_EQ(Out(), "untouched");
    // The disk version output is emptied before any check.
    EXPECT_EQ(TC_GetDiskVersion(7, out.data()), -3);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(commands, 0);
}

TEST_F(DeviceInfoTest, PinChecks) {
    Open(0);
    const int before = commands;
    char nine[] = "123456789", empty[] = "", good[] = "88888888", other[] = "1234";
    EXPECT_EQ(TC_CheckPIN(0, nine), -3);
    EXPECT_EQ(TC_CheckPIN(0, empty), -3);
    EXPECT_EQ(TC_CheckPIN(0, nullptr), -3);
    EXPECT_EQ(TC_ModifyPIN(0, good, nine), -3);
    EXPECT_EQ(TC_ModifyPIN(0, empty, good), -3);
    EXPECT_EQ(commands, before);
    EXPECT_EQ(TC_CheckPIN(0, good), 0);
    EXPECT_EQ(TC_ModifyPIN(0, good, other), 0) << LastErr();
    EXPECT_EQ(TC_CheckPIN(0, good), -1);
    EXPECT_EQ(TC_CheckPIN(0, other), 0);
    // The PIN field is 8 bytes, zero-filled after the PIN.
    const auto& h = disk1->State().history;
    EXPECT_EQ(h.back().length, 8u);
}

TEST_F(DeviceInfoTest, DataLink) {
    Open(0);
    // Nothing left to read: 0, output untouched, 0xD200 kept.
    Mark();
    EXPECT_EQ(TC_DataLinkRead(0, 2, out.data()), 0);
    EXPECT_EQ(Out(), "untouched");
    EXPECT_EQ(LastErr(), "09d200");
    // A piece that is not part of a transfer is refused by the disk.
    unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(TC_DataLinkWrite(0, 2, data, sizeof data), -1);
    EXPECT_EQ(TC_DataLinkWrite(0, 2, nullptr, 4), -3);
    // More than one request carries: the transport's 2.
    std::vector<unsigned char> big(65537, 0);
    EXPECT_EQ(TC_DataLinkWrite(0, 0, big.data(), static_cast<unsigned long>(big.size())), -1);
    EXPECT_EQ(LastErr(), "090002");
    // A length no buffer can have is refused the same way, without reading or
    // allocating past the one request's limit.
    EXPECT_EQ(TC_DataLinkWrite(0, 0, big.data(), ~0ul), -1);
    EXPECT_EQ(LastErr(), "090002");
}

TEST_F(DeviceInfoTest, ExeResultAfterAChunkedAnswer) {
    Open(0);
    // An answer longer than one piece comes back whole.
    skp::emu::Bytes answer(70000);
    for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<unsigned char>(i * 7);
    disk1->State().SetPendingAnswer(answer);
    ASSERT_EQ(TC_GetExeResult(0, out.data()), 0) << LastErr();
    const std::string text = Out();
    ASSERT_EQ(text.size(), 140000u);
    EXPECT_EQ(text.substr(0, 6), "00070E");
    EXPECT_EQ(text.substr(2 * 65536, 4), "0007");  // 65536 * 7 mod 256 = 0, then 7
}

TEST_F(DeviceInfoTest, SumsSignaturesAndDistributedInvoices) {
    Open(0);
    char key15[] = "0123456789ABCDE", key16[] = "0123456789ABCDEF", a8[] = "01020304", a7[] = "0102030";
    const int before = commands;
    EXPECT_EQ(TC_QueryCurSum(3, key16, out.data()), -3);
    EXPECT_EQ(TC_QueryCurSum(2, key15, out.data()), -3);
    EXPECT_EQ(TC_GetSignature(a8, a7, out.data()), -3);
    EXPECT_EQ(TC_GetSignature(nullptr, a8, out.data()), -3);
    EXPECT_EQ(TC_SkpRecvDispInvo(nullptr), -3);
    std::string tooLong(8193, 'A');
    EXPECT_EQ(TC_SkpRecvDispInvo(tooLong.data()), -3);
    EXPECT_EQ(commands, before);

    EXPECT_EQ(TC_QueryCurSum(0, nullptr, out.data()), 0);
    EXPECT_EQ(TC_QueryCurSum(2, key16, out.data()), 0);
    EXPECT_EQ(disk1->State().history.back().block[3], 0x01);  // key bytes in block bytes 3-10
    EXPECT_EQ(disk1->State().history.back().block[10], 0xEF);
    ASSERT_EQ(TC_GetSignature(a8, a8, out.data()), 0);
    EXPECT_FALSE(Out().empty());
    std::string full(8192, 'A');
    EXPECT_EQ(TC_SkpRecvDispInvo(full.data()), 0);
    EXPECT_EQ(disk1->State().history.back().length, 4096u);
    char odd[] = "ABC";
    EXPECT_EQ(TC_SkpRecvDispInvo(odd), 0);
    EXPECT_EQ(disk1->State().history.back().length, 2u);
}

TEST_F(DeviceInfoTest, InvoiceTypeSelectionFillsTheCache) {
    Open(0);
    EXPECT_EQ(TC_SelectInvoType(0), -3);
    ASSERT_EQ(TC_QueryAllInvoType(out.data()), 0);
    EXPECT_EQ(Out(), "050102030405");
    ASSERT_EQ(TC_SelectInvoType(3), 0) << LastErr();
    EXPECT_EQ(g_diskV1.selectedInvoType, 3);
    EXPECT_EQ(g_diskV1.invoTypeInfo[0], 1);
    EXPECT_EQ(g_diskV1.invoTypeInfo[45], 1);
    const unsigned char expected[8] = {5, 4, 6, 4, 8, 64, 10, 32};
    EXPECT_EQ(std::memcmp(g_diskV1.templateItems, expected, 8), 0);
    ASSERT_EQ(TC_QueryCurInvoTemp(out.data()), 0);
    EXPECT_EQ(Out().substr(0, 12), "C0002C010102");
    EXPECT_EQ(g_diskV1.invoTemplate[3], 1);

    // An unknown type fails at the selection; the cache stays.
    EXPECT_EQ(TC_SelectInvoType(9), -1);
    EXPECT_EQ(g_diskV1.selectedInvoType, 3);

    // A type record that is not 46 bytes starting with 1 is not taken.
    Engine().types[2].typeInfo[0] = 2;
    ASSERT_EQ(TC_SelectInvoType(2), 0);
    EXPECT_EQ(g_diskV1.invoTypeInfo[1], 3);

    // A marker other than 0xC0: -3, 0xF101, output untouched.
    Engine().types[2].templ[0] = 0xC1;
    Mark();
    EXPECT_EQ(TC_QueryCurInvoTemp(out.data()), -3);
    EXPECT_EQ(LastErr(), "09f101");
    EXPECT_EQ(Out(), "untouched");
    EXPECT_EQ(TC_SelectInvoType(2), -3);

    // A template the layout parser rejects (fewer than 7 items) still
    // reaches the cache and the caller.
    Engine().types[2].templ = skp::emu::BuildInvoiceTemplate(2, {{0, 6, 5, 0x0B}, {1, 4, 4, 0x0B}});
    EXPECT_EQ(TC_QueryCurInvoTemp(out.data()), -3);
    EXPECT_EQ(LastErr(), "09f101");
    EXPECT_EQ(Out(), "C00008020102" "0006050B" "0104040B");
    EXPECT_EQ(g_diskV1.invoTemplate[3], 2);
}

TEST_F(DeviceInfoTest, TypeRecordThatDoesNotStartWithOneIsNotCached) {
    Open(0);
    // Type 3 of the virtual disk has the long-code kind flag 1 in its last byte.
    for (unsigned char first : {0, 2, 0x81}) {
        SCOPED_TRACE(int(first));
        Engine().types[3].typeInfo[0] = first;
        ASSERT_EQ(TC_SelectInvoType(3), 0) << LastErr();
        EXPECT_EQ(g_diskV1.selectedInvoType, 3);
        EXPECT_EQ(g_diskV1.invoTypeInfo[0], 0);
        EXPECT_EQ(g_diskV1.invoTypeInfo[45], 0);  // the flag never reaches the long code
    }
    Engine().types[3].typeInfo[0] = 1;
    ASSERT_EQ(TC_SelectInvoType(3), 0);
    EXPECT_EQ(g_diskV1.invoTypeInfo[45], 1);
}

}  // namespace
}  // namespace skp::test
