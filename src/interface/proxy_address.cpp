#include "crypto/wipe.h"
#include "interface/globals.h"
#include "kavro_skp.h"
#include "proxy/proxy_envelope.h"

// The key table is read afresh on every call (settings: KAVRO_SKP_KEY_FILE,
// else KAVRO_SKP.key beside the library) and never kept: only the folded
// verification key stays, in g_proxy.
extern "C" TC_API void TC_CALL TC_SetAddr(char* address, int port) {
    try {
        g_proxy.SetAddress(address, port);
        g_proxy.Disconnect();
        unsigned char table[kProxyKeyTableSize];
        if (LoadProxyKeyTable(table))
            g_proxy.SetKeyTable(table);
        else
            g_proxy.SetKeyTable(nullptr);
        SecureWipe(table, sizeof table);
    } catch (...) {
        g_proxy.SetKeyTable(nullptr);
    }
}

extern "C" TC_API void TC_CALL TC_DisconnectProxy(void) { g_lastError = g_proxy.Disconnect(); }
