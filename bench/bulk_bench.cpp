// Library-side cost of a 16 MiB chunked read and a 16 MiB long write.
//
// Two null disks that answer at once:
//  - NullExecute: a disk object whose Execute answers directly; measures the
//    command methods, sequence bytes and hex text growth alone.
//  - FullStack: the real Execute (the trace in the daily log, written to a
//    temporary folder, the device lock) and PassThrough (the 128 KiB request
//    buffer) over an in-process disk bus that answers at once.
// Bytes per second are those of the 16 MiB payload.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device/bulk.h"
#include "device/tax_disk_v1.h"
#include "device/tax_disk_v2.h"
#include "log/skp_log.h"
#include "platform/platform.h"

using namespace skp;

namespace {

constexpr std::size_t kTotal = 16u << 20;
constexpr std::size_t kPieces = kTotal / 65536;

// Answers every receive with a full 65,536-byte piece until kPieces have gone,
// then 0xD200; every send with 0.
template <class Disk>
class NullExecuteDisk : public Disk {
public:
    std::size_t served = 0;
    std::uint32_t Execute(skp::platform::DiskHandle, const unsigned char*, std::size_t&, int receive,
                          unsigned char*, std::size_t& dataLen) override {
        if (!receive) return 0;
        if (served == kPieces) return kStatusNoMoreData;
        ++served;
        dataLen = 65536;
        return 0;
    }
};

// The same disk behind the pass-through request buffer.
class NullBus : public skp::platform::DiskBus {
public:
    std::size_t served = 0;
    bool ListPaths(std::vector<std::string>& paths) override {
        paths = {"\\\\?\\usbstor#disk&ven_kavro&prod_dvq-01&rev_1.00#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"};
        return true;
    }
    skp::platform::DiskHandle Open(const std::string&) override { return 1; }
    void Close(skp::platform::DiskHandle) override {}
    bool Control(skp::platform::DiskHandle, unsigned char* request, std::size_t) override {
        const bool receive = request[8] != 0;
        request[7] = 96;  // sense data present
        unsigned char* sense = request + 44;
        sense[12] = sense[13] = 0;
        if (receive) {
            if (served == kPieces) {
                sense[12] = 0xD2;
                sense[13] = 0x00;
                std::memset(request + 12, 0, 4);
            } else {
                ++served;  // DataTransferLength stays the capacity: a full piece
            }
        }
        return true;
    }
};

struct TempLogFolder {
    std::string path;
    TempLogFolder() {
        char dir[] = "/tmp/skp_bulk_bench_XXXXXX";
        path = mkdtemp(dir) ? std::string(dir) + "/" : std::string();
    }
    ~TempLogFolder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

void ChunkedReadNullExecute(benchmark::State& state) {
    NullExecuteDisk<CTaxDiskV1> disk;
    std::string out;
    for (auto _ : state) {
        disk.served = 0;
        const std::uint32_t r = disk.ReadAnswerLong(out);
        if (r != 0 || out.size() != 2 * kTotal) state.SkipWithError("chunked read failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void LongWriteNullExecute(benchmark::State& state) {
    NullExecuteDisk<CTaxDiskV1> disk;
    const std::vector<unsigned char> data(kTotal, 0x5A);
    for (auto _ : state) {
        if (disk.ExecuteSafeCommand(data.data(), data.size()) != 0) state.SkipWithError("long write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void ChunkedReadFullStack(benchmark::State& state) {
    TempLogFolder folder;
    NullBus bus;
    skp::platform::SetDiskBusForTesting(&bus);
    CTaxDiskV2 disk;
    std::memcpy(disk.moduleFolder, folder.path.c_str(), folder.path.size() + 1);
    if (disk.OpenMatching("KAVRO", "DVQ-01", 0) != 0) state.SkipWithError("open failed");
    std::string out;
    for (auto _ : state) {
        bus.served = 0;
        const std::uint32_t r = disk.ReadAnswerLong(out);
        if (r != 0 || out.size() != 2 * kTotal) state.SkipWithError("chunked read failed");
        benchmark::DoNotOptimize(out.data());
    }
    disk.Close();
    skp::platform::SetDiskBusForTesting(nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void LongWriteFullStack(benchmark::State& state) {
    TempLogFolder folder;
    NullBus bus;
    skp::platform::SetDiskBusForTesting(&bus);
    CTaxDiskV2 disk;
    std::memcpy(disk.moduleFolder, folder.path.c_str(), folder.path.size() + 1);
    if (disk.OpenMatching("KAVRO", "DVQ-01", 0) != 0) state.SkipWithError("open failed");
    const std::vector<unsigned char> data(kTotal, 0x5A);
    for (auto _ : state) {
        if (disk.ExecuteSafeCommand(data.data(), data.size()) != 0) state.SkipWithError("long write failed");
    }
    disk.Close();
    skp::platform::SetDiskBusForTesting(nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

}  // namespace

BENCHMARK(ChunkedReadNullExecute)->Unit(benchmark::kMillisecond);
BENCHMARK(LongWriteNullExecute)->Unit(benchmark::kMillisecond);
BENCHMARK(ChunkedReadFullStack)->Unit(benchmark::kMillisecond);
BENCHMARK(LongWriteFullStack)->Unit(benchmark::kMillisecond);
