/*
 * Turns each generation-1 operation into a disk command by handing its A and B bytes, extra block
 * fields and data to a shared helper chosen by the direction and size of the transfer. The command
 * is a template argument, and the helper's status goes back to the caller unchanged. Long reads
 * reuse the one-piece method of the same command for their first piece. Some requests only start
 * an exchange, and the caller must fetch the answer with a separate call. None of these methods
 * touches the cached invoice fields of the class.
 */
#include "device/tax_disk_v1.h"

#include <cstring>

#include "device/bulk.h"

namespace skp {

using C = DiskCommand;

// ---- disk state and keys

std::uint32_t CTaxDiskV1::LastDeclarationDate(unsigned char* out, std::size_t& length) {
    // Unlike the other reads here, this one names the Copied shape, so the answer passes through a
    // local buffer before it reaches out.
    return ReceiveCopied(Op<C::LastDeclarationDate, AnswerShape::Copied>(), 0, out, length);
}

std::uint32_t CTaxDiskV1::GenerateRSAKey(unsigned char* buffer, std::size_t& length) {
    return ReceiveOf<C::GenerateRsaKey>(0, 0, buffer, length);
}

std::uint32_t CTaxDiskV1::SendCtlData(const unsigned char* data, std::size_t length) {
    return SendOf<C::SendControlData>(0, 0, data, length);
}

// ---- invoice types and template

std::uint32_t CTaxDiskV1::QueryAllInvoiceTypes(unsigned char* buffer, std::size_t& length) {
    return ReceiveOf<C::QueryAllInvoiceTypes>(0, 0, buffer, length);
}

std::uint32_t CTaxDiskV1::SelectInvoiceType(unsigned char type) {
    // The type travels in A alone, so there is no data to send. selectedInvoType is not updated
    // here.
    return SendOf<C::SelectInvoiceType>(type, 0, nullptr, 0);
}

std::uint32_t CTaxDiskV1::QueryCurrentInvoiceTemplate(unsigned char* buffer, std::size_t& length) {
    return ReceiveOf<C::QueryCurrentInvoiceTemplate>(0, 0, buffer, length);
}

std::uint32_t CTaxDiskV1::QueryCurrentSum(unsigned char kind, const unsigned char value[8],
                                          unsigned char* buffer, std::size_t& length) {
    // The 8 bytes fill block bytes 3 to 10, after the kind in byte 2. The array size in the
    // parameter is not enforced, so the caller must supply 8 readable bytes.
    return ReceiveFields<C::QueryCurrentSum>(
        kind, 0, [value](unsigned char* block) { std::memcpy(block + 3, value, 8); }, buffer, length);
}

std::uint32_t CTaxDiskV1::GetSignature(const unsigned char first[4], const unsigned char second[4],
                                       unsigned char* buffer, std::size_t& length) {
    // The two fields lie back to back: 2 + 4 = 6, where the second starts. A stays 0 because byte
    // 2 belongs to the first field.
    return ReceiveFields<C::GetSignature>(
        0, 0,
        [first, second](unsigned char* block) {
            std::memcpy(block + 2, first, 4);
            std::memcpy(block + 6, second, 4);
        },
        buffer, length);
}

// ---- invoices

std::uint32_t CTaxDiskV1::IssueInvoice(unsigned char mode, const unsigned char* data, std::size_t length) {
    // The long write splits the data, so 150,000 bytes go out as 65,536, 65,536 and 18,928.
    return WriteLongOf<C::IssueInvoice>(mode, data, length);
}

std::uint32_t CTaxDiskV1::VoidInvoice(const unsigned char* data, std::size_t length) {
    return SendOf<C::VoidInvoice>(0, 0, data, length);
}

std::uint32_t CTaxDiskV1::RecordInvoice(unsigned char a, const unsigned char* data, std::size_t length) {
    return SendOf<C::RecordInvoice>(a, 0, data, length);
}

std::uint32_t CTaxDiskV1::QueryInvoiceSection(unsigned char a, unsigned char* buffer, std::size_t& length) {
    return ReceiveOf<C::QueryInvoiceSection>(a, 0, buffer, length);
}

std::uint32_t CTaxDiskV1::RequestInvoiceDetail(unsigned char keyKind, unsigned char detailKind,
                                               const unsigned char* data, std::size_t length) {
    // The two kinds take different routes: keyKind goes in as A, while detailKind has to be
    // written into the block by the lambda.
    return SendFields<C::InvoiceDetailRequest>(
        keyKind, 0, [detailKind](unsigned char* block) { block[3] = detailKind; }, data, length);
}

std::uint32_t CTaxDiskV1::GetInvoiceStatus(const unsigned char* data, std::size_t length) {
    return SendOf<C::InvoiceStatus>(0, 0, data, length);
}

// ---- invoice volumes and distribution

std::uint32_t CTaxDiskV1::InvoiceVolumeWrite(unsigned char a, const unsigned char* data, std::size_t length) {
    return WriteLongOf<C::InvoiceVolumeWrite>(a, data, length);
}

std::uint32_t CTaxDiskV1::InvoiceVolumeRead(unsigned char a, unsigned char* buffer, std::size_t& length) {
    return ReceiveOf<C::InvoiceVolumeRead>(a, 1, buffer, length);
}

std::uint32_t CTaxDiskV1::InvoiceVolumeReadLong(unsigned char a, std::string& out) {
    // The lambda supplies only the first piece, and ReadLongOf fetches the rest. The command named
    // here must stay the one InvoiceVolumeRead sends. The text in out takes two characters for
    // each byte.
    return ReadLongOf<C::InvoiceVolumeRead>(
        [this, a](unsigned char* buffer, std::size_t& length) { return InvoiceVolumeRead(a, buffer, length); }, out);
}

std::uint32_t CTaxDiskV1::ReceiveDistributedInvoices(const unsigned char* data, std::size_t length) {
    return SendOf<C::ReceiveDistributedInvoices>(0, 0, data, length);
}

std::uint32_t CTaxDiskV1::ReturnBoughtInvoices(const unsigned char* data, std::size_t length) {
    return SendOf<C::ReturnBoughtInvoices>(0, 0, data, length);
}

std::uint32_t CTaxDiskV1::QueryLastReturnedInvoices(unsigned char* buffer, std::size_t& length) {
    return ReceiveOf<C::LastReturnedInvoices>(0, 0, buffer, length);
}

// ---- SKP declaration

std::uint32_t CTaxDiskV1::WriteSkpDeclaration(const unsigned char* data, std::size_t length) {
    // Ties this hand-written path to the command table: giving the row another shape stops the
    // build here.
    static_assert(RowOf(C::WriteSkpDeclaration).shape == AnswerShape::PieceWrite);
    // B tells the disk whether more follows: 100,000 bytes go as 65,536 with B = 1, then 34,464
    // with B = 0.
    return skp::WriteDeclarationPieces(*this, data, length);
}

std::uint32_t CTaxDiskV1::ReadSkpDeclarationIndex(unsigned char b, unsigned char* buffer,
                                                  std::size_t& length) {
    return ReceiveOf<C::ReadSkpDeclarationIndex>(0, b, buffer, length);
}

std::uint32_t CTaxDiskV1::ReadSkpDeclarationIndexLong(std::string& out) {
    // The sequence byte is fixed at 1 for the first piece; callers who step through the pieces
    // themselves use ReadSkpDeclarationIndex.
    return ReadLongOf<C::ReadSkpDeclarationIndex>(
        [this](unsigned char* buffer, std::size_t& length) { return ReadSkpDeclarationIndex(1, buffer, length); },
        out);
}

std::uint32_t CTaxDiskV1::ReadSkpDeclarationData(const unsigned char selector[12], unsigned char b,
                                                 unsigned char* buffer, std::size_t& length) {
    // The selector covers block bytes 2 to 13, which includes the place of A, so A is passed as 0.
    return ReceiveFields<C::ReadSkpDeclarationData>(
        0, b, [selector](unsigned char* block) { std::memcpy(block + 2, selector, 12); }, buffer, length);
}

std::uint32_t CTaxDiskV1::ReadSkpDeclarationDataLong(const unsigned char selector[12], std::string& out) {
    // The lambda holds the selector pointer, not a copy, so the 12 bytes must stay valid until the
    // call returns.
    return ReadLongOf<C::ReadSkpDeclarationData>(
        [this, selector](unsigned char* buffer, std::size_t& length) {
            return ReadSkpDeclarationData(selector, 1, buffer, length);
        },
        out);
}

}  // namespace skp
