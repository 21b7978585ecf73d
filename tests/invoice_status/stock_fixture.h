// The invoice stock exports against an in-process virtual disk and an
// in-process virtual proxy (loopback, port 0) that share key material, so
// that EncryptData and the safe commands round-trip.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "invoices/invoice_text.h"
#include "invoices/virtual_disk_fixture.h"

namespace skp::test {

// The virtual disk's default invoice types: code 12 digits (5 bytes),
// number 8 digits (4 bytes). Type 1 has no short or long code.
inline constexpr unsigned char kStockType = 1;
inline constexpr char kStockCode[] = "144000001001";
inline constexpr char kClockHex[] = "20240517103045";

inline std::vector<char> Writable(const std::string& s) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
}

// Decimal text of width digits -> big-endian hexadecimal of `bytes` bytes.
inline std::string PackedHex(unsigned long long value, unsigned bytes) {
    std::string out(2 * bytes, '0');
    for (unsigned i = 0; i < 2 * bytes; ++i, value >>= 4) out[2 * bytes - 1 - i] = "0123456789ABCDEF"[value & 15];
    return out;
}

class StockTest : public VirtualDiskTest {
protected:
    void SetUp() override {
        VirtualDiskTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartProxy("stock_test", KeyTable(11, 5)));
    }

    void Select(unsigned char type = kStockType) {
        Open();
        ASSERT_EQ(TC_SelectInvoType(type), 0) << LastErr();
    }

    // Issues one invoice of type 1 (the time of issue is the fixed clock's);
    // returns its code and number (20 digits).
    std::string IssueOne() {
        InvoiceText text;
        text.allFields = false;
        std::vector<char> in = Writable(text.Text());
        std::vector<char> out(4096, '\0');
        EXPECT_EQ(TC_MakeoutInvo(0, 0, in.data(), out.data()), 0) << LastErr();
        return std::string(out.data()).substr(0, 20);
    }

    // The last request sent to the disk with this opcode (an empty one when
    // there was none).
    FakeRequest LastRequest(unsigned char opcode) {
        const std::vector<FakeRequest> all = Commands(opcode);
        return all.empty() ? FakeRequest{} : all.back();
    }

    std::string Section(unsigned char section, int expect = 0) {
        std::vector<char> out(1 << 17, '\0');
        std::strcpy(out.data(), "untouched");
        EXPECT_EQ(TC_QueryInvoSection(section, out.data()), expect) << LastErr();
        return out.data();
    }

    skp::emu::Bytes Decrypt(const skp::emu::Bytes& data) {
        return skp::emu::SharedKeyMaterial().DataCipher("3000", State1().DiskNumberText(), "", data);
    }
};

}  // namespace skp::test
