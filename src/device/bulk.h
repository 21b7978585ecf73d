// Transfers longer than one request: long writes split into a first piece
// and data-link writes, chunked reads continued with data-link reads until
// the disk answers 0xD200, and the data package header that wraps protected
// commands for the execute safe command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/command_catalogue.h"
#include "device/long_answer.h"
#include "device/tax_disk.h"

namespace skp {

inline constexpr std::size_t kPieceLength = 65536;      // data bytes of one request
inline constexpr std::size_t kPackageBlock = 512;       // data bytes covered by one package CRC
inline constexpr std::size_t kDescriptorLength = 15;    // descriptor field of a package header
inline constexpr std::size_t kPackageFixedLength = 28;  // marker, descriptor, length, header CRC
inline constexpr unsigned kMaxContinueReads = 10001;    // data-link reads after one first piece
inline constexpr unsigned char kPackageFiller = 0x5A;

// FirstPieceAccept (which first-piece statuses let the data-link writes
// follow) is the command catalogue's: each long write's row names its own.

// True for a status with every bit of 0xD200 set (0xD200, 0xD201, 0xFFFF...):
// a long write goes on after such a status.
bool HasContinueBits(std::uint32_t result);

// ---------------------------------------------------------------- data package

// Length of the header for L data bytes: 28 + 2 * ceil(L / 512), rounded up
// to a multiple of 512.
std::size_t DataPackageHeaderLength(std::size_t dataLength);

// Writes the header: "PQRSTUV", the 15-byte descriptor unchanged, L (4 bytes,
// big-endian), Crc16X25 of bytes 0-25 (high byte first), one Crc16X25 per
// 512-byte block of the data (high byte first), 0x5A filler. headerLength:
// capacity in, header length out. Returns 0; a buffer smaller than
// DataPackageHeaderLength(L) is left untouched, the needed length is written
// back and 4 is returned.
std::uint32_t BuildDataPackage(const unsigned char descriptor[kDescriptorLength],
                               const unsigned char* data, std::size_t length,
                               unsigned char* header, std::size_t& headerLength);
// The same header in a vector of its exact length.
std::vector<unsigned char> BuildDataPackage(const unsigned char descriptor[kDescriptorLength],
                                            const unsigned char* data, std::size_t length);

// ---------------------------------------------------------------- long writes

// The data-link writes after a first piece sent with B = 1: pieces of up to
// 65,536 bytes with B = 2, 3, ... 255, 1, 2, ... and B = 0 on the last piece.
// Stops on a non-zero status without every bit of 0xD200 set and returns it;
// otherwise 0 (also for L = 0, which sends nothing).
std::uint32_t ContinueWrite(CTaxDisk& disk, unsigned char linkWriteOpcode,
                            const unsigned char* data, std::size_t length);

// L <= 65,536: one send with the opcode, A and B = 0. Longer: the first
// 65,536 bytes with B = 1; a first-piece status not accepted by `accept` is
// returned; then ContinueWrite with the rest.
std::uint32_t WriteLong(CTaxDisk& disk, unsigned char opcode, unsigned char a,
                        const unsigned char* data, std::size_t length, FirstPieceAccept accept,
                        unsigned char linkWriteOpcode);

// Generation-1 write SKP declaration (0x3D): every piece of 65,536 bytes with
// B = 1, the last (or only) piece with B = 0; any non-zero status ends it.
std::uint32_t WriteDeclarationPieces(CTaxDisk& disk, const unsigned char* data,
                                     std::size_t length);

// ---------------------------------------------------------------- chunked reads

// Runs the first piece of a chunked read into buffer (length: capacity in,
// received out), with B = 1 in its block.
using FirstPieceRead = std::function<std::uint32_t(unsigned char* buffer, std::size_t& length)>;

// ReadLong and ContinueRead (below) into the pieces of answer; the first
// piece's failure leaves answer without pieces.
std::uint32_t ReadLong(CTaxDisk& disk, unsigned char linkReadOpcode, const FirstPieceRead& firstPiece,
                       LongAnswer& answer);
std::uint32_t ContinueRead(CTaxDisk& disk, unsigned char linkReadOpcode, LongAnswer& answer);

// The first piece into the disk's kept answer (CTaxDisk::KeptAnswer); non-zero (0xD200 too) is returned
// and out is left as it was. Otherwise out becomes the upper-case hex text of
// the piece and ContinueRead follows.
std::uint32_t ReadLong(CTaxDisk& disk, unsigned char linkReadOpcode,
                       const FirstPieceRead& firstPiece, std::string& out);

// Data-link reads with B = 2, 3, ... 255, 1, 2, ..., each piece appended to
// out as upper-case hex. 0xD200 ends the read with 0; any other non-zero
// status is returned with the text so far kept; after 10,001 reads it
// returns 0.
std::uint32_t ContinueRead(CTaxDisk& disk, unsigned char linkReadOpcode, std::string& out);

// Appends the upper-case hex text of the bytes (two characters each).
void AppendHexText(std::string& out, const unsigned char* data, std::size_t length);

}  // namespace skp
