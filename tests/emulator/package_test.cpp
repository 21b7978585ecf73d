// Packages the virtual disk takes through the execute safe command: each is
// checked under the keys the disk shares with the virtual proxy, and the
// writes among them wait for the checked PIN.
#include "device/bulk.h"
#include "security/security_fixture.h"

namespace skp::test {
namespace {

namespace emu = skp::emu;

class PackageTest : public SecurityTest {
protected:
    // The proxy answers the next encryption with this value instead.
    void NextEncryptionGives(const std::string& hex) {
        ProxyFault(gbk::kReqEncrypt, emu::ProxyFaultKind::ElementValue, gbk::kDataEncResult, hex);
    }
};

TEST_F(PackageTest, InvoiceKindsAndControlDataThatDoNotOpenUnderTheDiskKeyAreRefused) {
    Open(0, 1);
    const std::string partA(92, '1'), element = "060002ABCD";
    Arg second("12345678901234"), factor(std::string(32, 'F'));
    struct Case {
        const char* what;
        std::string forged;  // "" = the proxy's own answer
        bool kinds;          // TC_UpdateInvoType, else TC_SendCtlData mode 1
        std::string data;
        int result;
    } cases[] = {
        {"invoice kinds", "", true, "0102030405", 0},
        {"invoice kinds, not whole blocks", "0011223344", true, "0102030405", -1},
        {"control data", "", false, partA + element, 0},
        {"control data, first part forged", std::string(96, '0'), false, partA + element, -1},
        {"control data, first part cut", std::string(80, '0'), false, partA, -1},
    };
    for (const Case& c : cases) {
        const std::size_t kept = State(0).safeCommands.size();
        if (!c.forged.empty()) NextEncryptionGives(c.forged);
        Arg data(c.data);
        const int rc = c.kinds ? TC_UpdateInvoType(7, 0, *data) : TC_SendCtlData(1, *data, *second, *factor);
        EXPECT_EQ(rc, c.result) << c.what << " " << LastErr();
        if (c.result == 0) {
            EXPECT_EQ(State(0).safeCommands.size(), kept + 1) << c.what;
        } else {
            EXPECT_EQ(LastErr(), "096300") << c.what;
            EXPECT_EQ(State(0).safeCommands.size(), kept) << c.what;  // nothing taken
        }
    }
}

// The header's filler is part of what the proxy wraps: a package whose
// filler was changed is refused and changes nothing.
TEST_F(PackageTest, HeaderFillerOutsideTheChecksIsVerifiedToo) {
    Open(1, 1);
    unsigned char descriptor[kDescriptorLength] = {0x99, 2};
    std::vector<unsigned char> header = BuildDataPackage(descriptor, nullptr, 0);
    header[300] = 0x00;
    EXPECT_EQ(TC_ExeSafeCmd(1, header.data(), header.size(), nullptr, 0), -1);
    EXPECT_EQ(LastErr(), "096300");
    EXPECT_EQ(State(1).apps.size(), 2u);
    header[300] = 0x5A;
    ASSERT_EQ(TC_ExeSafeCmd(1, header.data(), header.size(), nullptr, 0), 0) << LastErr();
    EXPECT_EQ(State(1).apps.size(), 1u);
}

// Control data written as a package waits for the PIN like the direct
// command; unlocking the PIN does not.
TEST_F(PackageTest, WritingPackagesWaitForThePin) {
    State(0).requirePin = true;
    Open(0, 1);
    Arg data(std::string(92, '1')), second("12345678901234"), factor(std::string(32, 'F'));
    Arg direct("A1B2C3");
    EXPECT_EQ(TC_SendCtlData(1, *data, *second, *factor), -1);
    EXPECT_EQ(LastErr(), "096982");
    EXPECT_EQ(TC_SendCtlData(0, *direct, nullptr, nullptr), -1);
    EXPECT_EQ(LastErr(), "096982");
    ASSERT_EQ(TC_UnlockPIN(0), 0) << LastErr();

    Arg pin("88888888");
    ASSERT_EQ(TC_CheckPIN(0, *pin), 0) << LastErr();
    EXPECT_EQ(TC_SendCtlData(1, *data, *second, *factor), 0) << LastErr();
    EXPECT_EQ(TC_SendCtlData(0, *direct, nullptr, nullptr), 0) << LastErr();
}

}  // namespace
}  // namespace skp::test
