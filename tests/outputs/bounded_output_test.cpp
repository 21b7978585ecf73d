// Every output into a caller's buffer stays within the largest output that
// kavro_skp.h states for its export: a disk whose template or answer would
// make it longer gets the call refused (-3, 0xF101) with the buffer as it
// was, while the longest sound output still fits a buffer of exactly the
// stated size.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "invoices/virtual_disk_fixture.h"

namespace skp::test {
namespace {

constexpr unsigned char kReadAnswer = 0x08;
constexpr unsigned char kDataLinkRead = 0x28;
constexpr unsigned char kQuerySection = 0x0C;
constexpr unsigned char kLastReturned = 0x2E;
constexpr std::size_t kPiece = 65536;
constexpr std::size_t kGuard = 16;

class BoundedOutputTest : public VirtualDiskTest {
protected:
    FakeAnswer Serve(const FakeRequest& r) override {
        const auto it = answers.find(r.opcode());
        return it != answers.end() ? it->second(r) : VirtualDiskTest::Serve(r);
    }

    // Code and number of invoice type 1 in one byte each, shown as 254
    // decimal digits each: every packed code grows 127 times.
    void HostileTemplate() {
        skp::emu::Bytes& t = Engine().types[1].templ;
        t[7] = 127;
        t[8] = 1;
        t[11] = 127;
        t[12] = 1;
    }

    void Select() {
        Open();
        TC_SelectInvoType(1);  // the layout check may refuse a hostile template; it is cached all the same
    }

    // The export called with a buffer of `bound` characters and guard bytes
    // after it, all 'U' before the call.
    int Call(const std::function<int(char*)>& call, std::size_t bound) {
        buffer.assign(bound + kGuard, 'U');
        return call(buffer.data());
    }
    bool Untouched() const { return buffer.find_first_not_of('U') == std::string::npos; }
    // The output's length; the guard bytes are intact.
    std::size_t Written(std::size_t bound) const {
        const std::size_t n = std::strlen(buffer.c_str());
        EXPECT_LT(n, bound);
        EXPECT_EQ(buffer.substr(bound), std::string(kGuard, 'U'));
        return n;
    }

    std::map<unsigned char, std::function<FakeAnswer(const FakeRequest&)>> answers;
    std::string buffer;
};

// A section answer: code and number, the 8-byte block, then entries of 24
// bytes, code and number and 4 bytes; as many as fit 65,536 bytes.
skp::emu::Bytes SectionAnswer(std::size_t pairBytes) {
    const std::size_t entry = 24 + pairBytes + 4;
    const std::size_t entries = (kPiece - pairBytes - 8) / entry;
    return skp::emu::Bytes(pairBytes + 8 + entries * entry, 0x11);
}

struct Case {
    const char* name;
    bool hostileTemplate;
    unsigned char opcode;
    skp::emu::Bytes answer;
    std::function<int(char*)> call;
    std::size_t bound;
    bool refused;
};

TEST_F(BoundedOutputTest, ConvertedAnswersBeyondTheirBoundAreRefused) {
    const auto section = [](char* out) { return TC_QueryInvoSection(0, out); };
    const auto returned = [](char* out) { return TC_QueryLastRetrInvo(out); };
    const Case cases[] = {
        // 1,770 entries with 5-byte codes and 4-byte numbers: 134,556 characters.
        {"section, sound template", false, kQuerySection, SectionAnswer(9), section,
         KAVRO_SKP_MAX_QUERY_INVO_SECTION_OUT, false},
        // 2,184 entries, each code and number 508 digits: 1,232,300 characters.
        {"section, hostile template", true, kQuerySection, SectionAnswer(2), section,
         KAVRO_SKP_MAX_QUERY_INVO_SECTION_OUT, true},
        // The whole 4,096-byte answer: 8,194 characters.
        {"last returned, sound template", false, kLastReturned, skp::emu::Bytes(4096, 0x11), returned,
         KAVRO_SKP_MAX_QUERY_LAST_RETR_INVO_OUT, false},
        // 8,696 characters.
        {"last returned, hostile template", true, kLastReturned, skp::emu::Bytes(4096, 0x11), returned,
         KAVRO_SKP_MAX_QUERY_LAST_RETR_INVO_OUT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_diskV1.invoTemplate[0] = 0;
        Engine().types[1] = {};
        Engine().ready = false;  // the default types again
        if (c.hostileTemplate) HostileTemplate();
        Select();
        answers[c.opcode] = [&](const FakeRequest&) { return FakeAnswer::Ok(c.answer); };
        const int result = Call(c.call, c.bound);
        if (c.refused) {
            EXPECT_EQ(result, -3);
            EXPECT_EQ(LastErr(), "09f101");
            EXPECT_TRUE(Untouched());
        } else {
            EXPECT_EQ(result, 0) << LastErr();
            EXPECT_GT(Written(c.bound), 2 * c.answer.size() - 20);
        }
        answers.clear();
    }
}

TEST_F(BoundedOutputTest, ChunkedAnswerFillsItsBoundExactlyAndOnePieceMoreIsRefused) {
    Open();
    // Pieces after the first one before the disk reports no further data:
    // the bound holds a whole number of pieces.
    constexpr unsigned kPiecesInBound = (KAVRO_SKP_MAX_GET_EXE_RESULT_OUT - 1) / (2 * kPiece);
    static_assert(kPiecesInBound * 2 * kPiece + 1 == KAVRO_SKP_MAX_GET_EXE_RESULT_OUT);
    for (const unsigned more : {kPiecesInBound - 1, kPiecesInBound}) {
        SCOPED_TRACE(more);
        unsigned sent = 0;
        answers[kReadAnswer] = [](const FakeRequest&) { return FakeAnswer::Ok(skp::emu::Bytes(kPiece, 0xAB)); };
        answers[kDataLinkRead] = [&](const FakeRequest&) {
            return sent++ < more ? FakeAnswer::Ok(skp::emu::Bytes(kPiece, 0xAB)) : FakeAnswer::Status(0xD200);
        };
        const int result = Call([](char* out) { return TC_GetExeResult(0, out); }, KAVRO_SKP_MAX_GET_EXE_RESULT_OUT);
        if (more == kPiecesInBound - 1) {
            EXPECT_EQ(result, 0) << LastErr();
            EXPECT_EQ(Written(KAVRO_SKP_MAX_GET_EXE_RESULT_OUT), KAVRO_SKP_MAX_GET_EXE_RESULT_OUT - 1u);
        } else {
            EXPECT_EQ(result, -3);
            EXPECT_EQ(LastErr(), "09f101");
            EXPECT_TRUE(Untouched());
        }
    }
}

}  // namespace
}  // namespace skp::test
