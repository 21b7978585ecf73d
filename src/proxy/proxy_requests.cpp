// The seventeen requests of the security proxy.
#include <cstring>
#include <string>

#include "crypto/wipe.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_client.h"

namespace skp {

namespace {

using Child = CProxyClient::Child;

// Lets callers pass null for a value: it becomes an empty text, where building a std::string from
// a null pointer would be undefined.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }
// Disk numbers travel after four '0' characters (16 characters in all).
std::string Disk(const char* s) { return "0000" + Text(s); }
// Gives decimal digits without padding, so 1 becomes "1" and 16 becomes "16"; the byte is never
// sent as a raw character.
std::string Number(unsigned char v) { return std::to_string(static_cast<unsigned>(v)); }

// The added 1 keeps space for the NUL that the memcpy calls below copy along with the text. A room
// of 0 therefore never fits, not even for an empty value.
bool Fits(std::size_t length, std::size_t room) { return length + 1 <= room; }

}  // namespace

// Common path of the requests that return one element: one exchange, one extraction, one copy. The
// value is first taken into a string of its own and out is written only when everything has
// succeeded, so on an error the caller's buffer keeps its old content, unlike in DataRequest,
// UpdateKey and LoadKey, which empty it at the start.
std::uint32_t CProxyClient::Single(const char* element, const std::vector<Child>& children,
                                   std::size_t capacity, const char* resultName, char* out,
                                   std::size_t outSize) {
    // Held until the value has been copied, so calls on one client that come through here or
    // through DataRequest take turns for the whole exchange.
    const skp::platform::MutexGuard hold(lock_);
    std::string response;
    const std::uint32_t code = Exchange(element, children, capacity, response);
    if (code != 0) return code;
    std::string value;
    const std::uint32_t extract = ExtractElement(response, resultName, value);
    if (extract != 0) return extract;
    // The room is checked only after the proxy has answered. A caller that gets this code and
    // tries again with a larger buffer sends the request a second time.
    if (!out || !Fits(value.size(), outSize)) return kProxyBadLength;
    std::memcpy(out, value.c_str(), value.size() + 1);
    return kProxyOk;
}

// The answer comes back under gbk::kRandom, the same element name in which InternalAuth and
// ExternalAuth send their random.
std::uint32_t CProxyClient::GetAuthRandom(const char* diskNumber, char* out, std::size_t outSize) {
    return Single(gbk::kReqGetAuthRandom, {{gbk::kDiskNo, Disk(diskNumber)}}, kProxySmallBuffer,
                  gbk::kRandom, out, outSize);
}

// Sends a random together with its encrypted form and returns the proxy's result for the pair. The
// children are listed in message order, which differs from the parameter order: authType comes
// first in the call but last in the list.
std::uint32_t CProxyClient::InternalAuth(unsigned char authType, const char* diskNumber,
                                         const char* random, const char* encryptedRandom, char* out,
                                         std::size_t outSize) {
    return Single(gbk::kReqInternalAuth,
                  {{gbk::kDiskNo, Disk(diskNumber)},
                   {gbk::kRandom, Text(random)},
                   {gbk::kEncRandom, Text(encryptedRandom)},
                   {gbk::kAuthType, Number(authType)}},
                  kProxySmallBuffer, gbk::kInternalAuthResult, out, outSize);
}

// The counterpart of InternalAuth: only the random is sent, and the encrypted random, there a
// child of the request, is here the element read from the response.
std::uint32_t CProxyClient::ExternalAuth(unsigned char authType, unsigned char keyType,
                                         const char* diskNumber, const char* random, char* out,
                                         std::size_t outSize) {
    return Single(gbk::kReqExternalAuth,
                  {{gbk::kDiskNo, Disk(diskNumber)},
                   {gbk::kRandom, Text(random)},
                   {gbk::kAuthType, Number(authType)},
                   {gbk::kKeyType, Number(keyType)}},
                  kProxySmallBuffer, gbk::kEncRandom, out, outSize);
}

// The data travels in a single message, neither cut nor padded, so its length is limited by the
// large buffer. DataRequest is the path that splits longer data into pieces.
std::uint32_t CProxyClient::SafeCommand(unsigned char authType, const char* diskNumber,
                                        const char* factor, const char* data, char* out,
                                        std::size_t outSize) {
    return Single(gbk::kReqSafeCommand,
                  {{gbk::kDiskNo, Disk(diskNumber)},
                   {gbk::kProcFactor, Text(factor)},
                   {gbk::kAuthType, Number(authType)},
                   {gbk::kData, Text(data)}},
                  kProxyLargeBuffer, gbk::kDataEncResult, out, outSize);
}

// Shared body of EncryptData and DecryptData: cuts data into pieces of at most kProxyPieceLength
// characters, sends each in its own exchange and joins the results in out. The lock is held across
// all pieces. After an error in a later piece, out still holds the joined results of the earlier
// ones as a terminated text, so the caller must go by the return code and not by the content of
// out.
std::uint32_t CProxyClient::DataRequest(const char* element, const char* resultName,
                                        const char* keyId, const char* diskNumber, const char* data,
                                        const char* factor, char* out, std::size_t outSize) {
    const skp::platform::MutexGuard hold(lock_);
    if (!out || outSize == 0) return kProxyBadLength;
    out[0] = '\0';
    // The values are checked whole, before any connection is made. A bad character near the end of
    // data is thus found before the first piece goes out, not halfway through the sequence.
    if (!IsProxyText(Text(keyId).c_str()) || !IsProxyText(Text(diskNumber).c_str()) ||
        !IsProxyText(Text(data).c_str()) || !IsProxyText(Text(factor).c_str()))
        return kProxyBadValue;
    // Tested ahead of the connection, so a client without a key table reports that cause rather
    // than a connection error.
    if (!HasKey()) return kProxyNoKey;
    if (!IsConnected()) {
        const std::uint32_t code = ConnectAndIdentify();
        if (code != 0) return code;
    }
    // Null or empty data gives a total of 0: the loop is skipped and the call succeeds with an
    // empty out, though only after the key and connection steps above have passed.
    const std::size_t total = data ? std::strlen(data) : 0;
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < total; offset += kProxyPieceLength) {
        // The last piece may be shorter. One of 20 characters gets "80" six times and goes out
        // with 32; one of 32 is already a multiple of 16 and stays unchanged. The test for an even
        // length is needed for the padding loop to end, because adding two characters at a time
        // never brings an odd length to a multiple of 16; an odd piece is sent as it is.
        std::string piece(data + offset, std::min(kProxyPieceLength, total - offset));
        // A short even piece is padded with "80" to a multiple of 16 characters.
        if (piece.size() < kProxyPieceLength && piece.size() % 2 == 0)
            while (piece.size() % 16 != 0) piece += "80";
        std::string response;
        const std::uint32_t code = Exchange(element,
                                            {{gbk::kDiskNo, Disk(diskNumber)},
                                             {gbk::kFactor, Text(factor)},
                                             {gbk::kData, piece},
                                             {gbk::kKeyId, Text(keyId)}},
                                            kProxyLargeBuffer, response);
        if (code != 0) return code;
        std::string value;
        const std::uint32_t extract = ExtractElement(response, resultName, value);
        if (extract != 0) return extract;
        // Two limits apply: a single result may exceed the piece length by at most 3 characters,
        // and the joined text with its NUL must fit the caller's buffer.
        if (value.size() > kProxyPieceLength + 3 || !Fits(written + value.size(), outSize))
            return kProxyBadLength;
        // The NUL is copied each time and overwritten by the next piece, because written counts
        // only the characters. This keeps out terminated after every round.
        std::memcpy(out + written, value.c_str(), value.size() + 1);
        written += value.size();
    }
    return kProxyOk;
}

// Differs from DecryptData only in the request name and the result element. Since short pieces are
// padded, the proxy may be given more characters than data holds, and the caller is not told how
// many were added.
std::uint32_t CProxyClient::EncryptData(const char* keyId, const char* diskNumber, const char* data,
                                        const char* factor, char* out, std::size_t outSize) {
    return DataRequest(gbk::kReqEncrypt, gbk::kDataEncResult, keyId, diskNumber, data, factor, out,
                       outSize);
}

// Input pieces are cut and padded by the same rule as for encryption. The result is passed on as
// the proxy returned it: no "80" padding is looked for or removed, so that is left to the caller.
std::uint32_t CProxyClient::DecryptData(const char* keyId, const char* diskNumber, const char* data,
                                        const char* factor, char* out, std::size_t outSize) {
    return DataRequest(gbk::kReqDecrypt, gbk::kDataDecResult, keyId, diskNumber, data, factor, out,
                       outSize);
}

// Joins three elements of one response in out, without separators: command header, key cipher,
// MAC. Their lengths are not checked against fixed values, so the caller has to know where each
// part ends. The header in out is the one from the response, not the commandHeader argument.
std::uint32_t CProxyClient::UpdateKey(const char* keyId, const char* systemId, const char* diskNumber,
                                      const char* commandHeader, const char* random,
                                      const char* factor, char* out, std::size_t outSize) {
    if (!out || outSize == 0) return kProxyBadLength;
    out[0] = '\0';
    std::string response;
    const ScopedWipeText wipeResponse(response);  // it holds the key cipher
    // The random is extended by eight '0' characters, so one of 8 characters is sent as 16.
    // LoadKey sends its random without this addition.
    const std::uint32_t code = Exchange(gbk::kReqUpdateKey,
                                        {{gbk::kDiskNo, Disk(diskNumber)},
                                         {gbk::kCmdHeader, Text(commandHeader)},
                                         {gbk::kRandom, Text(random) + "00000000"},
                                         {gbk::kKeyId, Text(keyId)},
                                         {gbk::kSystemId, Text(systemId)},
                                         {gbk::kFactor, Text(factor)}},
                                        kProxySmallBuffer, response);
    if (code != 0) return code;
    std::size_t written = 0;
    // The order of this list is the layout of out. A missing element or too little room ends the
    // loop with the earlier parts already copied, so out is complete only when the call returns
    // kProxyOk.
    for (const char* name : {gbk::kCmdHeader, gbk::kKeyCipher, gbk::kMac}) {
        std::string value;
        // Declared after value and therefore destroyed before it, while the string still exists;
        // this holds on the early returns as well. The same order is used for the response above.
        const ScopedWipeText wipeValue(value);
        const std::uint32_t extract = ExtractElement(response, name, value);
        if (extract != 0) return extract;
        if (!Fits(written + value.size(), outSize)) return kProxyBadLength;
        std::memcpy(out + written, value.c_str(), value.size() + 1);
        written += value.size();
    }
    return kProxyOk;
}

// Sends the user name and system id, which VerifyShortCode leaves out. The version flag and the
// component version are constants rather than parameters; both verify requests carry the same two,
// so a change to one should be weighed for the other.
std::uint32_t CProxyClient::VerifyLongCode(const char* userName, const char* systemId,
                                           const char* diskNumber, const char* issueDate,
                                           unsigned char appType, const char* taxNumber,
                                           const char* authorityCode, const char* taxCode, char* out,
                                           std::size_t outSize) {
    return Single(gbk::kReqVerifyLong,
                  {{gbk::kUserName, Text(userName)},
                   {gbk::kSystemId, Text(systemId)},
                   {gbk::kDiskNo, Disk(diskNumber)},
                   {gbk::kIssueDate, Text(issueDate)},
                   {gbk::kAppType, Number(appType)},
                   {gbk::kTaxpayerNo, Text(taxNumber)},
                   {gbk::kTaxOrgCode, Text(authorityCode)},
                   {gbk::kVersionFlag, Number(1)},
                   {gbk::kComponentVer, "2.0.0.8"},
                   {gbk::kTaxCode, Text(taxCode)}},
                  kProxySmallBuffer, gbk::kAuthResult, out, outSize);
}

// Takes the invoice plain text in place of the user name and system id of VerifyLongCode. Both
// read their answer from gbk::kAuthResult.
std::uint32_t CProxyClient::VerifyShortCode(const char* diskNumber, const char* issueDate,
                                            unsigned char appType, const char* taxNumber,
                                            const char* authorityCode, const char* invoicePlain,
                                            const char* taxCode, char* out, std::size_t outSize) {
    return Single(gbk::kReqVerifyShort,
                  {{gbk::kDiskNo, Disk(diskNumber)},
                   {gbk::kIssueDate, Text(issueDate)},
                   {gbk::kAppType, Number(appType)},
                   {gbk::kTaxpayerNo, Text(taxNumber)},
                   {gbk::kTaxOrgCode, Text(authorityCode)},
                   {gbk::kInvoicePlain, Text(invoicePlain)},
                   {gbk::kVersionFlag, Number(1)},
                   {gbk::kComponentVer, "2.0.0.8"},
                   {gbk::kTaxCode, Text(taxCode)}},
                  kProxySmallBuffer, gbk::kAuthResult, out, outSize);
}

// Both disk numbers get the "0000" prefix, each under its own element name; neither uses the
// gbk::kDiskNo of the other requests.
std::uint32_t CProxyClient::DisperseKey(const char* transferDiskNumber, const char* taxDiskNumber,
                                        const char* clockFactor, char* out, std::size_t outSize) {
    return Single(gbk::kReqDisperse,
                  {{gbk::kTransDiskNo, Disk(transferDiskNumber)},
                   {gbk::kTaxDiskNo, Disk(taxDiskNumber)},
                   {gbk::kClockFactor, Text(clockFactor)}},
                  kProxySmallBuffer, gbk::kDisperseResult, out, outSize);
}

// Reads gbk::kResult, the element that ChangeDiskState and ChangeJspState also return. The text is
// handed over uninterpreted, so kProxyOk means that an answer arrived, not that the disk is in a
// particular state.
std::uint32_t CProxyClient::QueryDiskState(const char* diskNumber, char* out, std::size_t outSize) {
    return Single(gbk::kReqQueryState, {{gbk::kDiskNo, Disk(diskNumber)}}, kProxySmallBuffer,
                  gbk::kResult, out, outSize);
}

// The state goes out as a decimal number with no range check here, so any value from 0 to 255
// reaches the request.
std::uint32_t CProxyClient::ChangeDiskState(const char* diskNumber, unsigned char state, char* out,
                                            std::size_t outSize) {
    return Single(gbk::kReqChangeState,
                  {{gbk::kDiskNo, Disk(diskNumber)}, {gbk::kDiskState, Number(state)}},
                  kProxySmallBuffer, gbk::kResult, out, outSize);
}

std::uint32_t CProxyClient::ChangeJspState(const char* diskNumber, const char* taxNumber,
                                           const char* authority, unsigned char state, char* out,
                                           std::size_t outSize) {
    // The one disk number sent without the "0000" prefix.
    return Single(gbk::kReqChangeJsp,
                  {{gbk::kDiskNoShort, Text(diskNumber)},
                   {gbk::kTaxpayerNo, Text(taxNumber)},
                   {gbk::kTaxOrg, Text(authority)},
                   {gbk::kState, Number(state)}},
                  kProxySmallBuffer, gbk::kResult, out, outSize);
}

// Uses the small buffer although it carries data, so it takes much shorter data than SafeCommand,
// which has the large one. Data that makes the request text too long is not split.
std::uint32_t CProxyClient::ModuleSafeCommand(const char* diskNumber, const char* factor,
                                              const char* commandWord, const char* data,
                                              unsigned char operation, char* out, std::size_t outSize) {
    return Single(gbk::kReqModuleSafe,
                  {{gbk::kDiskNo, Disk(diskNumber)},
                   {gbk::kFactor, Text(factor)},
                   {gbk::kCmdWord, Text(commandWord)},
                   {gbk::kData, Text(data)},
                   {gbk::kOpType, Number(operation)}},
                  kProxySmallBuffer, gbk::kDataEncResult, out, outSize);
}

// Returns the check code followed directly by the key cipher. Both lengths are fixed, so out holds
// 10 + 112 = 122 characters on success and outSize must be at least 123.
std::uint32_t CProxyClient::LoadKey(unsigned char keyId, const char* diskNumber,
                                    const char* commandWord, const char* random, char* out,
                                    std::size_t outSize) {
    if (!out || outSize == 0) return kProxyBadLength;
    out[0] = '\0';
    std::string response;
    const ScopedWipeText wipeResponse(response);  // it holds the key cipher
    const std::uint32_t code = Exchange(gbk::kReqLoadKey,
                                        {{gbk::kDiskNo, Disk(diskNumber)},
                                         {gbk::kRandom, Text(random)},
                                         {gbk::kCmdWord, Text(commandWord)},
                                         {gbk::kKeyId, Number(keyId)}},
                                        kProxySmallBuffer, response);
    if (code != 0) return code;
    // The table gives both the order in out and the exact length of each part. The cipher always
    // starts at offset 10, which lets a caller split the text without a separator.
    const struct {
        const char* name;
        std::size_t length;
    } parts[] = {{gbk::kCheckCode, 10}, {gbk::kKeyCipher, 112}};
    std::size_t written = 0;
    for (const auto& part : parts) {
        std::string value;
        const ScopedWipeText wipeValue(value);
        const std::uint32_t extract = ExtractElement(response, part.name, value);
        if (extract != 0) return extract;
        // An exact match is required, not just an upper limit: a check code of 9 characters would
        // shift the cipher and break the fixed offsets. A wrong cipher length is found only after
        // the check code has been copied, so out then holds those 10 characters.
        if (value.size() != part.length) return kProxyBadLength;
        if (!Fits(written + value.size(), outSize)) return kProxyBadLength;
        std::memcpy(out + written, value.c_str(), value.size() + 1);
        written += value.size();
    }
    return kProxyOk;
}

// The operation is sent as a decimal number under gbk::kOpType, as in ModuleSafeCommand and
// RegisterCompanyType, and is not checked here. The invoice kinds are passed on as one text,
// without being split or validated.
std::uint32_t CProxyClient::UpdateInvoiceType(const char* diskNumber, const char* authorityCode,
                                              const char* taxNumber, const char* invoiceKinds,
                                              unsigned char operation, char* out, std::size_t outSize) {
    return Single(gbk::kReqUpdateInvoType,
                  {{gbk::kDiskNo, Disk(diskNumber)},
                   {gbk::kTaxOrgCode, Text(authorityCode)},
                   {gbk::kTaxpayerNo, Text(taxNumber)},
                   {gbk::kInvoKinds, Text(invoiceKinds)},
                   {gbk::kOpType, Number(operation)}},
                  kProxySmallBuffer, gbk::kOpResult, out, outSize);
}

// The one request here that names no disk: the taxpayer number alone identifies the subject. Its
// answer comes from gbk::kOpResult, as for UpdateInvoiceType, and not from the gbk::kResult of the
// state requests.
std::uint32_t CProxyClient::RegisterCompanyType(const char* taxNumber, const char* enterpriseType,
                                                unsigned char operation, char* out,
                                                std::size_t outSize) {
    return Single(gbk::kReqRegCompType,
                  {{gbk::kTaxpayerNo, Text(taxNumber)},
                   {gbk::kCompType, Text(enterpriseType)},
                   {gbk::kOpType, Number(operation)}},
                  kProxySmallBuffer, gbk::kOpResult, out, outSize);
}

}  // namespace skp
