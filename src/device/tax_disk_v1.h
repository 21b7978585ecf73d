// Generation-1 disk: the commands only it has, and its cached invoice
// state; the commands both generations share come from CTaxDiskCommands
// (the method conventions are described there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/tax_disk_commands.h"

namespace skp {

class CTaxDiskV1 : public CTaxDiskCommands<1> {
public:
    CTaxDiskV1() = default;
    ~CTaxDiskV1() override = default;

    // ---- disk state and keys
    // last declaration date, receive (local 1,024): received bytes copied (length: capacity in, copied out)
    std::uint32_t LastDeclarationDate(unsigned char* out, std::size_t& length);
    // generate RSA key, receive into the caller's buffer
    std::uint32_t GenerateRSAKey(unsigned char* buffer, std::size_t& length);
    // send control data, send the request bytes
    std::uint32_t SendCtlData(const unsigned char* data, std::size_t length);

    // ---- invoice types and template
    // query all invoice types, receive into the caller's buffer
    std::uint32_t QueryAllInvoiceTypes(unsigned char* buffer, std::size_t& length);
    // select invoice type with A = type, send, no data
    std::uint32_t SelectInvoiceType(unsigned char type);
    // query current invoice template, receive into the caller's buffer
    std::uint32_t QueryCurrentInvoiceTemplate(unsigned char* buffer, std::size_t& length);
    // query current sum with A = kind, block bytes 3-10 = value, receive into the caller's buffer
    std::uint32_t QueryCurrentSum(unsigned char kind, const unsigned char value[8], unsigned char* buffer,
                              std::size_t& length);
    // get signature, block bytes 2-5 = first, 6-9 = second, receive into the caller's buffer
    std::uint32_t GetSignature(const unsigned char first[4], const unsigned char second[4],
                               unsigned char* buffer, std::size_t& length);

    // ---- invoices
    // issue invoice with A = mode, long write: split at 65,536, first piece accepts 0 and 0xD201
    std::uint32_t IssueInvoice(unsigned char mode, const unsigned char* data, std::size_t length);
    // void invoice, send the request bytes
    std::uint32_t VoidInvoice(const unsigned char* data, std::size_t length);
    // record invoice with A = a, send the request bytes
    std::uint32_t RecordInvoice(unsigned char a, const unsigned char* data, std::size_t length);
    // query invoice section with A = a, receive into the caller's buffer
    std::uint32_t QueryInvoiceSection(unsigned char a, unsigned char* buffer, std::size_t& length);
    // invoice detail request, block byte 2 = keyKind, byte 3 = detailKind, send the key bytes
    // (the detail then comes with ReadAnswerLong)
    std::uint32_t RequestInvoiceDetail(unsigned char keyKind, unsigned char detailKind,
                                    const unsigned char* data, std::size_t length);
    // invoice status, send the request bytes
    std::uint32_t GetInvoiceStatus(const unsigned char* data, std::size_t length);

    // ---- invoice volumes and distribution
    // invoice volume write with A = a, long write: split at 65,536, first piece accepts 0 and 0xD201
    std::uint32_t InvoiceVolumeWrite(unsigned char a, const unsigned char* data, std::size_t length);
    // invoice volume read with A = a, B = 1: the first piece, receive into the caller's buffer
    std::uint32_t InvoiceVolumeRead(unsigned char a, unsigned char* buffer, std::size_t& length);
    // invoice volume read with A = a, B = 1, then data-link reads: upper-case hex in out
    std::uint32_t InvoiceVolumeReadLong(unsigned char a, std::string& out);
    // receive distributed invoices, send the request bytes
    std::uint32_t ReceiveDistributedInvoices(const unsigned char* data, std::size_t length);
    // return bought invoices, send the request bytes (the answer then comes with ReadAnswerLong)
    std::uint32_t ReturnBoughtInvoices(const unsigned char* data, std::size_t length);
    // last returned invoices, receive into the caller's buffer
    std::uint32_t QueryLastReturnedInvoices(unsigned char* buffer, std::size_t& length);

    // ---- SKP declaration
    // write SKP declaration: pieces of 65,536 with B = 1, the last with B = 0; non-zero ends it
    std::uint32_t WriteSkpDeclaration(const unsigned char* data, std::size_t length);
    // read SKP declaration index with B = sequence byte, one piece into the caller's buffer
    std::uint32_t ReadSkpDeclarationIndex(unsigned char b, unsigned char* buffer, std::size_t& length);
    // read SKP declaration index with B = 1, then data-link reads: upper-case hex in out
    std::uint32_t ReadSkpDeclarationIndexLong(std::string& out);
    // read SKP declaration data, block bytes 2-13 = selector, B = sequence byte, one piece
    std::uint32_t ReadSkpDeclarationData(const unsigned char selector[12], unsigned char b,
                                     unsigned char* buffer, std::size_t& length);
    // read SKP declaration data with B = 1, then data-link reads: upper-case hex in out
    std::uint32_t ReadSkpDeclarationDataLong(const unsigned char selector[12], std::string& out);

    // The first 6 bytes of the open answer.
    std::uint32_t diskNumberHigh = 0;   // bytes 0-3 in the answer's order
    std::uint16_t diskNumberLow = 0;    // bytes 4-5 in the answer's order

    // Cached invoice state, filled by the invoice-type selection and the
    // template read.
    unsigned char selectedInvoType = 0;
    unsigned char invoTemplate[126] = {};
    unsigned char invoTypeInfo[46] = {};
    unsigned char templateItems[8] = {};
};

}  // namespace skp
