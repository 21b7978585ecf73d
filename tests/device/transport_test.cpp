// The command block, the pass-through request buffer and the transport codes,
// against the in-process fake disk bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "device/tax_disk.h"
#include "support/fake_disk_bus.h"

using namespace skp;

namespace {

using skp::test::FakeAnswer;
using skp::test::FakeDiskBus;
using skp::test::ScopedDiskBus;
using skp::test::TaxDiskPath;

// Reads four bytes from the given offset, lowest first: 58 02 00 00 gives 0x258, which is 600. The
// top byte is made unsigned before its shift, since 0x80 or more moved up by 24 does not fit a
// signed int. The caller must make sure that four bytes are there.
std::uint32_t Le32(const std::vector<unsigned char>& h, std::size_t at) {
    return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | std::uint32_t(h[at + 3]) << 24;
}

// Each test starts with a tax disk already open on the fake bus and a log folder of its own. The
// scope is declared after the bus and before the disk, so the disk is destroyed while its bus is
// still in place.
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/skp_transport_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder_ = std::string(tmpl) + "/";
        std::strcpy(disk_.moduleFolder, folder_.c_str());
        bus_.paths = {TaxDiskPath("dvq-01")};
        ASSERT_EQ(disk_.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
        // Drops the listing and the open made just above, so that request 0 and event 0 in a test
        // are the test's own.
        bus_.ClearRecords();
    }
    void TearDown() override {
        disk_.Close();
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }

    FakeDiskBus bus_;
    ScopedDiskBus use_{bus_};
    CTaxDisk disk_;
    std::string folder_;
};

TEST(Crc, KnownValuesAndCheckByte) {
    const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The CRC is in the low 16 bits, and the high 16 are all ones, even for empty input.
    EXPECT_EQ(Crc16X25(check, 9), 0xFFFF906Eu);
    EXPECT_EQ(Crc16X25(nullptr, 0), 0xFFFF0000u);
    // The check byte is the two CRC bytes combined by exclusive or: 0x90 ^ 0x6E is 0xFE. CrcNibble
    // does the same with the four hex digits, which gives 1 here.
    EXPECT_EQ(CheckByte(check, 9), 0xFE);
    EXPECT_EQ(CheckByte(nullptr, 0), 0);
    EXPECT_EQ(CrcNibble(check, 9), (0x9u ^ 0x0u ^ 0x6u ^ 0xEu));
}

TEST_F(Transport, SendRequestBufferLayout) {
    const unsigned char op = 0x31, a = 0x05, b = 0x07;
    const unsigned char data[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(disk_.SendCommand(&op, &a, &b, data, sizeof data), 0u);
    const auto reqs = bus_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& h = reqs[0].header;
    EXPECT_EQ(h[0] | h[1] << 8, 44);
    EXPECT_EQ(h[2], 0);     // ScsiStatus
    EXPECT_EQ(h[3], 0);     // PathId
    EXPECT_EQ(h[4], 1);     // TargetId
    EXPECT_EQ(h[5], 0);     // Lun
    EXPECT_EQ(h[6], 16);    // CdbLength
    EXPECT_EQ(h[7], 0x60);  // SenseInfoLength
    EXPECT_EQ(h[8], 0);     // DataIn: send
    EXPECT_EQ(h[9] | h[10] | h[11], 0);
    EXPECT_EQ(Le32(h, 12), 9u);
    EXPECT_EQ(Le32(h, 16), 600u);
    // The parts lie one after another: 28 bytes of fields and the 16 of the command block make 44,
    // where the sense area starts, and its 96 bytes bring the data to 140.
    EXPECT_EQ(Le32(h, 20), 140u);
    EXPECT_EQ(Le32(h, 24), 44u);
    // Byte 14 is the check byte of the data, 0xFE for these nine digits as in the CRC test, and
    // byte 15 is the third parameter.
    const std::vector<unsigned char> cdb = {0xFE, 0x31, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0x07};
    EXPECT_EQ(reqs[0].cdb, cdb);
    EXPECT_EQ(std::vector<unsigned char>(h.begin() + 28, h.begin() + 44), cdb);
    EXPECT_EQ(reqs[0].data, std::vector<unsigned char>(data, data + 9));
}

TEST_F(Transport, ReceiveBlockAndAnswer) {
    bus_.Queue(FakeAnswer::Ok({1, 2, 3}));
    const unsigned char op = 0x81, a = 0, b = 0;
    unsigned char buf[16] = {};
    // The length goes both ways: the capacity of the buffer on the way in, the number of bytes
    // received on the way out.
    std::size_t len = sizeof buf;
    EXPECT_EQ(disk_.ReceiveCommand(&op, &a, &b, buf, len), 0u);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(buf[2], 3);
    const auto r = bus_.Requests().at(0);
    EXPECT_EQ(r.header[8], 1);     // DataIn: receive
    EXPECT_EQ(r.length, 16u);      // the capacity
    EXPECT_EQ(r.cdb[0], 0xFE);
    EXPECT_EQ(r.cdb[14], 0);       // no check byte when receiving

    // Extra fields in the block do not put a check byte on a receive.
    unsigned char block[16] = {0xFE, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x77, 0};
    std::size_t blockLen = 16;
    // The call before left 3 here, so the capacity has to be set again.
    len = sizeof buf;
    disk_.ExchangeBlock(block, blockLen, 1, buf, len);
    // The block was handed in with 0x77 in this byte, so a receive must overwrite it with 0 and
    // not merely leave it alone.
    EXPECT_EQ(bus_.Requests().at(1).cdb[14], 0);
}

TEST_F(Transport, StatusWordFromSenseBytes) {
    bus_.Queue(FakeAnswer::Status(0xD200));
    // Queued answers are used up in order, one for each request, so this one belongs to the second
    // command below.
    bus_.Queue(FakeAnswer::NoSense(0x02, 0x9999));
    const unsigned char op = 0x10, z = 0;
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, nullptr, 0), 0xD200u);
    // No sense data: status 0, whatever the SCSI status byte says.
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, nullptr, 0), 0u);
    EXPECT_EQ(bus_.Requests().at(0).cdb[14], 0);  // empty data: check byte 0
}

TEST_F(Transport, TransportCodes) {
    const unsigned char op = 0x10, z = 0;
    // 65,537 bytes: code 2 and nothing reaches the bus; 65,536 are carried.
    std::vector<unsigned char> big(65537, 0xAB);
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, big.data(), big.size()), kTransportBadRequest);
    EXPECT_TRUE(bus_.Requests().empty());
    // Exactly at the limit. It is also the first request the bus sees, which is why its size is
    // read at index 0.
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, big.data(), 65536), 0u);
    EXPECT_EQ(bus_.Requests().at(0).data.size(), 65536u);

    // The control request fails: 3, the handle stays open.
    bus_.Queue(FakeAnswer::ControlFails());
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, nullptr, 0), kTransportFailed);
    // Code 3 speaks of one request and not of the disk: the receive below goes out on the same
    // handle without opening it again.
    EXPECT_TRUE(disk_.IsOpen());

    // Longer answer than the buffer: 4, the needed length, nothing copied.
    bus_.Queue(FakeAnswer::OverLong(300));
    unsigned char buf[8];
    std::memset(buf, 0x5A, sizeof buf);
    std::size_t len = sizeof buf;
    EXPECT_EQ(disk_.ReceiveCommand(&op, &z, &z, buf, len), kTransportOverflow);
    // The length now tells the caller how large a buffer the answer needs, although only 8 bytes
    // were offered.
    EXPECT_EQ(len, 300u);
    EXPECT_EQ(buf[0], 0x5A);

    // Block too long, no block, invalid handle: 2.
    unsigned char block[17] = {0xFE};
    std::size_t blockLen = 17, dataLen = 0;
    // PassThrough is called directly because SendCommand builds its own block and could not
    // produce these cases. Each call has one wrong argument and is otherwise well formed, so the
    // code can come only from that argument.
    EXPECT_EQ(CScsiDevice::PassThrough(disk_.Handle(), block, blockLen, 0, nullptr, dataLen), kTransportBadRequest);
    EXPECT_EQ(CScsiDevice::PassThrough(disk_.Handle(), nullptr, 16, 0, nullptr, dataLen), kTransportBadRequest);
    EXPECT_EQ(CScsiDevice::PassThrough(skp::platform::kInvalidDisk, block, 16, 0, nullptr, dataLen), kTransportBadRequest);
}

TEST_F(Transport, CallerDataIsNotModified) {
    bus_.handler = [](const skp::test::FakeRequest&) { return FakeAnswer::Ok(); };
    const unsigned char op = 0x10, z = 0;
    unsigned char data[4] = {1, 2, 3, 4};
    disk_.SendCommand(&op, &z, &z, data, 4);
    EXPECT_EQ(data[3], 4);
}

TEST_F(Transport, OpenMatchingClosesTheOldHandleFirst) {
    const auto before = bus_.OpenHandles();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(disk_.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
    const auto events = bus_.Events();
    // The search comes first, then the old handle is closed, and only then is the new one opened,
    // so the object never holds two handles at once.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "list");
    EXPECT_EQ(events[1].rfind("close ", 0), 0u);
    EXPECT_EQ(events[2].rfind("open ", 0), 0u);
    EXPECT_EQ(bus_.OpenHandles().size(), 1u);
    // A different handle shows that the disk was really opened again and the old handle not simply
    // kept.
    EXPECT_NE(*bus_.OpenHandles().begin(), *before.begin());
}

TEST_F(Transport, DiscoveryFailures) {
    // A second object, so that the fixture's own disk stays open and does not affect the results.
    CTaxDisk other;
    bus_.listFails = true;
    EXPECT_EQ(other.OpenMatching("KAVRO", "DVQ-01", 0), kNoDisk);
    bus_.listFails = false;
    EXPECT_EQ(other.OpenMatching("KAVRO", "DVQ-02", 0), kNoDisk);  // no such product
    // The index counts from 0 and the bus lists a single path, so 1 is already past the end.
    EXPECT_EQ(other.OpenMatching("KAVRO", "DVQ-01", 1), kNoDisk);  // no second match
    // The path is listed and matches, but opening it fails; the caller gets the same code as when
    // no disk was found.
    bus_.unopenable.insert(bus_.paths[0]);
    EXPECT_EQ(other.OpenMatching("KAVRO", "DVQ-01", 0), kNoDisk);
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(Transport, RequestsToOneDeviceNeverOverlap) {
    std::atomic<int> inFlight{0}, most{0};
    bus_.handler = [&](const skp::test::FakeRequest&) {
        const int now = ++inFlight;
        most = std::max(most.load(), now);
        // Keeps each request on the bus long enough for another thread to arrive, so that a
        // missing lock would show as a count above 1.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        --inFlight;
        return FakeAnswer::Ok();
    };
    auto run = [&] {
        const unsigned char op = 0x10, z = 0;
        for (int i = 0; i < 20; ++i) disk_.SendCommand(&op, &z, &z, nullptr, 0);
    };
    // All three threads send through the same disk object, 20 commands each, which makes the 60
    // requests expected below. The results are read only after every thread has been joined.
    std::thread a(run), b(run), c(run);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(bus_.Requests().size(), 60u);
    EXPECT_EQ(most.load(), 1);
}

TEST(TaxDiskPath, VendorTags) {
    // The vendor tag is looked for in the Windows form of a path and in the Linux one alike, and
    // the product word plays no part.
    EXPECT_TRUE(CScsiDevice::IsTaxDiskPath("\\\\?\\usbstor#disk&ven_holvarin&prod_x"));
    EXPECT_TRUE(CScsiDevice::IsTaxDiskPath("/dev/sg2#disk&ven_kavro&prod_dvq-01&rev_1.00"));
    EXPECT_FALSE(CScsiDevice::IsTaxDiskPath("/dev/sg0#disk&ven_ata&prod_disk&rev_1"));
    EXPECT_FALSE(CScsiDevice::IsTaxDiskPath(nullptr));
    // The vendor word stands at the front, yet a string of 309 characters is refused.
    EXPECT_FALSE(CScsiDevice::IsTaxDiskPath(("ven_kavro" + std::string(300, 'x')).c_str()));
}

}  // namespace
