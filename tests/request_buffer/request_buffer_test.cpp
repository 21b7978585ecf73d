// The pass-through request buffer carries what is sent to the disk (PINs,
// keys, data to decrypt) and what the disk answers (decrypted data); after
// the request its data field holds neither.
//
// A test bus keeps the address of the buffer it was handed. After the
// command has returned the buffer is looked at where it lives on (a buffer
// kept between requests), or as it stood when it was released: this program
// replaces the global operator delete, which copies the watched block before
// giving it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "device/tax_disk.h"
#include "platform/platform.h"
#include "support/fake_disk_bus.h"

using namespace skp;

namespace {

const void* g_watched = nullptr;
std::size_t g_watchedSize = 0;
bool g_released = false;
unsigned char g_atRelease[skp::platform::kRequestBufferSize];

void Release(void* p) noexcept {
    if (p != nullptr && p == g_watched) {
        std::memcpy(g_atRelease, p, g_watchedSize);
        g_released = true;
        g_watched = nullptr;
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

using skp::test::FakeAnswer;
using skp::test::TaxDiskPath;

constexpr std::size_t kDataField = 140;

class WatchingBus : public skp::test::FakeDiskBus {
public:
    bool Control(skp::platform::DiskHandle handle, unsigned char* request, std::size_t size) override {
        const bool ok = FakeDiskBus::Control(handle, request, size);
        g_released = false;
        g_watchedSize = size < sizeof g_atRelease ? size : sizeof g_atRelease;
        g_watched = request;
        return ok;
    }
};

class RequestBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/skp_request_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder_ = std::string(tmpl) + "/";
        std::strcpy(disk_.moduleFolder, folder_.c_str());
        bus_.paths = {TaxDiskPath("dvq-01")};
        ASSERT_EQ(disk_.OpenMatching("KAVRO", "DVQ-01", 0), 0u);
    }
    void TearDown() override {
        g_watched = nullptr;
        disk_.Close();
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }

    // The data field of the last request's buffer as it is now, or as it
    // was when it was released.
    std::vector<unsigned char> DataFieldAfterTheRequest() const {
        const unsigned char* at = g_released ? g_atRelease : static_cast<const unsigned char*>(g_watched);
        if (at == nullptr || g_watchedSize <= kDataField) return {};
        return std::vector<unsigned char>(at + kDataField, at + g_watchedSize);
    }

    WatchingBus bus_;
    skp::test::ScopedDiskBus use_{bus_};
    CTaxDisk disk_;
    std::string folder_;
};

TEST_F(RequestBuffer, DataFieldIsWipedAfterEachRequestInBothDirections) {
    const unsigned char secret[] = {'8', '8', '8', '8', '8', '8', '8', '8', 0xA5, 0x5A, 0xC3, 0x3C};
    const unsigned char op = 0x12, z = 0;
    for (bool receive : {false, true}) {
        SCOPED_TRACE(receive ? "receive" : "send");
        std::uint32_t result;
        if (receive) {
            bus_.Queue(FakeAnswer::Ok(std::vector<unsigned char>(std::begin(secret), std::end(secret))));
            unsigned char answer[64] = {};
            std::size_t length = sizeof answer;
            result = disk_.ReceiveCommand(&op, &z, &z, answer, length);
            ASSERT_EQ(length, sizeof secret);
            EXPECT_EQ(std::memcmp(answer, secret, sizeof secret), 0);  // the caller still gets it
        } else {
            result = disk_.SendCommandMasked(&op, &z, &z, secret, sizeof secret);
            ASSERT_EQ(bus_.Requests().back().data.size(), sizeof secret);  // the disk got it
        }
        ASSERT_EQ(result, 0u);
        const std::vector<unsigned char> field = DataFieldAfterTheRequest();
        ASSERT_FALSE(field.empty()) << "the test bus saw no request";
        EXPECT_EQ(std::count(field.begin(), field.end(), 0), static_cast<long>(field.size()));
    }
}

}  // namespace
