// The Linux disk bus: sysfs discovery over a fixture tree and the SG_IO
// translation through a fake ioctl.
#include <gtest/gtest.h>

#include <scsi/sg.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device/tax_disk.h"
#include "platform/posix/sg_disk_bus.h"
#include "support/fake_disk_bus.h"

using namespace skp;

namespace {

using skp::platform::SgDiskBus;

// A throwaway tree under /tmp with its own sys and dev folders, which the bus is pointed at
// through its constructor. It starts with an empty scsi_generic class, so a disk is there only
// once Add has made it, and a test may add more while a bus is already in use.
class SysfsTree {
public:
    SysfsTree() {
        char tmpl[] = "/tmp/skp_sysfs_XXXXXX";
        root_ = mkdtemp(tmpl);
        std::system(("mkdir -p '" + root_ + "/sys/class/scsi_generic' '" + root_ + "/dev'").c_str());
    }
    ~SysfsTree() { std::system(("rm -rf '" + root_ + "'").c_str()); }

    // A generic node sgN with sysfs words as the kernel pads them.
    void Add(int n, const std::string& vendor, const std::string& model, const std::string& rev = "1.00",
             int type = 0) {
        const std::string dev = root_ + "/sys/class/scsi_generic/sg" + std::to_string(n) + "/device";
        std::system(("mkdir -p '" + dev + "'").c_str());
        std::ofstream(dev + "/vendor") << vendor << "\n";
        std::ofstream(dev + "/model") << model << "\n";
        std::ofstream(dev + "/rev") << rev << "\n";
        std::ofstream(dev + "/type") << type << "\n";
        // An empty regular file is enough for the bus to open, but it cannot answer SG_IO, so
        // tests that send commands also give the bus a fake ioctl.
        std::ofstream(root_ + "/dev/sg" + std::to_string(n)) << "";
    }
    std::string Sys() const { return root_ + "/sys"; }
    std::string Dev() const { return root_ + "/dev"; }
    // A folder for the log of disks opened here.
    std::string Module() const { return root_ + "/"; }

private:
    std::string root_;
};

// The nodes are added out of order and must come back by number: sg10 stands after sg3, where
// sorting by text would put it before sg2. The words lose their padding and go to lower case, and
// a space inside them becomes an underscore, so "DVQ 02" is listed as dvq_02 while the hyphen of
// DVQ-01 stays.
TEST(SysfsDiscovery, PathsCarryNodeAndWords) {
    SysfsTree t;
    t.Add(2, "KAVRO   ", "DVQ-01          ");
    t.Add(0, "ATA     ", "Samsung SSD 860 ", "4B6Q");
    t.Add(1, "KAVRO   ", "DVQ-02", "2.10", 5);  // not a disk: not listed
    t.Add(10, "Kavro", "DVQ 02", "1.0");
    t.Add(3, "KAVRO", "DVQ-03", "1.00", 14);  // RBC (0x0E): a disk as well
    SgDiskBus bus(t.Sys(), t.Dev());
    std::vector<std::string> paths;
    ASSERT_TRUE(bus.ListPaths(paths));
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], t.Dev() + "/sg0#disk&ven_ata&prod_samsung_ssd_860&rev_4b6q");
    EXPECT_EQ(paths[1], t.Dev() + "/sg2#disk&ven_kavro&prod_dvq-01&rev_1.00");
    EXPECT_EQ(paths[2], t.Dev() + "/sg3#disk&ven_kavro&prod_dvq-03&rev_1.00");
    EXPECT_EQ(paths[3], t.Dev() + "/sg10#disk&ven_kavro&prod_dvq_02&rev_1.0");
}

TEST(SysfsDiscovery, NoGenericDriverIsAnEmptyList) {
    SgDiskBus bus("/nonexistent-sysfs", "/dev");
    // The entry put in beforehand must be gone afterwards: a missing sysfs folder counts as
    // success with no disks, and the caller's list is cleared rather than added to.
    std::vector<std::string> paths{"x"};
    EXPECT_TRUE(bus.ListPaths(paths));
    EXPECT_TRUE(paths.empty());
}

TEST(SysfsDiscovery, MatchingThroughTheTaxDisk) {
    SysfsTree t;
    t.Add(0, "HOLVARIN", "DVQ-01");  // a tax disk, but never chosen for KAVRO
    t.Add(1, "ATA", "DVQ-01");       // no tax-disk tag: not listed
    SgDiskBus bus(t.Sys(), t.Dev());
    skp::test::ScopedDiskBus use(bus);

    char paths[kMaxTaxDiskPaths][kPathChars];
    std::size_t count = 0;
    ASSERT_TRUE(CScsiDevice::EnumTaxDiskPaths(paths, count));
    // Only the vendor decides here: both disks have the product DVQ-01, and the ATA one is
    // dropped. The disk that is kept still fails the search below, because OpenMatching also
    // compares the vendor it was asked for.
    ASSERT_EQ(count, 1u);
    EXPECT_NE(std::strstr(paths[0], "ven_holvarin"), nullptr);
    CTaxDisk disk;
    std::strcpy(disk.moduleFolder, t.Module().c_str());
    EXPECT_EQ(disk.OpenMatching("KAVRO", "DVQ-01", 0), kNoDisk);

    // Lower-case words in the path are found by the upper-case words.
    t.Add(2, "kavro", "dvq-01");
    // The same bus and disk object find the node added a moment ago, so each search has to read
    // the tree afresh and not rely on an earlier list.
    EXPECT_EQ(disk.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
    EXPECT_TRUE(disk.IsOpen());
    disk.Close();
}

TEST(SysfsDiscovery, OnlySixteenPathsAreKept) {
    SysfsTree t;
    // All twenty match, so the limit alone decides which of them can be opened. The index counts
    // from 0: 15 is the last of the sixteen kept, and 16 finds nothing although a seventeenth node
    // exists in the tree.
    for (int n = 0; n < 20; ++n) t.Add(n, "KAVRO", "DVQ-01");
    SgDiskBus bus(t.Sys(), t.Dev());
    skp::test::ScopedDiskBus use(bus);
    char paths[kMaxTaxDiskPaths][kPathChars];
    std::size_t count = 0;
    ASSERT_TRUE(CScsiDevice::EnumTaxDiskPaths(paths, count));
    EXPECT_EQ(count, 16u);
    CTaxDisk disk;
    std::strcpy(disk.moduleFolder, t.Module().c_str());
    EXPECT_EQ(disk.OpenMatching("KAVRO", "DVQ-01", 15), 0u);
    disk.Close();
    EXPECT_EQ(disk.OpenMatching("KAVRO", "DVQ-01", 16), kNoDisk);
}

TEST(SgDiskBus, OpensOnlyGenericNodes) {
    SysfsTree t;
    t.Add(3, "KAVRO", "DVQ-01");
    SgDiskBus bus(t.Sys(), t.Dev());
    // The node's name ends at the #; the words after it serve matching and are not part of the
    // file that is opened.
    const auto h = bus.Open(t.Dev() + "/sg3#disk&ven_kavro&prod_dvq-01&rev_1.00");
    EXPECT_NE(h, skp::platform::kInvalidDisk);
    bus.Close(h);
    // The path begins with the dev folder but then climbs out of it, so comparing the beginning
    // alone would not be enough to refuse it.
    EXPECT_EQ(bus.Open(t.Dev() + "/../etc#disk&ven_kavro"), skp::platform::kInvalidDisk);
    EXPECT_EQ(bus.Open("/etc/passwd#disk&ven_kavro"), skp::platform::kInvalidDisk);
    EXPECT_EQ(bus.Open(t.Dev() + "/sg9#disk&ven_kavro"), skp::platform::kInvalidDisk);  // missing node
    // The reason belongs to the open just above, the one case here where the name is a proper node
    // and the file is missing.
    EXPECT_EQ(bus.LastError(), ENOENT);
}

// What the fake ioctl saw and what it answers.
struct IoctlScript {
    int calls = 0;
    unsigned long request = 0;
    sg_io_hdr_t seen{};
    std::vector<unsigned char> cdb, dataOut;
    int fail = 0;  // errno to fail with
    // The number of sense bytes reported as written; with 0 the fake leaves the sense area
    // untouched and sense12 and sense13 are not used.
    unsigned char status = 0, senseWritten = 0;
    unsigned char sense12 = 0, sense13 = 0;
    // Bytes asked for but not transferred, so the received length is the requested length minus
    // this.
    int resid = 0;
    // Results of the adapter and the driver, reported apart from the SCSI status. They can tell of
    // a failure even when the ioctl itself returns 0.
    unsigned short host = 0, driver = 0;
    std::vector<unsigned char> dataIn;
};
// Global because the fake ioctl is a free function with no object to keep its state in; the
// fixture resets it before each test.
IoctlScript g_script;

// Stands in for the kernel's side of SG_IO. The command block and the sent bytes are copied during
// the call, since the header kept in seen holds only pointers to them, which tests may compare but
// should not read through later.
int FakeIoctl(int, unsigned long request, void* arg) {
    auto* io = static_cast<sg_io_hdr_t*>(arg);
    ++g_script.calls;
    g_script.request = request;
    g_script.seen = *io;
    g_script.cdb.assign(io->cmdp, io->cmdp + io->cmd_len);
    if (io->dxfer_direction == SG_DXFER_TO_DEV)
        g_script.dataOut.assign(static_cast<unsigned char*>(io->dxferp),
                                static_cast<unsigned char*>(io->dxferp) + io->dxfer_len);
    // A failing call returns before any result field is filled in, so the bus has only errno to go
    // by.
    if (g_script.fail) {
        errno = g_script.fail;
        return -1;
    }
    io->status = g_script.status;
    io->sb_len_wr = g_script.senseWritten;
    if (g_script.senseWritten) {
        io->sbp[12] = g_script.sense12;
        io->sbp[13] = g_script.sense13;
    }
    io->resid = g_script.resid;
    io->host_status = g_script.host;
    io->driver_status = g_script.driver;
    // Data is delivered whatever the host and driver results say, which the failed receive test
    // depends on. The copy takes the smaller of the scripted bytes and the transfer length, so it
    // cannot run past the request's data area.
    if (io->dxfer_direction == SG_DXFER_FROM_DEV)
        std::memcpy(io->dxferp, g_script.dataIn.data(), std::min<std::size_t>(g_script.dataIn.size(), io->dxfer_len));
    return 0;
}

class SgIo : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what the test before left, above all a scripted failure or sense bytes.
        g_script = IoctlScript{};
        t_.Add(4, "KAVRO", "DVQ-02");
        std::strcpy(disk_.moduleFolder, t_.Module().c_str());
        ASSERT_EQ(disk_.OpenMatching("KAVRO", "DVQ-02", 0), 0u);
    }
    void TearDown() override { disk_.Close(); }

    // The order of these members matters: the bus takes its folders from the tree and the scope
    // takes the bus, and they are destroyed in reverse, so the tree goes last.
    SysfsTree t_;
    SgDiskBus bus_{t_.Sys(), t_.Dev(), &FakeIoctl};
    skp::test::ScopedDiskBus use_{bus_};
    CTaxDisk disk_;
};

TEST_F(SgIo, ReceiveTranslation) {
    g_script.dataIn = {9, 8, 7, 6, 5};
    // Of 100 bytes asked for, 95 are reported as not transferred, which leaves the length of 5
    // expected below.
    g_script.resid = 100 - 5;
    g_script.status = 0x02;  // CHECK CONDITION
    g_script.senseWritten = 18;
    g_script.sense12 = 0x90;
    g_script.sense13 = 0x01;
    const unsigned char op = 0x85, a = 0x11, b = 0x22;
    unsigned char buf[100] = {};
    std::size_t len = sizeof buf;
    // The status word is sense byte 12 as the high byte and byte 13 as the low one: 0x90 and 0x01
    // give 0x9001. The CHECK CONDITION status does not make the command a failure.
    EXPECT_EQ(disk_.ReceiveCommand(&op, &a, &b, buf, len), 0x9001u);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(buf[4], 5);
    const sg_io_hdr_t& io = g_script.seen;
    EXPECT_EQ(g_script.request, static_cast<unsigned long>(SG_IO));
    EXPECT_EQ(io.interface_id, 'S');
    EXPECT_EQ(io.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(io.cmd_len, 16);
    EXPECT_EQ(io.mx_sb_len, 96);
    EXPECT_EQ(io.dxfer_len, 100u);
    // The answer lands in the request's own data area, then in buf.
    EXPECT_NE(io.dxferp, static_cast<void*>(buf));
    // The request header counts seconds and SG_IO milliseconds: 600 becomes 600000.
    EXPECT_EQ(io.timeout, 600000u);
    // The first two parameters follow the operation code and the third goes into the last byte,
    // here 0x22. Byte 14 stays 0 because a receive has no check byte.
    const std::vector<unsigned char> cdb = {0xFE, 0x85, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22};
    EXPECT_EQ(g_script.cdb, cdb);
}

// The kernel writes what the device sent even when the request then fails
// (a host adapter error): the caller's buffer stays as it was.
TEST_F(SgIo, FailedReceiveLeavesTheBufferAlone) {
    g_script.dataIn = {9, 8};
    g_script.host = 0x07;  // DID_ERROR
    const unsigned char op = 0x83, z = 0;
    // The fake copies one byte, the 9, into the request's data area. The 0xAA still being here
    // shows that it is not passed on once the host status reports an error.
    unsigned char buf[1] = {0xAA};
    std::size_t len = sizeof buf;
    EXPECT_EQ(disk_.ReceiveCommand(&op, &z, &z, buf, len), kTransportFailed);
    EXPECT_EQ(buf[0], 0xAA);
}

TEST_F(SgIo, SendTranslation) {
    const unsigned char op = 0x86, z = 0;
    const unsigned char data[] = {1, 2, 3};
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, data, 3), 0u);
    EXPECT_EQ(g_script.seen.dxfer_direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(g_script.dataOut, std::vector<unsigned char>(data, data + 3));
    EXPECT_EQ(g_script.cdb[14], CheckByte(data, 3));
    EXPECT_EQ(g_script.seen.dxferp, static_cast<const void*>(data));  // sent from where the bytes are

    // No data at all: no transfer.
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, nullptr, 0), 0u);
    EXPECT_EQ(g_script.seen.dxfer_direction, SG_DXFER_NONE);
}

TEST_F(SgIo, NoSenseWrittenIsStatusZero) {
    // The status word comes from the sense bytes alone, so CHECK CONDITION without any sense is
    // still an answer of 0.
    g_script.status = 0x02;
    g_script.senseWritten = 0;
    const unsigned char op = 0x86, z = 0;
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, nullptr, 0), 0u);
}

TEST_F(SgIo, FailuresAreCodeThreeWithTheReason) {
    const unsigned char op = 0x86, z = 0;
    g_script.fail = EACCES;
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, nullptr, 0), kTransportFailed);
    // The errno of the ioctl is kept unchanged as the bus's reason, and it is also what callers
    // see through the active bus.
    EXPECT_EQ(bus_.LastError(), EACCES);
    EXPECT_EQ(skp::platform::ActiveDiskBus().LastError(), EACCES);

    // The adapter lost the device: no answer, not a success.
    g_script.fail = 0;
    // From here on the ioctl itself succeeds, so the bus must find the failure in the result
    // fields and choose the error code itself.
    g_script.host = 0x01;  // no connect
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, nullptr, 0), kTransportFailed);
    EXPECT_EQ(bus_.LastError(), EIO);
    // Cleared so that the driver result alone decides the next case; otherwise the host error
    // would still be there.
    g_script.host = 0;
    g_script.driver = 0x06;  // time-out
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, nullptr, 0), kTransportFailed);
    EXPECT_EQ(bus_.LastError(), ETIMEDOUT);
    // Sense data alone (DRIVER_SENSE) is an answer.
    g_script.driver = 0x08;
    g_script.senseWritten = 18;
    // Byte 13 is still 0 from the reset, so the status word is 0xD200.
    g_script.sense12 = 0xD2;
    EXPECT_EQ(disk_.SendCommand(&op, &z, &z, nullptr, 0), 0xD200u);
}

}  // namespace
