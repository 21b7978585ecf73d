// The parts of DiskBus that every bus shares: the request with its data area
// apart, carried through Control.
#include <cstring>

#include "platform/pass_through_request.h"
#include "platform/platform.h"

namespace skp::platform {

namespace {

// memset that the optimiser keeps: the bytes may be a secret.
void Wipe(unsigned char* p, std::size_t n) {
    if (n == 0) return;
    std::memset(p, 0, n);
#if defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__("" : : "r"(p) : "memory");
#endif
}

}  // namespace

bool DiskBus::ControlInto(DiskHandle handle, unsigned char* request, unsigned char* data, std::size_t dataSize) {
    if (request == nullptr) return false;
    const PassThroughHeader asked = ReadPassThroughHeader(request);
    const bool receive = asked.dataIn != 0;
    const std::size_t room = kRequestBufferSize - kPassThroughDataOffset;
    if (asked.dataTransferLength > dataSize || asked.dataTransferLength > room) return false;
    unsigned char* area = request + kPassThroughDataOffset;
    const bool apart = data != nullptr && data != area;
    if (!receive && apart && asked.dataTransferLength) std::memcpy(area, data, asked.dataTransferLength);
    const bool ok = Control(handle, request, kRequestBufferSize);
    if (!receive) {
        // The request held the data sent.
        if (apart) Wipe(area, asked.dataTransferLength);
        return ok;
    }
    if (!apart) return ok;
    if (ok) {
        const std::uint32_t n = ReadPassThroughHeader(request).dataTransferLength;
        if (n <= asked.dataTransferLength && n) std::memcpy(data, area, n);
    }
    // The answer may be a secret too: the copy in the request goes.
    Wipe(area, asked.dataTransferLength);
    return ok;
}

std::unique_ptr<DiskLock> DiskBus::MakeLock(DiskHandle, const std::string&) { return nullptr; }

}  // namespace skp::platform
