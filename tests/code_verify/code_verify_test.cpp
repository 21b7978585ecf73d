// Long and short tax control code verification against the virtual proxy
// (in-process, port 0): codes issued by the virtual disk verified through
// the proxy and decoded, codes that fail the proxy's check, the forms the
// proxy receives, argument checks and proxy failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interface/globals.h"
#include "invoices/invoice_text.h"
#include "invoices/virtual_disk_fixture.h"
#include "kavro_skp.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_envelope.h"
#include "proxy/virtual_proxy.h"
#include "records/number_base.h"
#include "support/library_loader.h"

using namespace skp;

namespace {

using skp::emu::ProxyFault;
using skp::emu::ProxyFaultKind;

std::string LastErr() {
    char out[16] = {};
    TC_GetLastErr(out);
    return out;
}

std::string Convert(std::uint8_t mode, const std::string& in, std::uint8_t kind, std::uint32_t width) {
    char out[256] = {};
    EXPECT_EQ(ConvertNumberText(mode, in.c_str(), kind, out, width), 0u);
    return out;
}

std::string Hex2(unsigned v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// A template as hexadecimal text: marker, item-list length, kind 0, the
// long and short field flags, then the items (type, textUnits, recordBytes,
// convFlags).
struct Item {
    unsigned type, units, bytes, flags;
};
std::string Layout(unsigned longFlags, unsigned shortFlags, const std::vector<Item>& items) {
    char head[16];
    std::snprintf(head, sizeof head, "C0%04X00", static_cast<unsigned>(items.size() * 4));
    std::string s = std::string(head) + Hex2(longFlags) + Hex2(shortFlags);
    for (const Item& i : items) s += Hex2(i.type) + Hex2(i.units) + Hex2(i.bytes) + Hex2(i.flags);
    return s;
}

// Code (12 digits, short), number (8 digits, long), a 12-digit field (long),
// a 5-character printable field (short), the short and long code items
// (block length 24).
const std::vector<Item> kItems = {{0x00, 6, 5, 0x0A}, {0x01, 4, 4, 0x09}, {0x02, 6, 6, 0x09},
                                  {0x03, 5, 4, 0x3A}, {0xFE, 10, 8, 0x00}, {0xFF, 24, 20, 0x00}};
const std::string kLayout = Layout(0x11, 0x31, kItems);

// The virtual proxy on 127.0.0.1 port 0, its key table shared with the
// library through a key file.
class ProxyRig {
public:
    void Start() {
        std::vector<unsigned char> table(128);
        std::string text;
        for (int i = 0; i < 128; ++i) {
            table[i] = static_cast<unsigned char>(i * 5 + 1);
            text += Hex2(table[i]);
        }
        keyPath_ = std::string(SKP_BINARY_DIR) + "/code_verify_test_" + std::to_string(getpid()) + ".key";
        std::FILE* f = std::fopen(keyPath_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        skp::test::SetEnvironment("KAVRO_SKP_KEY_FILE", keyPath_.c_str());
        proxy_.SetKeyTable(table.data());
        std::string error;
        ASSERT_TRUE(proxy_.Start("127.0.0.1", 0, error)) << error;
        char host[] = "127.0.0.1";
        TC_SetAddr(host, proxy_.Port());
        g_lastError = 0;
    }
    void Stop() {
        TC_DisconnectProxy();
        proxy_.Stop();
        skp::test::SetEnvironment("KAVRO_SKP_KEY_FILE", nullptr);
        std::remove(keyPath_.c_str());
    }

    skp::emu::VirtualProxy proxy_;
    std::string keyPath_;
};

class CodeVerifyTest : public ::testing::Test, protected ProxyRig {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }

    void Fault(ProxyFaultKind kind, const char* request, const std::string& value) {
        ProxyFault f;
        f.kind = kind;
        f.request = request;
        f.value = value;
        f.errorText = value;
        proxy_.AddFault(f);
    }
    // The value of one child of the single request of this kind.
    std::string Sent(const char* request, const char* child) {
        std::vector<std::string> found;
        for (const auto& m : proxy_.Messages())
            if (m.find(std::string("<") + request + ">") != std::string::npos) found.push_back(m);
        EXPECT_EQ(found.size(), 1u);
        std::string v;
        if (!found.empty()) ExtractElement(found.back(), child, v);
        return v;
    }
    int Requests(const char* request) {
        int n = 0;
        for (const auto& m : proxy_.Messages())
            if (m.find(std::string("<") + request + ">") != std::string::npos) ++n;
        return n;
    }

    struct Long {
        std::string user = "operator", system = "01", disk = "611234000001", date = "20240229";
        unsigned char app = 1;
        std::string tax = "91110000123456789X", authority = "123456789";
        std::string code, layout = kLayout;
    };
    int VerifyLong(Long a, char* result) {
        return TC_VerifyLongSKM(a.user.data(), a.system.data(), a.disk.data(), a.date.data(), a.app, a.tax.data(),
                                a.authority.data(), a.code.data(), a.layout.data(), result);
    }
    struct Short {
        std::string disk = "611234000001", date = "20240229";
        unsigned char app = 2;
        std::string tax = "91110000123456789X", authority = "12345678901";
        std::string data, layout = kLayout, code = "01ABCDEF";
    };
    int VerifyShort(Short a, char* result) {
        return TC_VerifyShortSKM(a.disk.data(), a.date.data(), a.app, a.tax.data(), a.authority.data(),
                                 a.data.data(), a.layout.data(), a.code.data(), result);
    }
};

// Two blocks of 28 symbols (24 data, 4 parity): 48 data characters, of
// which the last 14 and then the first two (the version) are dropped.
const std::string kKept = "0123456789abcdef0123456789fedcba";
std::string LongCode() {
    std::string data = "03" + kKept + "99999999999999";
    for (char& c : data)
        if (c >= 'a') c = "*+<->/"[c - 'a'];
    return data.substr(0, 24) + "1111" + data.substr(24) + "2222";
}

// The proxy's answer for a plain content: bytes 8 and on XORed with the first 8.
std::string Encode(const std::string& plainHex) {
    std::vector<unsigned char> b(plainHex.size() / 2);
    std::uint32_t n = 0;
    ParseHexText(plainHex.c_str(), n, b.data());
    for (std::uint32_t i = 8; i < n; ++i) b[i] ^= b[i % 8];
    std::string s;
    for (unsigned char c : b) s += Hex2(c);
    return s;
}

TEST_F(CodeVerifyTest, LongCodeIsSentInProxyFormsAndAMadeUpOneRefused) {
    Long a;
    a.code = LongCode();
    char result[1024] = "unchanged";
    // The made-up code does not open under the proxy's keys.
    EXPECT_EQ(VerifyLong(a, result), -4);
    EXPECT_EQ(LastErr(), "091006");
    EXPECT_EQ(std::string(result), "unchanged");

    // Requests travel upper-cased.
    EXPECT_EQ(Sent(gbk::kReqVerifyLong, gbk::kTaxCode), "0123456789ABCDEF0123456789FEDCBA");
    EXPECT_EQ(Sent(gbk::kReqVerifyLong, gbk::kTaxOrgCode), "200123456789");
    EXPECT_EQ(Sent(gbk::kReqVerifyLong, gbk::kTaxpayerNo), Convert(0, "91110000123456789X", 2, 26));
    EXPECT_EQ(Sent(gbk::kReqVerifyLong, gbk::kUserName), "OPERATOR");
    EXPECT_EQ(Sent(gbk::kReqVerifyLong, gbk::kSystemId), "01");
    EXPECT_EQ(Sent(gbk::kReqVerifyLong, gbk::kDiskNo), "0000611234000001");
    EXPECT_EQ(Sent(gbk::kReqVerifyLong, gbk::kAppType), "1");
}

TEST_F(CodeVerifyTest, TaxpayerNumberAndAuthorityCodeForms) {
    struct Case {
        std::string tax, authority, taxSent, authoritySent;
    };
    const Case cases[] = {
        {"00000000000000000000", "12345678901", std::string(26, '0'), "012345678901"},
        {"0A12", "123456789012", Convert(0, "ZA12", 2, 26), "123456789012"},
        {"ABC DEF", "123456789", Convert(0, "ABC", 2, 26), "200123456789"},
    };
    for (const Case& c : cases) {
        proxy_.ClearMessages();
        Short a;
        a.tax = c.tax;
        a.authority = c.authority;
        a.data = "20240229" "0000000255" "91110000123456789X  " "144031900111" "AB CD";
        char result[1024] = {};
        // Sent; the made-up short code is then refused.
        EXPECT_EQ(VerifyShort(a, result), -4) << c.tax;
        EXPECT_EQ(LastErr(), "091006") << c.tax;
        EXPECT_EQ(Sent(gbk::kReqVerifyShort, gbk::kTaxpayerNo), c.taxSent) << c.tax;
        EXPECT_EQ(Sent(gbk::kReqVerifyShort, gbk::kTaxOrgCode), c.authoritySent) << c.tax;
    }
}

TEST_F(CodeVerifyTest, LongCodeWhoseAnswerIsNotADateFailsWithTheAnswerKept) {
    Long a;
    a.code = LongCode();
    char result[1024] = {};
    // An answer "00" holds no invoice date.
    Fault(ProxyFaultKind::ElementValue, gbk::kReqVerifyLong, "00");
    EXPECT_EQ(VerifyLong(a, result), -4);
    EXPECT_EQ(LastErr(), "80010002");
    EXPECT_EQ(std::string(result), "00");

    // A date, but a layout whose length does not match its item-list length.
    proxy_.ClearFaults();
    Fault(ProxyFaultKind::ElementValue, gbk::kReqVerifyLong, Encode("0000bc614e2024022902540be3ff00000000007b"));
    a.layout = kLayout + "00";
    EXPECT_EQ(VerifyLong(a, result), -4);
    EXPECT_EQ(LastErr(), "fffffffd");
}

TEST_F(CodeVerifyTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    const auto with = [](auto change) {
        Long a;
        a.code = LongCode();
        change(a);
        return a;
    };
    const Long cases[] = {
        with([](Long& a) { a.system = "02"; }),
        with([](Long& a) { a.system = "0"; }),
        with([](Long& a) { a.app = 0; }),
        with([](Long& a) { a.app = 3; }),
        with([](Long& a) { a.date = "20230230"; }),
        with([](Long& a) { a.date = "2024022"; }),
        with([](Long& a) { a.disk = "61123400000"; }),
        with([](Long& a) { a.disk = "61123400000A"; }),
        with([](Long& a) { a.tax = "123456789012345678901"; }),
        with([](Long& a) { a.tax = "\xB0\xA1"; }),
        with([](Long& a) { a.authority = "1234567890"; }),
        with([](Long& a) { a.user = "<x>"; }),
        with([](Long& a) { a.layout = "C000"; }),  // no block length
    };
    g_lastError = 0x1234;
    for (const Long& c : cases) {
        char result[1024] = "unchanged";
        EXPECT_EQ(VerifyLong(c, result), -3) << c.system << c.date << c.disk << c.tax << c.layout;
        EXPECT_EQ(std::string(result), "unchanged");
    }
    Short s;
    s.data = "20240229";
    s.app = 0;
    char result[1024] = {};
    EXPECT_EQ(VerifyShort(s, result), -3);
    s.app = 1;
    s.code = "01<a>";
    EXPECT_EQ(VerifyShort(s, result), -3);
    s.code = "01AB";
    s.layout = kLayout.substr(0, kLayout.size() - 2);  // length is not 12 + 2n
    EXPECT_EQ(VerifyShort(s, result), -3);
    s.layout = kLayout;
    s.data = "2024<229";  // a copied field would carry '<' into the message
    EXPECT_EQ(VerifyShort(s, result), -3);
    EXPECT_EQ(TC_VerifyLongSKM(nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr, result), -3);
    EXPECT_EQ(TC_VerifyShortSKM(nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr, result), -3);

    EXPECT_EQ(proxy_.Messages().size(), 0u);
    EXPECT_EQ(g_lastError, 0x1234u);

    // The calendar decides for both exports: the leap days of 2024 and 2000
    // are dates, 2100 has none.
    const struct {
        const char* day;
        bool date;
    } days[] = {{"20240229", true}, {"20000229", true}, {"21000229", false}};
    int sent = 0;
    for (const auto& d : days) {
        SCOPED_TRACE(d.day);
        const Long l = with([&](Long& a) { a.date = d.day; });
        Short s2;
        s2.date = d.day;
        s2.data = std::string(d.day) + "0000000255" "91110000123456789X  " "144031900111" "AB CD";
        char out[1024];
        // A date is sent, and the made-up code then refused.
        EXPECT_EQ(VerifyLong(l, out), d.date ? -4 : -3);
        EXPECT_EQ(VerifyShort(s2, out), d.date ? -4 : -3);
        sent += d.date ? 1 : 0;
        EXPECT_EQ(Requests(gbk::kReqVerifyLong), sent);
        EXPECT_EQ(Requests(gbk::kReqVerifyShort), sent);
    }
}

TEST_F(CodeVerifyTest, ShortPlainTextHasCountByteAndFill) {
    Short a;
    a.data = std::string("20240229") + "0000000255" + "91110000123456789X  " + "144031900111" + "AB CD";
    char result[1024] = {};
    // Sent; the made-up short code is then refused.
    EXPECT_EQ(VerifyShort(a, result), -4);
    EXPECT_EQ(LastErr(), "091006");
    // Date, 12 hexadecimal digits, the taxpayer number, the code item, the printable item: 32 bytes.
    const std::string o = "20240229" + std::string("0000000000FF") + Convert(0, "91110000123456789X", 2, 26) +
                          Convert(0, "144031900111", 0, 10) + Convert(0, "AB CD", 3, 8);
    ASSERT_EQ(o.size(), 64u);
    EXPECT_EQ(Sent(gbk::kReqVerifyShort, gbk::kInvoicePlain), "07" + o + "80808080808080");
    EXPECT_EQ(Sent(gbk::kReqVerifyShort, gbk::kTaxCode), "ABCDEF");

    // 7 bytes of fields make a whole block with the count byte; 8 bytes need seven fill bytes.
    struct Case {
        unsigned units;
        std::string expected;
    };
    const Case cases[] = {{7, "00" "0123456789ABCD"}, {8, "07" "0123456789ABCDEF" "80808080808080"}};
    for (const Case& c : cases) {
        proxy_.ClearMessages();
        Short b;
        b.layout = Layout(0, 0, {{0x00, 6, 5, 0x08}, {0x01, 4, 4, 0x08}, {0x02, c.units, c.units, 0x02}});
        b.data = "0123456789abcdef";
        EXPECT_EQ(VerifyShort(b, result), -4);
        EXPECT_EQ(Sent(gbk::kReqVerifyShort, gbk::kInvoicePlain), c.expected);
    }
}

TEST_F(CodeVerifyTest, ProxyFailuresGiveMinusFourWithTheirCode) {
    Fault(ProxyFaultKind::ErrorElement, gbk::kReqVerifyShort, "1234");
    Short a;
    a.data = std::string("20240229") + "0000000255" + "91110000123456789X  " + "144031900111" + "AB CD";
    char result[1024] = "unchanged";
    EXPECT_EQ(VerifyShort(a, result), -4);
    EXPECT_EQ(LastErr(), "091234");
    EXPECT_EQ(std::string(result), "unchanged");

    Fault(ProxyFaultKind::ErrorElement, gbk::kReqVerifyLong, "2345");
    Long l;
    l.code = LongCode();
    EXPECT_EQ(VerifyLong(l, result), -4);
    EXPECT_EQ(LastErr(), "092345");
    EXPECT_EQ(std::string(result), "unchanged");

    // No proxy at all.
    proxy_.Stop();
    TC_DisconnectProxy();
    EXPECT_EQ(VerifyLong(l, result), -4);
    EXPECT_EQ(LastErr(), "80000000");
}

// ---------------------------------------------------------------- issued codes

// Codes issued by TC_MakeoutInvo on the virtual disk and verified through
// the virtual proxy, with nothing scripted.
class IssuedCodeTest : public skp::test::VirtualDiskTest, protected ProxyRig {
protected:
    void SetUp() override {
        VirtualDiskTest::SetUp();
        Start();
    }
    void TearDown() override {
        Stop();
        VirtualDiskTest::TearDown();
    }

    struct Issued {
        std::string disk, layout, shortCode, longCode, code, number;
    };
    // Opens the disk, selects the type, reads its template, issues one invoice.
    void IssueOne(unsigned char type, const skp::test::InvoiceText& text, Issued& out) {
        std::vector<char> buffer(2 * 65536 + 16, '\0');
        ASSERT_EQ(TC_OpenDisk(0, buffer.data()), 0) << LastErr();
        out.disk = std::string(buffer.data()).substr(0, 12);
        ASSERT_EQ(TC_SelectInvoType(type), 0) << LastErr();
        ASSERT_EQ(TC_QueryCurInvoTemp(buffer.data()), 0) << LastErr();
        out.layout = buffer.data();
        std::string in = text.Text();
        ASSERT_EQ(TC_MakeoutInvo(0, 0, in.data(), buffer.data()), 0) << LastErr();
        // Short code (20), long code, code (12), number (8), time of issue (14).
        const std::string r = buffer.data();
        ASSERT_GT(r.size(), 54u);
        out.shortCode = r.substr(0, 20);
        out.longCode = r.substr(20, r.size() - 54);
        out.code = r.substr(r.size() - 34, 12);
        out.number = r.substr(r.size() - 22, 8);
    }

    struct Request {
        std::string disk, date = "20240517", code, layout, data;
    };
    int VerifyLong(Request a, std::string& result) {
        std::string user = "operator", system = "00", tax = "91110108MA01ABCDE1", authority = "144000000";
        std::vector<char> out(1024, '\0');
        std::strcpy(out.data(), "unchanged");
        const int rc = TC_VerifyLongSKM(user.data(), system.data(), a.disk.data(), a.date.data(), 1, tax.data(),
                                        authority.data(), a.code.data(), a.layout.data(), out.data());
        result = out.data();
        return rc;
    }
    int VerifyShort(Request a, std::string& result) {
        std::string tax = "91110108MA01ABCDE1", authority = "14400000000";
        std::vector<char> out(1024, '\0');
        std::strcpy(out.data(), "unchanged");
        const int rc = TC_VerifyShortSKM(a.disk.data(), a.date.data(), 2, tax.data(), authority.data(), a.data.data(),
                                         a.layout.data(), a.code.data(), out.data());
        result = out.data();
        return rc;
    }
};

TEST_F(IssuedCodeTest, IssuedCodesVerifyAndDecodeOnEveryType) {
    // Types 2-5: template kinds 0, 1, 2, 0; long codes of 4 or 5 blocks of 24,
    // 32 or 34. The long code carries the number, the date and the code; the
    // short code's plain text is the second head field, the code and the number.
    const struct {
        unsigned char type, kind;
    } types[] = {{2, 0}, {3, 1}, {4, 2}, {5, 0}};
    for (const auto& t : types) {
        SCOPED_TRACE(testing::Message() << "type " << int(t.type));
        skp::test::InvoiceText text;
        text.templateKind = t.kind;
        Issued issued;
        IssueOne(t.type, text, issued);
        if (HasFatalFailure()) return;
        std::string result;
        ASSERT_EQ(VerifyLong({issued.disk, "20240517", issued.longCode, issued.layout, ""}, result), 0) << LastErr();
        EXPECT_EQ(result, issued.number + "20240517" + issued.code);
        EXPECT_EQ(issued.code, "14400000" + std::to_string(t.type) + "001");
        EXPECT_EQ(LastErr(), "00");

        const std::string data = text.Text().substr(8, 12) + issued.code + issued.number;
        ASSERT_EQ(VerifyShort({issued.disk, "20240517", issued.shortCode, issued.layout, data}, result), 0)
            << LastErr();
        EXPECT_EQ(result, "00");
    }
}

TEST_F(IssuedCodeTest, EveryMarkedFieldComesBackFromTheLongCode) {
    // A type whose template marks every fixed field and every item for both
    // codes: a long field of 160 bytes in blocks of 32.
    std::vector<skp::emu::InvoiceItem> items = {{0x00, 6, 5, 0x0B}, {0x01, 4, 4, 0x0B}, {0x02, 6, 5, 0x0B},
                                                {0x03, 3, 4, 0x1B}, {0x04, 4, 6, 0x2B}, {0x05, 10, 9, 0x3B},
                                                {0x06, 4, 4, 0x4B}, {0x07, 3, 3, 0x03}, {0xFD, 0, 0, 0},
                                                {0xFE, 10, 8, 0},  {0xFF, 32, 160, 0}};
    skp::emu::InvoiceType wide;
    wide.number = 6;
    wide.templ = skp::emu::BuildInvoiceTemplate(0, items, 0xFF, 0xFF);
    wide.typeInfo.assign(46, 0);
    wide.typeInfo[0] = 1;
    wide.typeInfo[1] = 6;
    wide.code = 144000006001ull;
    Engine().types[6] = wide;

    skp::test::InvoiceText text;
    Issued issued;
    IssueOne(6, text, issued);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(issued.longCode.size(), 11u * 36);
    std::string result;
    ASSERT_EQ(VerifyLong({issued.disk, "20240517", issued.longCode, issued.layout, ""}, result), 0) << LastErr();
    const std::string ones = std::string(96, '1');
    // Copied fields come back in lower case; converted ones in the forms of
    // the verification's number conversion (letters and base-36 digits lose
    // their leading zero digits and are filled with spaces).
    EXPECT_EQ(result, issued.number + "20240517" + ones + "144000002001" + "91110108MA01ABCDE1  " +
                          "0123456789ABCDEFGHIJ" + std::string(20, '0') + "144000006001" + "000123456789" +
                          "BCZY  " + "Z9X8W7V " + "Widget-42!" + "deadbeef" + "a1b2c3");

    // The short code's plain text: the head fields, the code's last 10
    // digits, the taxpayer numbers, then every item.
    const std::string head = text.Text().substr(0, 104);
    const std::string data = head + "4000002001" + "91110108MA01ABCDE1  " + "0123456789ABCDEFGHIJ" +
                             std::string(20, '0') + issued.code + issued.number + "000123456789" + "AABCZY" +
                             "0Z9X8W7V" + "Widget-42!" + "DEADBEEF" + "A1B2C3";
    ASSERT_EQ(VerifyShort({issued.disk, "20240517", issued.shortCode, issued.layout, data}, result), 0) << LastErr();
    EXPECT_EQ(result, "00");
}

TEST_F(IssuedCodeTest, CodesThatFailTheProxysCheckAreRefused) {
    skp::test::InvoiceText text;
    Issued issued;
    IssueOne(2, text, issued);
    ASSERT_FALSE(HasFatalFailure());
    const std::string data = text.Text().substr(8, 12) + issued.code + issued.number;
    const Request good{issued.disk, "20240517", issued.longCode, issued.layout, data};
    std::string changedLong = issued.longCode;
    changedLong[10] = changedLong[10] == '7' ? '8' : '7';
    std::string changedShort = issued.shortCode;
    changedShort[5] = changedShort[5] == '7' ? '8' : '7';
    std::string otherNumber = data;
    otherNumber.back() = otherNumber.back() == '1' ? '2' : '1';

    struct Case {
        const char* what;
        bool isLong;
        Request request;
    };
    const Case cases[] = {
        {"a changed long-code symbol", true, {good.disk, good.date, changedLong, good.layout, ""}},
        {"the long code of another disk", true, {"611234000002", good.date, good.code, good.layout, ""}},
        {"the long code with another date", true, {good.disk, "20240518", good.code, good.layout, ""}},
        {"a changed short-code digit", false, {good.disk, good.date, changedShort, good.layout, data}},
        {"the short code of another number", false, {good.disk, good.date, issued.shortCode, good.layout, otherNumber}},
        {"the short code with another date", false, {good.disk, "20240518", issued.shortCode, good.layout, data}},
    };
    for (const Case& c : cases) {
        std::string result;
        const int rc = c.isLong ? VerifyLong(c.request, result) : VerifyShort(c.request, result);
        EXPECT_EQ(rc, -4) << c.what;
        EXPECT_EQ(LastErr(), "091006") << c.what;
        EXPECT_EQ(result, "unchanged") << c.what;
    }

    // The proxy's answer is kept when the layout then fails its length check
    // (the item-list length one item short; the block length still read
    // right).
    Request layoutWrong{issued.disk, good.date, issued.longCode, issued.layout, ""};
    const unsigned n = static_cast<unsigned>(std::stoul(issued.layout.substr(2, 4), nullptr, 16));
    char length[8];
    std::snprintf(length, sizeof length, "%04X", n - 4);
    layoutWrong.layout.replace(2, 4, length);
    std::string result;
    EXPECT_EQ(VerifyLong(layoutWrong, result), -4);
    EXPECT_EQ(LastErr(), "fffffffd");
    EXPECT_EQ(result.size(), 28u) << result;  // 14 bytes: lead, number, date, code
}

}  // namespace
