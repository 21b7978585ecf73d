// RTC export tests: both virtual tax disks in-process behind the fake disk
// bus, and the virtual proxy on a loopback port.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/globals.h"
#include "kavro_skp.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_envelope.h"
#include "proxy/virtual_proxy.h"
#include "support/fake_disk_bus.h"
#include "support/library_loader.h"
#include "virtual_disk.h"

namespace skp::test {

inline std::string LastErr() {
    char out[16] = {};
    TC_GetLastErr(out);
    return out;
}

inline std::string Hex(const std::vector<unsigned char>& b, bool upper = true) {
    const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

inline std::vector<unsigned char> Bytes(const std::string& hex) {
    std::vector<unsigned char> out;
    auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(v(hex[i]) * 16 + v(hex[i + 1])));
    return out;
}

class RtcTest : public ::testing::Test {
protected:
    void SetUp() override {
        disk1 = std::make_unique<skp::emu::VirtualTaxDisk>(1, 1);
        disk2 = std::make_unique<skp::emu::VirtualTaxDisk>(2, 2);
        bus.paths = {disk1->Path(), disk2->Path()};
        bus.handler = [this](const FakeRequest& r) { return Serve(r); };
        use = std::make_unique<ScopedDiskBus>(bus);

        std::vector<unsigned char> table(128);
        for (int i = 0; i < 128; ++i) table[i] = static_cast<unsigned char>(i * 11 + 5);
        keyPath_ = std::string(SKP_BINARY_DIR) + "/rtc_test_" + std::to_string(getpid()) + ".key";
        std::FILE* f = std::fopen(keyPath_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string text = Hex(table);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        SetEnvironment("KAVRO_SKP_KEY_FILE", keyPath_.c_str());
        proxy.SetKeyTable(table.data());
        std::string error;
        ASSERT_TRUE(proxy.Start("127.0.0.1", 0, error)) << error;
        char host[] = "127.0.0.1";
        TC_SetAddr(host, proxy.Port());
        g_lastError = 0;
    }

    void TearDown() override {
        TC_CloseDisk(0);
        TC_CloseDisk(1);
        TC_DisconnectProxy();
        proxy.Stop();
        SetEnvironment("KAVRO_SKP_KEY_FILE", nullptr);
        std::remove(keyPath_.c_str());
        use.reset();
    }

    FakeAnswer Serve(const FakeRequest& r) {
        const bool readAnswer = r.opcode() == 0x08 || r.opcode() == 0x8B;
        if (readAnswer && moduleAnswer) {
            FakeAnswer a = FakeAnswer::Ok(*moduleAnswer);
            moduleAnswer.reset();
            return a;
        }
        skp::emu::VirtualTaxDisk& d = r.opcode() >= 0x80 ? *disk2 : *disk1;
        const skp::emu::Reply rep = d.Execute(r.cdb.data(), r.cdb.size(), r.receive, r.data, r.length);
        if (rep.transportFailure) return FakeAnswer::ControlFails();
        FakeAnswer a = FakeAnswer::Status(rep.status);
        if (r.receive) {
            a.reported = static_cast<std::uint32_t>(rep.data.size());
            a.data = rep.data;
            if (a.data.size() > r.length) a.data.resize(r.length);
        }
        return a;
    }

    void Open(unsigned char diskType) {
        std::vector<char> out(2 * 65536 + 1);
        ASSERT_EQ(TC_OpenDisk(diskType, out.data()), 0) << LastErr();
    }

    // The RTC requests the disks saw: lead byte and body of each RTC channel command.
    struct RtcRequest {
        unsigned char lead;
        std::vector<unsigned char> body;
    };
    std::vector<RtcRequest> RtcRequests() const {
        std::vector<RtcRequest> out;
        for (const FakeRequest& r : bus.Requests())
            if (r.opcode() == 0x3B || r.opcode() == 0xBB) out.push_back({r.cdb[2], r.data});
        return out;
    }

    // Children of the module safe command requests the proxy received.
    std::vector<std::string> ModuleRequests(const char* child) const {
        std::vector<std::string> out;
        for (const auto& m : proxy.Messages()) {
            if (m.find(std::string("<") + gbk::kReqModuleSafe + ">") == std::string::npos) continue;
            std::string v;
            ExtractElement(m, child, v);
            out.push_back(v);
        }
        return out;
    }

    void ProxyFault(skp::emu::ProxyFaultKind kind, const std::string& value) {
        skp::emu::ProxyFault f;
        f.kind = kind;
        f.request = gbk::kReqModuleSafe;
        f.value = value;
        f.errorText = value;
        proxy.AddFault(f);
    }

    skp::emu::DiskState& State1() { return disk1->State(); }
    skp::emu::DiskState& State2() { return disk2->State(); }

    FakeDiskBus bus;
    std::unique_ptr<skp::emu::VirtualTaxDisk> disk1, disk2;
    std::unique_ptr<ScopedDiskBus> use;
    skp::emu::VirtualProxy proxy;
    std::string keyPath_;
    // When set, the next read answer returns these bytes instead of the module's answer.
    std::optional<std::vector<unsigned char>> moduleAnswer;
};

}  // namespace skp::test
