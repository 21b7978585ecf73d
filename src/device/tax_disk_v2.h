// Generation-2 disk: the commands only it has; the commands both
// generations share come from CTaxDiskCommands (the method conventions are
// described there). Multi-byte block fields (keys, values, selectors) are
// byte strings copied in the order they are held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/tax_disk_commands.h"

namespace skp {

class CTaxDiskV2 : public CTaxDiskCommands<2> {
public:
    CTaxDiskV2() = default;
    ~CTaxDiskV2() override = default;

    // ---- declaration data
    // write declaration, long write: split at 65,536, first piece accepts 0 and any
    // status with every bit of 0xD200 set
    std::uint32_t WriteDeclaration(const unsigned char* data, std::size_t length);
    // read declaration index, receive into the caller's buffer
    std::uint32_t ReadDeclarationIndex(unsigned char* buffer, std::size_t& length);
    // read declaration data, block bytes 2-13 = selector, B = sequence byte, one piece
    std::uint32_t ReadDeclarationData(const unsigned char selector[12], unsigned char b,
                                      unsigned char* buffer, std::size_t& length);
    // read declaration data with B = 1, then data-link reads: upper-case hex in out
    std::uint32_t ReadDeclarationDataLong(const unsigned char selector[12], std::string& out);
    // read SKP data index, receive into the caller's buffer
    std::uint32_t ReadSkpDataIndex(unsigned char* buffer, std::size_t& length);

    // ---- control data
    // read control data, block bytes 2-7 = key, byte 8 = arg, receive into the caller's buffer
    std::uint32_t ReadCtlData(const unsigned char key[6], unsigned char arg, unsigned char* buffer,
                              std::size_t& length);
    // delete control data, block bytes 2-7 = key, byte 8 = arg, send, no data
    std::uint32_t DeleteCtlData(const unsigned char key[6], unsigned char arg);

    // ---- distributed invoices
    // distributed-invoice query with A = a, receive into the caller's buffer
    std::uint32_t QueryDistributedInvoices(unsigned char a, unsigned char* buffer, std::size_t& length);
    // distributed-invoice hand-out, block byte 2 = arg, bytes 3-8 = value, send the request;
    // if that gives 0, read answer with B = 0 into answer (answerLength: capacity in, received out)
    std::uint32_t HandOutDistributedInvoices(unsigned char arg, const unsigned char value[6],
                                             const unsigned char* data, std::size_t length,
                                             unsigned char* answer, std::size_t& answerLength);
    // last distributed invoice with A = a, receive into the caller's buffer
    std::uint32_t QueryLastDistributedInvoice(unsigned char a, unsigned char* buffer, std::size_t& length);
    // request returned invoices, block byte 2 = arg, bytes 3-8 = value, bytes 9-12 = args[0..3],
    // send the request; if that gives 0, read answer with B = 0 into answer
    std::uint32_t RequestReturnedInvoices(unsigned char arg, const unsigned char value[6],
                                          const unsigned char args[4], const unsigned char* data,
                                          std::size_t length, unsigned char* answer,
                                          std::size_t& answerLength);
    // revoke distributed invoices, block byte 2 = arg, bytes 3-8 = value, send the request
    std::uint32_t RevokeDistributedInvoices(unsigned char arg, const unsigned char value[6],
                                            const unsigned char* data, std::size_t length);
};

}  // namespace skp
