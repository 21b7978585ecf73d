// TC_SetAddr and one proxy request through Winsock to a scripted proxy on
// loopback.
#include <gtest/gtest.h>

#include "win_support.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "kavro_skp.h"

namespace {

using skp::wintest::LoopbackListener;
using skp::wintest::TempFolder;

// Each function type has its own static handle, but loading the same DLL again only raises its
// reference count, so they all refer to one module and share its state. Nothing frees it, which
// keeps the pointers valid. F must match the export's real signature, as the cast checks nothing.
template <class F>
F Get(const char* name) {
    static HMODULE lib = LoadLibraryA(SKP_SHARED_LIBRARY);
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

// "错误" in GBK.
const std::string kErrorElement = "\xB4\xED\xCE\xF3";

TEST(WindowsProxy, SetAddrAndARequestReachALoopbackProxy) {
    TempFolder tmp;
    std::string key;
    // Writes 128 bytes as 256 hexadecimal digits, 16 bytes to a line. The first byte is 11,
    // written 0B, and the second is 37 + 11 = 48, written 30.
    for (int i = 0; i < 128; ++i) {
        static const char* const digits = "0123456789ABCDEF";
        key += digits[(i * 37 + 11) >> 4 & 15];
        key += digits[(i * 37 + 11) & 15];
        if (i % 16 == 15) key += "\r\n";
    }
    const std::string keyFile = tmp.Path() + "KAVRO_SKP.key";
    ASSERT_TRUE(skp::wintest::WriteFile(keyFile, key));
    SetEnvironmentVariableA("KAVRO_SKP_KEY_FILE", keyFile.c_str());

    LoopbackListener proxy;
    ASSERT_TRUE(proxy.Ok());
    std::string request;
    bool connected = false;
    // Lets the server thread give up when the library call has returned without connecting;
    // otherwise the join below would wait for good.
    std::atomic<bool> callDone{false};
    std::thread server([&] {
        SOCKET c = INVALID_SOCKET;
        while (c == INVALID_SOCKET && !callDone) c = proxy.Accept(50);
        if (c == INVALID_SOCKET) return;
        connected = true;
        DWORD timeout = 5000;
        // Bounds each recv to five seconds, so a client that stops before the end marker cannot
        // hang the test.
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        char buf[4096];
        int n;
        // TCP may deliver the request in pieces, so the loop gathers until the end marker is in
        // the text or the peer stops.
        while (request.find("<!--OVER-->") == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0)
            request.append(buf, n);
        // The proxy refuses the identification with its error number 0x1234.
        const std::string answer = "<?XML VERSION=\"1.0\"?>\r\n<CLIENTIDENTIFY>\r\n<" + kErrorElement + ">1234</" +
                                   kErrorElement + ">\r\n</CLIENTIDENTIFY>\r\n<!--OVER-->";
        ::send(c, answer.data(), static_cast<int>(answer.size()), 0);
        closesocket(c);
    });

    char address[] = "127.0.0.1";
    Get<decltype(&TC_SetAddr)>("TC_SetAddr")(address, proxy.Port());
    // Any proxy request opens the connection with the identification; the
    // long-code check is one that needs no disk.
    char user[] = "USER", system[] = "00", disk[] = "611234000001", date[] = "20240229", tax[] = "110101199001011234",
         authority[] = "123456789012", longCode[] = "", layout[] = "010203040506", out[1024] = "untouched";
    const int rc = Get<decltype(&TC_VerifyLongSKM)>("TC_VerifyLongSKM")(user, system, disk, date, 1, tax, authority,
                                                                      longCode, layout, out);
    // Set only after the call has returned. The join then makes the plain request and connected
    // variables readable here.
    callDone = true;
    server.join();
    SetEnvironmentVariableA("KAVRO_SKP_KEY_FILE", nullptr);
    char last[32] = {};
    // The error is fetched before the disconnect, so that it belongs to the request just made.
    Get<decltype(&TC_GetLastErr)>("TC_GetLastErr")(last);
    Get<decltype(&TC_DisconnectProxy)>("TC_DisconnectProxy")();

    // Fatal checks start only after the join and the clean-up: an early return with the thread
    // still joinable would end the whole program.
    ASSERT_TRUE(connected) << "no connection reached the proxy (result " << rc << ", last error " << last << ")";
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(request.rfind("<?XML VERSION=\"1.0\"?>\r\n<CLIENTIDENTIFY>\r\n<TAG>", 0), 0u) << request;
    EXPECT_NE(request.find("<CLIENTRAND>"), std::string::npos);
    EXPECT_NE(request.find("<!--CLIENTVERIFY:"), std::string::npos);
    // The marker is 11 characters long, so its last occurrence must also be the end of the
    // request.
    EXPECT_EQ(request.size() - request.rfind("<!--OVER-->"), 11u) << "nothing after the end marker";
    EXPECT_EQ(rc, -4);
    // The proxy's number 1234 comes back with 09 in front of it.
    EXPECT_STREQ(last, "091234");
    EXPECT_STREQ(out, "untouched");
}

}  // namespace

namespace {

// On success the call returns the length without the terminator; for a value too long for the
// buffer it returns the size needed. Unset, empty and too long therefore all give an empty string
// here.
std::string Env(const char* name) {
    char buf[1024];
    const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// The whole exchange with the virtual proxy of the native skp-emulator:
// identification, verification both ways, one request.
TEST(WindowsProxy, RequestRoundTripsThroughTheVirtualProxy) {
    const std::string proxy = Env("SKP_TEST_PROXY"), keyFile = Env("SKP_TEST_KEY_FILE");
    if (proxy.empty() || keyFile.empty())
        GTEST_SKIP() << "SKP_TEST_PROXY and SKP_TEST_KEY_FILE (skp-emulator --proxy) are not set";
    // Splits at the last colon, so only the final part is taken as the port.
    const auto colon = proxy.rfind(':');
    ASSERT_NE(colon, std::string::npos) << proxy;
    std::string host = proxy.substr(0, colon);
    const int port = std::atoi(proxy.c_str() + colon + 1);
    SetEnvironmentVariableA("KAVRO_SKP_KEY_FILE", keyFile.c_str());
    Get<decltype(&TC_SetAddr)>("TC_SetAddr")(host.data(), port);
    char disk[] = "611234000001";
    char out[1024] = "untouched";
    const int rc = Get<decltype(&TC_QueryState)>("TC_QueryState")(disk, out);
    char last[32] = {};
    Get<decltype(&TC_GetLastErr)>("TC_GetLastErr")(last);
    Get<decltype(&TC_DisconnectProxy)>("TC_DisconnectProxy")();
    SetEnvironmentVariableA("KAVRO_SKP_KEY_FILE", nullptr);
    if (rc == -3) GTEST_SKIP() << "TC_QueryState is not built yet";
    EXPECT_EQ(rc, 0) << "last error " << last;
    // A result of 0 alone is not enough; the output must have been overwritten as well.
    EXPECT_STRNE(out, "untouched");
    EXPECT_STREQ(last, "00");
}

}  // namespace
