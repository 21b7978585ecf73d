// The parts of TcpSocket that need no system call of their own: whole
// transfers as loops over Send and Receive.
#include "platform/platform.h"

namespace skp::platform {

bool TcpSocket::SendAll(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const long n = Send(p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TcpSocket::ReceiveAll(void* data, std::size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const long n = Receive(p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace skp::platform
