// DecodeInvoiceRecord on hand-made stored records: states, the closing
// text, the rewritten length, and records whose lengths do not fit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "invoice/invoice_module.h"
#include "invoices/invoice_text.h"
#include "records/invoice_record.h"

using namespace skp;

namespace skp::test {
namespace {

const unsigned char kDiskNumber[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

std::vector<unsigned char> Template(std::vector<skp::emu::InvoiceItem> items, unsigned char kind = 0) {
    auto t = skp::emu::BuildInvoiceTemplate(kind, items);
    t.resize(kInvoTemplateSize, 0);
    return t;
}

// Code 5 bytes, number 4 bytes, a decimal field of 3 bytes (6 digits), the
// code parameters, a short code of 4 bytes and a long code of 10 bytes in
// blocks of 16 characters.
std::vector<unsigned char> SmallTemplate() {
    return Template({{0, 6, 5, 0x0B}, {1, 4, 4, 0x0B}, {2, 3, 3, 0x08}, {0xFD, 0, 0, 0}, {0xFE, 5, 4, 0},
                     {0xFF, 16, 10, 0}});
}

std::vector<unsigned char> TypeInfo(unsigned char flag = 0) {
    std::vector<unsigned char> info(kInvoTypeInfoSize, 0);
    info[0] = 1;
    info[45] = flag;
    return info;
}

struct Stored {
    std::string status = "04";
    std::string closing = "4869" "00" "41";  // "Hi", zero, "A"
    std::size_t closingBytes = 4;
    int lengthDelta = 0;                      // added to the true L
    bool state2 = false;

    std::string Body() const {
        char n[8];
        std::snprintf(n, sizeof n, "%04X", static_cast<unsigned>(closingBytes));
        std::string b = "20240517" + std::string(96, 'A');
        b += "218711A7D1";                                            // 144000002001
        b += std::string(26, '0') + std::string(26, '0') + std::string(26, '0');
        b += std::string(72, 'B') + n + std::string(12, 'C');
        b += "218711A7D1" "00000007";                                 // code, number 7
        if (!state2) {
            b += "01E240";                                            // 123456
            b += "01" "0000" "02" "EEEE";                             // detail of 6 bytes: code parameters first
            b += "0000007B";                                          // short field: 123
            b += "00112233445566778899";                              // long field
        }
        b += closing;
        return b;
    }
    std::string Text() const {
        const std::string body = Body();
        char head[16];
        std::snprintf(head, sizeof head, "0100%s%08X", status.c_str(),
                      static_cast<unsigned>(body.size() / 2 + lengthDelta));
        return head + body;
    }
};

int Decode(std::string& text, const std::vector<unsigned char>& t = SmallTemplate(),
           const std::vector<unsigned char>& info = TypeInfo()) {
    return DecodeInvoiceRecord(t.data(), info.data(), kDiskNumber, text);
}

std::string Fixed() {
    return "20240517" + std::string(96, 'A') + "144000002001" + std::string(60, '0') + std::string(72, 'B') + "0004" +
           std::string(12, 'C') + "144000002001" "00000007";
}

TEST(DecodeInvoiceRecord, IssuedRecordFieldByField) {
    std::string text = Stored().Text();
    ASSERT_EQ(Decode(text), 0);
    const std::string fixed = Fixed();
    char length[16];
    // Everything after the length field, in characters, halved; with the
    // short code (10 characters) and the long code (2 blocks of 8 + 4).
    const std::size_t after = fixed.size() + 6 + 12 + 10 + 40 + 4;
    std::snprintf(length, sizeof length, "%.8x", static_cast<unsigned>(after / 2));
    ASSERT_EQ(text.size(), 14 + after);
    EXPECT_EQ(text.substr(0, 14), std::string("010004") + length);
    EXPECT_EQ(text.substr(14, fixed.size()), fixed);
    std::size_t p = 14 + fixed.size();
    EXPECT_EQ(text.substr(p, 6), "123456");
    EXPECT_EQ(text.substr(p + 6, 12), "01000002EEEE");  // the detail region as stored
    EXPECT_EQ(text.substr(p + 18, 10), "0200000123");  // version 02, 8 decimal digits
    EXPECT_EQ(text.substr(p + 28, 40).find_first_not_of("0123456789*+<->/"), std::string::npos);
    EXPECT_EQ(text.substr(p + 68), "Hi  ");  // cut at the zero byte, padded to N
}

TEST(DecodeInvoiceRecord, StatusFlagAndState) {
    std::string plain = Stored().Text();
    Stored flagged;
    flagged.status = "84";  // bit 7 is the disk's flag: state 4, digit 1 all the same
    std::string withFlag = flagged.Text();
    ASSERT_EQ(Decode(plain), 0);
    ASSERT_EQ(Decode(withFlag), 0);
    EXPECT_EQ(withFlag.substr(6), plain.substr(6));

    // A different digit gives a different long code.
    Stored other;
    other.status = "05";
    std::string withOther = other.Text();
    ASSERT_EQ(Decode(withOther), 0);
    EXPECT_NE(withOther.substr(6), plain.substr(6));

    // State 2: only the fixed part, code and number, and the closing text.
    Stored blank;
    blank.status = "02";
    blank.state2 = true;
    std::string text = blank.Text();
    ASSERT_EQ(Decode(text), 0);
    char length[16];
    std::snprintf(length, sizeof length, "%.8x", static_cast<unsigned>((Fixed().size() + 4) / 2));
    EXPECT_EQ(text, std::string("010002") + length + Fixed() + "Hi  ");
}

TEST(DecodeInvoiceRecord, RecordsBackToBackWithLowerCaseLengths) {
    Stored a, b;
    b.closing = "41424344454647480000";  // "ABCDEFGH", two zero bytes
    b.closingBytes = 10;
    std::string text = a.Text() + b.Text();
    std::string one = a.Text(), two = b.Text();
    ASSERT_EQ(Decode(text), 0);
    ASSERT_EQ(Decode(one), 0);
    ASSERT_EQ(Decode(two), 0);
    EXPECT_EQ(text, one + two);
    EXPECT_EQ(two.substr(two.size() - 10), "ABCDEFGH  ");
    // A length with hexadecimal letters is written in lower case.
    Stored c;
    c.closingBytes = 480;  // 352 characters before the closing text: 416 = 0x1A0 in all
    c.closing = std::string(2 * c.closingBytes, '4');
    std::string text3 = c.Text();
    ASSERT_EQ(Decode(text3), 0);
    EXPECT_EQ(text3.substr(6, 8), "000001a0");
}

TEST(DecodeInvoiceRecord, LengthsThatDoNotFitFailAndChangeNothing) {
    struct Case {
        const char* name;
        std::string text;
    };
    Stored longer, shorter, bigClosing;
    bigClosing.status = "02";
    bigClosing.state2 = true;
    longer.lengthDelta = 1;      // promises one byte more than the text holds
    shorter.lengthDelta = -30;   // leaves the detail region a negative length
    bigClosing.closingBytes = 5; // N beyond the end of the text
    const std::string good = Stored().Text();
    const Case cases[] = {
        {"length beyond the text", longer.Text()},
        {"negative detail region", shorter.Text()},
        {"closing text beyond the end", bigClosing.Text()},
        {"cut in the head", good.substr(0, 60)},
        {"cut in the length field", good.substr(0, 9)},
        {"trailing partial record", good + "0100"},
        {"second record cut", good + good.substr(0, good.size() - 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        EXPECT_EQ(Decode(text), 2);
        EXPECT_EQ(text, c.text);
    }
}

TEST(DecodeInvoiceRecord, NoTemplateOrTypeRecordOrKind) {
    const std::string good = Stored().Text();
    std::string text = good;
    auto badMarker = SmallTemplate();
    badMarker[0] = 0xC1;
    EXPECT_EQ(Decode(text, badMarker), 1);
    auto noInfo = TypeInfo();
    noInfo[0] = 0;
    EXPECT_EQ(Decode(text, SmallTemplate(), noInfo), 1);
    EXPECT_EQ(DecodeInvoiceRecord(nullptr, TypeInfo().data(), kDiskNumber, text), 1);
    auto badKind = SmallTemplate();
    badKind[6 + 4 * 2 + 3] = 0x58;
    EXPECT_EQ(Decode(text, badKind), -3);
    EXPECT_EQ(text, good);
    std::string empty;
    EXPECT_EQ(Decode(empty), 0);
    EXPECT_EQ(empty, "");
}

TEST(EncodeInvoiceRecord, RefusalsAndCodeParameters) {
    InvoiceText it;
    it.allFields = false;
    it.codeVariant = 3;
    it.codeVersion = 0x12;
    const std::vector<skp::emu::InvoiceItem> items = {{0, 6, 5, 0x0B},    {1, 4, 4, 0x0B},    {2, 6, 5, 0x08},
                                                      {6, 4, 4, 0x48},    {0xFD, 0, 0, 0},    {0xFE, 0, 0, 0},
                                                      {0xFF, 0, 0, 0}};
    // The code parameters are read at their offset into the detail for each
    // template kind (the text puts them there).
    InvoiceCodeParams params;
    for (unsigned char kind : {0, 1, 2}) {
        SCOPED_TRACE(int(kind));
        it.templateKind = kind;
        const auto k = Template(items, kind);
        std::string text = it.Text();
        params = InvoiceCodeParams();
        ASSERT_EQ(EncodeInvoiceRecord(k.data(), text, params), 0);
        EXPECT_EQ(params.codeVariant, 3);
        EXPECT_EQ(params.codeVersion, 0x12);
        EXPECT_EQ(text.substr(104, 10), "218711A7D1");
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
    it.templateKind = 0;
    const auto t = Template(items);

    std::string s = it.Text();
    EXPECT_EQ(EncodeInvoiceRecord(nullptr, s, params), 1);
    s.resize(280 + 2 * 20 - 1);
    EXPECT_EQ(EncodeInvoiceRecord(t.data(), s, params), 4);
    s.push_back('0');
    EXPECT_EQ(EncodeInvoiceRecord(t.data(), s, params), 0);
}

}  // namespace
}  // namespace skp::test
