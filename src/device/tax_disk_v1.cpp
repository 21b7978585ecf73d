#include "device/tax_disk_v1.h"

#include <cstring>

#include "device/bulk.h"

namespace {

constexpr unsigned char kLinkRead = 0x28;
constexpr unsigned char kLinkWrite = 0x29;

}  // namespace

// ---- session

std::uint32_t CTaxDiskV1::OpenDisk(unsigned char* answer, std::size_t& length) {
    const unsigned char op = 0x01, a = 0, b = 0;
    return ReceiveCommand(&op, &a, &b, answer, length);
}

std::uint32_t CTaxDiskV1::CloseDisk() {
    const unsigned char op = 0x02, a = 0, b = 0;
    return SendCommand(&op, &a, &b, nullptr, 0);
}

// ---- disk state

std::uint32_t CTaxDiskV1::GetCurStatus(std::uint16_t& status) { return ReceiveWord(0x03, status); }

std::uint32_t CTaxDiskV1::GetClock(unsigned char clock[7]) { return ReceiveClock(0x04, clock); }

std::uint32_t CTaxDiskV1::QuerySpace(std::uint32_t& count) { return ReceiveCount(0x1D, count); }

std::uint32_t CTaxDiskV1::GetDiskVersion(unsigned char* out, std::size_t& length) {
    return ReceiveCopied(0x2B, 0, out, length);
}

std::uint32_t CTaxDiskV1::GetChallenge(unsigned char a, unsigned char* out, std::size_t& length) {
    return ReceiveCopied(0x39, a, out, length);
}

std::uint32_t CTaxDiskV1::GetFactor(unsigned char* buffer, std::size_t& length) {
    return Receive(0x07, 0, 0, buffer, length);
}

std::uint32_t CTaxDiskV1::ReadManageRecord(unsigned char record, unsigned char* buffer,
                                           std::size_t& length) {
    return Receive(0x06, record, 0, buffer, length);
}

std::uint32_t CTaxDiskV1::LastDeclarationDate(unsigned char* out, std::size_t& length) {
    return ReceiveCopied(0x2A, 0, out, length);
}

// ---- PIN, tax application, keys, authentication

std::uint32_t CTaxDiskV1::CheckPIN(const unsigned char pin[8]) {
    const unsigned char op = 0x12, a = 0, b = 0;
    return SendCommandMasked(&op, &a, &b, pin, 8);
}

std::uint32_t CTaxDiskV1::ModifyPIN(const unsigned char pins[16]) {
    const unsigned char op = 0x13, a = 0, b = 0;
    return SendCommandMasked(&op, &a, &b, pins, 16);
}

std::uint32_t CTaxDiskV1::SelectTaxApp(unsigned char app) { return Send(0x23, app, 0, nullptr, 0); }

std::uint32_t CTaxDiskV1::UpdateLoginInfo(const unsigned char* data, std::size_t length) {
    return Send(0x17, 0, 0, data, length);
}

std::uint32_t CTaxDiskV1::UpdateKey(const unsigned char* data, std::size_t length) {
    return Send(0x3A, 0, 0, data, length);
}

std::uint32_t CTaxDiskV1::ExternalAuthenticate(unsigned char a, const unsigned char data[16]) {
    return Send(0x1A, a, 0, data, 16);
}

std::uint32_t CTaxDiskV1::InternalAuthenticate(const unsigned char data[8]) {
    return Send(0x3C, 0, 0, data, 8);
}

std::uint32_t CTaxDiskV1::DataEnDecrypt(unsigned char mode, const unsigned char* data,
                                        std::size_t length) {
    return Send(0x27, mode, 0, data, length);
}

std::uint32_t CTaxDiskV1::GenerateRSAKey(unsigned char* buffer, std::size_t& length) {
    return Receive(0x38, 0, 0, buffer, length);
}

std::uint32_t CTaxDiskV1::SendCtlData(const unsigned char* data, std::size_t length) {
    return Send(0x10, 0, 0, data, length);
}

std::uint32_t CTaxDiskV1::ExecuteSafeCommand(const unsigned char* data, std::size_t length) {
    return ::WriteLong(*this, 0x1B, 0, data, length, FirstPieceAccept::ZeroOrContinue, kLinkWrite);
}

std::uint32_t CTaxDiskV1::RtcChannel(unsigned char a, const unsigned char* data, std::size_t length) {
    return Send(0x3B, a, 0, data, length);
}

// ---- answers and data link

std::uint32_t CTaxDiskV1::ReadAnswer(unsigned char b, unsigned char* buffer, std::size_t& length) {
    return Receive(0x08, 0, b, buffer, length);
}

std::uint32_t CTaxDiskV1::ReadAnswerLong(std::string& out) {
    return ::ReadLong(*this, kLinkRead,
                      [this](unsigned char* buffer, std::size_t& length) { return ReadAnswer(1, buffer, length); },
                      out);
}

std::uint32_t CTaxDiskV1::DataLinkRead(unsigned char b, unsigned char* buffer, std::size_t& length) {
    return Receive(kLinkRead, 0, b, buffer, length);
}

std::uint32_t CTaxDiskV1::DataLinkWrite(unsigned char b, const unsigned char* data, std::size_t length) {
    return Send(kLinkWrite, 0, b, data, length);
}

std::uint32_t CTaxDiskV1::ContinueWrite(const unsigned char* data, std::size_t length) {
    return ::ContinueWrite(*this, kLinkWrite, data, length);
}

std::uint32_t CTaxDiskV1::ContinueRead(std::string& out) { return ::ContinueRead(*this, kLinkRead, out); }

// ---- invoice types and template

std::uint32_t CTaxDiskV1::QueryAllInvoiceTypes(unsigned char* buffer, std::size_t& length) {
    return Receive(0x1F, 0, 0, buffer, length);
}

std::uint32_t CTaxDiskV1::SelectInvoiceType(unsigned char type) { return Send(0x21, type, 0, nullptr, 0); }

std::uint32_t CTaxDiskV1::QueryCurrentInvoiceTemplate(unsigned char* buffer, std::size_t& length) {
    return Receive(0x22, 0, 0, buffer, length);
}

std::uint32_t CTaxDiskV1::QueryCurrentSum(unsigned char kind, const unsigned char value[8],
                                          unsigned char* buffer, std::size_t& length) {
    unsigned char block[kBlockLength];
    CommandBlock(block, 0x18, kind, 0);
    std::memcpy(block + 3, value, 8);
    return ReceiveBlock(block, buffer, length);
}

std::uint32_t CTaxDiskV1::GetSignature(const unsigned char first[4], const unsigned char second[4],
                                       unsigned char* buffer, std::size_t& length) {
    unsigned char block[kBlockLength];
    CommandBlock(block, 0x0F, 0, 0);
    std::memcpy(block + 2, first, 4);
    std::memcpy(block + 6, second, 4);
    return ReceiveBlock(block, buffer, length);
}

// ---- invoices

std::uint32_t CTaxDiskV1::IssueInvoice(unsigned char mode, const unsigned char* data, std::size_t length) {
    return ::WriteLong(*this, 0x09, mode, data, length, FirstPieceAccept::ZeroOrContinue, kLinkWrite);
}

std::uint32_t CTaxDiskV1::VoidInvoice(const unsigned char* data, std::size_t length) {
    return Send(0x0A, 0, 0, data, length);
}

std::uint32_t CTaxDiskV1::RecordInvoice(unsigned char a, const unsigned char* data, std::size_t length) {
    return Send(0x0B, a, 0, data, length);
}

std::uint32_t CTaxDiskV1::QueryInvoiceSection(unsigned char a, unsigned char* buffer, std::size_t& length) {
    return Receive(0x0C, a, 0, buffer, length);
}

std::uint32_t CTaxDiskV1::RequestInvoiceDetail(unsigned char keyKind, unsigned char detailKind,
                                               const unsigned char* data, std::size_t length) {
    unsigned char block[kBlockLength];
    CommandBlock(block, 0x0E, keyKind, 0);
    block[3] = detailKind;
    return SendBlock(block, data, length);
}

std::uint32_t CTaxDiskV1::GetInvoiceStatus(const unsigned char* data, std::size_t length) {
    return Send(0x15, 0, 0, data, length);
}

// ---- invoice volumes and distribution

std::uint32_t CTaxDiskV1::InvoiceVolumeWrite(unsigned char a, const unsigned char* data, std::size_t length) {
    return ::WriteLong(*this, 0x2F, a, data, length, FirstPieceAccept::ZeroOrContinue, kLinkWrite);
}

std::uint32_t CTaxDiskV1::InvoiceVolumeRead(unsigned char a, unsigned char* buffer, std::size_t& length) {
    return Receive(0x2F, a, 1, buffer, length);
}

std::uint32_t CTaxDiskV1::InvoiceVolumeReadLong(unsigned char a, std::string& out) {
    return ::ReadLong(
        *this, kLinkRead,
        [this, a](unsigned char* buffer, std::size_t& length) { return InvoiceVolumeRead(a, buffer, length); },
        out);
}

std::uint32_t CTaxDiskV1::ReceiveDistributedInvoices(const unsigned char* data, std::size_t length) {
    return Send(0x2C, 0, 0, data, length);
}

std::uint32_t CTaxDiskV1::ReturnBoughtInvoices(const unsigned char* data, std::size_t length) {
    return Send(0x2D, 0, 0, data, length);
}

std::uint32_t CTaxDiskV1::QueryLastReturnedInvoices(unsigned char* buffer, std::size_t& length) {
    return Receive(0x2E, 0, 0, buffer, length);
}

// ---- SKP declaration

std::uint32_t CTaxDiskV1::WriteSkpDeclaration(const unsigned char* data, std::size_t length) {
    return ::WriteDeclarationPieces(*this, data, length);
}

std::uint32_t CTaxDiskV1::ReadSkpDeclarationIndex(unsigned char b, unsigned char* buffer,
                                                  std::size_t& length) {
    return Receive(0x3E, 0, b, buffer, length);
}

std::uint32_t CTaxDiskV1::ReadSkpDeclarationIndexLong(std::string& out) {
    return ::ReadLong(
        *this, kLinkRead,
        [this](unsigned char* buffer, std::size_t& length) { return ReadSkpDeclarationIndex(1, buffer, length); },
        out);
}

std::uint32_t CTaxDiskV1::ReadSkpDeclarationData(const unsigned char selector[12], unsigned char b,
                                                 unsigned char* buffer, std::size_t& length) {
    unsigned char block[kBlockLength];
    CommandBlock(block, 0x3F, 0, b);
    std::memcpy(block + 2, selector, 12);
    return ReceiveBlock(block, buffer, length);
}

std::uint32_t CTaxDiskV1::ReadSkpDeclarationDataLong(const unsigned char selector[12], std::string& out) {
    return ::ReadLong(*this, kLinkRead,
                      [this, selector](unsigned char* buffer, std::size_t& length) {
                          return ReadSkpDeclarationData(selector, 1, buffer, length);
                      },
                      out);
}
