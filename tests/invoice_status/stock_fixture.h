// The invoice stock exports against an in-process virtual disk and an
// in-process virtual proxy (loopback, port 0) that share key material, so
// that EncryptData and the safe commands round-trip.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "invoices/invoice_text.h"
#include "invoices/virtual_disk_fixture.h"
#include "key_material.h"
#include "proxy/virtual_proxy.h"
#include "support/library_loader.h"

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

inline std::string Hex(const skp::emu::Bytes& bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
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
        keyPath_ = std::string(SKP_BINARY_DIR) + "/stock_test_" + std::to_string(getpid()) + ".key";
        std::vector<unsigned char> table(128);
        std::string text;
        char b[3];
        for (int i = 0; i < 128; ++i) {
            table[i] = static_cast<unsigned char>(i * 11 + 5);
            std::snprintf(b, sizeof b, "%02x", table[i]);
            text += b;
        }
        std::FILE* f = std::fopen(keyPath_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        SetEnvironment("KAVRO_SKP_KEY_FILE", keyPath_.c_str());
        proxy_.SetKeyTable(table.data());
        std::string error;
        ASSERT_TRUE(proxy_.Start("127.0.0.1", 0, error)) << error;
        char address[] = "127.0.0.1";
        TC_SetAddr(address, proxy_.Port());
    }

    void TearDown() override {
        TC_DisconnectProxy();
        proxy_.Stop();
        SetEnvironment("KAVRO_SKP_KEY_FILE", nullptr);
        std::remove(keyPath_.c_str());
        VirtualDiskTest::TearDown();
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
        const std::vector<FakeRequest> all = bus.Requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->opcode() == opcode) return *it;
        return FakeRequest{};
    }

    std::string Section(unsigned char section, int expect = 0) {
        std::vector<char> out(1 << 17, '\0');
        std::strcpy(out.data(), "untouched");
        EXPECT_EQ(TC_QueryInvoSection(section, out.data()), expect) << LastErr();
        return out.data();
    }

    void ProxyFails(const std::string& errorText = "1234") {
        skp::emu::ProxyFault f;
        f.kind = skp::emu::ProxyFaultKind::ErrorElement;
        f.errorText = errorText;
        proxy_.AddFault(f);
    }

    skp::emu::FaultRule DiskFails(unsigned char opcode, std::uint16_t status) {
        skp::emu::FaultRule r;
        r.kind = skp::emu::FaultRule::Kind::Status;
        r.opcode = opcode;
        r.status = status;
        return r;
    }

    skp::emu::FaultRule ShortAnswer(unsigned char opcode, std::size_t bytes) {
        skp::emu::FaultRule r;
        r.kind = skp::emu::FaultRule::Kind::ShortAnswer;
        r.opcode = opcode;
        r.bytes = bytes;
        return r;
    }

    skp::emu::Bytes Decrypt(const skp::emu::Bytes& data) {
        return skp::emu::SharedKeyMaterial().DataCipher("3000", State1().DiskNumberText(), "", data);
    }

    skp::emu::VirtualProxy proxy_;
    std::string keyPath_;
};

}  // namespace skp::test
