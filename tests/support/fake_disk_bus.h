// An in-process disk bus for tests: lists the paths you give it, opens them,
// records every pass-through request and answers as scripted.
//
//   skp::test::FakeDiskBus bus;
//   bus.paths = {skp::test::TaxDiskPath("dvq-01")};
//   bus.Queue(skp::test::FakeAnswer::Ok({0x12, 0x34}));   // next request
//   bus.handler = [](const skp::test::FakeRequest& r) {   // all others
//       return skp::test::FakeAnswer::Status(0x9000);
//   };
//   skp::test::ScopedDiskBus use(bus);                    // discovery uses it
//   ... TC_OpenDisk(0, out) ...
//   EXPECT_EQ(bus.Requests()[0].cdb[1], 0x01);
//
// Answers come from the queue first, then from handler, else Ok() with no
// data. The fake writes an answer back into the request buffer the way a
// driver does: ScsiStatus, SenseInfoLength (96, or 0 for NoSense), the sense
// area with the status word in bytes 12 and 13, and for the receive
// direction DataTransferLength and the data (cut to the capacity, while the
// reported length may exceed it: OverLong).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace skp::test {

// One pass-through request as the fake disk saw it.
struct FakeRequest {
    skp::platform::DiskHandle handle = skp::platform::kInvalidDisk;
    bool receive = false;
    std::vector<unsigned char> cdb;     // CdbLength bytes from offset 28
    std::vector<unsigned char> data;    // send direction: the data bytes
    std::uint32_t length = 0;           // DataTransferLength: send size or receive capacity
    std::vector<unsigned char> header;  // the first 44 bytes of the request buffer

    unsigned char opcode() const { return cdb.size() > 1 ? cdb[1] : 0; }
};

// How the fake answers one request.
struct FakeAnswer {
    bool controlFails = false;              // the control request fails: code 3
    bool withSense = true;                  // false: SenseInfoLength 0
    std::uint16_t status = 0;               // sense bytes 12 (high) and 13 (low)
    unsigned char scsiStatus = 0;
    std::vector<unsigned char> data;        // receive direction: the answer
    std::optional<std::uint32_t> reported;  // DataTransferLength to report (default: data size)

    static FakeAnswer Ok(std::vector<unsigned char> data = {});
    static FakeAnswer Status(std::uint16_t word, std::vector<unsigned char> data = {});
    // No sense data, with the given (not GOOD) SCSI status byte.
    static FakeAnswer NoSense(unsigned char scsiStatus = 0x02, std::uint16_t senseWord = 0x1234);
    static FakeAnswer ControlFails();
    // Reports `reported` bytes (more than the capacity) and carries none.
    static FakeAnswer OverLong(std::uint32_t reported);
};

class FakeDiskBus : public skp::platform::DiskBus {
public:
    // What ListPaths returns; listFails makes the listing fail.
    std::vector<std::string> paths;
    bool listFails = false;
    // Paths whose Open fails.
    std::set<std::string> unopenable;
    // Answers requests that the queue does not.
    std::function<FakeAnswer(const FakeRequest&)> handler;

    void Queue(FakeAnswer answer);

    // What happened, in order: "list", "open <path> <handle>", "close <handle>",
    // "control <handle>".
    std::vector<std::string> Events() const;
    std::vector<FakeRequest> Requests() const;
    std::set<skp::platform::DiskHandle> OpenHandles() const;
    void ClearRecords();

    bool ListPaths(std::vector<std::string>& out) override;
    skp::platform::DiskHandle Open(const std::string& path) override;
    void Close(skp::platform::DiskHandle handle) override;
    bool Control(skp::platform::DiskHandle handle, unsigned char* request, std::size_t size) override;

private:
    mutable std::mutex mutex_;
    std::vector<FakeAnswer> queue_;
    std::vector<std::string> events_;
    std::vector<FakeRequest> requests_;
    std::set<skp::platform::DiskHandle> open_;
    skp::platform::DiskHandle next_ = 1000;
};

// Makes discovery use a bus for the lifetime of the object.
class ScopedDiskBus {
public:
    explicit ScopedDiskBus(skp::platform::DiskBus& bus);
    ~ScopedDiskBus();
    ScopedDiskBus(const ScopedDiskBus&) = delete;
    ScopedDiskBus& operator=(const ScopedDiskBus&) = delete;
};

// An interface path in the form Windows shows a USB disk, e.g.
// TaxDiskPath("dvq-01") = "\\?\usbstor#disk&ven_kavro&prod_dvq-01&rev_1.00#7&1a2b3c4d&0#{...}".
std::string TaxDiskPath(const std::string& product, const std::string& vendor = "kavro",
                        const std::string& serial = "7&1a2b3c4d&0");

}  // namespace skp::test
