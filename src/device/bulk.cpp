/*
 * Moves data over 65,536 bytes to and from the disk in numbered pieces and builds the checksummed
 * header of a data package. WriteLong sends the first piece under the command's own opcode and
 * leaves the rest to ContinueWrite. For reads, Room gives the place for a piece, Took counts it
 * once it has arrived, and ContinueRead repeats this until the disk reports no more data. The
 * string versions gather the bytes in the disk's kept answer under its lock and write the hex text
 * at the end.
 */
#include "device/bulk.h"

#include <array>
#include <cstring>

#include "crypto/wipe.h"
#include "text/hex_text.h"

namespace skp {

namespace {

constexpr unsigned char kPackageMarker[7] = {'P', 'Q', 'R', 'S', 'T', 'U', 'V'};
constexpr unsigned char kDeclarationPieceOpcode =
    static_cast<unsigned char>(OpcodeOf(DiskCommand::WriteSkpDeclaration, 1));

void PutCrc(unsigned char* at, const unsigned char* data, std::size_t length) {
    const std::uint32_t c = Crc16X25(data, length) & 0xFFFF;
    at[0] = static_cast<unsigned char>(c >> 8);
    at[1] = static_cast<unsigned char>(c & 0xFF);
}

bool FirstPieceAccepted(std::uint32_t r, FirstPieceAccept accept) {
    if (r == 0) return true;
    switch (accept) {
        case FirstPieceAccept::ZeroOrContinue: return r == kStatusContinue;
        case FirstPieceAccept::ZeroOnly: return false;
        case FirstPieceAccept::ZeroOrD200Bits: return HasContinueBits(r);
    }
    return false;
}

// The sequence byte never takes the value 0: after 255 comes 1.
unsigned char NextSequence(unsigned char& seq) {
    // The increment after 255 wraps the byte to 0, and the next call turns that into 1 here, since
    // a write keeps 0 for its last piece.
    if (seq == 0) seq = 1;
    const unsigned char b = seq;
    seq = static_cast<unsigned char>(seq + 1);
    return b;
}

}  // namespace

bool HasContinueBits(std::uint32_t result) { return (result & kStatusNoMoreData) == kStatusNoMoreData; }

std::size_t DataPackageHeaderLength(std::size_t dataLength) {
    // Both divisions round up. 1,000 bytes make 2 blocks and 32 raw bytes, so 512; 123,904 bytes
    // (242 blocks) fill 512 exactly, and one byte more gives 1,024. Empty data still needs 512.
    const std::size_t blocks = (dataLength + kPackageBlock - 1) / kPackageBlock;
    const std::size_t raw = kPackageFixedLength + 2 * blocks;
    return (raw + kPackageBlock - 1) / kPackageBlock * kPackageBlock;
}

std::uint32_t BuildDataPackage(const unsigned char descriptor[kDescriptorLength],
                               const unsigned char* data, std::size_t length,
                               unsigned char* header, std::size_t& headerLength) {
    const std::size_t need = DataPackageHeaderLength(length);
    if (header == nullptr || headerLength < need) {
        headerLength = need;
        return kTransportOverflow;
    }
    unsigned char* p = header;
    std::memcpy(p, kPackageMarker, sizeof kPackageMarker);
    std::memcpy(p + 7, descriptor, kDescriptorLength);
    const std::uint32_t l = static_cast<std::uint32_t>(length);
    p[22] = static_cast<unsigned char>(l >> 24);
    p[23] = static_cast<unsigned char>(l >> 16);
    p[24] = static_cast<unsigned char>(l >> 8);
    p[25] = static_cast<unsigned char>(l);
    // This CRC covers the length field too, so it has to follow the four bytes above.
    PutCrc(p + 26, p, 26);
    std::size_t at = kPackageFixedLength;
    // The last block may be short: 1,000 bytes give CRCs over 512 and 488 bytes, stored at offsets
    // 28 and 30.
    for (std::size_t off = 0; off < length; off += kPackageBlock, at += 2) {
        const std::size_t n = length - off < kPackageBlock ? length - off : kPackageBlock;
        PutCrc(p + at, data + off, n);
    }
    std::memset(p + at, kPackageFiller, need - at);
    headerLength = need;
    return 0;
}

std::vector<unsigned char> BuildDataPackage(const unsigned char descriptor[kDescriptorLength],
                                            const unsigned char* data, std::size_t length) {
    std::vector<unsigned char> header(DataPackageHeaderLength(length));
    std::size_t headerLength = header.size();
    BuildDataPackage(descriptor, data, length, header.data(), headerLength);
    return header;
}

std::uint32_t ContinueWrite(CTaxDisk& disk, unsigned char linkWriteOpcode,
                            const unsigned char* data, std::size_t length) {
    unsigned char seq = 2;
    for (std::size_t off = 0; off < length;) {
        const std::size_t n = length - off < kPieceLength ? length - off : kPieceLength;
        const bool last = off + n == length;
        const unsigned char numbered = NextSequence(seq);
        // The last piece goes out with 0 instead of its number. 150,000 bytes through WriteLong
        // become 65,536 with 1, 65,536 with 2 and 18,928 with 0.
        const std::uint32_t r = disk.Send(linkWriteOpcode, 0, last ? 0 : numbered, data + off, n);
        if (r != 0 && !HasContinueBits(r)) return r;
        off += n;
    }
    return 0;
}

std::uint32_t WriteLong(CTaxDisk& disk, unsigned char opcode, unsigned char a,
                        const unsigned char* data, std::size_t length, FirstPieceAccept accept,
                        unsigned char linkWriteOpcode) {
    if (length <= kPieceLength) return disk.Send(opcode, a, 0, data, length);
    const std::uint32_t r = disk.Send(opcode, a, 1, data, kPieceLength);
    if (!FirstPieceAccepted(r, accept)) return r;
    return ContinueWrite(disk, linkWriteOpcode, data + kPieceLength, length - kPieceLength);
}

std::uint32_t WriteDeclarationPieces(CTaxDisk& disk, const unsigned char* data,
                                     std::size_t length) {
    std::size_t off = 0;
    // Strictly greater, so a full piece can be the last: 131,072 bytes go as one piece with 1 and
    // one with 0. Empty data still sends one request.
    while (length - off > kPieceLength) {
        const std::uint32_t r = disk.Send(kDeclarationPieceOpcode, 0, 1, data + off, kPieceLength);
        if (r != 0) return r;
        off += kPieceLength;
    }
    return disk.Send(kDeclarationPieceOpcode, 0, 0, data ? data + off : nullptr, length - off);
}

namespace {
constexpr std::size_t kAnswerBlock = 16 * kPieceLength;
}  // namespace

unsigned char* LongAnswer::Room() {
    // A receive may fill a whole piece, so a block is left once less than that is free. After one
    // piece of 100 bytes and 15 full ones, 65,436 bytes remain and the next block is used, newly
    // made or kept from an earlier read.
    if (!blocks_.empty() && kAnswerBlock - blocks_[current_].used < kPieceLength) ++current_;
    if (current_ == blocks_.size())
        blocks_.push_back(Block{std::unique_ptr<unsigned char[]>(new unsigned char[kAnswerBlock]), 0});
    return blocks_[current_].bytes.get() + blocks_[current_].used;
}

void LongAnswer::Took(std::size_t length) {
    if (length > kPieceLength) length = kPieceLength;
    blocks_[current_].used += length;
    size_ += length;
    // Empty pieces count too, because ReadLong takes zero pieces to mean that the first one
    // failed.
    ++pieces_;
}

void LongAnswer::Clear() {
    for (Block& b : blocks_) {
        SecureWipe(b.bytes.get(), b.used);
        b.used = 0;
    }
    current_ = 0;
    pieces_ = 0;
    size_ = 0;
}

void LongAnswer::Release() {
    // Clear has to run while the blocks still exist, and its reset of current_ lets Room start
    // again from an empty list.
    Clear();
    blocks_.clear();
    blocks_.shrink_to_fit();
}

void LongAnswer::WriteHex(char* out) const {
    for (const Block& b : blocks_) {
        if (b.used == 0) break;  // kept blocks past the answer
        HexDigitsInto(out, b.bytes.get(), b.used);
        out += 2 * b.used;
    }
    *out = '\0';
}

void LongAnswer::MoveHex(char* out) {
    constexpr std::size_t kPart = 16384;
    for (Block& b : blocks_) {
        if (b.used == 0) break;
        for (std::size_t at = 0; at < b.used; at += kPart) {
            const std::size_t n = b.used - at < kPart ? b.used - at : kPart;
            HexDigitsInto(out, b.bytes.get() + at, n);
            SecureWipe(b.bytes.get() + at, n);
            out += 2 * n;
        }
        b.used = 0;
    }
    *out = '\0';
    current_ = 0;
    pieces_ = 0;
    size_ = 0;
}

void LongAnswer::AppendHex(std::string& out) const {
    const std::size_t old = out.size();
    // resize_and_overwrite is not everywhere yet: the zero fill of resize is
    // the only extra pass.
    out.resize(old + 2 * size_);
    WriteHex(out.data() + old);  // its NUL lands on the string's own
}

std::uint32_t ContinueRead(CTaxDisk& disk, unsigned char linkReadOpcode, LongAnswer& answer) {
    unsigned char seq = 2;
    for (unsigned left = kMaxContinueReads - 1;; --left) {
        // Set again each round: it goes in as the capacity and comes back as the received count,
        // so a short piece would otherwise shrink the next request.
        std::size_t length = kPieceLength;
        const unsigned char b = NextSequence(seq);
        const std::uint32_t r = disk.Receive(linkReadOpcode, 0, b, answer.Room(), length);
        if (r == kStatusNoMoreData) return 0;
        if (r != 0) return r;
        answer.Took(length);
        // Tested after Took, so the piece of the last permitted read is kept; left runs from
        // 10,000 down to 0.
        if (left == 0) return 0;
    }
}

std::uint32_t ReadLong(CTaxDisk& disk, unsigned char linkReadOpcode, const FirstPieceRead& firstPiece,
                       LongAnswer& answer) {
    std::size_t length = kPieceLength;
    const std::uint32_t r = firstPiece(answer.Room(), length);
    if (r != 0) return r;
    answer.Took(length);
    return ContinueRead(disk, linkReadOpcode, answer);
}

std::uint32_t ReadLong(CTaxDisk& disk, unsigned char linkReadOpcode,
                       const FirstPieceRead& firstPiece, std::string& out) {
    // The kept answer belongs to the disk, not to this call, so the lock spans the whole read. It
    // is declared before clear and thus released after the wipe.
    const skp::platform::MutexGuard hold(disk.DeviceLock());
    LongAnswer& answer = disk.KeptAnswer();
    const ClearOnExit clear(answer);
    const std::uint32_t r = ReadLong(disk, linkReadOpcode, firstPiece, answer);
    if (answer.Pieces() == 0) return r;  // the first piece failed: out as it was
    // Clearing first spares a reallocation from copying the old text. If a later piece fails, the
    // pieces before it are still delivered along with the status.
    out.clear();
    out.resize(2 * answer.Size());
    answer.MoveHex(out.data());  // its NUL lands on the string's own
    return r;
}

std::uint32_t ContinueRead(CTaxDisk& disk, unsigned char linkReadOpcode, std::string& out) {
    const skp::platform::MutexGuard hold(disk.DeviceLock());
    LongAnswer& answer = disk.KeptAnswer();
    const ClearOnExit clear(answer);
    const std::uint32_t r = ContinueRead(disk, linkReadOpcode, answer);
    // AppendHex leaves the bytes in place, so clear does the wiping here; in ReadLong, MoveHex has
    // already done it.
    answer.AppendHex(out);
    return r;
}

void AppendHexText(std::string& out, const unsigned char* data, std::size_t length) {
    if (length == 0) return;
    const std::size_t old = out.size();
    // A string of 90 characters with capacity 100 that takes 10 bytes needs 110, so 200 are
    // reserved.
    const std::size_t need = old + 2 * length;
    // Geometric growth keeps repeated appends linear in their length.
    if (need > out.capacity()) out.reserve(need > 2 * out.capacity() ? need : 2 * out.capacity());
    out.resize(need);
    HexDigitsInto(out.data() + old, data, length);
}

}  // namespace skp
