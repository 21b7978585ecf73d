// The command methods both disk generations share: one implementation, the
// opcode, masking and long-transfer rules taken from the command catalogue
// for the generation.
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

#include "device/bulk.h"
#include "device/command_catalogue.h"
#include "device/tax_disk.h"

namespace skp {

template <int Generation>
class CTaxDiskCommands : public CTaxDisk {
    static_assert(Generation == 1 || Generation == 2);

public:
    // ---- session
    // open, receive: answer into the caller's buffer; bytes 0-5 are the disk number
    std::uint32_t OpenDisk(unsigned char* answer, std::size_t& length);
    // close, send, no data
    std::uint32_t CloseDisk();

    // ---- disk state
    // current status (local 1,024): status = answer byte 0 * 256 + byte 1
    std::uint32_t GetCurStatus(std::uint16_t& status);
    // clock (local 1,024): answer bytes 0-6
    std::uint32_t GetClock(unsigned char clock[7]);
    // query space (local 1,024): answer bytes 0-3, most significant first
    std::uint32_t QuerySpace(std::uint32_t& count);
    // disk version (local 1,024): received bytes copied (length: capacity in, copied out)
    std::uint32_t GetDiskVersion(unsigned char* out, std::size_t& length);
    // get challenge with A = a (local 1,024): received bytes copied as above
    std::uint32_t GetChallenge(unsigned char a, unsigned char* out, std::size_t& length);
    // get factor, into the caller's buffer
    std::uint32_t GetFactor(unsigned char* buffer, std::size_t& length);
    // read management record with A = record number, into the caller's buffer
    std::uint32_t ReadManageRecord(unsigned char record, unsigned char* buffer, std::size_t& length);

    // ---- PIN, tax application, keys, authentication
    // check PIN, 8 bytes (PIN zero-filled); the trace shows no PIN bytes
    std::uint32_t CheckPIN(const unsigned char pin[8]);
    // modify PIN, 16 bytes (old PIN 8, new PIN 8, zero-filled); traced masked
    std::uint32_t ModifyPIN(const unsigned char pins[16]);
    // select tax application with A = application number, no data
    std::uint32_t SelectTaxApp(unsigned char app);
    // update login information, the request bytes
    std::uint32_t UpdateLoginInfo(const unsigned char* data, std::size_t length);
    // update key, the key data
    std::uint32_t UpdateKey(const unsigned char* data, std::size_t length);
    // external authentication with A = a, 16 bytes
    std::uint32_t ExternalAuthenticate(unsigned char a, const unsigned char data[16]);
    // internal authentication, 8 bytes
    std::uint32_t InternalAuthenticate(const unsigned char data[8]);
    // data encrypt or decrypt with A = mode (answer: ReadAnswer with B = 0)
    std::uint32_t DataEnDecrypt(unsigned char mode, const unsigned char* data, std::size_t length);
    // execute safe command, long write: split at 65,536; which first-piece
    // statuses go on is the generation's (generation 1: 0 and 0xD201, 2: 0 only)
    std::uint32_t ExecuteSafeCommand(const unsigned char* data, std::size_t length);
    // RTC channel with A = a, the RTC request (answer: ReadAnswer with B = 0)
    std::uint32_t RtcChannel(unsigned char a, const unsigned char* data, std::size_t length);

    // ---- answers and data link
    // read answer with B = b (0 single read-back, 1 first piece), into the caller's buffer
    std::uint32_t ReadAnswer(unsigned char b, unsigned char* buffer, std::size_t& length);
    // read answer with B = 1, then data-link reads: the whole answer as upper-case hex in out
    std::uint32_t ReadAnswerLong(std::string& out);
    // the same into the pieces of answer (its hex text written once later)
    std::uint32_t ReadAnswerLong(LongAnswer& answer);
    // data-link read with B = sequence byte, into the caller's buffer
    std::uint32_t DataLinkRead(unsigned char b, unsigned char* buffer, std::size_t& length);
    // data-link write with B = sequence byte, the data
    std::uint32_t DataLinkWrite(unsigned char b, const unsigned char* data, std::size_t length);
    // data-link writes after a first piece: B = 2, 3, ... 255, 1, ..., 0 on the last
    std::uint32_t ContinueWrite(const unsigned char* data, std::size_t length);
    // data-link reads after a first piece, appended to out as hex; 0xD200 ends with 0
    std::uint32_t ContinueRead(std::string& out);

protected:
    // The command's opcode in this generation; a command the generation
    // lacks does not compile.
    template <DiskCommand C>
    static constexpr unsigned char Op() {
        static_assert(OpcodeOf(C, Generation) != kNoOpcode, "the generation lacks this command");
        return static_cast<unsigned char>(OpcodeOf(C, Generation));
    }

    // The opcode of a command whose row has that answer shape.
    template <DiskCommand C, AnswerShape Shape>
    static constexpr unsigned char Op() {
        static_assert(RowOf(C).shape == Shape, "the method does not serve the command's answer shape");
        return Op<C>();
    }

    // One send of the command, traced masked when its row says so.
    template <DiskCommand C>
    std::uint32_t SendOf(unsigned char a, unsigned char b, const unsigned char* data, std::size_t length) {
        static_assert(RowOf(C).direction == CommandDirection::Send);
        const unsigned char op = Op<C>();
        if constexpr (RowOf(C).masked) return SendCommandMasked(&op, &a, &b, data, length);
        return SendCommand(&op, &a, &b, data, length);
    }
    // A send whose block carries extra fields: fields(block) fills bytes 2-13
    // after the marker, opcode, A and B are set.
    template <DiskCommand C, class Fields>
    std::uint32_t SendFields(unsigned char a, unsigned char b, Fields&& fields, const unsigned char* data,
                             std::size_t length) {
        static_assert(RowOf(C).direction == CommandDirection::Send && !RowOf(C).masked);
        unsigned char block[kBlockLength];
        CommandBlock(block, Op<C>(), a, b);
        fields(block);
        return SendBlock(block, data, length);
    }
    // One receive of the command into the caller's buffer.
    template <DiskCommand C>
    std::uint32_t ReceiveOf(unsigned char a, unsigned char b, unsigned char* buffer, std::size_t& length) {
        static_assert(RowOf(C).direction == CommandDirection::Receive);
        return Receive(Op<C>(), a, b, buffer, length);
    }
    template <DiskCommand C, class Fields>
    std::uint32_t ReceiveFields(unsigned char a, unsigned char b, Fields&& fields, unsigned char* buffer,
                                std::size_t& length) {
        static_assert(RowOf(C).direction == CommandDirection::Receive);
        unsigned char block[kBlockLength];
        CommandBlock(block, Op<C>(), a, b);
        fields(block);
        return ReceiveBlock(block, buffer, length);
    }
    // A long write with the generation's first-piece rule and data-link write.
    template <DiskCommand C>
    std::uint32_t WriteLongOf(unsigned char a, const unsigned char* data, std::size_t length) {
        static_assert(RowOf(C).shape == AnswerShape::LongWrite);
        return skp::WriteLong(*this, Op<C>(), a, data, length, RowOf(C).firstPiece[Generation - 1],
                           Op<DiskCommand::DataLinkWrite>());
    }
    // A chunked read: firstPiece runs the command's first piece (B = 1),
    // data-link reads follow.
    template <DiskCommand C, class FirstPiece, class Out>
    std::uint32_t ReadLongOf(FirstPiece&& firstPiece, Out& out) {
        static_assert(RowOf(C).shape == AnswerShape::LongRead || RowOf(C).shape == AnswerShape::BufferOrLongRead);
        return skp::ReadLong(*this, Op<DiskCommand::DataLinkRead>(), firstPiece, out);
    }
};

extern template class CTaxDiskCommands<1>;
extern template class CTaxDiskCommands<2>;

}  // namespace skp
