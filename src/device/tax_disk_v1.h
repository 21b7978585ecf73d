// Generation-1 disk: its command methods and its cached invoice state.
//
// Every method runs one device command (two where said) and returns the
// result unchanged: 0, the disk's status word or a transport code (2, 3, 4).
// None touches g_lastError. Byte arguments are passed by value; data are
// never modified. Receive methods take a buffer and `length`: its capacity
// in, the bytes received out; a longer answer gives 4 and the needed length.
// Caller buffers are not cleared here; the methods with a local 1,024-byte
// buffer clear it and decode from it (shorter answers leave zeros).
// Sends carry at most 65,536 bytes (more gives 2) unless the comment says
// the data are split (long writes); "B" is block byte 15, "A" byte 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/tax_disk.h"

class CTaxDiskV1 : public CTaxDisk {
public:
    CTaxDiskV1() = default;
    ~CTaxDiskV1() override = default;

    // ---- session
    // open 0x01, receive: answer into the caller's buffer; bytes 0-5 are the disk number
    std::uint32_t OpenDisk(unsigned char* answer, std::size_t& length);
    // close 0x02, send, no data
    std::uint32_t CloseDisk();

    // ---- disk state
    // current status 0x03, receive (local 1,024): status = answer byte 0 * 256 + byte 1
    std::uint32_t GetCurStatus(std::uint16_t& status);
    // clock 0x04, receive (local 1,024): answer bytes 0-6
    std::uint32_t GetClock(unsigned char clock[7]);
    // query space 0x1D, receive (local 1,024): answer bytes 0-3, most significant first
    std::uint32_t QuerySpace(std::uint32_t& count);
    // disk version 0x2B, receive (local 1,024): received bytes copied (length: capacity in, copied out)
    std::uint32_t GetDiskVersion(unsigned char* out, std::size_t& length);
    // get challenge 0x39 with A = a, receive (local 1,024): received bytes copied as above
    std::uint32_t GetChallenge(unsigned char a, unsigned char* out, std::size_t& length);
    // get factor 0x07, receive into the caller's buffer
    std::uint32_t GetFactor(unsigned char* buffer, std::size_t& length);
    // read management record 0x06 with A = record number, receive into the caller's buffer
    std::uint32_t ReadManageRecord(unsigned char record, unsigned char* buffer, std::size_t& length);
    // last declaration date 0x2A, receive (local 1,024): received bytes copied as above
    std::uint32_t LastDeclarationDate(unsigned char* out, std::size_t& length);

    // ---- PIN, tax application, keys, authentication
    // check PIN 0x12, send 8 bytes (PIN zero-filled); the trace shows no PIN bytes
    std::uint32_t CheckPIN(const unsigned char pin[8]);
    // modify PIN 0x13, send 16 bytes (old PIN 8, new PIN 8, zero-filled); traced masked
    std::uint32_t ModifyPIN(const unsigned char pins[16]);
    // select tax application 0x23 with A = application number, send, no data
    std::uint32_t SelectTaxApp(unsigned char app);
    // update login information 0x17, send the request bytes
    std::uint32_t UpdateLoginInfo(const unsigned char* data, std::size_t length);
    // update key 0x3A, send the key data
    std::uint32_t UpdateKey(const unsigned char* data, std::size_t length);
    // external authentication 0x1A with A = a, send 16 bytes
    std::uint32_t ExternalAuthenticate(unsigned char a, const unsigned char data[16]);
    // internal authentication 0x3C, send 8 bytes
    std::uint32_t InternalAuthenticate(const unsigned char data[8]);
    // data encrypt or decrypt 0x27 with A = mode, send the data (answer: ReadAnswer with B = 0)
    std::uint32_t DataEnDecrypt(unsigned char mode, const unsigned char* data, std::size_t length);
    // generate RSA key 0x38, receive into the caller's buffer
    std::uint32_t GenerateRSAKey(unsigned char* buffer, std::size_t& length);
    // send control data 0x10, send the request bytes
    std::uint32_t SendCtlData(const unsigned char* data, std::size_t length);
    // execute safe command 0x1B, long write: split at 65,536, first piece accepts 0 and 0xD201
    std::uint32_t ExecuteSafeCommand(const unsigned char* data, std::size_t length);
    // RTC channel 0x3B with A = a, send the RTC request (answer: ReadAnswer with B = 0)
    std::uint32_t RtcChannel(unsigned char a, const unsigned char* data, std::size_t length);

    // ---- answers and data link
    // read answer 0x08 with B = b (0 single read-back, 1 first piece), receive into the caller's buffer
    std::uint32_t ReadAnswer(unsigned char b, unsigned char* buffer, std::size_t& length);
    // read answer 0x08 with B = 1, then data-link reads: the whole answer as upper-case hex in out
    std::uint32_t ReadAnswerLong(std::string& out);
    // data-link read 0x28 with B = sequence byte, receive into the caller's buffer
    std::uint32_t DataLinkRead(unsigned char b, unsigned char* buffer, std::size_t& length);
    // data-link write 0x29 with B = sequence byte, send the data
    std::uint32_t DataLinkWrite(unsigned char b, const unsigned char* data, std::size_t length);
    // data-link writes 0x29 after a first piece: B = 2, 3, ... 255, 1, ..., 0 on the last
    std::uint32_t ContinueWrite(const unsigned char* data, std::size_t length);
    // data-link reads 0x28 after a first piece, appended to out as hex; 0xD200 ends with 0
    std::uint32_t ContinueRead(std::string& out);

    // ---- invoice types and template
    // query all invoice types 0x1F, receive into the caller's buffer
    std::uint32_t QueryAllInvoiceTypes(unsigned char* buffer, std::size_t& length);
    // select invoice type 0x21 with A = type, send, no data
    std::uint32_t SelectInvoiceType(unsigned char type);
    // query current invoice template 0x22, receive into the caller's buffer
    std::uint32_t QueryCurrentInvoiceTemplate(unsigned char* buffer, std::size_t& length);
    // query current sum 0x18 with A = kind, block bytes 3-10 = value, receive into the caller's buffer
    std::uint32_t QueryCurrentSum(unsigned char kind, const unsigned char value[8], unsigned char* buffer,
                              std::size_t& length);
    // get signature 0x0F, block bytes 2-5 = first, 6-9 = second, receive into the caller's buffer
    std::uint32_t GetSignature(const unsigned char first[4], const unsigned char second[4],
                               unsigned char* buffer, std::size_t& length);

    // ---- invoices
    // issue invoice 0x09 with A = mode, long write: split at 65,536, first piece accepts 0 and 0xD201
    std::uint32_t IssueInvoice(unsigned char mode, const unsigned char* data, std::size_t length);
    // void invoice 0x0A, send the request bytes
    std::uint32_t VoidInvoice(const unsigned char* data, std::size_t length);
    // record invoice 0x0B with A = a, send the request bytes
    std::uint32_t RecordInvoice(unsigned char a, const unsigned char* data, std::size_t length);
    // query invoice section 0x0C with A = a, receive into the caller's buffer
    std::uint32_t QueryInvoiceSection(unsigned char a, unsigned char* buffer, std::size_t& length);
    // invoice detail request 0x0E, block byte 2 = keyKind, byte 3 = detailKind, send the key bytes
    // (the detail then comes with ReadAnswerLong)
    std::uint32_t RequestInvoiceDetail(unsigned char keyKind, unsigned char detailKind,
                                    const unsigned char* data, std::size_t length);
    // invoice status 0x15, send the request bytes
    std::uint32_t GetInvoiceStatus(const unsigned char* data, std::size_t length);

    // ---- invoice volumes and distribution
    // invoice volume write 0x2F with A = a, long write: split at 65,536, first piece accepts 0 and 0xD201
    std::uint32_t InvoiceVolumeWrite(unsigned char a, const unsigned char* data, std::size_t length);
    // invoice volume read 0x2F with A = a, B = 1: the first piece, receive into the caller's buffer
    std::uint32_t InvoiceVolumeRead(unsigned char a, unsigned char* buffer, std::size_t& length);
    // invoice volume read 0x2F with A = a, B = 1, then data-link reads: upper-case hex in out
    std::uint32_t InvoiceVolumeReadLong(unsigned char a, std::string& out);
    // receive distributed invoices 0x2C, send the request bytes
    std::uint32_t ReceiveDistributedInvoices(const unsigned char* data, std::size_t length);
    // return bought invoices 0x2D, send the request bytes (the answer then comes with ReadAnswerLong)
    std::uint32_t ReturnBoughtInvoices(const unsigned char* data, std::size_t length);
    // last returned invoices 0x2E, receive into the caller's buffer
    std::uint32_t QueryLastReturnedInvoices(unsigned char* buffer, std::size_t& length);

    // ---- SKP declaration
    // write SKP declaration 0x3D: pieces of 65,536 with B = 1, the last with B = 0; non-zero ends it
    std::uint32_t WriteSkpDeclaration(const unsigned char* data, std::size_t length);
    // read SKP declaration index 0x3E with B = sequence byte, one piece into the caller's buffer
    std::uint32_t ReadSkpDeclarationIndex(unsigned char b, unsigned char* buffer, std::size_t& length);
    // read SKP declaration index 0x3E with B = 1, then data-link reads: upper-case hex in out
    std::uint32_t ReadSkpDeclarationIndexLong(std::string& out);
    // read SKP declaration data 0x3F, block bytes 2-13 = selector, B = sequence byte, one piece
    std::uint32_t ReadSkpDeclarationData(const unsigned char selector[12], unsigned char b,
                                     unsigned char* buffer, std::size_t& length);
    // read SKP declaration data 0x3F with B = 1, then data-link reads: upper-case hex in out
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
