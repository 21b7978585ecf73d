// The disk object's one request buffer: the bytes sent are gone from it after
// the request, a stale sense area never gives a status, and a command makes
// no allocation on its way through the transport.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <unistd.h>
#include <string>
#include <vector>

#include "bridge_server.h"
#include "device/tax_disk.h"
#include "log/skp_log.h"
#include "platform/pass_through_request.h"
#include "support/fake_disk_bus.h"
#include "support/library_loader.h"

using namespace skp;

namespace {

// Allocations made by this thread while counting is on.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;

}  // namespace

// Every form on malloc and free, so that the pairs always match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (t_counting) ++t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using skp::test::TaxDiskPath;

// A bus that keeps the request buffer it was handed and what its data area
// held during the request; it answers with sense only when told to, and then
// leaves the sense area as it found it.
class WatchingBus : public skp::platform::DiskBus {
public:
    unsigned char* seen = nullptr;
    std::vector<unsigned char> dataDuring;
    bool senseLengthOnly = false;

    bool ListPaths(std::vector<std::string>& paths) override {
        paths = {TaxDiskPath("dvq-01")};
        return true;
    }
    skp::platform::DiskHandle Open(const std::string&) override { return 7; }
    void Close(skp::platform::DiskHandle) override {}
    bool Control(skp::platform::DiskHandle, unsigned char* request, std::size_t) override {
        seen = request;
        auto h = skp::platform::ReadPassThroughHeader(request);
        dataDuring.assign(request + skp::platform::kPassThroughDataOffset,
                          request + skp::platform::kPassThroughDataOffset + h.dataTransferLength);
        if (senseLengthOnly) {
            h.senseInfoLength = 18;
        } else {
            h.senseInfoLength = 18;
            std::memset(request + skp::platform::kPassThroughSenseOffset, 0, 18);
            request[skp::platform::kPassThroughSenseOffset + 12] = 0x90;  // 0x9000
        }
        if (h.dataIn) h.dataTransferLength = 0;
        skp::platform::WritePassThroughHeader(h, request);
        return true;
    }
};

class RequestBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("skp_request_buffer_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        const std::string base = dir_.string() + "/";
        std::strcpy(disk_.moduleFolder, base.c_str());
        ASSERT_EQ(disk_.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
    }
    void TearDown() override {
        disk_.Close();
        CloseLogFiles();
        std::filesystem::remove_all(dir_);
    }
    WatchingBus bus_;
    skp::test::ScopedDiskBus use_{bus_};
    CTaxDisk disk_;
    std::filesystem::path dir_;
};

TEST_F(RequestBuffer, BytesSentAreWipedAfterTheRequest) {
    const unsigned char op = 0x20, z = 0;
    const unsigned char pin[] = {'8', '8', '8', '8', '8', '8'};
    const std::vector<unsigned char> sent(pin, pin + sizeof pin);
    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "plain");
        const std::uint32_t r = masked ? disk_.SendCommandMasked(&op, &z, &z, pin, sizeof pin)
                                       : disk_.SendCommand(&op, &z, &z, pin, sizeof pin);
        EXPECT_EQ(r, 0x9000u);
        ASSERT_NE(bus_.seen, nullptr);
        EXPECT_EQ(bus_.dataDuring, sent);  // the disk got them
        const unsigned char* area = bus_.seen + skp::platform::kPassThroughDataOffset;
        EXPECT_EQ(std::vector<unsigned char>(area, area + sizeof pin), std::vector<unsigned char>(sizeof pin, 0));
        EXPECT_EQ(std::vector<unsigned char>(pin, pin + sizeof pin), sent);  // the caller's bytes stay
    }
}

TEST_F(RequestBuffer, OneBufferWhoseOldSenseGivesNoStatus) {
    const unsigned char op = 0x31, z = 0;
    unsigned char answer[16];
    std::size_t length = sizeof answer;
    EXPECT_EQ(disk_.ReceiveCommand(&op, &z, &z, answer, length), 0x9000u);
    unsigned char* first = bus_.seen;
    // Sense announced, none written: the cleared area gives status 0, never
    // the 0x9000 of the request before.
    bus_.senseLengthOnly = true;
    length = sizeof answer;
    EXPECT_EQ(disk_.ReceiveCommand(&op, &z, &z, answer, length), 0u);
    EXPECT_EQ(bus_.seen, first);  // the disk object's one buffer
}

// Over the disk bus bridge to the virtual disk: after the first command has
// opened the day's log, commands allocate nothing.
TEST(RequestPath, NoAllocationThroughTheTransport) {
    skp::emu::InProcessEmulator emulator({1});
    std::string error;
    ASSERT_TRUE(emulator.Start(error)) << error;
    const auto dir = std::filesystem::temp_directory_path() / ("skp_request_path_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", dir.string().c_str());
    skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", emulator.Bus().c_str());
    {
        CTaxDisk disk;
        ASSERT_EQ(disk.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
        const unsigned char status = 0x83, clock = 0x84, z = 0;
        const std::vector<unsigned char> data(3000, 0x5A);
        auto commands = [&] {
            unsigned char answer[1024];
            std::size_t length = sizeof answer;
            disk.ReceiveCommand(&status, &z, &z, answer, length);
            length = sizeof answer;
            disk.ReceiveCommand(&clock, &z, &z, answer, length);
            disk.SendCommand(&z, &z, &z, data.data(), data.size());
        };
        commands();  // opens the day's file, sizes the log's line
        t_allocations = 0;
        t_counting = true;
        for (int i = 0; i < 20; ++i) commands();
        t_counting = false;
        EXPECT_EQ(t_allocations, 0);
        disk.Close();
    }
    skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", nullptr);
    skp::test::SetEnvironment("KAVRO_SKP_LOG_DIR", nullptr);
    CloseLogFiles();
    std::filesystem::remove_all(dir);
}

}  // namespace
