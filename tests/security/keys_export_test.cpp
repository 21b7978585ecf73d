// Keys, PIN unlock, tax applications, invoice kinds, enterprise types and
// control data, against the virtual disks and the virtual proxy.
#include "security/security_fixture.h"

namespace skp::test {
namespace {

namespace emu = skp::emu;

// The descriptor bytes of the last package the disk unwrapped.
Bytes Descriptor(const emu::DiskState& s) {
    // No package unwrapped yet gives an empty result, which equals no expected descriptor, so the
    // comparison fails instead of reading a missing header.
    if (s.safeCommands.empty()) return {};
    const Bytes& h = s.safeCommands.back();
    // The descriptor is the 15 bytes from 7 to 21. The header must hold at least 22 bytes, as no
    // length is checked here.
    return Bytes(h.begin() + 7, h.begin() + 22);
}

Bytes DescriptorOf(std::initializer_list<unsigned char> first) {
    // A test names just the leading bytes and the rest stay zero, so a comparison also proves that
    // nothing else was set. At most 15 values may be given, since the copy does not check.
    Bytes d(15, 0);
    std::copy(first.begin(), first.end(), d.begin());
    return d;
}

// ---------------------------------------------------------------- PIN unlock

TEST_F(SecurityTest, UnlockPinResetsTheRetryCounterOnBothGenerations) {
    for (unsigned char type : {0, 1}) {
        Open(type, 1);
        Arg wrong("00000000"), right("88888888");
        // Three wrong PINs use up the tries and lock the disk. After that the right PIN fails as
        // well, which shows that the later success comes from the unlocking.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(TC_CheckPIN(type, *wrong), -1);
        ASSERT_TRUE(State(type).locked);
        EXPECT_EQ(TC_CheckPIN(type, *right), -1);

        ASSERT_EQ(TC_UnlockPIN(type), 0) << LastErr();
        EXPECT_FALSE(State(type).locked);
        EXPECT_EQ(State(type).retriesLeft, State(type).maxRetries);
        // The generations differ in the first byte, 0x14 or 0x92. The unlocking has no parameters,
        // so the other 14 bytes are zero.
        EXPECT_EQ(Descriptor(State(type)), DescriptorOf({static_cast<unsigned char>(type == 0 ? 0x14 : 0x92)}));
        EXPECT_EQ(TC_CheckPIN(type, *right), 0) << LastErr();
        // The proxy encrypted the disk number under key 7064.
        const std::string sent = LastProxyRequest(gbk::kReqEncrypt);
        // The brackets around the value make the search match a whole element, not digits inside a
        // longer number.
        EXPECT_NE(sent.find(">7064<"), std::string::npos);
        EXPECT_NE(sent.find(">" + DiskNumber(type) + "8080<"), std::string::npos);
    }
}

TEST_F(SecurityTest, UnlockPinFailures) {
    EXPECT_EQ(TC_UnlockPIN(2), -3);
    EXPECT_EQ(TC_UnlockPIN(0), -2);
    // The type and the open disk are checked before the proxy is contacted.
    EXPECT_EQ(proxy.Connections(), 0);
    Open(0, 1);
    ProxyError("5A5A");
    // The encryption by the proxy comes before the disk command, so its failure gives -4. Once it
    // works, the disk's own refusal gives -1 with the disk's status.
    EXPECT_EQ(TC_UnlockPIN(0), -4);
    EXPECT_EQ(LastErr(), "095a5a");
    DiskFault(0, 0x1B, 0x6982);
    EXPECT_EQ(TC_UnlockPIN(0), -1);
    EXPECT_EQ(LastErr(), "096982");
}

// ---------------------------------------------------------------- tax applications

TEST_F(SecurityTest, DeleteTaxAppRemovesTheApplication) {
    Open(0, 1);
    ASSERT_EQ(TC_DeleteTaxApp(0, 2), 0) << LastErr();
    ASSERT_EQ(State(0).apps.size(), 1u);
    EXPECT_EQ(State(0).apps[0].number, 1);
    // The application number follows the command byte in the descriptor.
    EXPECT_EQ(Descriptor(State(0)), DescriptorOf({0x26, 2}));
    // The second deletion is turned down by the disk and not by the export: the error carries the
    // disk's status 0x6A88.
    EXPECT_EQ(TC_DeleteTaxApp(0, 2), -1);  // gone
    EXPECT_EQ(LastErr(), "096a88");

    EXPECT_EQ(TC_DeleteTaxApp(2, 1), -3);
    EXPECT_EQ(TC_DeleteTaxApp(1, 1), -2);
    Open(1, 1);
    ASSERT_EQ(TC_DeleteTaxApp(1, 1), 0) << LastErr();
    EXPECT_EQ(Descriptor(State(1)), DescriptorOf({0x99, 1}));
}

// ---------------------------------------------------------------- keys

TEST_F(SecurityTest, UpdateKeyLoadsADiskKeyWithTheProxysMac) {
    for (unsigned char type : {0, 1}) {
        Open(type, 1);
        Arg keyId("1234"), systemId("01"), factor("00000000000000000000");
        ASSERT_EQ(TC_UpdateKey(type, *keyId, *systemId, *factor), 0) << LastErr();
        // The disk checked the MAC over the answer under its 4-byte challenge.
        ASSERT_EQ(State(type).keyUpdates.size(), 1u);
        const Bytes& data = State(type).keyUpdates[0];
        // The header is five bytes with the key id at bytes 2 and 3: 1234 gives 84 D4 12 34 1C.
        // The proxy is sent the same five bytes, so both sides work on one header.
        EXPECT_EQ(Hex(Bytes(data.begin(), data.begin() + 5)), "84D412341C");
        EXPECT_EQ(Commands(type == 0 ? 0x39 : 0xB9).back().cdb[2], 4);
        const std::string sent = LastProxyRequest(gbk::kReqUpdateKey);
        EXPECT_NE(sent.find(std::string("<") + gbk::kCmdHeader + ">84D412341C<"), std::string::npos);
        // Twenty zeros are packed into 13 bytes, which are 26 characters in the message.
        EXPECT_NE(sent.find(">" + std::string(26, '0') + "<"), std::string::npos);  // the packed factor
    }
}

TEST_F(SecurityTest, UpdateKeyFailures) {
    // The good factor has a single character and the refused one 21, while the key id must have
    // exactly four.
    Arg keyId("1234"), shortId("123"), systemId("01"), factor("0"), longFactor("123456789012345678901");
    Arg badSystem("0<1>");
    Open(0, 1);
    EXPECT_EQ(TC_UpdateKey(2, *keyId, *systemId, *factor), -3);
    EXPECT_EQ(TC_UpdateKey(0, *shortId, *systemId, *factor), -3);
    EXPECT_EQ(TC_UpdateKey(0, *keyId, *systemId, *longFactor), -3);
    EXPECT_EQ(TC_UpdateKey(0, *keyId, *badSystem, *factor), -3);
    EXPECT_EQ(TC_UpdateKey(0, *keyId, nullptr, *factor), -3);
    // The bad arguments are refused before the disk is asked for anything, though it is open.
    EXPECT_TRUE(Commands(0x39).empty());
    EXPECT_EQ(TC_UpdateKey(1, *keyId, *systemId, *factor), -2);

    ProxyFault(gbk::kReqUpdateKey, emu::ProxyFaultKind::MissingElement, gbk::kMac);
    // An answer without its MAC cannot be used and stops the call with -4, so no key data reaches
    // the disk.
    EXPECT_EQ(TC_UpdateKey(0, *keyId, *systemId, *factor), -4);
    EXPECT_EQ(LastErr(), "80020004");
    EXPECT_TRUE(State(0).keyUpdates.empty());

    // A ciphertext the disk does not accept (its MAC no longer matches).
    ProxyFault(gbk::kReqUpdateKey, emu::ProxyFaultKind::ElementValue, gbk::kKeyCipher,
               "00000000000000000000000000000000");
    EXPECT_EQ(TC_UpdateKey(0, *keyId, *systemId, *factor), -1);
    EXPECT_EQ(LastErr(), "096300");
    DiskFault(0, 0x39, 0x6A86);
    EXPECT_EQ(TC_UpdateKey(0, *keyId, *systemId, *factor), -1);
    EXPECT_EQ(LastErr(), "096a86");
}

TEST_F(SecurityTest, UpdateKeyLoadsAnRtcKeyOnce) {
    Open(1, 1);
    // This id begins with 00 and goes to the RTC module, while 1234 in the tests above is loaded
    // into the disk itself.
    Arg keyId("0001"), systemId("01"), factor("");
    ASSERT_FALSE(State(1).rtc.keyPresent);
    ASSERT_EQ(TC_UpdateKey(1, *keyId, *systemId, *factor), 0) << LastErr();
    EXPECT_TRUE(State(1).rtc.keyPresent);
    const auto frames = Commands(0xBB);
    ASSERT_EQ(frames.size(), 3u);  // key state, random, key loading
    EXPECT_EQ(frames[0].cdb[2], 0x22);
    // The key state is asked for with a full 64-byte frame here, not with the single 0x0D that
    // TC_QueryRTCKeyState sends.
    EXPECT_EQ(frames[0].data.size(), 64u);
    EXPECT_EQ(frames[2].cdb[2], 0x02);
    ASSERT_EQ(frames[2].data.size(), 64u);
    EXPECT_EQ(frames[2].data[0], 0x81);
    EXPECT_EQ(ProxyRequests(gbk::kReqLoadKey), 1u);

    // Present now: the module's state answer ends it.
    ASSERT_EQ(TC_UpdateKey(1, *keyId, *systemId, *factor), 0) << LastErr();
    EXPECT_EQ(ProxyRequests(gbk::kReqLoadKey), 1u);
    // One more than the three of the first load: just the key state was asked for, with no random,
    // no proxy request and no loading.
    EXPECT_EQ(Commands(0xBB).size(), 4u);
}

TEST_F(SecurityTest, UpdateKeyRtcFailures) {
    Open(0, 1);
    Arg systemId("01"), factor(""), keyThree("0003"), keyLetter("00A1"), keyZero("0000");
    // Only the keys 0, 1 and 2 exist: after the key state query nothing
    // more is sent for any other, unless the module holds the key already.
    EXPECT_EQ(TC_UpdateKey(0, *keyThree, *systemId, *factor), -3);
    EXPECT_EQ(TC_UpdateKey(0, *keyLetter, *systemId, *factor), -3);
    // One key state query for each of the two refused calls.
    EXPECT_EQ(Commands(0x3B).size(), 2u);
    EXPECT_EQ(ProxyRequests(gbk::kReqLoadKey), 0u);
    State(0).rtc.keyPresent = true;
    // The id 0003 succeeds here because a key already held ends the call before the id is judged.
    EXPECT_EQ(TC_UpdateKey(0, *keyThree, *systemId, *factor), 0) << LastErr();
    EXPECT_EQ(Commands(0x3B).size(), 3u);
    // Cleared again, as otherwise the calls below would return 0 without reaching the proxy.
    State(0).rtc.keyPresent = false;

    // The module refuses a frame whose check code does not match: 0xFF00 + reason.
    ProxyFault(gbk::kReqLoadKey, emu::ProxyFaultKind::ElementValue, gbk::kCheckCode, "0000000000");
    // Ten characters is the right length, so the frame is built and the module itself refuses it
    // with -1. The eleven below are caught earlier and give -4.
    EXPECT_EQ(TC_UpdateKey(0, *keyZero, *systemId, *factor), -1);
    EXPECT_EQ(LastErr(), "09ff05");
    EXPECT_FALSE(State(0).rtc.keyPresent);
    // A check code of the wrong length never reaches the module.
    ProxyFault(gbk::kReqLoadKey, emu::ProxyFaultKind::ElementValue, gbk::kCheckCode, "00000000000");
    EXPECT_EQ(TC_UpdateKey(0, *keyZero, *systemId, *factor), -4);
    EXPECT_EQ(LastErr(), "80020005");
    DiskFault(0, 0x3B, 0x6A80);
    // The fault meets the first command of the call, the key state query, so the disk's status is
    // reported before the proxy is involved.
    EXPECT_EQ(TC_UpdateKey(0, *keyZero, *systemId, *factor), -1);
    EXPECT_EQ(LastErr(), "096a80");
}

// ---------------------------------------------------------------- invoice kinds, control data

TEST_F(SecurityTest, UpdateInvoTypeSendsTheEncryptedDataOrNone) {
    Arg data("0102030405"), empty("");
    // The kind 0 and the operation 2 are refused even with the disk closed. The form of the data
    // is looked at once the disk is known to be open.
    EXPECT_EQ(TC_UpdateInvoType(0, 0, *data), -3);
    EXPECT_EQ(TC_UpdateInvoType(1, 2, *data), -3);
    EXPECT_EQ(TC_UpdateInvoType(1, 0, *data), -2);
    EXPECT_EQ(TC_UpdateInvoType(1, 0, *empty), -2);  // the open disk is asked for before the data
    Open(0, 1);
    EXPECT_EQ(TC_UpdateInvoType(1, 0, nullptr), -3);
    EXPECT_EQ(TC_UpdateInvoType(1, 0, *empty), -3);

    ASSERT_EQ(TC_UpdateInvoType(7, 0, *data), 0) << LastErr();
    // After the command byte come the invoice kind and the operation.
    EXPECT_EQ(Descriptor(State(0)), DescriptorOf({0x1E, 7, 0}));
    const Bytes& header = State(0).safeCommands.back();
    EXPECT_EQ(header[25], 8);  // the 5 data bytes encrypted with their filling: one block
    EXPECT_EQ(ProxyRequests(gbk::kReqEncrypt), 1u);

    ASSERT_EQ(TC_UpdateInvoType(7, 1, nullptr), 0) << LastErr();
    EXPECT_EQ(Descriptor(State(0)), DescriptorOf({0x1E, 7, 1}));
    // Byte 25 gives the length of the encrypted data, so operation 1, which takes none, leaves it
    // 0. A null pointer is therefore accepted for this operation.
    EXPECT_EQ(State(0).safeCommands.back()[25], 0);
    EXPECT_EQ(ProxyRequests(gbk::kReqEncrypt), 1u);  // no encryption for operation 1

    ProxyError("66");
    EXPECT_EQ(TC_UpdateInvoType(7, 0, *data), -4);
    // A short proxy code is filled to four digits: 66 becomes 0066 after the 09.
    EXPECT_EQ(LastErr(), "090066");
}

TEST_F(SecurityTest, SendCtlDataModeZeroSendsTheBytes) {
    Arg data("A1B2C3");
    // In mode 1, 95 characters are the 92 of the first part and 3 more, too few for a second part.
    // It would be refused on an open disk.
    Arg empty(""), shortData(std::string(95, '1'));
    EXPECT_EQ(TC_SendCtlData(2, *data, nullptr, nullptr), -3);
    EXPECT_EQ(TC_SendCtlData(0, *data, nullptr, nullptr), -2);
    // The open disk is asked for before the data's form.
    EXPECT_EQ(TC_SendCtlData(0, *empty, nullptr, nullptr), -2);
    EXPECT_EQ(TC_SendCtlData(1, *shortData, nullptr, nullptr), -2);
    Open(0);
    EXPECT_EQ(TC_SendCtlData(0, *empty, nullptr, nullptr), -3);
    ASSERT_EQ(TC_SendCtlData(0, *data, nullptr, nullptr), 0) << LastErr();
    const auto sent = Commands(0x10);
    ASSERT_EQ(sent.size(), 1u);
    // The hex text is turned into bytes and sent as it is, in one command and without encryption.
    EXPECT_EQ(sent[0].data, (Bytes{0xA1, 0xB2, 0xC3}));
    Arg notHex("A1B2C");
    notHex.v[4] = 'X';
    EXPECT_EQ(TC_SendCtlData(0, *notHex, nullptr, nullptr), -3);
    DiskFault(0, 0x10, 0x6700);
    EXPECT_EQ(TC_SendCtlData(0, *data, nullptr, nullptr), -1);
    EXPECT_EQ(LastErr(), "096700");
}

TEST_F(SecurityTest, SendCtlDataModeOneEncryptsTwoOrThreeParts) {
    Open(0, 1);
    // The first part has a fixed 92 characters. What follows is a second part: the tag 06, a
    // length of four digits counted in bytes, then the data. 060002ABCD holds two bytes, whereas
    // 060001ABCD announces one and is refused.
    const std::string partA(92, '1');
    Arg second("12345678901234"), factor(std::string(32, 'F'));
    struct Case {
        std::string data;
        int result;
        // Two encryptions without the second part and three with it, even when its length is 0000.
        // A refused form must cost none.
        std::size_t encryptions;
    } cases[] = {
        {partA, 0, 2},
        {partA + "060000", 0, 3},
        {partA + "060002ABCD", 0, 3},
        {partA + "060", -3, 0},         // B shorter than 6 characters
        {partA + "070000", -3, 0},      // not tag 0x06
        {partA + "060001ABCD", -3, 0},  // length does not match
        {std::string(91, '1'), -3, 0},
        {std::string(2147, '1'), -3, 0},
    };
    for (const Case& c : cases) {
        // The proxy's count runs on through the loop, so the difference is what belongs to this
        // case.
        const std::size_t before = ProxyRequests(gbk::kReqEncrypt);
        Arg data(c.data);
        EXPECT_EQ(TC_SendCtlData(1, *data, *second, *factor), c.result) << c.data.size() << LastErr();
        EXPECT_EQ(ProxyRequests(gbk::kReqEncrypt) - before, c.encryptions) << c.data.size();
    }
    EXPECT_EQ(Descriptor(State(0)), DescriptorOf({0x10}));

    // One character short in either argument is refused: the second wants 14 characters and the
    // factor 32.
    Arg data(partA), shortSecond("1234567890123"), shortFactor(std::string(31, 'F'));
    EXPECT_EQ(TC_SendCtlData(1, *data, *shortSecond, *factor), -3);
    EXPECT_EQ(TC_SendCtlData(1, *data, *second, *shortFactor), -3);
    EXPECT_EQ(TC_SendCtlData(1, *data, nullptr, *factor), -3);
    ProxyError("99");
    EXPECT_EQ(TC_SendCtlData(1, *data, *second, *factor), -4);
    EXPECT_EQ(LastErr(), "090099");
}

// ---------------------------------------------------------------- registrations

TEST_F(SecurityTest, RegInvoTypeSendsTheNormalisedCodeAndNumber) {
    // No disk is opened: the registration goes to the proxy alone, and the check at the end shows
    // that the bus stayed unused.
    Arg disk("612345000041"), kinds("004007"), taxNumber("00000000000000000000"), out1("");
    char out[64] = {};
    struct Case {
        const char* authority;
        // Codes are brought to twelve characters: nine get 200 in front, eleven get a single 0 and
        // twelve stay as they are.
        std::string sent;
    } cases[] = {{"123456789", "200123456789"}, {"12345678901", "012345678901"}, {"123456789012", "123456789012"}};
    for (const Case& c : cases) {
        Arg authority(c.authority);
        ASSERT_EQ(TC_RegInvoType(1, *disk, *kinds, *authority, *taxNumber, out), 0) << LastErr();
        EXPECT_STREQ(out, "00");
        const std::string sent = LastProxyRequest(gbk::kReqUpdateInvoType);
        EXPECT_NE(sent.find(">" + c.sent + "<"), std::string::npos) << c.authority;
        EXPECT_NE(sent.find(">" + std::string(26, '0') + "<"), std::string::npos);
        EXPECT_NE(sent.find(">0000612345000041<"), std::string::npos);
    }
    EXPECT_TRUE(bus.Requests().empty());
}

TEST_F(SecurityTest, RegistrationArgumentsAreCheckedBeforeTheProxy) {
    char out[64] = "unchanged";
    Arg disk("612345000041"), kinds("004"), authority("123456789"), taxNumber("91110000X");
    // The kinds come in groups of three digits, so 004 and 004007 pass while 0040 does not. The
    // bad disk number has the right length but ends in a letter.
    Arg badKinds("0040"), badDisk("61234500004A"), badTax("9<1>"), type("ABC123"), shortType("ABC12");
    EXPECT_EQ(TC_RegInvoType(0, *disk, *kinds, *authority, *taxNumber, out), -3);
    EXPECT_EQ(TC_RegInvoType(3, *disk, *kinds, *authority, *taxNumber, out), -3);
    EXPECT_EQ(TC_RegInvoType(1, *badDisk, *kinds, *authority, *taxNumber, out), -3);
    EXPECT_EQ(TC_RegInvoType(1, *disk, *badKinds, *authority, *taxNumber, out), -3);
    EXPECT_EQ(TC_RegInvoType(1, *disk, *kinds, *authority, *badTax, out), -3);
    EXPECT_EQ(TC_RegCompType(2, *taxNumber, *shortType, out), -3);
    EXPECT_EQ(TC_RegCompType(0, *taxNumber, *type, out), -3);
    EXPECT_EQ(TC_RegCompType(1, *badTax, *type, out), -3);
    // No connection was opened, so the arguments were refused before the proxy was tried.
    EXPECT_EQ(proxy.Connections(), 0);

    ASSERT_EQ(TC_RegCompType(2, *taxNumber, *type, out), 0) << LastErr();
    EXPECT_STREQ(out, "00");
    ProxyError("ABCD");
    EXPECT_EQ(TC_RegInvoType(1, *disk, *kinds, *authority, *taxNumber, out), -4);
    EXPECT_EQ(LastErr(), "09abcd");
}

}  // namespace
}  // namespace skp::test
