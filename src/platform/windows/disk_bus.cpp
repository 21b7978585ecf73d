// The system's disks: SetupAPI listing, CreateFile, IOCTL_SCSI_PASS_THROUGH.
#include <windows.h>
#include <setupapi.h>
#include <ntddscsi.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/pass_through.h"

namespace skp::platform {

namespace {

// GUID_DEVINTERFACE_DISK, the disk device interface class.
constexpr GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// The callback that CarryRequest issues its request through; context is the disk handle. One
// buffer serves as input and output, so the answer overwrites the request in place.
bool IssueIoctl(void* context, void* native, unsigned long size) {
    DWORD returned = 0;
    return DeviceIoControl(static_cast<HANDLE>(context), IOCTL_SCSI_PASS_THROUGH, native, size, native, size,
                           &returned, nullptr) != FALSE;
}

// Failures pass through Failed(), which keeps the system's error for LastError. A success does not
// reset it, so LastError tells something only right after a failed call.
class WindowsDiskBus final : public DiskBus {
public:
    bool ListPaths(std::vector<std::string>& paths) override {
        paths.clear();
        HDEVINFO set = SetupDiGetClassDevsA(&kDiskInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return Failed();
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof data;
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kDiskInterface, index, &data)) break;
            DWORD need = 0;
            // The first call has no buffer and is meant to fail, giving the needed size in need;
            // success here would leave nothing to read.
            if (SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &need, nullptr)) break;
            if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) break;
            std::vector<unsigned char> buffer(need, 0);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
            // The structure's own size (5 on x86, 8 on x64), not the buffer's.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, need, nullptr, nullptr)) break;
            // Ends the path inside the buffer whatever was written there, as the string is built
            // up to the first zero.
            buffer.back() = 0;
            paths.emplace_back(detail->DevicePath);
        }
        // Each way out of the loop is a break, so the device list is released here in all cases.
        SetupDiDestroyDeviceInfoList(set);
        return true;
    }

    DiskHandle Open(const std::string& path) override {
        // The pass-through request needs both read and write access. Sharing both lets the disk
        // open while other programs have it open.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE || h == nullptr) {
            Failed();
            return kInvalidDisk;
        }
        return reinterpret_cast<DiskHandle>(h);
    }

    void Close(DiskHandle handle) override {
        if (handle != kInvalidDisk) CloseHandle(reinterpret_cast<HANDLE>(handle));
    }

    bool Control(DiskHandle handle, unsigned char* request, std::size_t size) override {
        // CarryRequest can refuse a malformed request without any system call. With the error
        // cleared first, Failed() then stores ERROR_INVALID_PARAMETER instead of an error left by
        // some earlier call.
        SetLastError(ERROR_SUCCESS);
        if (handle != kInvalidDisk &&
            windows::CarryRequest(request, size, IssueIoctl, reinterpret_cast<HANDLE>(handle)))
            return true;
        return Failed();
    }

    int LastError() const override { return static_cast<int>(lastError_); }

    std::unique_ptr<DiskLock> MakeLock(DiskHandle handle, const std::string& path) override {
        return SystemDiskLock(handle, path);
    }

private:
    // Keeps the system's reason for tools that say why; false for the caller.
    bool Failed() {
        const DWORD e = GetLastError();
        lastError_ = e != ERROR_SUCCESS ? e : ERROR_INVALID_PARAMETER;
        return false;
    }

    DWORD lastError_ = 0;
};

}  // namespace

DiskBus& SystemDiskBus() {
    // Made at the first call and shared by all callers, including its last error.
    static WindowsDiskBus bus;
    return bus;
}

}  // namespace skp::platform
