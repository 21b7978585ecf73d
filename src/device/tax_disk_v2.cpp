/*
 * Builds the generation-2 commands from the same kind of shared helpers, with small lambdas that
 * write the block fields beyond A and B. Control-data and distribution commands share their field
 * layouts through two local functions, so a change there reaches every command that uses them. Two
 * of the distribution commands are exchanges in two steps: the request is sent first, and its
 * answer is read only if the disk accepted it.
 */
#include "device/tax_disk_v2.h"

#include <cstring>

#include "device/bulk.h"

namespace skp {

using C = DiskCommand;

// ---- declaration data

std::uint32_t CTaxDiskV2::WriteDeclaration(const unsigned char* data, std::size_t length) {
    return WriteLongOf<C::WriteDeclaration>(0, data, length);
}

std::uint32_t CTaxDiskV2::ReadDeclarationIndex(unsigned char* buffer, std::size_t& length) {
    return ReceiveOf<C::ReadDeclarationIndex>(0, 0, buffer, length);
}

std::uint32_t CTaxDiskV2::ReadDeclarationData(const unsigned char selector[12], unsigned char b,
                                              unsigned char* buffer, std::size_t& length) {
    // The caller chooses the sequence byte b here, while the long read below always starts with 1.
    // The selector takes block bytes 2 to 13, so A is 0.
    return ReceiveFields<C::ReadDeclarationData>(
        0, b, [selector](unsigned char* block) { std::memcpy(block + 2, selector, 12); }, buffer, length);
}

std::uint32_t CTaxDiskV2::ReadDeclarationDataLong(const unsigned char selector[12], std::string& out) {
    // Only the first piece comes from the lambda; ReadLongOf continues from there and puts the
    // whole result in out as text.
    return ReadLongOf<C::ReadDeclarationData>(
        [this, selector](unsigned char* buffer, std::size_t& length) {
            return ReadDeclarationData(selector, 1, buffer, length);
        },
        out);
}

std::uint32_t CTaxDiskV2::ReadSkpDataIndex(unsigned char* buffer, std::size_t& length) {
    return ReceiveOf<C::ReadSkpDataIndex>(0, 0, buffer, length);
}

// ---- control data

namespace {

// Control-data block fields: bytes 2-7 = key, byte 8 = arg.
auto ControlDataFields(const unsigned char key[6], unsigned char arg) {
    // Captures the key by pointer and arg by value, so the key must outlive the returned lambda.
    // Both callers use it within a single call.
    return [key, arg](unsigned char* block) {
        std::memcpy(block + 2, key, 6);
        block[8] = arg;
    };
}

// Distributed-invoice block fields: byte 2 = arg (A), bytes 3-8 = value.
auto DistributionFields(const unsigned char value[6]) {
    // Leaves byte 2 alone because callers pass arg to the helper as A. The value ends at byte 8,
    // so further fields can start at byte 9.
    return [value](unsigned char* block) { std::memcpy(block + 3, value, 6); };
}

}  // namespace

std::uint32_t CTaxDiskV2::ReadCtlData(const unsigned char key[6], unsigned char arg,
                                      unsigned char* buffer, std::size_t& length) {
    return ReceiveFields<C::ReadControlData>(0, 0, ControlDataFields(key, arg), buffer, length);
}

std::uint32_t CTaxDiskV2::DeleteCtlData(const unsigned char key[6], unsigned char arg) {
    // Uses the same field layout as ReadCtlData, so the key and arg that read an entry also name
    // it for deletion.
    return SendFields<C::DeleteControlData>(0, 0, ControlDataFields(key, arg), nullptr, 0);
}

// ---- distributed invoices

std::uint32_t CTaxDiskV2::QueryDistributedInvoices(unsigned char a, unsigned char* buffer,
                                                   std::size_t& length) {
    return ReceiveOf<C::QueryDistributedInvoices>(a, 0, buffer, length);
}

std::uint32_t CTaxDiskV2::HandOutDistributedInvoices(unsigned char arg, const unsigned char value[6],
                                                     const unsigned char* data, std::size_t length,
                                                     unsigned char* answer, std::size_t& answerLength) {
    // The code below relies on this shape; a changed table row must fail the build rather than
    // leave the answer unread.
    static_assert(RowOf(C::HandOutDistributedInvoices).shape == AnswerShape::SendThenAnswer);
    const std::uint32_t r = SendFields<C::HandOutDistributedInvoices>(arg, 0, DistributionFields(value), data, length);
    // On a refused request answer and answerLength are not touched, so answerLength still holds
    // the capacity. Callers must check the status before using either.
    if (r != 0) return r;
    return ReadAnswer(0, answer, answerLength);
}

std::uint32_t CTaxDiskV2::QueryLastDistributedInvoice(unsigned char a, unsigned char* buffer,
                                                      std::size_t& length) {
    return ReceiveOf<C::LastDistributedInvoice>(a, 0, buffer, length);
}

std::uint32_t CTaxDiskV2::RequestReturnedInvoices(unsigned char arg, const unsigned char value[6],
                                                  const unsigned char args[4], const unsigned char* data,
                                                  std::size_t length, unsigned char* answer,
                                                  std::size_t& answerLength) {
    static_assert(RowOf(C::RequestReturnedInvoices).shape == AnswerShape::SendThenAnswer);
    const std::uint32_t r = SendFields<C::RequestReturnedInvoices>(
        arg, 0,
        [value, args](unsigned char* block) {
            // Calls the shared layout at once for bytes 3 to 8, then appends args at bytes 9 to 12
            // (3 + 6 = 9).
            DistributionFields(value)(block);
            std::memcpy(block + 9, args, 4);
        },
        data, length);
    // As in the hand-out, a failed send returns its own status and no answer is read.
    if (r != 0) return r;
    return ReadAnswer(0, answer, answerLength);
}

std::uint32_t CTaxDiskV2::RevokeDistributedInvoices(unsigned char arg, const unsigned char value[6],
                                                    const unsigned char* data, std::size_t length) {
    // Sends the same fields as the hand-out but reads no answer afterwards, so the send status is
    // the whole result.
    return SendFields<C::RevokeDistributedInvoices>(arg, 0, DistributionFields(value), data, length);
}

}  // namespace skp
