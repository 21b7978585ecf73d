#include "device/tax_disk_v2.h"

#include <cstring>

#include "device/bulk.h"

namespace {

constexpr unsigned char kLinkRead = 0x9B;
constexpr unsigned char kLinkWrite = 0x9C;
constexpr unsigned char kReadAnswer = 0x8B;

}  // namespace

// ---- session

std::uint32_t CTaxDiskV2::OpenDisk(unsigned char* answer, std::size_t& length) {
    const unsigned char op = 0x81, a = 0, b = 0;
    return ReceiveCommand(&op, &a, &b, answer, length);
}

std::uint32_t CTaxDiskV2::CloseDisk() {
    const unsigned char op = 0x82, a = 0, b = 0;
    return SendCommand(&op, &a, &b, nullptr, 0);
}

// ---- disk state

std::uint32_t CTaxDiskV2::GetCurStatus(std::uint16_t& status) { return ReceiveWord(0x83, status); }

std::uint32_t CTaxDiskV2::GetClock(unsigned char clock[7]) { return ReceiveClock(0x84, clock); }

std::uint32_t CTaxDiskV2::QuerySpace(std::uint32_t& count) { return ReceiveCount(0x96, count); }

std::uint32_t CTaxDiskV2::GetDiskVersion(unsigned char* out, std::size_t& length) {
    return ReceiveCopied(0xAA, 0, out, length);
}

std::uint32_t CTaxDiskV2::GetChallenge(unsigned char a, unsigned char* out, std::size_t& length) {
    return ReceiveCopied(0xB9, a, out, length);
}

std::uint32_t CTaxDiskV2::GetFactor(unsigned char* buffer, std::size_t& length) {
    return Receive(0x87, 0, 0, buffer, length);
}

std::uint32_t CTaxDiskV2::ReadManageRecord(unsigned char record, unsigned char* buffer,
                                           std::size_t& length) {
    return Receive(0x86, record, 0, buffer, length);
}

// ---- PIN, tax application, keys, authentication

std::uint32_t CTaxDiskV2::CheckPIN(const unsigned char pin[8]) {
    const unsigned char op = 0x90, a = 0, b = 0;
    return SendCommandMasked(&op, &a, &b, pin, 8);
}

std::uint32_t CTaxDiskV2::ModifyPIN(const unsigned char pins[16]) {
    const unsigned char op = 0x91, a = 0, b = 0;
    return SendCommandMasked(&op, &a, &b, pins, 16);
}

std::uint32_t CTaxDiskV2::SelectTaxApp(unsigned char app) { return Send(0x98, app, 0, nullptr, 0); }

std::uint32_t CTaxDiskV2::UpdateLoginInfo(const unsigned char* data, std::size_t length) {
    return Send(0x97, 0, 0, data, length);
}

std::uint32_t CTaxDiskV2::UpdateKey(const unsigned char* data, std::size_t length) {
    return Send(0xBA, 0, 0, data, length);
}

std::uint32_t CTaxDiskV2::ExternalAuthenticate(unsigned char a, const unsigned char data[16]) {
    return Send(0x93, a, 0, data, 16);
}

std::uint32_t CTaxDiskV2::InternalAuthenticate(const unsigned char data[8]) {
    return Send(0xBC, 0, 0, data, 8);
}

std::uint32_t CTaxDiskV2::DataEnDecrypt(unsigned char mode, const unsigned char* data,
                                        std::size_t length) {
    return Send(0x9A, mode, 0, data, length);
}

std::uint32_t CTaxDiskV2::ExecuteSafeCommand(const unsigned char* data, std::size_t length) {
    return ::WriteLong(*this, 0x94, 0, data, length, FirstPieceAccept::ZeroOnly, kLinkWrite);
}

std::uint32_t CTaxDiskV2::RtcChannel(unsigned char a, const unsigned char* data, std::size_t length) {
    return Send(0xBB, a, 0, data, length);
}

// ---- answers and data link

std::uint32_t CTaxDiskV2::ReadAnswer(unsigned char b, unsigned char* buffer, std::size_t& length) {
    return Receive(kReadAnswer, 0, b, buffer, length);
}

std::uint32_t CTaxDiskV2::ReadAnswerLong(std::string& out) {
    return ::ReadLong(*this, kLinkRead,
                      [this](unsigned char* buffer, std::size_t& length) { return ReadAnswer(1, buffer, length); },
                      out);
}

std::uint32_t CTaxDiskV2::DataLinkRead(unsigned char b, unsigned char* buffer, std::size_t& length) {
    return Receive(kLinkRead, 0, b, buffer, length);
}

std::uint32_t CTaxDiskV2::DataLinkWrite(unsigned char b, const unsigned char* data, std::size_t length) {
    return Send(kLinkWrite, 0, b, data, length);
}

std::uint32_t CTaxDiskV2::ContinueWrite(const unsigned char* data, std::size_t length) {
    return ::ContinueWrite(*this, kLinkWrite, data, length);
}

std::uint32_t CTaxDiskV2::ContinueRead(std::string& out) { return ::ContinueRead(*this, kLinkRead, out); }

// ---- declaration data

std::uint32_t CTaxDiskV2::WriteDeclaration(const unsigned char* data, std::size_t length) {
    return ::WriteLong(*this, 0x88, 0, data, length, FirstPieceAccept::ZeroOrD200Bits, kLinkWrite);
}

std::uint32_t CTaxDiskV2::ReadDeclarationIndex(unsigned char* buffer, std::size_t& length) {
    return Receive(0x89, 0, 0, buffer, length);
}

std::uint32_t CTaxDiskV2::ReadDeclarationData(const unsigned char selector[12], unsigned char b,
                                              unsigned char* buffer, std::size_t& length) {
    unsigned char block[kBlockLength];
    CommandBlock(block, 0x8A, 0, b);
    std::memcpy(block + 2, selector, 12);
    return ReceiveBlock(block, buffer, length);
}

std::uint32_t CTaxDiskV2::ReadDeclarationDataLong(const unsigned char selector[12], std::string& out) {
    return ::ReadLong(*this, kLinkRead,
                      [this, selector](unsigned char* buffer, std::size_t& length) {
                          return ReadDeclarationData(selector, 1, buffer, length);
                      },
                      out);
}

std::uint32_t CTaxDiskV2::ReadSkpDataIndex(unsigned char* buffer, std::size_t& length) {
    return Receive(0x95, 0, 0, buffer, length);
}

// ---- control data

std::uint32_t CTaxDiskV2::ReadCtlData(const unsigned char key[6], unsigned char arg,
                                      unsigned char* buffer, std::size_t& length) {
    unsigned char block[kBlockLength];
    CommandBlock(block, 0x8E, 0, 0);
    std::memcpy(block + 2, key, 6);
    block[8] = arg;
    return ReceiveBlock(block, buffer, length);
}

std::uint32_t CTaxDiskV2::DeleteCtlData(const unsigned char key[6], unsigned char arg) {
    unsigned char block[kBlockLength];
    CommandBlock(block, 0x8F, 0, 0);
    std::memcpy(block + 2, key, 6);
    block[8] = arg;
    return SendBlock(block, nullptr, 0);
}

// ---- distributed invoices

namespace {

// Block of the distributed-invoice sends: byte 2 = arg, bytes 3-8 = value.
void DistributionBlock(unsigned char block[kBlockLength], unsigned char opcode, unsigned char arg,
                       const unsigned char value[6]) {
    CommandBlock(block, opcode, arg, 0);
    std::memcpy(block + 3, value, 6);
}

}  // namespace

std::uint32_t CTaxDiskV2::QueryDistributedInvoices(unsigned char a, unsigned char* buffer,
                                                   std::size_t& length) {
    return Receive(0x9D, a, 0, buffer, length);
}

std::uint32_t CTaxDiskV2::HandOutDistributedInvoices(unsigned char arg, const unsigned char value[6],
                                                     const unsigned char* data, std::size_t length,
                                                     unsigned char* answer, std::size_t& answerLength) {
    unsigned char block[kBlockLength];
    DistributionBlock(block, 0xA0, arg, value);
    const std::uint32_t r = SendBlock(block, data, length);
    if (r != 0) return r;
    return ReadAnswer(0, answer, answerLength);
}

std::uint32_t CTaxDiskV2::QueryLastDistributedInvoice(unsigned char a, unsigned char* buffer,
                                                      std::size_t& length) {
    return Receive(0xA1, a, 0, buffer, length);
}

std::uint32_t CTaxDiskV2::RequestReturnedInvoices(unsigned char arg, const unsigned char value[6],
                                                  const unsigned char args[4], const unsigned char* data,
                                                  std::size_t length, unsigned char* answer,
                                                  std::size_t& answerLength) {
    unsigned char block[kBlockLength];
    DistributionBlock(block, 0xA2, arg, value);
    std::memcpy(block + 9, args, 4);
    const std::uint32_t r = SendBlock(block, data, length);
    if (r != 0) return r;
    return ReadAnswer(0, answer, answerLength);
}

std::uint32_t CTaxDiskV2::RevokeDistributedInvoices(unsigned char arg, const unsigned char value[6],
                                                    const unsigned char* data, std::size_t length) {
    unsigned char block[kBlockLength];
    DistributionBlock(block, 0xA3, arg, value);
    return SendBlock(block, data, length);
}
