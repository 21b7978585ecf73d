// Which disk bus discovery uses: a test's own bus, the bridge when
// KAVRO_SKP_DISK_BUS is set, else the system's disks.
//
// The choice is made afresh at every listing, but a disk opened on one bus
// must keep talking to that bus even when the variable changes later. So the
// bus handed out is a router: it remembers, for each handle it gave out, the
// bus and that bus's own handle. The handle given out is the bus's own unless
// another bus's open handle already has that number.
#include <map>

#include "platform/bridge_disk_bus.h"
#include "platform/platform.h"

namespace skp::platform {

namespace {

constexpr const char* kBusVariable = "KAVRO_SKP_DISK_BUS";

// A bus whose listing always fails: an unusable KAVRO_SKP_DISK_BUS value.
class RefusedDiskBus : public DiskBus {
public:
    bool ListPaths(std::vector<std::string>& paths) override {
        paths.clear();
        return false;
    }
    DiskHandle Open(const std::string&) override { return kInvalidDisk; }
    void Close(DiskHandle) override {}
    bool Control(DiskHandle, unsigned char*, std::size_t) override { return false; }
};

class RoutingDiskBus : public DiskBus {
public:
    void SetTestBus(DiskBus* bus) {
        MutexGuard g(lock_);
        testBus_ = bus;
        listed_ = nullptr;
        // Handles of a removed test bus must not reach the next one.
        for (auto it = routes_.begin(); it != routes_.end();) {
            if (it->second.bus != &SystemDiskBus() && it->second.bus != &LibraryBridgeDiskBus())
                it = routes_.erase(it);
            else
                ++it;
        }
    }

    bool ListPaths(std::vector<std::string>& paths) override {
        DiskBus* bus = Choose();
        {
            MutexGuard g(lock_);
            listed_ = bus;
        }
        return bus->ListPaths(paths);
    }

    DiskHandle Open(const std::string& path) override {
        DiskBus* bus;
        {
            MutexGuard g(lock_);
            bus = listed_;
        }
        if (bus == nullptr) bus = Choose();
        const DiskHandle inner = bus->Open(path);
        if (inner == kInvalidDisk) return kInvalidDisk;
        MutexGuard g(lock_);
        // The bus's own number where it is free, so the log shows it.
        DiskHandle outer = inner;
        while (routes_.count(outer) || outer == kInvalidDisk) {
            outer = next_++;
            if (next_ > 0x7FFFFFFF) next_ = kSpareHandles;
        }
        routes_[outer] = Route{bus, inner};
        return outer;
    }

    void Close(DiskHandle handle) override {
        Route r{};
        {
            MutexGuard g(lock_);
            const auto it = routes_.find(handle);
            if (it == routes_.end()) return;
            r = it->second;
            routes_.erase(it);
        }
        r.bus->Close(r.handle);
    }

    bool Control(DiskHandle handle, unsigned char* request, std::size_t size) override {
        Route r{};
        if (!Find(handle, r)) return false;
        const bool ok = r.bus->Control(r.handle, request, size);
        if (!ok) {
            MutexGuard g(lock_);
            lastFailed_ = r.bus;
        }
        return ok;
    }

    bool ControlInto(DiskHandle handle, unsigned char* request, unsigned char* data, std::size_t dataSize) override {
        Route r{};
        if (!Find(handle, r)) return false;
        const bool ok = r.bus->ControlInto(r.handle, request, data, dataSize);
        if (!ok) {
            MutexGuard g(lock_);
            lastFailed_ = r.bus;
        }
        return ok;
    }

    std::unique_ptr<DiskLock> MakeLock(DiskHandle handle, const std::string& path) override {
        Route r{};
        if (!Find(handle, r)) return nullptr;
        return r.bus->MakeLock(r.handle, path);
    }

    int LastError() const override {
        MutexGuard g(lock_);
        return lastFailed_ ? lastFailed_->LastError() : 0;
    }

private:
    struct Route {
        DiskBus* bus;
        DiskHandle handle;
    };

    bool Find(DiskHandle handle, Route& r) {
        MutexGuard g(lock_);
        const auto it = routes_.find(handle);
        if (it == routes_.end()) return false;
        r = it->second;
        return true;
    }

    DiskBus* Choose() {
        {
            MutexGuard g(lock_);
            if (testBus_ != nullptr) return testBus_;
        }
        std::string value;
        if (!GetEnv(kBusVariable, value)) return &SystemDiskBus();
        std::string host;
        int port = 0;
        if (!ParseBridgeAddress(value, host, port)) return &refused_;
        LibraryBridgeDiskBus().SetAddress(host, port);
        return &LibraryBridgeDiskBus();
    }

    mutable Mutex lock_;
    DiskBus* testBus_ = nullptr;
    DiskBus* listed_ = nullptr;
    DiskBus* lastFailed_ = nullptr;
    RefusedDiskBus refused_;
    std::map<DiskHandle, Route> routes_;
    static constexpr DiskHandle kSpareHandles = 0x40000000;
    DiskHandle next_ = kSpareHandles;
};

RoutingDiskBus& Router() {
    static RoutingDiskBus router;
    return router;
}

}  // namespace

DiskBus& ActiveDiskBus() { return Router(); }

void SetDiskBusForTesting(DiskBus* bus) { Router().SetTestBus(bus); }

}  // namespace skp::platform
