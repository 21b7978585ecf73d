#include "proxy/proxy_client.h"

std::uint32_t CProxyClient::Disconnect() { return 0; }
