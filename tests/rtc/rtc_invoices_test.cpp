// RTC invoices and provisioning: protected writes through the proxy to the
// module, stored payloads read back and decrypted, refusals and failures.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "records/declaration_record.h"
#include "records/field_codec.h"
#include "rtc/rtc_frame.h"
#include "rtc_fixture.h"

using namespace skp;

namespace skp::test {
namespace {

using skp::emu::ProxyFaultKind;

// The cast to unsigned char matters: toupper is undefined for a negative char other than EOF.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives the record with its parity row appended, the form in which the proxy gets it. An
// 80-character record becomes 96 characters. A record without a valid parity row fails the running
// test here.
std::string Sealed(const std::string& record) {
    std::string out;
    EXPECT_EQ(ParityRow(0, record, out), 0u);
    return out;
}

// 80 characters, five groups of 16. The last ends in lower-case letters, so the test sees both
// that the proxy is sent upper case and that the decrypted record comes back in lower case.
const std::string kRecord = "0102030405060708" "1112131415161718" "2122232425262728" "3132333435363738"
                            "41424344454647aa";
const std::string kKey = "0011223344556677";
// 32 characters in two parts, 12 and 20, because the volume record stores them apart with zeros
// between them.
const std::string kCode = "112233445566" "778899aabbccddeeff00";

TEST_F(RtcTest, InvoicePayloadWrittenReadBackAndDecrypted) {
    Open(0);
    // Mode 1 takes 96 characters, the 80 of the record and the 16 of the key. The parity row is
    // added by the call.
    std::string data = kRecord + kKey;
    ASSERT_EQ(TC_WriteRTCInvoice(1, data.data()), 0) << LastErr();
    // The proxy got the record with its parity row, the key and its complement as factor.
    ASSERT_EQ(ModuleRequests(gbk::kData).size(), 1u);
    EXPECT_EQ(ModuleRequests(gbk::kData)[0], Upper(Sealed(kRecord)));
    EXPECT_EQ(ModuleRequests(gbk::kFactor)[0], Upper(kKey + "ffeeddccbbaa9988"));
    EXPECT_EQ(ModuleRequests(gbk::kCmdWord)[0], "");
    EXPECT_EQ(ModuleRequests(gbk::kOpType)[0], "0");

    char payload[256] = {};
    ASSERT_EQ(TC_ReadRTCInvoice(1, 1, payload), 0) << LastErr();
    // 112 characters are the 96 the proxy returned for the sealed record, then the 16 of the key
    // in clear. The decryption below takes its key from that tail, so the payload can be passed on
    // as it was read.
    ASSERT_EQ(std::strlen(payload), 112u);
    EXPECT_EQ(std::string(payload).substr(96), Upper(kKey));
    const auto frame = RtcRequests().back();
    EXPECT_EQ(frame.lead, 0x40);
    EXPECT_EQ(std::string(frame.body.begin() + 1, frame.body.begin() + 6), "GETIB");
    EXPECT_EQ(frame.body[6], 1);
    EXPECT_EQ(frame.body[7], 1);

    char record[128] = {};
    char disk[] = "611234000001";
    char none[] = "";
    ASSERT_EQ(TC_DecryptRTCInvoice(disk, none, payload, record), 0) << LastErr();
    EXPECT_EQ(std::string(record), kRecord);
    EXPECT_EQ(LastErr(), "00");

    // Mode 0 stores the caller's payload as it is.
    std::string plain(112, 'C');
    ASSERT_EQ(TC_WriteRTCInvoice(0, plain.data()), 0);
    // The second payload written is read under index 2, the first was under index 1. Indexes start
    // at 1, and 0 is refused as an argument.
    ASSERT_EQ(TC_ReadRTCInvoice(1, 2, payload), 0);
    EXPECT_EQ(std::string(payload), plain);
}

TEST_F(RtcTest, InvoiceArgumentsClosedDiskAndRefusals) {
    // Each mode has its own exact length: 112 characters for mode 0 and 96 for mode 1. The
    // full-length plain payload is therefore refused in mode 1.
    std::string shortPlain(111, '0'), plain(112, '0'), sealed96 = kRecord + kKey;
    char out[256] = "unchanged";
    EXPECT_EQ(TC_WriteRTCInvoice(0, shortPlain.data()), -3);
    EXPECT_EQ(TC_WriteRTCInvoice(1, plain.data()), -3);
    EXPECT_EQ(TC_WriteRTCInvoice(2, sealed96.data()), -3);
    EXPECT_EQ(TC_WriteRTCInvoice(0, nullptr), -3);
    std::string angled = sealed96;
    // Index 90 lies in the key part, which is also sent to the proxy. An angle bracket there would
    // break up the elements of the message.
    angled[90] = '<';
    EXPECT_EQ(TC_WriteRTCInvoice(1, angled.data()), -3);
    EXPECT_EQ(TC_ReadRTCInvoice(3, 1, out), -3);
    EXPECT_EQ(TC_ReadRTCInvoice(1, 0, out), -3);
    // From here the arguments are good and the closed disk gives -2. The output is left alone in
    // both kinds of refusal.
    EXPECT_EQ(TC_WriteRTCInvoice(0, plain.data()), -2);
    EXPECT_EQ(TC_ReadRTCInvoice(1, 1, out), -2);
    EXPECT_STREQ(out, "unchanged");

    Open(0);
    EXPECT_TRUE(RtcRequests().empty());
    EXPECT_TRUE(proxy.Messages().empty());
    // Nothing stored under index 5: 'N' and reason 4.
    EXPECT_EQ(TC_ReadRTCInvoice(1, 5, out), -1);
    EXPECT_EQ(LastErr(), "09ff04");
    // 'Y' in byte 0 is not success for a read: it wants byte 1.
    moduleAnswer = std::vector<unsigned char>{'Y', 'N', 0x07};
    // Byte 1 is also where the reason is taken from, so the 'N' found there is reported as its
    // code, 0x4E, and the 0x07 behind it is not looked at.
    EXPECT_EQ(TC_ReadRTCInvoice(1, 1, out), -1);
    EXPECT_EQ(LastErr(), "09ff4e");
    EXPECT_STREQ(out, "unchanged");
    // A write refused by the module.
    moduleAnswer = std::vector<unsigned char>{'N', 0x06};
    EXPECT_EQ(TC_WriteRTCInvoice(0, plain.data()), -1);
    EXPECT_EQ(LastErr(), "09ff06");

    // A proxy answer that would not fill the payload exactly.
    ProxyFault(ProxyFaultKind::ElementValue, std::string(94, 'A'));
    // 94 characters and the 16 of the key make 110, not 112. This is -4, a failure on the proxy's
    // side, where a refusal by the module is -1.
    EXPECT_EQ(TC_WriteRTCInvoice(1, sealed96.data()), -4);
    EXPECT_EQ(LastErr(), "80020005");
    ProxyFault(ProxyFaultKind::ErrorElement, "1234");
    EXPECT_EQ(TC_WriteRTCInvoice(1, sealed96.data()), -4);
    EXPECT_EQ(LastErr(), "091234");
}

// No disk is opened in this test: decryption goes to the proxy alone, and the disk is just a
// number in the request.
TEST_F(RtcTest, DecryptNamesTheDisksAndChecksTheAnswer) {
    char disk[] = "611234000001";
    char other[] = "611234000009";
    char eleven[] = "61123400000";
    std::string data = std::string(96, 'A') + kKey;
    char out[128] = "unchanged";

    // Eleven characters: the first number is the disk, the command word is empty.
    // The answer is then not a record with a valid parity row.
    EXPECT_EQ(TC_DecryptRTCInvoice(disk, eleven, data.data(), out), -4);
    EXPECT_EQ(LastErr(), "80020005");
    // The twelve digits are filled with zeros on the left to sixteen.
    EXPECT_EQ(ModuleRequests(gbk::kDiskNo).back(), "0000611234000001");
    EXPECT_EQ(ModuleRequests(gbk::kCmdWord).back(), "");
    EXPECT_EQ(ModuleRequests(gbk::kOpType).back(), "1");
    // Twelve: the second number is the disk, the first goes into the command word.
    EXPECT_EQ(TC_DecryptRTCInvoice(disk, other, data.data(), out), -4);
    EXPECT_EQ(ModuleRequests(gbk::kDiskNo).back(), "0000611234000009");
    EXPECT_EQ(ModuleRequests(gbk::kCmdWord).back(), "611234000001");
    EXPECT_STREQ(out, "unchanged");

    ProxyFault(ProxyFaultKind::ElementValue, std::string(95, 'A'));
    EXPECT_EQ(TC_DecryptRTCInvoice(disk, nullptr, data.data(), out), -4);
    EXPECT_EQ(LastErr(), "80020005");

    // The count is kept so that the refusals below can be shown to send nothing. Eleven characters
    // are refused as the first number, though as the second they count as absent.
    const std::size_t sent = proxy.Messages().size();
    std::string shortData(111, 'A');
    EXPECT_EQ(TC_DecryptRTCInvoice(eleven, nullptr, data.data(), out), -3);
    EXPECT_EQ(TC_DecryptRTCInvoice(disk, nullptr, shortData.data(), out), -3);
    char angled[] = "61123400000>";
    EXPECT_EQ(TC_DecryptRTCInvoice(disk, angled, data.data(), out), -3);
    EXPECT_EQ(proxy.Messages().size(), sent);
    EXPECT_STREQ(out, "unchanged");
}

TEST_F(RtcTest, InvoiceVolumesLoadedAndDeleted) {
    Open(0);
    char start[] = "00000001";
    std::string code = kCode;
    ASSERT_EQ(TC_LoadRTCInvoice(1, 10, start, code.data()), 0) << LastErr();
    // The record is 5AFF, kind 01, count 10 as 0a and the start number, then 16 zeros, 12
    // characters of the code, 16 zeros and the other 20: 16 + 16 + 12 + 16 + 20 = 80.
    const std::string record = "5AFF010a00000001" + std::string(16, '0') + kCode.substr(0, 12) +
                               std::string(16, '0') + kCode.substr(12);
    ASSERT_EQ(record.size(), 80u);
    EXPECT_EQ(Hex(State1().rtc.volumes[1]), Upper(Sealed(record)));
    EXPECT_EQ(ModuleRequests(gbk::kCmdWord).back(), "FF00223344556677");
    EXPECT_EQ(ModuleRequests(gbk::kOpType).back(), "2");
    // The factor is the random fetched for this write.
    const auto requests = RtcRequests();
    ASSERT_GE(requests.size(), 2u);
    // The random has to be the request just before the write: a random fetched in between would
    // replace the one the proxy worked with.
    EXPECT_EQ(requests[requests.size() - 2].lead, 0x21);
    EXPECT_EQ(requests.back().lead, 0x02);
    EXPECT_EQ(requests.back().body[0], 0x81);
    EXPECT_TRUE(RtcFrameSumOk(requests.back().body.data()));

    ASSERT_EQ(TC_DeleteRTCInvoice(1, 10, start), 0) << LastErr();
    EXPECT_EQ(State1().rtc.volumes.count(1), 0u);
    // A deletion sends the same first 16 characters as the load, with zeros in place of the code.
    EXPECT_EQ(ModuleRequests(gbk::kData).back(),
              Upper(Sealed("5AFF010a00000001" + std::string(64, '0'))));
    // Nothing left to delete: the module refuses with reason 4.
    EXPECT_EQ(TC_DeleteRTCInvoice(1, 10, start), -1);
    EXPECT_EQ(LastErr(), "09ff04");

    // A proxy failure is -1 in the load, -4 in the delete.
    ProxyFault(ProxyFaultKind::ErrorElement, "1234");
    EXPECT_EQ(TC_LoadRTCInvoice(1, 10, start, code.data()), -1);
    EXPECT_EQ(LastErr(), "091234");
    ProxyFault(ProxyFaultKind::ErrorElement, "1234");
    EXPECT_EQ(TC_DeleteRTCInvoice(1, 10, start), -4);
    EXPECT_EQ(LastErr(), "091234");
}

TEST_F(RtcTest, InvoiceVolumeArguments) {
    char start[] = "00000001";
    char start7[] = "0000001";
    char notHex[] = "0000000G";
    std::string code = kCode, code31 = kCode.substr(1);
    g_lastError = 0x77;
    EXPECT_EQ(TC_LoadRTCInvoice(1, 10, start, code.data()), -2);
    Open(0);
    // Set again after the open, so that the check at the end covers just the refusals between.
    g_lastError = 0x77;
    EXPECT_EQ(TC_LoadRTCInvoice(3, 10, start, code.data()), -3);
    EXPECT_EQ(TC_LoadRTCInvoice(1, 0, start, code.data()), -3);
    EXPECT_EQ(TC_LoadRTCInvoice(1, 10, start7, code.data()), -3);
    EXPECT_EQ(TC_LoadRTCInvoice(1, 10, start, code31.data()), -3);
    EXPECT_EQ(TC_LoadRTCInvoice(1, 10, notHex, code.data()), -3);  // no parity row for it
    EXPECT_EQ(TC_LoadRTCInvoice(1, 10, nullptr, code.data()), -3);
    EXPECT_EQ(TC_DeleteRTCInvoice(3, 10, start), -3);
    EXPECT_EQ(TC_DeleteRTCInvoice(2, 0, start), -3);
    // Not even a random was asked for. The record with its parity row is thus built before the
    // first request, which is how the letter in the start number is found in time.
    EXPECT_TRUE(RtcRequests().empty());
    EXPECT_EQ(g_lastError, 0x77u);
}

TEST_F(RtcTest, ClockRecordUsesTheLastTwelveCharacters) {
    Open(1);
    char clock[] = "20240517103045";
    ASSERT_EQ(TC_SetClock(1, clock), 0) << LastErr();
    EXPECT_EQ(Hex(State2().rtc.clock), "240517103045");
    char otherCentury[] = "19240517103045";
    ASSERT_EQ(TC_SetClock(1, otherCentury), 0) << LastErr();
    const auto data = ModuleRequests(gbk::kData);
    ASSERT_EQ(data.size(), 2u);
    // The two clocks differ in the century alone, which is dropped, so they give the same record.
    EXPECT_EQ(data[0], data[1]);
    // The second group is the bitwise complement of the first: 24 becomes db, 05 becomes fa. With
    // the fixed 01020304 and 48 zeros the record has 80 characters.
    EXPECT_EQ(data[0], Upper(Sealed("240517103045" "dbfae8efcfba" "01020304" + std::string(48, '0'))));
    EXPECT_EQ(ModuleRequests(gbk::kCmdWord).back(), "FC03223344556677");
    EXPECT_EQ(ModuleRequests(gbk::kDiskNo).back(), "0000621234000002");

    char shortClock[] = "2024051710304";
    EXPECT_EQ(TC_SetClock(1, shortClock), -3);
    EXPECT_EQ(TC_SetClock(2, clock), -3);
    EXPECT_EQ(TC_SetClock(0, clock), -2);
    char letterClock[] = "2024051710304G";  // no record: refused even on the closed disk
    EXPECT_EQ(TC_SetClock(0, letterClock), -3);

    // The proxy's frame must be exactly 61 bytes.
    ProxyFault(ProxyFaultKind::ElementValue, std::string(120, 'A'));
    // 61 bytes are 122 characters. 120 give 60 bytes and 124 give 62, so both sides of the limit
    // are tried. With 122 the frame does reach the module, and the result turns from -4 into -1.
    EXPECT_EQ(TC_SetClock(1, clock), -4);
    EXPECT_EQ(LastErr(), "80020005");
    ProxyFault(ProxyFaultKind::ElementValue, std::string(124, 'A'));
    EXPECT_EQ(TC_SetClock(1, clock), -4);
    EXPECT_EQ(LastErr(), "80020005");
    // A frame of the right length that the module cannot open.
    ProxyFault(ProxyFaultKind::ElementValue, std::string(122, 'A'));
    EXPECT_EQ(TC_SetClock(1, clock), -1);
    EXPECT_EQ(LastErr(), "09ff05");

    // No proxy.
    proxy.Stop();
    // The connection is dropped on this side too, so that the next call has to connect again and
    // finds no proxy.
    TC_DisconnectProxy();
    EXPECT_EQ(TC_SetClock(1, clock), -4);
    EXPECT_EQ(LastErr(), "80000000");
}

TEST_F(RtcTest, ModuleInitialisedAndCleared) {
    Open(0);
    char tax[] = "91110000123456789X";
    char code[] = "1234abcd";
    ASSERT_EQ(TC_InitializeRTC(0, tax, code), 0) << LastErr();
    unsigned char packed[13];
    ASSERT_EQ(PackTaxNumber(tax, packed), 0);
    // 13 packed bytes, 3 bytes of FF, the 4 bytes of the code and their complement make 24 bytes.
    // 1234ABCD gives EDCB5432, and the lower-case code is sent in upper case.
    const std::string data = Hex(std::vector<unsigned char>(packed, packed + 13)) + "FFFFFF" + "1234ABCD" + "EDCB5432";
    EXPECT_EQ(ModuleRequests(gbk::kData).back(), data);
    EXPECT_EQ(ModuleRequests(gbk::kCmdWord).back(), "FD02223344556677");
    EXPECT_EQ(Hex(State1().rtc.initRecord), data);

    ASSERT_EQ(TC_DeleteRTC(0, code), 0) << LastErr();
    EXPECT_TRUE(State1().rtc.initRecord.empty());
    EXPECT_EQ(ModuleRequests(gbk::kCmdWord).back(), "FA0500" "3344556677");
    // The clearing sends just the code and its complement, without the tax number.
    EXPECT_EQ(ModuleRequests(gbk::kData).back(), "1234ABCDEDCB5432");
    EXPECT_EQ(TC_DeleteRTC(0, code), -1);
    EXPECT_EQ(LastErr(), "09ff04");

    const std::size_t sent = proxy.Messages().size();
    char longTax[] = "123456789012345678901";
    char code7[] = "1234abc";
    // Eight characters like a good code, so it is the bracket that gets it refused and not the
    // length.
    char angled[] = "1234<bcd";
    EXPECT_EQ(TC_InitializeRTC(0, longTax, code), -3);
    EXPECT_EQ(TC_InitializeRTC(0, tax, code7), -3);
    EXPECT_EQ(TC_InitializeRTC(0, tax, angled), -3);
    EXPECT_EQ(TC_InitializeRTC(2, tax, code), -3);
    EXPECT_EQ(TC_InitializeRTC(1, tax, code), -2);
    EXPECT_EQ(TC_DeleteRTC(0, code7), -3);
    EXPECT_EQ(TC_DeleteRTC(0, angled), -3);
    EXPECT_EQ(TC_DeleteRTC(1, code), -2);
    EXPECT_EQ(proxy.Messages().size(), sent);

    ProxyFault(ProxyFaultKind::ElementValue, std::string(60, 'A'));
    // A proxy answer of the wrong length ends the call with -4.
    EXPECT_EQ(TC_InitializeRTC(0, tax, code), -4);
    EXPECT_EQ(LastErr(), "80020005");
}

}  // namespace
}  // namespace skp::test
