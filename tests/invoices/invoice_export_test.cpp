// Issuing and reading invoices through the exports, against the virtual disk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "invoices/invoice_text.h"
#include "invoices/virtual_disk_fixture.h"

namespace skp::test {
namespace {

struct TypeShape {
    unsigned char type;
    unsigned char kind;
    bool allFields;
    std::size_t shortChars;  // 2 * shortTextLen, 0 without short code
    std::size_t longChars;   // printed long code, 0 without
};

constexpr TypeShape kTypes[] = {
    {1, 0, false, 0, 0}, {2, 0, true, 20, 144}, {3, 1, true, 20, 180}, {4, 2, true, 20, 112}, {5, 0, true, 20, 190},
};

class InvoiceExportTest : public VirtualDiskTest {
protected:
    void Select(unsigned char type) {
        Open();
        ASSERT_EQ(TC_SelectInvoType(type), 0) << LastErr();
    }

    InvoiceText TextFor(const TypeShape& shape) {
        InvoiceText t;
        t.templateKind = shape.kind;
        t.allFields = shape.allFields;
        return t;
    }

    std::string Issue(unsigned char mode, const std::string& text, int expect = 0) {
        std::vector<char> in(text.begin(), text.end());
        in.push_back('\0');
        std::vector<char> out(8192, 'x');
        out[0] = '\0';
        EXPECT_EQ(TC_MakeoutInvo(mode, 0x5A, in.data(), out.data()), expect) << LastErr();
        return out.data();
    }

    int Detail(unsigned char keyKind, unsigned char detailKind, const std::string& key, std::string& detail) {
        std::vector<char> k(key.begin(), key.end());
        k.push_back('\0');
        std::vector<char> out(1 << 20, '\0');
        std::strcpy(out.data(), "untouched");
        const int r = TC_ReadInvoDetail(keyKind, detailKind, k.data(), out.data());
        detail = out.data();
        return r;
    }

    int Operate(unsigned char op, std::string& answer) {
        std::vector<char> out(1 << 20, '\0');
        std::strcpy(out.data(), "untouched");
        const int r = TC_InvoOperateR(op, out.data());
        answer = out.data();
        return r;
    }
};

// Issue on every default type (template kinds 0, 1, 2; with and without the
// codes), code versions 2 and 3, two modes; read back by code and number.
TEST_F(InvoiceExportTest, IssuedInvoicesReadBackWithTheSameCodes) {
    for (const TypeShape& shape : kTypes) {
        for (unsigned version : {2u, 3u}) {
            for (unsigned char mode : {0, 4}) {
                SCOPED_TRACE(testing::Message() << "type " << int(shape.type) << " version " << version
                                                << " mode " << int(mode));
                Select(shape.type);
                InvoiceText text = TextFor(shape);
                text.codeVersion = version;
                text.codeVariant = 1 + mode % 3;
                const std::string result = Issue(mode, text.Text());
                ASSERT_EQ(result.size(), shape.shortChars + shape.longChars + 12 + 8 + 14);
                const std::string shortCode = result.substr(0, shape.shortChars);
                const std::string longCode = result.substr(shape.shortChars, shape.longChars);
                const std::string code = result.substr(shape.shortChars + shape.longChars, 12);
                const std::string number = result.substr(shape.shortChars + shape.longChars + 12, 8);
                const std::string time = result.substr(result.size() - 14);
                EXPECT_EQ(time, text.date + "103045");
                EXPECT_EQ(LastErr(), "00");
                if (shape.shortChars) {
                    char v[3];
                    std::snprintf(v, sizeof v, "%02X", version);
                    EXPECT_EQ(shortCode.substr(0, 2), v);
                }
                if (shape.longChars) {
                    EXPECT_EQ(longCode.find_first_not_of("0123456789*+<->/"), std::string::npos);
                    std::vector<char> lc(longCode.begin(), longCode.end());
                    lc.push_back('\0');
                    char check[32] = "unchanged";
                    EXPECT_EQ(TC_CheckSKM(shape.type, lc.data(), check), 0) << check;
                }

                // Read back by code and number (and 2 further bytes), both record detail kinds.
                for (unsigned char detailKind : {0, 1}) {
                    std::string detail;
                    ASSERT_EQ(Detail(0, detailKind, code + number + "0000", detail), 0) << LastErr();
                    const std::string body = text.Decoded(code, number, shortCode, longCode);
                    char head[16];
                    std::snprintf(head, sizeof head, "%02X00%02X%.8x", shape.type, 3 + mode,
                                  static_cast<unsigned>(body.size() / 2));
                    EXPECT_EQ(detail, head + body);
                }
                TC_CloseDisk(0);
            }
        }
    }
}

TEST_F(InvoiceExportTest, RecordsBackToBackAndShortAnswers) {
    Select(2);
    InvoiceText a = TextFor(kTypes[1]);
    InvoiceText b = a;
    b.date = "20240518";
    b.closing = "Second";
    b.closingBytes = 6;
    const std::string ra = Issue(1, a.Text());
    const std::string rb = Issue(2, b.Text());
    ASSERT_FALSE(ra.empty());
    ASSERT_FALSE(rb.empty());

    // Key kind 1: every invoice dated 2024-05-17 to 2024-05-18, back to back.
    std::string detail;
    ASSERT_EQ(Detail(1, 0, "2024051720240518", detail), 0) << LastErr();
    const std::string bodyA = a.Decoded(ra.substr(164, 12), ra.substr(176, 8), ra.substr(0, 20), ra.substr(20, 144));
    const std::string bodyB = b.Decoded(rb.substr(164, 12), rb.substr(176, 8), rb.substr(0, 20), rb.substr(20, 144));
    char headA[16], headB[16];
    std::snprintf(headA, sizeof headA, "020004%.8x", static_cast<unsigned>(bodyA.size() / 2));
    std::snprintf(headB, sizeof headB, "020005%.8x", static_cast<unsigned>(bodyB.size() / 2));
    EXPECT_EQ(detail, headA + bodyA + headB + bodyB);

    // Detail kinds 0x10 and 0x11: the disk's 16 characters unchanged.
    ASSERT_EQ(Detail(0, 0x10, ra.substr(164, 20) + "ABCD", detail), 0);
    EXPECT_EQ(detail, "04" + a.date + "103045");
    ASSERT_EQ(Detail(1, 0x11, "2024051720240517", detail), 0);
    EXPECT_EQ(detail.size(), 16u);

    // A 16-character answer of another length, one byte short or long, is refused.
    using Kind = skp::emu::FaultRule::Kind;
    for (unsigned char detailKind : {0x10, 0x11}) {
        for (Kind fault : {Kind::ShortAnswer, Kind::LongAnswer}) {
            SCOPED_TRACE(testing::Message() << int(detailKind) << (fault == Kind::LongAnswer ? " long" : " short"));
            State1().faults.Add({fault, 0x08, 0, 1, 0, 1, 0});
            const bool byCode = detailKind == 0x10;
            EXPECT_EQ(Detail(byCode ? 0 : 1, detailKind, byCode ? ra.substr(164, 20) + "ABCD" : "2024051720240517",
                             detail),
                      -3);
            EXPECT_EQ(LastErr(), "09f101");
            EXPECT_EQ(detail, "untouched");
        }
    }
}

TEST_F(InvoiceExportTest, RefusedBeforeAnyCommand) {
    Open();
    InvoiceText text = TextFor(kTypes[1]);
    // No template selected yet: the cached marker is not 0xC0.
    int before = commands;
    EXPECT_EQ(Issue(0, text.Text(), -3), "");
    EXPECT_EQ(commands, before);

    ASSERT_EQ(TC_SelectInvoType(2), 0);
    const std::string full = text.Text();
    // The text must hold 280 + 2 * S characters, S = 40 text units of the fields.
    before = commands;
    EXPECT_EQ(Issue(0, full.substr(0, 359), -3), "");
    EXPECT_EQ(commands, before);

    // A converted field of an unknown conversion kind.
    auto& type = Engine().types[2];
    type.templ[6 + 4 * 2 + 3] = 0x58;
    ASSERT_EQ(TC_SelectInvoType(2), 0);
    before = commands;
    EXPECT_EQ(Issue(0, full, -3), "");
    EXPECT_EQ(commands, before);

    // 31 items (the template cache holds 30).
    std::vector<skp::emu::InvoiceItem> items = {{0, 6, 5, 0x0B}, {1, 4, 4, 0x0B}};
    while (items.size() < 31) items.push_back({2, 1, 1, 0x08});
    type.templ = skp::emu::BuildInvoiceTemplate(0, items);
    ASSERT_EQ(TC_SelectInvoType(2), 0) << LastErr();
    before = commands;
    EXPECT_EQ(Issue(0, full, -3), "");
    EXPECT_EQ(commands, before);

    // Code and number longer than 16 bytes together.
    type.templ = skp::emu::BuildInvoiceTemplate(
        0, {{0, 6, 9, 0x0B}, {1, 4, 8, 0x0B}, {2, 1, 1, 0}, {2, 1, 1, 0}, {2, 1, 1, 0}, {0xFE, 0, 0, 0}, {0xFF, 0, 0, 0}});
    ASSERT_EQ(TC_SelectInvoType(2), 0) << LastErr();
    before = commands;
    EXPECT_EQ(Issue(0, full, -3), "");
    EXPECT_EQ(commands, before);
}

TEST_F(InvoiceExportTest, RecordLengthsTheDiskCannotTake) {
    Select(2);
    InvoiceText text = TextFor(kTypes[1]);
    // 180 fixed and field bytes, 4 bytes of code parameters, then extra
    // detail and 16 closing bytes: 576 and 577 bytes give 9, 578 goes out.
    for (std::size_t total : {576u, 577u, 1088u, 578u}) {
        SCOPED_TRACE(total);
        text.detailExtra = total - 180 - 4 - 16;
        const int before = commands;
        if (total == 578) {
            EXPECT_FALSE(Issue(0, text.Text()).empty());
            EXPECT_GT(commands, before);
        } else {
            EXPECT_EQ(Issue(0, text.Text(), 9), "");
            EXPECT_EQ(commands, before);
        }
    }
}

TEST_F(InvoiceExportTest, AnswerOfTheWrongLength) {
    Select(2);
    InvoiceText text = TextFor(kTypes[1]);
    // One byte more than the template's lengths require, and an answer the
    // 4,096-byte work buffer cannot hold.
    for (std::size_t extra : {1u, 3000u}) {
        State1().faults.Add({skp::emu::FaultRule::Kind::LongAnswer, 0x08, 0, 1, 0, extra, 0});
        EXPECT_EQ(Issue(0, text.Text(), -3), "");
        EXPECT_EQ(LastErr(), "09f101");
    }
    // The issue command itself failing: its status.
    State1().faults.Add({skp::emu::FaultRule::Kind::Status, 0x09, 0, 1, 0x6A84, 1, 0});
    EXPECT_EQ(Issue(0, text.Text(), -1), "");
    EXPECT_EQ(LastErr(), "096a84");
}

TEST_F(InvoiceExportTest, ReadInvoDetailRefusals) {
    std::string detail;
    EXPECT_EQ(Detail(0, 0, "x", detail), -2);
    Select(2);
    const int before = commands;
    EXPECT_EQ(Detail(2, 0, "0123456789ABCDEF", detail), -3);
    EXPECT_EQ(Detail(1, 2, "0123456789ABCDEF", detail), -3);
    EXPECT_EQ(Detail(1, 0x12, "0123456789ABCDEF", detail), -3);
    EXPECT_EQ(Detail(1, 0, "0123456789ABCDE", detail), -3);
    EXPECT_EQ(Detail(0, 0, std::string(23, '0'), detail), -3);  // code 12 + number 8 + 4 = 24
    EXPECT_EQ(commands, before);
    EXPECT_EQ(detail, "untouched");
    // An invoice the disk does not have: its status.
    EXPECT_EQ(Detail(0, 0, std::string(24, '0'), detail), -1);
    EXPECT_EQ(LastErr(), "096a88");

    // A record whose length field promises more than the answer holds.
    const std::string result = Issue(0, TextFor(kTypes[1]).Text());
    Engine().invoices.back().record[6] += 1;
    EXPECT_EQ(Detail(0, 0, result.substr(164, 20) + "0000", detail), -3);
    EXPECT_EQ(LastErr(), "09f101");
    EXPECT_EQ(detail, "untouched");
}

TEST_F(InvoiceExportTest, InvoOperateROperations) {
    std::string answer;
    EXPECT_EQ(Operate(0x80, answer), -2);
    Select(2);
    int before = commands;
    EXPECT_EQ(Operate(0x7F, answer), -3);
    EXPECT_EQ(commands, before);

    InvoiceText text = TextFor(kTypes[1]);
    const std::string r1 = Issue(0, text.Text());
    const std::string r2 = Issue(3, text.Text());
    const std::string code = r1.substr(164, 12);

    ASSERT_EQ(Operate(0x80, answer), 0);
    EXPECT_EQ(answer, text.date + "103045");
    ASSERT_EQ(Operate(0x81, answer), 0);
    EXPECT_EQ(answer, code + "00000003");
    ASSERT_EQ(Operate(0x82, answer), 0);
    EXPECT_EQ(answer, r2.substr(164, 20));

    // 0x83: the stored records, decoded.
    ASSERT_EQ(Operate(0x83, answer), 0);
    std::string detail;
    ASSERT_EQ(Detail(1, 0, "2024051720240517", detail), 0);
    EXPECT_EQ(answer, detail);

    // 0x84: count, then code, number and 8 characters per entry.
    ASSERT_EQ(Operate(0x84, answer), 0);
    EXPECT_EQ(answer, "00000001" + code + "00000003" + "05F5E0FD");
    // 0x85: the two issued invoices.
    ASSERT_EQ(Operate(0x85, answer), 0);
    EXPECT_EQ(answer, "00000002" + code + "00000001" + "03103045" + code + "00000002" + "06103045");
    // 0x86 with no voided invoice: a count of 0 and nothing else is refused
    // by the minimum length, with the last status of the read.
    ASSERT_EQ(Operate(0x86, answer), -3);
    EXPECT_EQ(LastErr(), "00");
    EXPECT_EQ(answer, "untouched");
    // 0x90: unchanged.
    ASSERT_EQ(Operate(0x90, answer), 0);
    EXPECT_EQ(answer, "90000002");

    // Length mismatches of 0x80-0x82: 0xF101.
    for (unsigned char op : {0x80, 0x81, 0x82}) {
        State1().faults.Add({skp::emu::FaultRule::Kind::LongAnswer, 0x2F, 0, 1, 0, 1, 0});
        EXPECT_EQ(Operate(op, answer), -3);
        EXPECT_EQ(LastErr(), "09f101");
    }
    // 0x84-0x86: a count that does not match the entries keeps the status.
    State1().faults.Add({skp::emu::FaultRule::Kind::LongAnswer, 0x2F, 0, 1, 0, 1, 0});
    EXPECT_EQ(Operate(0x85, answer), -3);
    EXPECT_EQ(LastErr(), "00");
    // 0x83 with records that cannot be decoded: no half-decoded success.
    Engine().invoices.back().record[6] += 1;
    EXPECT_EQ(Operate(0x83, answer), -3);
    EXPECT_EQ(LastErr(), "09f101");
    EXPECT_EQ(answer, "untouched");
}

}  // namespace
}  // namespace skp::test
