// The security proxy client.
#pragma once

#include <cstdint>

class CProxyClient {
public:
    CProxyClient() = default;
    virtual ~CProxyClient() = default;
    std::uint32_t Disconnect();
};
