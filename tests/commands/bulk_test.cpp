// Long writes, chunked reads and data package headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/bulk.h"
#include "recording_disk.h"

using namespace skp;

namespace {

// Bit-by-bit CRC-16/X-25, independent of the library's table.
unsigned RefCrc(const unsigned char* p, std::size_t n) {
    // The register starts with all ones, so a run over no bytes ends as ~0xFFFF & 0xFFFF, which is
    // 0.
    unsigned r = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        r ^= p[i];
        for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0x8408 : r >> 1;
    }
    // The complement also sets the bits above the low 16, so the mask is needed. The library's
    // Crc16X25 returns with its upper half set, which is why the tests OR in 0xFFFF0000 before
    // comparing.
    return ~r & 0xFFFF;
}

// The expected byte 14 of a sending block: the high CRC byte XORed with the low one. No data gives
// 0, as the formula would too, since the CRC of nothing is 0.
unsigned char RefCheck(const std::vector<unsigned char>& d) {
    if (d.empty()) return 0;
    const unsigned c = RefCrc(d.data(), d.size());
    return static_cast<unsigned char>((c >> 8) ^ (c & 0xFF));
}

// Two upper-case digits for each byte, high half first, the form the long reads must produce.
// Leading zeros stay, so n bytes give 2n characters.
std::string Hex(const std::vector<unsigned char>& v) {
    static const char* k = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : v) {
        s += k[b >> 4];
        s += k[b & 15];
    }
    return s;
}

// The parts of a request that tell the pieces of a transfer apart: opcode from block byte 1, first
// parameter from byte 2, sequence number from byte 15, and the length. Check bytes and payload are
// compared separately.
struct Piece {
    unsigned char opcode, a, b;
    std::size_t length;
};

template <class D>
std::vector<Piece> Pieces(const D& d) {
    std::vector<Piece> v;
    for (const auto& q : d.requests) v.push_back({q.block[1], q.block[2], q.block[15], q.length});
    return v;
}

// EXPECT_EQ on vectors of Piece needs this. It is found by argument-dependent lookup, so it must
// stay in the namespace of Piece.
bool operator==(const Piece& x, const Piece& y) {
    return x.opcode == y.opcode && x.a == y.a && x.b == y.b && x.length == y.length;
}

// GoogleTest finds this by name to print a failing Piece. The casts keep the byte fields from
// being printed as characters, and std::dec undoes std::hex, which would otherwise stay set on the
// stream.
void PrintTo(const Piece& p, std::ostream* os) {
    *os << "{op " << std::hex << unsigned(p.opcode) << " A " << unsigned(p.a) << " B " << unsigned(p.b)
        << std::dec << " len " << p.length << "}";
}

// The eight-bytes-at-a-time CRC agrees with the bit-by-bit one at every
// length and alignment (the block check bytes and package CRCs rest on it).
TEST(Crc, MatchesBitwiseReference) {
    const std::vector<unsigned char> data = Pattern(200, 9);
    // Eight start offsets meet each alignment of an eight-byte step, and the run of lengths from 0
    // leaves each possible tail.
    for (std::size_t off = 0; off < 8; ++off)
        for (std::size_t n = 0; n + off <= 80; ++n)
            ASSERT_EQ(Crc16X25(data.data() + off, n), 0xFFFF0000u | RefCrc(data.data() + off, n)) << off << " " << n;
    // The nine digits are the usual check input for CRCs, and X-25 gives 0x906E for them. This
    // ties the two implementations to the standard value, not only to each other.
    const unsigned char nine[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc16X25(nine, 9), 0xFFFF906Eu);
}

// The folding form (sixteen bytes at a time, four streams) agrees with the
// tables at every length around its lane counts, from any register, and on
// a whole piece; the tables agree with the bit-by-bit reference.
TEST(Crc, FoldingFormMatchesTheTables) {
    // GTEST_SKIP returns from the test, so the folding code is not run on a CPU that lacks the
    // instructions.
    if (!Crc16HasClmul()) GTEST_SKIP() << "no carry-less multiplication on this CPU";
    const std::vector<unsigned char> data = Pattern(65536 + 64, 5);
    for (std::uint32_t reg : {0xFFFFu, 0x0000u, 0x1234u})
        for (std::size_t off = 0; off < 4; ++off)
            for (std::size_t n = 0; n <= 300; ++n)
                ASSERT_EQ(Crc16X25RegisterClmul(reg, data.data() + off, n), Crc16X25Register(reg, data.data() + off, n))
                    << reg << " " << off << " " << n;
    EXPECT_EQ(Crc16X25RegisterClmul(0xFFFF, data.data() + 3, 65536), Crc16X25Register(0xFFFF, data.data() + 3, 65536));
    // Closes the chain: the public function is set against the bitwise reference at a length well
    // beyond the 80 bytes tried in the test above.
    EXPECT_EQ(Crc16X25(data.data(), 1000), 0xFFFF0000u | RefCrc(data.data(), 1000));
}

// ---------------------------------------------------------------- data package

std::vector<unsigned char> RefPackage(const unsigned char* desc, const std::vector<unsigned char>& data) {
    // Layout built here: 7 letters, 15 description bytes, the data length in 4 bytes, a CRC over
    // those 26 bytes, then one CRC for each 512-byte block of data. The data itself is not part of
    // the result. 0x5A fills up to a multiple of 512.
    std::vector<unsigned char> h;
    for (char ch : std::string("PQRSTUV")) h.push_back(static_cast<unsigned char>(ch));
    for (int i = 0; i < 15; ++i) h.push_back(desc[i]);
    const std::size_t l = data.size();
    // Shifts of 24, 16, 8 and 0 put the high byte first: a length of 513 becomes 00 00 02 01.
    for (int s = 24; s >= 0; s -= 8) h.push_back(static_cast<unsigned char>(l >> s));
    unsigned c = RefCrc(h.data(), 26);
    h.push_back(static_cast<unsigned char>(c >> 8));
    h.push_back(static_cast<unsigned char>(c));
    for (std::size_t off = 0; off < l; off += 512) {
        // The last block may be short and is summed over its real bytes only. Empty data skips the
        // loop and gets no block CRC.
        c = RefCrc(data.data() + off, std::min<std::size_t>(512, l - off));
        h.push_back(static_cast<unsigned char>(c >> 8));
        h.push_back(static_cast<unsigned char>(c));
    }
    while (h.size() % 512) h.push_back(0x5A);
    return h;
}

TEST(DataPackage, HeaderForEachLength) {
    const unsigned char desc[15] = {0x0B, 1, 2, 3};
    // 28 fixed bytes leave 484 in the first 512, room for 242 block CRCs. 242 * 512 is 123904, so
    // one byte more needs a 243rd CRC, 514 bytes in all, and the header grows to 1024.
    struct Case {
        std::size_t length, headerLength;
    } cases[] = {{0, 512}, {512, 512}, {513, 512}, {123904, 512}, {123905, 1024}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.length);
        const std::vector<unsigned char> data = Pattern(t.length, 7);
        EXPECT_EQ(DataPackageHeaderLength(t.length), t.headerLength);
        const std::vector<unsigned char> header = BuildDataPackage(desc, data.data(), data.size());
        EXPECT_EQ(header, RefPackage(desc, data));
        EXPECT_EQ(header.size(), t.headerLength);
    }
}

TEST(DataPackage, EmptyDataAndTheTwoBlocksOf513) {
    const unsigned char desc[15] = {0x25};
    const std::vector<unsigned char> empty = BuildDataPackage(desc, nullptr, 0);
    ASSERT_EQ(empty.size(), 512u);
    EXPECT_EQ(std::memcmp(empty.data(), "PQRSTUV", 7), 0);
    EXPECT_EQ(empty[7], 0x25);
    for (int i = 22; i < 26; ++i) EXPECT_EQ(empty[i], 0);
    EXPECT_EQ(unsigned(empty[26] << 8 | empty[27]), RefCrc(empty.data(), 26));
    for (std::size_t i = 28; i < 512; ++i) ASSERT_EQ(empty[i], 0x5A) << i;

    const std::vector<unsigned char> data = Pattern(513, 3);
    const std::vector<unsigned char> h = BuildDataPackage(desc, data.data(), data.size());
    // 513 bytes make one full block and one block of a single byte, so CRCs stand at 28 and 30 and
    // the filler starts at 32.
    EXPECT_EQ(unsigned(h[28] << 8 | h[29]), RefCrc(data.data(), 512));
    EXPECT_EQ(unsigned(h[30] << 8 | h[31]), RefCrc(data.data() + 512, 1));
    EXPECT_EQ(h[32], 0x5A);
}

TEST(DataPackage, SmallBufferIsRefusedUntouched) {
    const unsigned char desc[15] = {};
    const std::vector<unsigned char> data = Pattern(123905);
    std::vector<unsigned char> buf(512, 0xEE);
    std::size_t n = buf.size();
    // The refusal gives 4 and writes the needed size into n. The second call passes that n back
    // unchanged with a buffer of that size.
    EXPECT_EQ(BuildDataPackage(desc, data.data(), data.size(), buf.data(), n), 4u);
    EXPECT_EQ(n, 1024u);
    EXPECT_EQ(buf, std::vector<unsigned char>(512, 0xEE));
    buf.assign(1024, 0);
    EXPECT_EQ(BuildDataPackage(desc, data.data(), data.size(), buf.data(), n), 0u);
    EXPECT_EQ(n, 1024u);
    EXPECT_EQ(buf, RefPackage(desc, data));
}

// ---------------------------------------------------------------- long writes

TEST(LongWrite, SplitsAt65536WithSequenceBytes) {
    const std::size_t K = 65536;
    // A single piece carries sequence byte 0. Otherwise the first has 1, the middle ones count on
    // from 2 and the last has 0. Later pieces go out under the data-link opcode 0x29 with
    // parameter 0 instead of the command's own. Exactly 65536 bytes stay one piece, with no empty
    // one after it.
    struct Case {
        std::size_t length;
        std::vector<Piece> pieces;
    } cases[] = {
        {9, {{0x09, 1, 0, 9}}},
        {K, {{0x09, 1, 0, K}}},
        {K + 1, {{0x09, 1, 1, K}, {0x29, 0, 0, 1}}},
        {4 * K + 1, {{0x09, 1, 1, K}, {0x29, 0, 2, K}, {0x29, 0, 3, K}, {0x29, 0, 4, K}, {0x29, 0, 0, 1}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.length);
        RecordingV1 d;
        const std::vector<unsigned char> data = Pattern(t.length, 5);
        EXPECT_EQ(d.IssueInvoice(1, data.data(), data.size()), 0u);
        EXPECT_EQ(Pieces(d), t.pieces);
        // The pieces put together are the data, each with the check byte of its own bytes.
        std::vector<unsigned char> joined;
        for (const auto& q : d.requests) {
            EXPECT_EQ(q.block[14], RefCheck(q.data));
            joined.insert(joined.end(), q.data.begin(), q.data.end());
        }
        // Joined in request order, the pieces show whether a byte was lost, repeated or moved at a
        // cut.
        EXPECT_EQ(joined, data);
    }
}

TEST(LongWrite, SequenceByteSkipsZeroAfter255) {
    RecordingV2 d;
    // The data runs to about 17 million bytes and only blocks and lengths are checked, so the
    // recorder need not keep it.
    d.keepData = false;
    // 257 numbered pieces and the last one.
    const std::vector<unsigned char> data(258 * 65536 - 100, 0x11);
    // Called directly, this sends only follow-up pieces, so the count starts at 2, the number
    // after a first piece.
    EXPECT_EQ(d.ContinueWrite(data.data(), data.size()), 0u);
    ASSERT_EQ(d.requests.size(), 258u);
    std::vector<unsigned> bs;
    for (const auto& q : d.requests) {
        EXPECT_EQ(q.block[1], 0x9C);
        bs.push_back(q.block[15]);
    }
    // Piece i has number i + 2, up to 255 at i = 253. Then comes 1 and not 0, since 0 marks the
    // last piece and would announce the end too early.
    EXPECT_EQ(bs[0], 2u);
    EXPECT_EQ(bs[253], 255u);
    EXPECT_EQ(bs[254], 1u);
    EXPECT_EQ(bs[255], 2u);
    EXPECT_EQ(bs[256], 3u);
    EXPECT_EQ(bs[257], 0u);
    EXPECT_EQ(d.requests.back().length, 65536u - 100);
}

// Which first-piece statuses let the data-link writes follow, per command.
TEST(LongWrite, FirstPieceAcceptancePerCommand) {
    // One byte more than a piece, so a second request is made only if the first status is
    // accepted.
    const std::vector<unsigned char> data = Pattern(65537);
    struct Case {
        const char* name;
        std::uint32_t (*run)(const std::vector<unsigned char>&, std::uint32_t first, std::size_t& requests,
                             unsigned char& linkOp);
        std::uint32_t first;
        bool continues;
    };
    using Run = std::uint32_t (*)(const std::vector<unsigned char>&, std::uint32_t, std::size_t&, unsigned char&);
// Builds a runner: script the first status, make the call, then report the number of requests and
// the opcode of the last one. The second request has no scripted reply and meets the recorder's
// default.
#define RUN(Disk, call)                                                                           \
    static_cast<Run>([](const std::vector<unsigned char>& x, std::uint32_t first, std::size_t& n, \
                        unsigned char& op) -> std::uint32_t {                                     \
        Disk d;                                                                                   \
        d.replies = {{first, {}}};                                                                \
        const std::uint32_t r = d.call(x.data(), x.size());                                       \
        n = d.requests.size();                                                                    \
        op = d.requests.back().block[1];                                                          \
        return r;                                                                                 \
    })
#define RUN_A(Disk, call)                                                                         \
    static_cast<Run>([](const std::vector<unsigned char>& x, std::uint32_t first, std::size_t& n, \
                        unsigned char& op) -> std::uint32_t {                                     \
        Disk d;                                                                                   \
        d.replies = {{first, {}}};                                                                \
        const std::uint32_t r = d.call(1, x.data(), x.size());                                    \
        n = d.requests.size();                                                                    \
        op = d.requests.back().block[1];                                                          \
        return r;                                                                                 \
    })
    // Acceptance differs by command. The write declaration rows fit a test for the bits of 0xD200:
    // 0xF3FF & 0xD200 is 0xD200 and goes on, while 0x9000 & 0xD200 is 0x9000 and stops. Execute
    // safe command is stricter: generation 1 takes 0xD201 but not 0xD200, and generation 2 takes 0
    // but not 0xD201.
    const Case cases[] = {
        {"gen-1 execute safe command 0xD201", RUN(RecordingV1, ExecuteSafeCommand), 0xD201, true},
        {"gen-1 execute safe command 0xD200", RUN(RecordingV1, ExecuteSafeCommand), 0xD200, false},
        {"gen-1 issue invoice 0xD201", RUN_A(RecordingV1, IssueInvoice), 0xD201, true},
        {"gen-1 issue invoice 0x6A80", RUN_A(RecordingV1, IssueInvoice), 0x6A80, false},
        {"gen-1 invoice volume write 0xD201", RUN_A(RecordingV1, InvoiceVolumeWrite), 0xD201, true},
        {"gen-2 execute safe command 0", RUN(RecordingV2, ExecuteSafeCommand), 0, true},
        {"gen-2 execute safe command 0xD201", RUN(RecordingV2, ExecuteSafeCommand), 0xD201, false},
        {"gen-2 write declaration 0xD200", RUN(RecordingV2, WriteDeclaration), 0xD200, true},
        {"gen-2 write declaration 0xD201", RUN(RecordingV2, WriteDeclaration), 0xD201, true},
        {"gen-2 write declaration 0xF3FF", RUN(RecordingV2, WriteDeclaration), 0xF3FF, true},
        {"gen-2 write declaration 0x9000", RUN(RecordingV2, WriteDeclaration), 0x9000, false},
        {"gen-2 write declaration transport 3", RUN(RecordingV2, WriteDeclaration), 3, false},
    };
#undef RUN
#undef RUN_A
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        std::size_t n = 0;
        unsigned char linkOp = 0;
        const std::uint32_t r = t.run(data, t.first, n, linkOp);
        if (t.continues) {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(n, 2u);
            EXPECT_TRUE(linkOp == 0x29 || linkOp == 0x9C);
        } else {
            // A refused status comes back as it was, and no data-link write is made.
            EXPECT_EQ(r, t.first);
            EXPECT_EQ(n, 1u);
        }
    }
}

TEST(LongWrite, DataLinkStatusesWithD200BitsGoOnOthersStop) {
    const std::vector<unsigned char> data = Pattern(3 * 65536 + 1);
    RecordingV1 goesOn;
    // Follow-up statuses are tested by bits: 0xD201 and 0xD200 both contain 0xD200, and neither
    // reaches the caller. 0x6A80 & 0xD200 is 0x4200, so in the next case it ends the transfer and
    // is returned.
    goesOn.replies = {{0, {}}, {0xD201, {}}, {0xD200, {}}, {0, {}}};
    EXPECT_EQ(goesOn.ExecuteSafeCommand(data.data(), data.size()), 0u);
    EXPECT_EQ(goesOn.requests.size(), 4u);

    RecordingV1 stops;
    stops.replies = {{0, {}}, {0x6A80, {}}};
    EXPECT_EQ(stops.ExecuteSafeCommand(data.data(), data.size()), 0x6A80u);
    EXPECT_EQ(stops.requests.size(), 2u);

    RecordingV1 nothing;
    EXPECT_EQ(nothing.ContinueWrite(nullptr, 0), 0u);
    EXPECT_TRUE(nothing.requests.empty());
}

TEST(LongWrite, SkpDeclarationPieces) {
    const std::size_t K = 65536;
    // This command does not hand over to the data-link opcode: it repeats 0x3D itself, with byte
    // 15 at 1 while more follows and 0 on the last piece. That byte is a flag and not a count, as
    // the second 1 in the last row shows.
    struct Case {
        std::size_t length;
        std::vector<Piece> pieces;
    } cases[] = {
        {K, {{0x3D, 0, 0, K}}},
        {2 * K, {{0x3D, 0, 1, K}, {0x3D, 0, 0, K}}},
        {2 * K + 5, {{0x3D, 0, 1, K}, {0x3D, 0, 1, K}, {0x3D, 0, 0, 5}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.length);
        RecordingV1 d;
        d.keepData = false;
        const std::vector<unsigned char> data(t.length, 0x33);
        EXPECT_EQ(d.WriteSkpDeclaration(data.data(), data.size()), 0u);
        EXPECT_EQ(Pieces(d), t.pieces);
    }
    // Any non-zero status ends it, 0xD201 included.
    RecordingV1 d;
    d.replies = {{0xD201, {}}};
    const std::vector<unsigned char> data(2 * K + 5, 0x33);
    EXPECT_EQ(d.WriteSkpDeclaration(data.data(), data.size()), 0xD201u);
    EXPECT_EQ(d.requests.size(), 1u);
}

// ---------------------------------------------------------------- chunked reads

TEST(ChunkedRead, FirstPieceAndDataLinkBlocks) {
    using Run = std::uint32_t (*)(RecordingV1&, RecordingV2&, std::string&);
    // Each row gives the read to run, its expected first block and the opcode of its follow-ups,
    // 0x28 for generation 1 and 0x9B for generation 2. One signature takes both recorders, and a
    // row uses the one of its gen.
    struct Case {
        const char* name;
        int gen;
        Run run;
        const char* first;
        unsigned char linkOp;
    } cases[] = {
        {"gen-1 read answer", 1, [](RecordingV1& d, RecordingV2&, std::string& o) { return d.ReadAnswerLong(o); },
         "FE 08 00 00 00 00 00 00 00 00 00 00 00 00 00 01", 0x28},
        {"gen-1 invoice volume read", 1,
         [](RecordingV1& d, RecordingV2&, std::string& o) { return d.InvoiceVolumeReadLong(0x40, o); },
         "FE 2F 40 00 00 00 00 00 00 00 00 00 00 00 00 01", 0x28},
        {"gen-1 SKP declaration index", 1,
         [](RecordingV1& d, RecordingV2&, std::string& o) { return d.ReadSkpDeclarationIndexLong(o); },
         "FE 3E 00 00 00 00 00 00 00 00 00 00 00 00 00 01", 0x28},
        {"gen-1 SKP declaration data", 1,
         [](RecordingV1& d, RecordingV2&, std::string& o) {
             const unsigned char s[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
             return d.ReadSkpDeclarationDataLong(s, o);
         },
         "FE 3F 01 02 03 04 05 06 07 08 09 0A 0B 0C 00 01", 0x28},
        {"gen-2 read answer", 2, [](RecordingV1&, RecordingV2& d, std::string& o) { return d.ReadAnswerLong(o); },
         "FE 8B 00 00 00 00 00 00 00 00 00 00 00 00 00 01", 0x9B},
        {"gen-2 declaration data", 2,
         [](RecordingV1&, RecordingV2& d, std::string& o) {
             const unsigned char s[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
             return d.ReadDeclarationDataLong(s, o);
         },
         "FE 8A 01 02 03 04 05 06 07 08 09 0A 0B 0C 00 01", 0x9B},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        RecordingV1 d1;
        RecordingV2 d2;
        // A data-link read that succeeds with no bytes does not end the loop; reading goes on to
        // the 0xD200, which the caller sees as 0.
        const std::vector<ScriptedReply> script = {
            {0, {0x01, 0xab}}, {0, {0xCD}}, {0, {}}, {0xD200, {}}};
        d1.replies.assign(script.begin(), script.end());
        d2.replies.assign(script.begin(), script.end());
        std::string out = "old text";
        EXPECT_EQ(t.run(d1, d2, out), 0u);
        EXPECT_EQ(out, "01ABCD");
        const auto& reqs = t.gen == 1 ? d1.requests : d2.requests;
        ASSERT_EQ(reqs.size(), 4u);
        EXPECT_EQ(std::vector<unsigned char>(reqs[0].block.begin(), reqs[0].block.end()), HexBytes(t.first));
        for (std::size_t i = 0; i < reqs.size(); ++i) {
            EXPECT_EQ(reqs[i].receive, 1);
            // Each read offers room for a whole piece, however short the answer turns out to be.
            EXPECT_EQ(reqs[i].length, 65536u);
            EXPECT_EQ(reqs[i].block[14], 0);
        }
        for (std::size_t i = 1; i < reqs.size(); ++i) {
            const std::vector<unsigned char> want = {0xFE, t.linkOp, 0, 0, 0, 0, 0, 0,
                                                     0,    0,        0, 0, 0, 0, 0, static_cast<unsigned char>(i + 1)};
            EXPECT_EQ(std::vector<unsigned char>(reqs[i].block.begin(), reqs[i].block.end()), want);
        }
    }
}

TEST(ChunkedRead, EndsAndFailures) {
    {  // the first data-link read says there is no more: only the first piece
        RecordingV1 d;
        d.replies = {{0, {0x12, 0x34}}, {0xD200, {}}};
        std::string out = "stale";
        EXPECT_EQ(d.ReadAnswerLong(out), 0u);
        EXPECT_EQ(out, "1234");
        EXPECT_EQ(d.requests.size(), 2u);
    }
    {  // 0xD200 on the first piece is a failure, out untouched
        RecordingV1 d;
        d.replies = {{0xD200, {}}};
        // The old text may be dropped only once the first piece has succeeded.
        std::string out = "kept";
        EXPECT_EQ(d.ReadAnswerLong(out), 0xD200u);
        EXPECT_EQ(out, "kept");
        EXPECT_EQ(d.requests.size(), 1u);
    }
    {  // a failure mid-way keeps the text so far
        RecordingV2 d;
        d.replies = {{0, {0x01}}, {0, {0xFE, 0xDC}}, {0x6F00, {}}};
        std::string out;
        EXPECT_EQ(d.ReadAnswerLong(out), 0x6F00u);
        EXPECT_EQ(out, "01FEDC");
        EXPECT_EQ(d.requests.size(), 3u);
    }
    {  // an over-long piece gives the transport's 4
        RecordingV2 d;
        // The second answer is one byte more than the 65536 offered; the text of the first piece
        // stays, as with other failures on the way.
        d.replies = {{0, {0x01}}, {0, std::vector<unsigned char>(65537, 1)}};
        std::string out;
        EXPECT_EQ(d.ReadAnswerLong(out), 4u);
        EXPECT_EQ(out, "01");
    }
}

TEST(ChunkedRead, SequenceWrapsAndReadsStopAfter10001) {
    RecordingV1 d;
    // The fallback answers requests that have no scripted reply, so this device never says it has
    // no more. The read's own limit ends the loop, and reaching it counts as success.
    d.fallback = [](const RecordedRequest&) { return ScriptedReply{0, {0xA5}}; };
    std::string out;
    EXPECT_EQ(d.ReadAnswerLong(out), 0u);
    ASSERT_EQ(d.requests.size(), 1u + 10001u);
    // One first piece and 10001 data-link reads give 10002 bytes, two digits each.
    EXPECT_EQ(out.size(), 2u * 10002u);
    EXPECT_EQ(out.substr(0, 4), "A5A5");
    EXPECT_EQ(d.requests[1].block[15], 2);
    // Request i carries i + 1, up to 255 at index 254. The next one carries 1, so the cycle is 255
    // long and passes over 0.
    EXPECT_EQ(d.requests[254].block[15], 255);
    EXPECT_EQ(d.requests[255].block[15], 1);
    EXPECT_EQ(d.requests[256].block[15], 2);
    for (const auto& q : d.requests) ASSERT_NE(q.block[15], 0);
}

TEST(ChunkedRead, TextIsUpperCaseHexOfEveryPiece) {
    RecordingV1 d;
    const std::vector<unsigned char> a = Pattern(65536, 1), b = Pattern(65536, 2), c = Pattern(3, 3);
    d.replies = {{0, a}, {0, b}, {0, c}, {0xD200, {}}};
    std::string out;
    EXPECT_EQ(d.InvoiceVolumeReadLong(0, out), 0u);
    EXPECT_EQ(out, Hex(a) + Hex(b) + Hex(c));
}

}  // namespace

namespace {

// Pieces of every size (a full one, a single byte, one short of full) kept as
// bytes and written out once: the text fills the caller's buffer up to its
// NUL and not one byte further.
TEST(ChunkedRead, PiecesWrittenOnceIntoTheCallersBuffer) {
    RecordingV2 d;
    const std::vector<unsigned char> a = Pattern(65536, 4), b = Pattern(1, 5), c = Pattern(65535, 6);
    d.replies = {{0, a}, {0, b}, {0, c}, {0xD200, {}}};
    LongAnswer answer;
    EXPECT_EQ(d.ReadAnswerLong(answer), 0u);
    const std::string text = Hex(a) + Hex(b) + Hex(c);
    // Size counts bytes and the text has two digits for each: 131072 bytes give 262144 characters.
    // The closing 0xD200 reply is not counted as a piece.
    ASSERT_EQ(2 * answer.Size(), text.size());
    EXPECT_EQ(answer.Pieces(), 3u);
    // Room for the text, its NUL and one guard character, which must still be # afterwards.
    std::vector<char> out(text.size() + 2, '#');
    answer.WriteHex(out.data());
    EXPECT_EQ(std::string(out.data()), text);
    EXPECT_EQ(out.back(), '#');
    std::string appended = "head:";
    answer.AppendHex(appended);
    EXPECT_EQ(appended, "head:" + text);
}

// The disk's kept answer serves read after read: a long read, then a short
// one gives only the short one's text (nothing of the blocks kept from the
// first), and each read leaves it empty.
TEST(ChunkedRead, TheKeptAnswerServesTheNextReadAlone) {
    RecordingV2 d;
    std::string longText;
    for (int i = 0; i < 20; ++i) {  // more than one block of pieces
        d.replies.push_back({0, Pattern(65536, i)});
        // The expected text comes from the reply just stored, so script and expectation cannot
        // drift apart.
        longText += Hex(d.replies.back().answer);
    }
    d.replies.push_back({0xD200, {}});
    std::string out;
    EXPECT_EQ(d.ReadAnswerLong(out), 0u);
    EXPECT_EQ(out, longText);
    EXPECT_EQ(d.KeptAnswer().Size(), 0u);

    const std::vector<unsigned char> a = Pattern(100, 7), b = Pattern(65536, 8);
    d.replies = {{0, a}, {0, b}, {0xD200, {}}};
    // Here the kept answer is itself the target, so unlike after the string form above it stays
    // filled until the caller has written it out and cleared it.
    EXPECT_EQ(d.ReadAnswerLong(d.KeptAnswer()), 0u);
    std::vector<char> text(2 * d.KeptAnswer().Size() + 1);
    d.KeptAnswer().WriteHex(text.data());
    EXPECT_EQ(std::string(text.data()), Hex(a) + Hex(b));
    d.KeptAnswer().Clear();
    EXPECT_EQ(d.KeptAnswer().Size(), 0u);
    EXPECT_EQ(d.KeptAnswer().Pieces(), 0u);
}

}  // namespace
