// Generation-2 disk: its command methods.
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
// Multi-byte block fields (keys, values, selectors) are byte strings copied
// in the order they are held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/tax_disk.h"

class CTaxDiskV2 : public CTaxDisk {
public:
    CTaxDiskV2() = default;
    ~CTaxDiskV2() override = default;

    // ---- session
    // open 0x81, receive: answer into the caller's buffer; bytes 0-5 are the disk number
    std::uint32_t OpenDisk(unsigned char* answer, std::size_t& length);
    // close 0x82, send, no data
    std::uint32_t CloseDisk();

    // ---- disk state
    // current status 0x83, receive (local 1,024): status = answer byte 0 * 256 + byte 1
    std::uint32_t GetCurStatus(std::uint16_t& status);
    // clock 0x84, receive (local 1,024): answer bytes 0-6
    std::uint32_t GetClock(unsigned char clock[7]);
    // query space 0x96, receive (local 1,024): answer bytes 0-3, most significant first
    std::uint32_t QuerySpace(std::uint32_t& count);
    // disk version 0xAA, receive (local 1,024): received bytes copied (length: capacity in, copied out)
    std::uint32_t GetDiskVersion(unsigned char* out, std::size_t& length);
    // get challenge 0xB9 with A = a, receive (local 1,024): received bytes copied as above
    std::uint32_t GetChallenge(unsigned char a, unsigned char* out, std::size_t& length);
    // get factor 0x87, receive into the caller's buffer
    std::uint32_t GetFactor(unsigned char* buffer, std::size_t& length);
    // read management record 0x86 with A = record number, receive into the caller's buffer
    std::uint32_t ReadManageRecord(unsigned char record, unsigned char* buffer, std::size_t& length);

    // ---- PIN, tax application, keys, authentication
    // check PIN 0x90, send 8 bytes (PIN zero-filled); the trace shows no PIN bytes
    std::uint32_t CheckPIN(const unsigned char pin[8]);
    // modify PIN 0x91, send 16 bytes (old PIN 8, new PIN 8, zero-filled); traced masked
    std::uint32_t ModifyPIN(const unsigned char pins[16]);
    // select tax application 0x98 with A = application number, send, no data
    std::uint32_t SelectTaxApp(unsigned char app);
    // update login information 0x97, send the request bytes
    std::uint32_t UpdateLoginInfo(const unsigned char* data, std::size_t length);
    // update key 0xBA, send the key data
    std::uint32_t UpdateKey(const unsigned char* data, std::size_t length);
    // external authentication 0x93 with A = a, send 16 bytes
    std::uint32_t ExternalAuthenticate(unsigned char a, const unsigned char data[16]);
    // internal authentication 0xBC, send 8 bytes
    std::uint32_t InternalAuthenticate(const unsigned char data[8]);
    // data encrypt or decrypt 0x9A with A = mode, send the data (answer: ReadAnswer with B = 0)
    std::uint32_t DataEnDecrypt(unsigned char mode, const unsigned char* data, std::size_t length);
    // execute safe command 0x94, long write: split at 65,536, first piece accepts 0 only
    std::uint32_t ExecuteSafeCommand(const unsigned char* data, std::size_t length);
    // RTC channel 0xBB with A = a, send the RTC request (answer: ReadAnswer with B = 0)
    std::uint32_t RtcChannel(unsigned char a, const unsigned char* data, std::size_t length);

    // ---- answers and data link
    // read answer 0x8B with B = b (0 single read-back, 1 first piece), receive into the caller's buffer
    std::uint32_t ReadAnswer(unsigned char b, unsigned char* buffer, std::size_t& length);
    // read answer 0x8B with B = 1, then data-link reads: the whole answer as upper-case hex in out
    std::uint32_t ReadAnswerLong(std::string& out);
    // data-link read 0x9B with B = sequence byte, receive into the caller's buffer
    std::uint32_t DataLinkRead(unsigned char b, unsigned char* buffer, std::size_t& length);
    // data-link write 0x9C with B = sequence byte, send the data
    std::uint32_t DataLinkWrite(unsigned char b, const unsigned char* data, std::size_t length);
    // data-link writes 0x9C after a first piece: B = 2, 3, ... 255, 1, ..., 0 on the last
    std::uint32_t ContinueWrite(const unsigned char* data, std::size_t length);
    // data-link reads 0x9B after a first piece, appended to out as hex; 0xD200 ends with 0
    std::uint32_t ContinueRead(std::string& out);

    // ---- declaration data
    // write declaration 0x88, long write: split at 65,536, first piece accepts 0 and any
    // status with every bit of 0xD200 set
    std::uint32_t WriteDeclaration(const unsigned char* data, std::size_t length);
    // read declaration index 0x89, receive into the caller's buffer
    std::uint32_t ReadDeclarationIndex(unsigned char* buffer, std::size_t& length);
    // read declaration data 0x8A, block bytes 2-13 = selector, B = sequence byte, one piece
    std::uint32_t ReadDeclarationData(const unsigned char selector[12], unsigned char b,
                                      unsigned char* buffer, std::size_t& length);
    // read declaration data 0x8A with B = 1, then data-link reads: upper-case hex in out
    std::uint32_t ReadDeclarationDataLong(const unsigned char selector[12], std::string& out);
    // read SKP data index 0x95, receive into the caller's buffer
    std::uint32_t ReadSkpDataIndex(unsigned char* buffer, std::size_t& length);

    // ---- control data
    // read control data 0x8E, block bytes 2-7 = key, byte 8 = arg, receive into the caller's buffer
    std::uint32_t ReadCtlData(const unsigned char key[6], unsigned char arg, unsigned char* buffer,
                              std::size_t& length);
    // delete control data 0x8F, block bytes 2-7 = key, byte 8 = arg, send, no data
    std::uint32_t DeleteCtlData(const unsigned char key[6], unsigned char arg);

    // ---- distributed invoices
    // distributed-invoice query 0x9D with A = a, receive into the caller's buffer
    std::uint32_t QueryDistributedInvoices(unsigned char a, unsigned char* buffer, std::size_t& length);
    // distributed-invoice hand-out 0xA0, block byte 2 = arg, bytes 3-8 = value, send the request;
    // if that gives 0, read answer 0x8B with B = 0 into answer (answerLength: capacity in, received out)
    std::uint32_t HandOutDistributedInvoices(unsigned char arg, const unsigned char value[6],
                                             const unsigned char* data, std::size_t length,
                                             unsigned char* answer, std::size_t& answerLength);
    // last distributed invoice 0xA1 with A = a, receive into the caller's buffer
    std::uint32_t QueryLastDistributedInvoice(unsigned char a, unsigned char* buffer, std::size_t& length);
    // request returned invoices 0xA2, block byte 2 = arg, bytes 3-8 = value, bytes 9-12 = args[0..3],
    // send the request; if that gives 0, read answer 0x8B with B = 0 into answer
    std::uint32_t RequestReturnedInvoices(unsigned char arg, const unsigned char value[6],
                                          const unsigned char args[4], const unsigned char* data,
                                          std::size_t length, unsigned char* answer,
                                          std::size_t& answerLength);
    // revoke distributed invoices 0xA3, block byte 2 = arg, bytes 3-8 = value, send the request
    std::uint32_t RevokeDistributedInvoices(unsigned char arg, const unsigned char value[6],
                                            const unsigned char* data, std::size_t length);
};
