// Finding and opening a tax disk, closing it.
#include <cstring>

#include "device/tax_disk.h"

namespace skp {

namespace {

// Works in place on ASCII letters only, so the matching does not depend on the locale.
void ToUpper(char* s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

}  // namespace

// Opens the path at position index among those that contain both texts, counted from 0. If paths
// 0, 2 and 3 match, index 1 opens path 2. With no such match the disk already open stays open; if
// the matching path fails to open, the earlier disk is already closed.
std::uint32_t CTaxDisk::OpenMatching(const char* vendor, const char* product, std::size_t index) {
    // Keeps both texts, with their terminators, within the strcpy buffers below.
    if (vendor == nullptr || product == nullptr || std::strlen(vendor) >= kPathChars ||
        std::strlen(product) >= kPathChars)
        return kNoDisk;
    char paths[kMaxTaxDiskPaths][kPathChars];
    std::size_t count = 0;
    if (!EnumTaxDiskPaths(paths, count) || count == 0) return kNoDisk;

    char vendorUpper[kPathChars], productUpper[kPathChars];
    std::strcpy(vendorUpper, vendor);
    std::strcpy(productUpper, product);
    ToUpper(vendorUpper);
    ToUpper(productUpper);

    std::size_t match = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char upper[kPathChars];
        std::strcpy(upper, paths[i]);
        ToUpper(upper);
        if (std::strstr(upper, vendorUpper) == nullptr || std::strstr(upper, productUpper) == nullptr)
            continue;
        if (match++ != index) continue;
        // Re-opening always starts from a closed object, even for the same disk.
        Close();
        const skp::platform::DiskHandle h = OpenPath(paths[i]);
        if (h == skp::platform::kInvalidDisk) return kNoDisk;
        handle_ = h;
        AttachDiskLock(h, paths[i]);
        return 0;
    }
    return kNoDisk;
}

// Detaches the disk lock while the handle is still open. Resetting the handle makes a repeated
// call skip the bus.
void CTaxDisk::Close() {
    const skp::platform::MutexGuard hold(lock_);
    DetachDiskLock();
    keptAnswer_.Release();
    if (handle_ != skp::platform::kInvalidDisk) skp::platform::ActiveDiskBus().Close(handle_);
    handle_ = skp::platform::kInvalidDisk;
}

bool CTaxDisk::IsOpen() const { return handle_ != skp::platform::kInvalidDisk; }

}  // namespace skp
