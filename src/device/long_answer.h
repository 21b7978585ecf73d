// The answer of a chunked read as the bytes of its pieces.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace skp {

// The pieces of a chunked read, each received straight into place in blocks
// that never move (one megabyte each, pieces packed one after another). Its
// hex text is written once, at the end, into a buffer of the final size: the
// caller's, or a string sized for it.
//
// The blocks are kept when it is cleared: a disk's kept answer
// (CTaxDisk::KeptAnswer) grows to its longest read and serves every later
// one without allocating; Clear wipes what a read left, Release frees it.
class LongAnswer {
public:
    LongAnswer() = default;
    ~LongAnswer() { Release(); }
    LongAnswer(const LongAnswer&) = delete;
    LongAnswer& operator=(const LongAnswer&) = delete;

    // Room for the next piece: the piece length (65,536 bytes).
    unsigned char* Room();
    // The piece received into Room() holds length bytes.
    void Took(std::size_t length);
    std::size_t Pieces() const { return pieces_; }
    std::size_t Size() const { return size_; }
    // 2 * Size() upper-case hex characters and a NUL into out.
    void WriteHex(char* out) const;
    // The same text appended to out.
    void AppendHex(std::string& out) const;
    // WriteHex, each part of the bytes wiped as soon as its text is out
    // (while it is still in the cache); the answer is empty afterwards.
    void MoveHex(char* out);
    // No pieces; the bytes received are wiped, the blocks kept.
    void Clear();
    // Clear, and the blocks freed.
    void Release();

private:
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t used;
    };
    std::vector<Block> blocks_;
    std::size_t current_ = 0;  // the block the next piece goes to
    std::size_t pieces_ = 0;
    std::size_t size_ = 0;
};

// Clears an answer when it goes out of scope.
class ClearOnExit {
public:
    explicit ClearOnExit(LongAnswer& answer) : answer_(answer) {}
    ~ClearOnExit() { answer_.Clear(); }
    ClearOnExit(const ClearOnExit&) = delete;
    ClearOnExit& operator=(const ClearOnExit&) = delete;

private:
    LongAnswer& answer_;
};

}  // namespace skp
