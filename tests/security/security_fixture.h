// Export tests of the security, key and PIN families: in-process virtual
// disks of both generations behind the fake disk bus, and the virtual proxy
// on a loopback port chosen by the system. Both share the emulator's key
// material, so authentication, safe commands and encryption round-trip.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface/globals.h"
#include "kavro_skp.h"
#include "key_material.h"
#include "proxy/gbk_names.h"
#include "proxy/virtual_proxy.h"
#include "support/fake_disk_bus.h"
#include "support/library_loader.h"
#include "virtual_disk.h"

namespace skp::test {

using skp::emu::Bytes;

inline std::string LastErr() {
    char out[16] = {};
    TC_GetLastErr(out);
    return out;
}

inline std::string Hex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

// A writable copy of a text for the char* arguments.
struct Text {
    explicit Text(const std::string& s) : v(s.begin(), s.end()) { v.push_back('\0'); }
    char* operator*() { return v.data(); }
    std::vector<char> v;
};

class SecurityTest : public ::testing::Test {
protected:
    static std::vector<unsigned char> KeyTable() {
        std::vector<unsigned char> t(128);
        for (int i = 0; i < 128; ++i) t[i] = static_cast<unsigned char>(i * 7 + 3);
        return t;
    }

    void SetUp() override {
        g_lastError = 0;
        disk1 = std::make_unique<skp::emu::VirtualTaxDisk>(1, 41);
        disk2 = std::make_unique<skp::emu::VirtualTaxDisk>(2, 42);
        for (auto* d : {disk1.get(), disk2.get()}) d->State().apps = {{1, "VAT"}, {2, "common"}};
        bus.paths = {disk1->Path(), disk2->Path()};
        bus.handler = [this](const FakeRequest& r) { return Serve(r); };
        use = std::make_unique<ScopedDiskBus>(bus);

        keyPath = std::string(SKP_BINARY_DIR) + "/security_test_" + std::to_string(getpid()) + ".key";
        std::FILE* f = std::fopen(keyPath.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (unsigned char c : KeyTable()) std::fprintf(f, "%02x", c);
        std::fclose(f);
        SetEnvironment("KAVRO_SKP_KEY_FILE", keyPath.c_str());
        proxy.SetKeyTable(KeyTable().data());
        std::string error;
        ASSERT_TRUE(proxy.Start("127.0.0.1", 0, error)) << error;
        Text host("127.0.0.1");
        TC_SetAddr(*host, proxy.Port());
        ASSERT_TRUE(g_proxy.HasKey());
    }

    void TearDown() override {
        TC_CloseDisk(0);
        TC_CloseDisk(1);
        TC_DisconnectProxy();
        proxy.Stop();
        SetEnvironment("KAVRO_SKP_KEY_FILE", nullptr);
        std::remove(keyPath.c_str());
        use.reset();
    }

    FakeAnswer Serve(const FakeRequest& r) {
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

    void Open(unsigned char diskType, unsigned char app = 0) {
        std::vector<char> out(2 * 65536 + 1);
        ASSERT_EQ(TC_OpenDisk(diskType, out.data()), 0) << LastErr();
        if (app != 0) {
            ASSERT_EQ(TC_SelectTaxApp(diskType, app), 0) << LastErr();
        }
    }

    skp::emu::DiskState& State(unsigned char diskType) { return (diskType == 0 ? disk1 : disk2)->State(); }
    std::string DiskNumber(unsigned char diskType) { return State(diskType).DiskNumberText(); }

    void DiskFault(unsigned char diskType, int opcode, std::uint16_t status) {
        skp::emu::FaultRule r;
        r.kind = skp::emu::FaultRule::Kind::Status;
        r.opcode = opcode;
        r.status = status;
        State(diskType).faults.Add(r);
    }
    void ProxyError(const std::string& text = "4321") {
        skp::emu::ProxyFault f;
        f.kind = skp::emu::ProxyFaultKind::ErrorElement;
        f.errorText = text;
        proxy.AddFault(f);
    }
    // A fault in the answer to one request element (GBK name).
    void ProxyFault(const char* request, skp::emu::ProxyFaultKind kind, const std::string& element = "",
                    const std::string& value = "") {
        skp::emu::ProxyFault f;
        f.request = request;
        f.kind = kind;
        f.element = element;
        f.value = value;
        proxy.AddFault(f);
    }

    // Requests (not identifications) that the proxy received with this root element.
    std::size_t ProxyRequests(const char* element) const {
        const std::string tag = std::string("<") + element + ">";
        std::size_t n = 0;
        for (const std::string& m : proxy.Messages())
            if (m.find(tag) != std::string::npos) ++n;
        return n;
    }
    std::string LastProxyRequest(const char* element) const {
        const std::string tag = std::string("<") + element + ">";
        const auto all = proxy.Messages();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->find(tag) != std::string::npos) return *it;
        return "";
    }

    // Device requests with this opcode.
    std::vector<FakeRequest> Commands(unsigned char opcode) const {
        std::vector<FakeRequest> out;
        for (const FakeRequest& r : bus.Requests())
            if (r.opcode() == opcode) out.push_back(r);
        return out;
    }

    FakeDiskBus bus;
    std::unique_ptr<skp::emu::VirtualTaxDisk> disk1, disk2;
    std::unique_ptr<ScopedDiskBus> use;
    skp::emu::VirtualProxy proxy;
    std::string keyPath;
};

}  // namespace skp::test
