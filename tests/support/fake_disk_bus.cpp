/*
 * Simulates a disk driver in memory: it hands out handles for listed paths, records the requests
 * sent through them and writes a scripted answer into the caller's own buffer. A test describes
 * answers with the FakeAnswer factories, and Control turns one into raw bytes at fixed offsets.
 * One mutex guards the queue, the event log, the recorded requests and the open handles. The
 * accessors return copies, so a test can inspect them while other threads use the bus.
 */
#include "support/fake_disk_bus.h"

#include <algorithm>
#include <cstring>

namespace skp::test {

namespace {

std::uint32_t GetLe32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void PutLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

FakeAnswer FakeAnswer::Ok(std::vector<unsigned char> data) {
    FakeAnswer a;
    a.data = std::move(data);
    return a;
}

FakeAnswer FakeAnswer::Status(std::uint16_t word, std::vector<unsigned char> data) {
    FakeAnswer a;
    a.status = word;
    a.data = std::move(data);
    return a;
}

FakeAnswer FakeAnswer::NoSense(unsigned char scsiStatus, std::uint16_t senseWord) {
    FakeAnswer a;
    a.withSense = false;
    a.scsiStatus = scsiStatus;
    a.status = senseWord;  // left in the sense area, but not reported
    return a;
}

FakeAnswer FakeAnswer::ControlFails() {
    FakeAnswer a;
    a.controlFails = true;
    return a;
}

FakeAnswer FakeAnswer::OverLong(std::uint32_t reported) {
    FakeAnswer a;
    a.reported = reported;
    return a;
}

void FakeDiskBus::Queue(FakeAnswer answer) {
    std::lock_guard<std::mutex> g(mutex_);
    queue_.push_back(std::move(answer));
}

std::vector<std::string> FakeDiskBus::Events() const {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
}

std::vector<FakeRequest> FakeDiskBus::Requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

std::set<skp::platform::DiskHandle> FakeDiskBus::OpenHandles() const {
    std::lock_guard<std::mutex> g(mutex_);
    return open_;
}

void FakeDiskBus::ClearRecords() {
    std::lock_guard<std::mutex> g(mutex_);
    events_.clear();
    requests_.clear();
}

bool FakeDiskBus::ListPaths(std::vector<std::string>& out) {
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back("list");
    out.clear();
    if (listFails) return false;
    out = paths;
    return true;
}

// The path must equal an entry of paths exactly. Handle numbers only count up, so a disk that is
// opened again gets a new number and the event log tells the two openings apart.
skp::platform::DiskHandle FakeDiskBus::Open(const std::string& path) {
    std::lock_guard<std::mutex> g(mutex_);
    if (unopenable.count(path) || std::find(paths.begin(), paths.end(), path) == paths.end()) {
        events_.push_back("open " + path + " -1");
        return skp::platform::kInvalidDisk;
    }
    const auto h = next_++;
    open_.insert(h);
    events_.push_back("open " + path + " " + std::to_string(h));
    return h;
}

void FakeDiskBus::Close(skp::platform::DiskHandle handle) {
    std::lock_guard<std::mutex> g(mutex_);
    open_.erase(handle);
    events_.push_back("close " + std::to_string(handle));
}

// The buffer must hold at least 140 bytes: a 44-byte header, 96 bytes of sense area, then the
// data. The subtraction size - 140 is unsigned and would wrap for a shorter one.
bool FakeDiskBus::Control(skp::platform::DiskHandle handle, unsigned char* request, std::size_t size) {
    FakeRequest r;
    r.handle = handle;
    r.receive = request[8] != 0;
    r.cdb.assign(request + 28, request + 28 + std::min<std::size_t>(request[6], 16));
    r.length = GetLe32(request + 12);
    r.header.assign(request, request + 44);
    if (!r.receive) r.data.assign(request + 140, request + 140 + std::min<std::size_t>(r.length, size - 140));

    FakeAnswer a;
    std::function<FakeAnswer(const FakeRequest&)> h;
    bool fromQueue = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        events_.push_back("control " + std::to_string(handle));
        requests_.push_back(r);
        // The request is recorded before this check, so a test also sees requests made on a closed
        // handle.
        if (!open_.count(handle)) return false;  // not a handle of this bus
        if (!queue_.empty()) {
            a = std::move(queue_.front());
            queue_.erase(queue_.begin());
            fromQueue = true;
        } else {
            // The handler is copied here and called after the lock is released. The mutex is not
            // recursive, so a handler that used Requests() or Queue() under the lock would
            // deadlock.
            h = handler;
        }
    }
    if (!fromQueue && h) a = h(r);
    if (a.controlFails) return false;

    request[2] = a.scsiStatus;
    request[7] = a.withSense ? 96 : 0;
    // The high byte goes first, unlike in the little-endian length: 0x6A80 is stored as 0x6A,
    // 0x80.
    request[44 + 12] = static_cast<unsigned char>(a.status >> 8);
    request[44 + 13] = static_cast<unsigned char>(a.status);
    if (r.receive) {
        const std::uint32_t reported = a.reported ? *a.reported : static_cast<std::uint32_t>(a.data.size());
        // With 10 answer bytes and a capacity of 8, 8 bytes are copied while 10 are reported.
        const std::size_t carried = std::min<std::size_t>({a.data.size(), r.length, size - 140});
        if (carried) std::memcpy(request + 140, a.data.data(), carried);
        PutLe32(request + 12, reported);
    }
    return true;
}

ScopedDiskBus::ScopedDiskBus(skp::platform::DiskBus& bus) { skp::platform::SetDiskBusForTesting(&bus); }
// Null is set here, not the bus that was active before, so nested scopes do not restore the outer
// bus.
ScopedDiskBus::~ScopedDiskBus() { skp::platform::SetDiskBusForTesting(nullptr); }

std::string TaxDiskPath(const std::string& product, const std::string& vendor, const std::string& serial) {
    return "\\\\?\\usbstor#disk&ven_" + vendor + "&prod_" + product + "&rev_1.00#" + serial +
           "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

}  // namespace skp::test
