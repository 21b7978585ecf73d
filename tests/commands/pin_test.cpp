// The PIN commands through the real transport: their blocks and data reach
// the disk as they are, and the trace shows no PIN byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/skp_log.h"
#include "recording_disk.h"
#include "support/fake_disk_bus.h"

using namespace skp;

namespace {

// Sends PIN check and change commands from both disk classes over a fake bus, then compares the
// captured requests with the expected blocks and data. The trace goes to a temporary folder and is
// read back whole through this helper, to show that the command block is logged while the PIN
// bytes are not.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(PinCommands, BlocksDataAndMaskedTrace) {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char dir[] = "/tmp/skp_pin_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = std::string(dir) + "/";

    skp::test::FakeDiskBus bus;
    bus.paths = {skp::test::TaxDiskPath("dvq-01"), skp::test::TaxDiskPath("dvq-02")};
    // Declared before the disks, so it is destroyed after them.
    skp::test::ScopedDiskBus use(bus);
    CTaxDiskV1 d1;
    CTaxDiskV2 d2;
    // The extra byte copies the terminating zero.
    std::memcpy(d1.moduleFolder, folder.c_str(), folder.size() + 1);
    std::memcpy(d2.moduleFolder, folder.c_str(), folder.size() + 1);
    ASSERT_EQ(d1.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
    ASSERT_EQ(d2.OpenMatching("KAVRO", "DVQ-02", 0), 0u);

    const unsigned char pin[8] = {'1', '2', '3', 0, 0, 0, 0, 0};  // a 3-character PIN
    const unsigned char pins[16] = {'1', '2', '3', '4', 0, 0, 0, 0, '5', '6', '7', '8', 0, 0, 0, 0};
    EXPECT_EQ(d1.CheckPIN(pin), 0u);
    EXPECT_EQ(d2.CheckPIN(pin), 0u);
    EXPECT_EQ(d1.ModifyPIN(pins), 0u);
    // Queued just before the last command, so the three earlier ones succeed and this status comes
    // back from the V2 change.
    bus.Queue(skp::test::FakeAnswer::Status(0x63C2));
    EXPECT_EQ(d2.ModifyPIN(pins), 0x63C2u);

    const auto requests = bus.Requests();
    // Stops the test here on a mismatch, since the loop below indexes four requests.
    ASSERT_EQ(requests.size(), 4u);
    // In call order: V1 check, V2 check, V1 change, V2 change.
    const char* blocks[] = {
        "FE 12 00 00 00 00 00 00 00 00 00 00 00 00 DD 00",
        "FE 90 00 00 00 00 00 00 00 00 00 00 00 00 DD 00",
        "FE 13 00 00 00 00 00 00 00 00 00 00 00 00 49 00",
        "FE 91 00 00 00 00 00 00 00 00 00 00 00 00 49 00",
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].cdb, HexBytes(blocks[i]));
        EXPECT_FALSE(requests[i].receive);
        const std::vector<unsigned char> want = i < 2 ? std::vector<unsigned char>(pin, pin + 8)
                                                      : std::vector<unsigned char>(pins, pins + 16);
        EXPECT_EQ(requests[i].data, want);
    }

    const std::string log = ReadFile(DailyLogFileName(CurrentLogFolder()));
    // Finding the block proves that the trace was written, without which the absence checks below
    // would pass on an empty log.
    EXPECT_NE(log.find("FE12000000000000000000000000DD00"), std::string::npos);
    // The trace writes bytes as hex, so the PIN characters 1, 2, 3 and a zero would appear as
    // 31323300.
    EXPECT_EQ(log.find("31323300"), std::string::npos);
    EXPECT_EQ(log.find("31323334"), std::string::npos);
    EXPECT_EQ(log.find("35363738"), std::string::npos);

    std::filesystem::remove_all(dir);
}

}  // namespace
