// Authentication, safe commands, data encryption and the proxy's disk
// states, against the virtual disks and the virtual proxy.
#include "security/security_fixture.h"

#include "device/bulk.h"

using namespace skp;

namespace skp::test {
namespace {

namespace emu = skp::emu;

// ---------------------------------------------------------------- authentication

TEST_F(SecurityTest, CheckDiskProvesTheDiskToTheProxyOnBothGenerations) {
    // Type 0 and type 1 disks use different opcodes for the same step, 0x3C and 0xBC, so the check
    // that one command with 8 data bytes was sent picks the opcode by type.
    for (unsigned char type : {0, 1}) {
        Open(type, 2);
        char out[64] = "unchanged";
        ASSERT_EQ(TC_CheckDisk(type, out), 0) << LastErr();
        // The virtual proxy answers "00" only when the disk's answer is the
        // encryption of its random under the selected application.
        EXPECT_STREQ(out, "00");
        EXPECT_EQ(LastErr(), "00");
        const auto auth = Commands(type == 0 ? 0x3C : 0xBC);
        ASSERT_EQ(auth.size(), 1u);
        EXPECT_EQ(auth[0].data.size(), 8u);
    }
}

// The return value tells which side failed: -3 for a bad argument, -2 for a disk that is not open,
// -4 for the proxy and -1 for the disk. The last error holds the code itself.
TEST_F(SecurityTest, CheckDiskFailures) {
    char out[64] = "unchanged";
    EXPECT_EQ(TC_CheckDisk(2, out), -3);
    EXPECT_EQ(TC_CheckDisk(0, out), -2);
    // Both calls above are refused before the proxy is contacted, so an unopened disk costs no
    // network traffic.
    EXPECT_TRUE(proxy.Messages().empty());

    Open(0, 1);
    ProxyError("4321");
    EXPECT_EQ(TC_CheckDisk(0, out), -4);
    // A proxy code and a disk status get the same form, 09 and four lowercase hex digits: 4321
    // gives 094321 here and 0x6A80 gives 096a80 below. Only the return value separates the two.
    EXPECT_EQ(LastErr(), "094321");

    DiskFault(0, 0x3C, 0x6A80);
    EXPECT_EQ(TC_CheckDisk(0, out), -1);
    EXPECT_EQ(LastErr(), "096a80");

    // The disk's answer cannot be fetched.
    DiskFault(0, 0x08, 0x6F01);
    // The fault on 0x3C must be used up by now, otherwise this call would stop there again and
    // report 096a80.
    EXPECT_EQ(TC_CheckDisk(0, out), -1);
    EXPECT_EQ(LastErr(), "096f01");
    // The buffer still has its initial text after every failure in this test, so TC_CheckDisk
    // writes to it only on success.
    EXPECT_STREQ(out, "unchanged");
}

TEST_F(SecurityTest, CheckProxyAuthenticatesTheProxyWithTheKeyType) {
    Open(1, 1);
    ASSERT_EQ(TC_CheckProxy(1, 3), 0) << LastErr();
    EXPECT_TRUE(State(1).externalAuthenticated);
    // Type 1 disks take this command as 0x93. Its 16 data bytes are the proxy's encryption, twice
    // the length of the 8 bytes sent in TC_CheckDisk.
    const auto ext = Commands(0x93);
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(ext[0].cdb[2], 3);  // the key type as first parameter
    EXPECT_EQ(ext[0].data.size(), 16u);
}

TEST_F(SecurityTest, CheckProxyFailures) {
    EXPECT_EQ(TC_CheckProxy(2, 0), -3);
    EXPECT_EQ(TC_CheckProxy(0, 0), -2);
    Open(0, 1);
    ProxyError("0A0B");
    EXPECT_EQ(TC_CheckProxy(0, 0), -4);
    EXPECT_EQ(LastErr(), "090a0b");
    // A wrong encryption: the disk refuses it.
    ProxyFault(gbk::kReqExternalAuth, emu::ProxyFaultKind::ElementValue, "", "00112233445566778899AABBCCDDEEFF");
    // The forged value is 32 valid hex digits, so it passes the format check and reaches the disk.
    // The refusal is therefore the disk's, -1 with status 6300, and not the proxy's -4.
    EXPECT_EQ(TC_CheckProxy(0, 0), -1);
    EXPECT_EQ(LastErr(), "096300");
    EXPECT_FALSE(State(0).externalAuthenticated);
    // TC_CheckProxy also needs opcode 0x07 to succeed on the disk. A failure there ends the call
    // with -1 and the disk's own status.
    DiskFault(0, 0x07, 0x6A81);
    EXPECT_EQ(TC_CheckProxy(0, 0), -1);
    EXPECT_EQ(LastErr(), "096a81");
}

TEST_F(SecurityTest, ProxyAnswersThatAreNotHexadecimalAreRefusedWithTheirCode) {
    struct Case {
        const char* request;
        const char* value;
        bool checkDisk;  // else TC_CheckProxy
    };
    for (unsigned char type : {0, 1}) {
        Open(type, 1);
        // Both values have the correct length, 16 and 32 characters, and only the last one, G, is
        // not a hex digit. A check of the length alone would let them through.
        for (const Case& c : {Case{gbk::kReqGetAuthRandom, "112233445566778G", true},
                              Case{gbk::kReqExternalAuth, "00112233445566778899AABBCCDDEEFG", false}}) {
            SCOPED_TRACE(testing::Message() << int(type) << " " << c.value);
            ProxyFault(c.request, emu::ProxyFaultKind::ElementValue, "", c.value);
            char out[64] = "unchanged";
            EXPECT_EQ(c.checkDisk ? TC_CheckDisk(type, out) : TC_CheckProxy(type, 0), -4);
            // This code is set by the conversion and not by the proxy or the disk, so it has eight
            // digits and no 09 prefix.
            EXPECT_EQ(LastErr(), "80020005");
            EXPECT_STREQ(out, "unchanged");
        }
        // Nothing reached the disk's authentication commands.
        EXPECT_TRUE(Commands(type == 0 ? 0x3C : 0xBC).empty());
        // The external authentication opcode also depends on the type: 0x1A for type 0 and 0x93
        // for type 1.
        EXPECT_TRUE(Commands(type == 0 ? 0x1A : 0x93).empty());
        EXPECT_FALSE(State(type).externalAuthenticated);
    }
}

TEST_F(SecurityTest, EncryptInsideNeedsAHexRandomAndATaxApplication) {
    char out[64] = "x";
    Arg shortRandom("112233445566778");
    // The random must be exactly 16 hex digits; this one has 15. The disk is not open yet, so -3
    // instead of -2 shows that the text is checked first.
    EXPECT_EQ(TC_EncryptInside(0, *shortRandom, out), -3);
    // Unlike TC_CheckDisk, this function empties the output even when it refuses its arguments, so
    // a caller cannot mistake old text for an answer.
    EXPECT_STREQ(out, "");
    Arg notHex("11223344556677GG");
    EXPECT_EQ(TC_EncryptInside(0, *notHex, out), -3);

    Arg random("1122334455667788");
    EXPECT_EQ(TC_EncryptInside(2, *random, out), -3);
    EXPECT_EQ(TC_EncryptInside(0, *random, out), -2);
    // Open without an application number leaves no tax application selected, which is what the
    // next call needs to fail with -3.
    Open(0);
    EXPECT_EQ(TC_EncryptInside(0, *random, out), -3);  // no application selected
    EXPECT_TRUE(Commands(0x3C).empty());

    ASSERT_EQ(TC_SelectTaxApp(0, 2), 0);
    ASSERT_EQ(TC_EncryptInside(0, *random, out), 0) << LastErr();
    // The answer depends on the disk number, the selected application and the random, so the
    // expected value must name application 2, the one selected above.
    const Bytes expected = emu::SharedKeyMaterial().InternalAuthAnswer(DiskNumber(0), 2, FromHex("1122334455667788"));
    EXPECT_EQ(out, Hex(expected));

    DiskFault(0, 0x3C, 0x6700);
    EXPECT_EQ(TC_EncryptInside(0, *random, out), -1);
    EXPECT_EQ(LastErr(), "096700");
    // The buffer held the answer of the successful call until now, so this shows that a failing
    // disk command clears it too.
    EXPECT_STREQ(out, "");
}

// ---------------------------------------------------------------- safe commands

std::vector<unsigned char> Package(unsigned char opcode, unsigned char a, const Bytes& data) {
    // The first two bytes are the opcode and its parameter; the rest of the descriptor is zero by
    // aggregate initialization. The data goes into building the package, but callers still pass it
    // separately as the extra bytes.
    unsigned char descriptor[kDescriptorLength] = {opcode, a};
    return BuildDataPackage(descriptor, data.data(), data.size());
}

TEST_F(SecurityTest, SafeCommandSendsTheProxysAnswerThenTheExtraBytes) {
    Open(1, 1);
    // Delete tax application 2 with a package and no extra bytes: exactly
    // the n bytes of the proxy's answer go to the disk.
    std::vector<unsigned char> header = Package(0x99, 2, {});
    ASSERT_EQ(TC_ExeSafeCmd(1, header.data(), header.size(), nullptr, 0), 0) << LastErr();
    // SetUp gives each disk applications 1 and 2, so one remaining entry with number 1 proves that
    // the disk carried out the unwrapped command.
    ASSERT_EQ(State(1).apps.size(), 1u);
    EXPECT_EQ(State(1).apps[0].number, 1);
    auto sent = Commands(0x94);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), header.size());
    EXPECT_NE(sent[0].data, header);  // wrapped by the proxy
    EXPECT_EQ(ProxyRequests(gbk::kReqSafeCommand), 1u);

    // With extra bytes: they follow the wrapped header unchanged.
    const Bytes extra(700, 0x3C);
    header = Package(0x10, 0, extra);
    ASSERT_EQ(TC_ExeSafeCmd(1, header.data(), header.size(), const_cast<unsigned char*>(extra.data()), extra.size()),
              0)
        << LastErr();
    sent = Commands(0x94);
    // Commands returns everything sent so far, so the second safe command is at index 1.
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].data.size(), header.size() + extra.size());
    // The wrapped header takes the first 512 bytes and the 700 extra bytes start right after it,
    // 1212 bytes in all.
    EXPECT_TRUE(std::equal(extra.begin(), extra.end(), sent[1].data.begin() + 512));
    EXPECT_EQ(State(1).safeCommands.back(), header);  // the disk unwrapped the header
}

// One piece carries at most 65536 bytes. Here 512 + 70000 = 70512 bytes are sent, so 4976 are left
// for the second command.
TEST_F(SecurityTest, SafeCommandLongerThanOnePieceContinuesWithDataLinkWrites) {
    Open(0, 1);
    const Bytes extra(70000, 0xA5);
    std::vector<unsigned char> header = Package(0x0B, 0, extra);  // recorded invoices: any data is kept
    ASSERT_EQ(TC_ExeSafeCmd(0, header.data(), header.size(), const_cast<unsigned char*>(extra.data()), extra.size()),
              0)
        << LastErr();
    const auto first = Commands(0x1B);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].data.size(), 65536u);
    // Byte 15 of the command block is 1 while more data follows and 0 on the last piece.
    EXPECT_EQ(first[0].cdb[15], 1);
    const auto rest = Commands(0x29);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].data.size(), header.size() + extra.size() - 65536);
    EXPECT_EQ(rest[0].cdb[15], 0);
}

TEST_F(SecurityTest, SafeCommandFailures) {
    std::vector<unsigned char> header = Package(0x26, 1, {});
    // The argument checks come before the check for an open disk, so these calls return -3
    // although no disk is open. Only the last call, with valid arguments, gets as far as -2.
    EXPECT_EQ(TC_ExeSafeCmd(0, nullptr, 512, nullptr, 0), -3);
    EXPECT_EQ(TC_ExeSafeCmd(0, header.data(), 0, nullptr, 0), -3);
    EXPECT_EQ(TC_ExeSafeCmd(0, header.data(), header.size(), nullptr, 5), -3);  // extra bytes missing
    std::vector<unsigned char> huge(9000, 0);
    EXPECT_EQ(TC_ExeSafeCmd(0, huge.data(), huge.size(), nullptr, 0), -3);  // cannot fit the proxy's request
    EXPECT_EQ(TC_ExeSafeCmd(2, header.data(), header.size(), nullptr, 0), -3);
    EXPECT_EQ(TC_ExeSafeCmd(0, header.data(), header.size(), nullptr, 0), -2);
    EXPECT_TRUE(bus.Requests().empty());

    Open(0, 1);
    // A proxy failure returns -4 and leaves the factor command's status.
    ProxyError("4321");
    EXPECT_EQ(TC_ExeSafeCmd(0, header.data(), header.size(), nullptr, 0), -4);
    // This differs from TC_CheckDisk and TC_CheckProxy, where a proxy failure leaves the proxy's
    // code in the last error. Callers must go by the return value here.
    EXPECT_EQ(LastErr(), "00");
    EXPECT_TRUE(Commands(0x1B).empty());

    // Opcode 0x07 runs before the proxy is asked, so its failure gives -1 with the disk's status
    // and no safe command is sent.
    DiskFault(0, 0x07, 0x6A82);
    EXPECT_EQ(TC_ExeSafeCmd(0, header.data(), header.size(), nullptr, 0), -1);
    EXPECT_EQ(LastErr(), "096a82");
    // The disk refuses what it cannot unwrap (here: an unknown application).
    header = Package(0x26, 9, {});
    // The proxy wraps this package without complaint, since application 9 is unknown only to the
    // disk. The error is therefore -1 with a disk status.
    EXPECT_EQ(TC_ExeSafeCmd(0, header.data(), header.size(), nullptr, 0), -1);
    EXPECT_EQ(LastErr(), "096a88");
}

TEST_F(SecurityTest, SafeCommandOfTheLargestLengthGoesToTheProxy) {
    Open(0, 1);
    // 8,192 bytes is the longest command whose text fits the proxy's request.
    std::vector<unsigned char> command(8192, 0x5A);
    // The 0x5A bytes are no real package, so the final result is left open. The test needs only
    // that the length is accepted and that the proxy receives the request.
    EXPECT_NE(TC_ExeSafeCmd(0, command.data(), command.size(), nullptr, 0), -3) << LastErr();
    EXPECT_EQ(ProxyRequests(gbk::kReqSafeCommand), 1u);
    command.push_back(0x5A);
    EXPECT_EQ(TC_ExeSafeCmd(0, command.data(), command.size(), nullptr, 0), -3);
    // The count is still 1, so the command of 8193 bytes was refused before any request was made.
    EXPECT_EQ(ProxyRequests(gbk::kReqSafeCommand), 1u);
}

// ---------------------------------------------------------------- data encryption

TEST_F(SecurityTest, DataEncryptAndDecryptRoundTripThroughTheProxy) {
    Arg keyId("3000"), disk("612345000041"), data("1122"), factor("");
    std::vector<char> encrypted(256, 'x');
    ASSERT_EQ(TC_DataEncrypt(*keyId, *disk, *data, *factor, encrypted.data()), 0) << LastErr();
    // The proxy pads the 2 bytes with 0x80 to one block.
    EXPECT_EQ(FromHex(encrypted.data()),
              emu::SharedKeyMaterial().DataCipher("3000", "612345000041", "", FromHex("1122808080808080")));
    std::vector<char> plain(256, 'x');
    ASSERT_EQ(TC_DataDecrypt(*keyId, *disk, encrypted.data(), *factor, plain.data()), 0) << LastErr();
    // Decryption does not remove the padding: the caller gets the whole 8-byte block back and must
    // know that only the first 2 bytes are data.
    EXPECT_STREQ(plain.data(), "1122808080808080");
    EXPECT_TRUE(bus.Requests().empty());  // no disk is used
}

TEST_F(SecurityTest, DataEncryptRefusesBadArgumentsBeforeTheProxy) {
    char out[64] = "unchanged";
    struct Case {
        const char *keyId, *disk, *data, *factor;
    } cases[] = {
        {"300", "612345000041", "1122", ""},        // key identifier of 3 characters
        {"30000", "612345000041", "1122", ""},
        {"3000", "61234500004", "1122", ""},        // disk number of 11 characters
        {"3000", "612345000041", "", ""},           // no data
        {"3000", "612345000041", "11<22>", ""},     // would change the message
        {"3000", "612345000041", "1122", "<TAG>"},
    };
    // Encryption and decryption share the same argument rules, so each row must fail in both. Each
    // row breaks one rule, which leaves that rule as the only reason for -3.
    for (const Case& c : cases) {
        Arg k(c.keyId), d(c.disk), v(c.data), f(c.factor);
        EXPECT_EQ(TC_DataEncrypt(*k, *d, *v, *f, out), -3) << c.keyId << " " << c.disk << " " << c.data;
        EXPECT_EQ(TC_DataDecrypt(*k, *d, *v, *f, out), -3);
    }
    EXPECT_EQ(TC_DataEncrypt(nullptr, nullptr, nullptr, nullptr, out), -3);
    EXPECT_EQ(proxy.Connections(), 0);

    Arg k("3000"), d("612345000041"), v("1122"), f("");
    ProxyError("77");
    EXPECT_EQ(TC_DataEncrypt(*k, *d, *v, *f, out), -4);
    // A short proxy code is padded with zeros to four digits: 77 becomes 0077 after the 09 prefix.
    EXPECT_EQ(LastErr(), "090077");
    EXPECT_STREQ(out, "unchanged");
}

TEST_F(SecurityTest, DataEnDecryptFillsToBlocksAndSendsPiecesOf512) {
    Open(1);
    struct Case {
        std::size_t dataBytes;
        std::vector<std::size_t> pieces;
        std::size_t outChars;
    } cases[] = {
        {8, {8}, 16},                // whole blocks: nothing added
        {9, {16}, 32},               // 9 bytes, 0x80, six zeros
        {1026, {512, 512, 8}, 2064},
    };
    for (const Case& c : cases) {
        Bytes data(c.dataBytes);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13 + 1);
        // Commands of earlier cases stay in the record, so each case looks only at what was added
        // after this count.
        const std::size_t before = Commands(0x9A).size();
        Arg text(Hex(data));
        // The 64 spare characters hold up to 7 fill bytes as 14 hex digits and the terminator. The
        // x filling makes strlen depend on the terminator that the call writes.
        std::vector<char> out(2 * c.dataBytes + 64, 'x');
        ASSERT_EQ(TC_DataEnDecrypt(1, 0, *text, out.data()), 0) << LastErr();
        EXPECT_EQ(std::strlen(out.data()), c.outChars);

        const auto sent = Commands(0x9A);
        ASSERT_EQ(sent.size() - before, c.pieces.size());
        Bytes filled;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(sent[before + i].data.size(), c.pieces[i]);
            EXPECT_EQ(sent[before + i].cdb[2], 0);  // the mode
            filled.insert(filled.end(), sent[before + i].data.begin(), sent[before + i].data.end());
        }
        Bytes expectedFill = data;
        if (data.size() % 8) {
            // One 0x80 and then zeros up to the next multiple of 8: 1026 bytes become 1032, sent
            // as 512, 512 and 8. The proxy's padding above differs, as it repeats 0x80.
            expectedFill.push_back(0x80);
            expectedFill.resize((data.size() + 7) / 8 * 8, 0);
        }
        EXPECT_EQ(filled, expectedFill);
        // Each piece is the disk's own transformation of it.
        Bytes expected;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const Bytes piece = emu::SharedKeyMaterial().DiskCipher(DiskNumber(1), 0, sent[before + i].data);
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(out.data(), Hex(expected));
    }
}

TEST_F(SecurityTest, DataEnDecryptFailures) {
    char out[64] = "unchanged";
    Arg empty(""), notHex("11ZZ"), data("1122334455667788");
    EXPECT_EQ(TC_DataEnDecrypt(0, 0, *empty, out), -3);
    EXPECT_EQ(TC_DataEnDecrypt(0, 0, *notHex, out), -3);
    EXPECT_EQ(TC_DataEnDecrypt(0, 0, nullptr, out), -3);
    EXPECT_EQ(TC_DataEnDecrypt(2, 0, *data, out), -3);
    // With valid text and type the disk must still be open, so -2 comes only after all the -3
    // checks.
    EXPECT_EQ(TC_DataEnDecrypt(0, 0, *data, out), -2);
    Open(0);
    DiskFault(0, 0x27, 0x6B00);
    EXPECT_EQ(TC_DataEnDecrypt(0, 0, *data, out), -1);
    EXPECT_EQ(LastErr(), "096b00");
    // The cipher command, 0x27 on type 0, succeeds this time, and fetching its result with 0x08
    // fails. The output must stay untouched in this late case as well.
    DiskFault(0, 0x08, 0x6F01);
    EXPECT_EQ(TC_DataEnDecrypt(0, 0, *data, out), -1);
    EXPECT_EQ(LastErr(), "096f01");
    EXPECT_STREQ(out, "unchanged");
}

// ---------------------------------------------------------------- disk states

TEST_F(SecurityTest, StatesAreKeptByTheProxy) {
    Arg disk("612345000041");
    char out[64] = {};
    ASSERT_EQ(TC_QueryState(*disk, out), 0) << LastErr();
    // A disk number that the proxy has not stored before is reported as state 0.
    EXPECT_STREQ(out, "0");
    ASSERT_EQ(TC_ChangeState(*disk, 3, out), 0) << LastErr();
    EXPECT_STREQ(out, "00");
    ASSERT_EQ(TC_QueryState(*disk, out), 0);
    EXPECT_STREQ(out, "3");

    Arg authority("123456789"), taxNumber("110101000000001");
    ASSERT_EQ(TC_ChangeJspState(*authority, *taxNumber, *disk, 5, out), 0) << LastErr();
    // The proxy files this state under a key with the prefix jsp:, apart from the state 3 set by
    // TC_ChangeState for the same disk number.
    EXPECT_EQ(proxy.DiskState("jsp:612345000041"), "5");
    const std::string sent = LastProxyRequest(gbk::kReqChangeJsp);
    EXPECT_NE(sent.find(std::string("<") + gbk::kDiskNoShort + ">612345000041<"), std::string::npos);
    EXPECT_TRUE(bus.Requests().empty());
}

TEST_F(SecurityTest, StateArgumentsAreCheckedBeforeTheProxy) {
    char out[64] = "unchanged";
    // The bad disk number has the right length of 12 and fails only because of its letter A.
    Arg disk("612345000041"), hexDisk("61234500004A"), authority("123456789"), taxNumber("91110000X");
    Arg badAuthority("1234567890"), badTax("91<1>"), longTax("123456789012345678901");
    EXPECT_EQ(TC_QueryState(*hexDisk, out), -3);
    EXPECT_EQ(TC_QueryState(nullptr, out), -3);
    // TC_ChangeState refuses 4 and TC_ChangeJspState refuses 1 and 6, while 3 and 5 are accepted
    // in the test above. The later rows use state 2 so that only the bad text can cause -3.
    EXPECT_EQ(TC_ChangeState(*disk, 4, out), -3);
    EXPECT_EQ(TC_ChangeState(*hexDisk, 1, out), -3);
    EXPECT_EQ(TC_ChangeJspState(*authority, *taxNumber, *disk, 1, out), -3);
    EXPECT_EQ(TC_ChangeJspState(*authority, *taxNumber, *disk, 6, out), -3);
    EXPECT_EQ(TC_ChangeJspState(*badAuthority, *taxNumber, *disk, 2, out), -3);
    EXPECT_EQ(TC_ChangeJspState(*authority, *badTax, *disk, 2, out), -3);
    EXPECT_EQ(TC_ChangeJspState(*authority, *longTax, *disk, 2, out), -3);
    EXPECT_EQ(proxy.Connections(), 0);

    ProxyError("1F");
    EXPECT_EQ(TC_ChangeState(*disk, 1, out), -4);
    EXPECT_EQ(LastErr(), "09001f");
    EXPECT_STREQ(out, "unchanged");
}

}  // namespace
}  // namespace skp::test
