#include "crypto/wipe.h"
#include "interface/export_frame.h"
#include "kavro_skp.h"
#include "proxy/proxy_envelope.h"

namespace skp {

// The key table is read afresh on every call (settings: KAVRO_SKP_KEY_FILE,
// else KAVRO_SKP.key beside the library) and never kept: only the folded
// verification key stays, in g_proxy.
// The old key goes first, so that a call that fails on the way leaves the
// client with no key.
extern "C" TC_API void TC_CALL TC_SetAddr(const char* address, int port) {
    Export([&] {
        g_proxy.SetKeyTable(nullptr);
        g_proxy.SetAddress(address, port);
        g_proxy.Disconnect();
        unsigned char table[kProxyKeyTableSize];
        if (LoadProxyKeyTable(table)) g_proxy.SetKeyTable(table);
        SecureWipe(table, sizeof table);
    });
}

extern "C" TC_API void TC_CALL TC_DisconnectProxy(void) {
    Export([&] { KeepStatus(g_proxy.Disconnect()); });
}

}  // namespace skp
