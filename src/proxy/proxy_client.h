// The security proxy client: one TCP connection, the identification that
// opens it, the verification value of every message, and the seventeen
// requests. Results are ProxyCode values (proxy/proxy_codes.h); 0 is
// success. Requests from several threads are served one at a time under the
// client's lock, which covers the connection, the randoms and the
// verification; an export that holds a disk's lock takes it after that one
// (lock order: disks, then the proxy), and the client never takes a disk's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log/log_lines.h"
#include "proxy/proxy_codes.h"
#include "proxy/proxy_envelope.h"
#include "proxy/tcp_client.h"

namespace skp {

// Request buffer sizes: most requests, and the safe-command and data ones.
inline constexpr std::size_t kProxySmallBuffer = 1024;
inline constexpr std::size_t kProxyLargeBuffer = 17000;
// Data of EncryptData / DecryptData is sent in pieces of this many characters.
inline constexpr std::size_t kProxyPieceLength = 16384;

// true when a text can go into a message element as it stands: no '<' or
// '>' (which would add elements or a forged verification line). Exports
// refuse other texts with -3 before anything is sent.
bool IsProxyText(const char* text);

// RandomHex(n): 16 upper-case hexadecimal characters for each whole 8 of n,
// each group four 15-bit draws (v = v * 65536 + draw) from the system's
// strong random source. false if that source fails.
bool RandomHex(unsigned n, std::string& out);

class CProxyClient : public CTcpClient {
public:
    CProxyClient() = default;
    ~CProxyClient() override;

    // ---- configuration (TC_SetAddr)
    // An address longer than 255 characters is refused: the address is left
    // empty, so that requests fail to connect instead of reaching an old peer.
    bool SetAddress(const char* address, int port);
    // Folds the 128-byte table into the verification key; nullptr forgets
    // the key (every request then fails with 0x80030000 before connecting).
    void SetKeyTable(const unsigned char* table);
    bool HasKey() const;
    const char* Address() const { return address_; }
    int Port() const { return port_; }

    // ---- connection
    std::uint32_t ConnectAndIdentify();
    std::uint32_t Identify();
    std::uint32_t Disconnect();
    // The verification value of a message, and its trace lines (written at
    // once unless flush is false: then the caller adds to them and flushes).
    std::string ComputeVerify(const char* message, std::size_t length, bool flush = true);
    // The trace of an answer taken without verification, whole.
    void TraceReply(const std::string& response);
    // 0, 0x80020002 or 0x80020004.
    std::uint32_t CheckVerify(const std::string& response);
    const char* ClientRandom() const { return clientRandom_; }
    const char* ProxyRandom() const { return proxyRandom_; }

    // ---- requests. out receives the result text; outSize is its room with
    // the NUL; a longer result is refused with 0x80020005. Disk numbers are
    // 12 characters, sent after "0000" (except ChangeJspState).
    std::uint32_t GetAuthRandom(const char* diskNumber, char* out, std::size_t outSize);
    std::uint32_t InternalAuth(unsigned char authType, const char* diskNumber, const char* random,
                               const char* encryptedRandom, char* out, std::size_t outSize);
    std::uint32_t ExternalAuth(unsigned char authType, unsigned char keyType, const char* diskNumber,
                               const char* random, char* out, std::size_t outSize);
    std::uint32_t SafeCommand(unsigned char authType, const char* diskNumber, const char* factor,
                              const char* data, char* out, std::size_t outSize);
    std::uint32_t EncryptData(const char* keyId, const char* diskNumber, const char* data,
                              const char* factor, char* out, std::size_t outSize);
    std::uint32_t DecryptData(const char* keyId, const char* diskNumber, const char* data,
                              const char* factor, char* out, std::size_t outSize);
    std::uint32_t UpdateKey(const char* keyId, const char* systemId, const char* diskNumber,
                            const char* commandHeader, const char* random, const char* factor,
                            char* out, std::size_t outSize);
    std::uint32_t VerifyLongCode(const char* userName, const char* systemId, const char* diskNumber,
                                 const char* issueDate, unsigned char appType, const char* taxNumber,
                                 const char* authorityCode, const char* taxCode, char* out,
                                 std::size_t outSize);
    std::uint32_t VerifyShortCode(const char* diskNumber, const char* issueDate, unsigned char appType,
                                  const char* taxNumber, const char* authorityCode,
                                  const char* invoicePlain, const char* taxCode, char* out,
                                  std::size_t outSize);
    std::uint32_t DisperseKey(const char* transferDiskNumber, const char* taxDiskNumber,
                              const char* clockFactor, char* out, std::size_t outSize);
    std::uint32_t QueryDiskState(const char* diskNumber, char* out, std::size_t outSize);
    std::uint32_t ChangeDiskState(const char* diskNumber, unsigned char state, char* out,
                                  std::size_t outSize);
    std::uint32_t ChangeJspState(const char* diskNumber, const char* taxNumber, const char* authority,
                                 unsigned char state, char* out, std::size_t outSize);
    std::uint32_t ModuleSafeCommand(const char* diskNumber, const char* factor, const char* commandWord,
                                    const char* data, unsigned char operation, char* out,
                                    std::size_t outSize);
    // out = "验证码" (exactly 10 characters) + "密钥密文" (exactly 112).
    std::uint32_t LoadKey(unsigned char keyId, const char* diskNumber, const char* commandWord,
                          const char* random, char* out, std::size_t outSize);
    std::uint32_t UpdateInvoiceType(const char* diskNumber, const char* authorityCode,
                                    const char* taxNumber, const char* invoiceKinds,
                                    unsigned char operation, char* out, std::size_t outSize);
    std::uint32_t RegisterCompanyType(const char* taxNumber, const char* enterpriseType,
                                      unsigned char operation, char* out, std::size_t outSize);

    // One child element of a request: name and value as they are sent.
    struct Child {
        const char* name;
        std::string value;
    };
    // The request exchange: builds, verifies, sends, receives, handles the
    // error element and checks the response's verification value. The
    // response text is left in response.
    std::uint32_t Exchange(const char* element, const std::vector<Child>& children,
                           std::size_t capacity, std::string& response);

private:
    // Send, receive, and drop a connection that can no longer be trusted.
    std::uint32_t Transfer(std::string& text, std::size_t capacity, std::string& response);
    std::uint32_t Single(const char* element, const std::vector<Child>& children,
                         std::size_t capacity, const char* resultName, char* out, std::size_t outSize);
    std::uint32_t DataRequest(const char* element, const char* resultName, const char* keyId,
                              const char* diskNumber, const char* data, const char* factor,
                              char* out, std::size_t outSize);

    // Held by every entry point that touches the connection, the randoms,
    // the key or the address; recursive, since they call each other.
    mutable skp::platform::Mutex lock_;
    char clientRandom_[64] = {};
    char proxyRandom_[64] = {};
    char address_[256] = {};
    int port_ = 0;
    unsigned char key_[16] = {};
    bool keyReady_ = false;
    // The verification trace of the request under way: each verification's
    // five lines in one write (the request's before it is sent, the
    // response's after it came).
    LogLines trace_;
};

}  // namespace skp
