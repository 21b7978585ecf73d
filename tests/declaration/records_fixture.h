// Export tests of the record families against in-process virtual disks of
// both generations (through the fake disk bus) and the virtual proxy on a
// loopback port chosen by the system.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface/globals.h"
#include "kavro_skp.h"
#include "key_material.h"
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

inline std::string HexOf(const Bytes& b) {
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s.push_back(hex[c >> 4]);
        s.push_back(hex[c & 15]);
    }
    return s;
}

inline Bytes BytesOf(const std::string& hex) {
    Bytes out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

// A writable copy of a text for the char* arguments.
struct Arg {
    explicit Arg(const std::string& s) : v(s.begin(), s.end()) { v.push_back('\0'); }
    char* operator*() { return v.data(); }
    std::vector<char> v;
};

class RecordsTest : public ::testing::Test {
protected:
    static std::vector<unsigned char> KeyTable() {
        std::vector<unsigned char> t(128);
        for (int i = 0; i < 128; ++i) t[i] = static_cast<unsigned char>(i * 11 + 5);
        return t;
    }

    void SetUp() override {
        disk1 = std::make_unique<skp::emu::VirtualTaxDisk>(1, 31);
        disk2 = std::make_unique<skp::emu::VirtualTaxDisk>(2, 32);
        auto& st = disk1->State();
        st.clockFixed = true;
        const unsigned char clock[7] = {0x20, 0x24, 0x05, 0x17, 0x10, 0x30, 0x45};
        std::copy(clock, clock + 7, st.fixedClock);
        bus.paths = {disk1->Path(), disk2->Path()};
        bus.handler = [this](const FakeRequest& r) { return Serve(r); };
        use = std::make_unique<ScopedDiskBus>(bus);

        keyPath = std::string(SKP_BINARY_DIR) + "/records_test_" + std::to_string(getpid()) + ".key";
        std::FILE* f = std::fopen(keyPath.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (unsigned char c : KeyTable()) std::fprintf(f, "%02x", c);
        std::fclose(f);
        SetEnvironment("KAVRO_SKP_KEY_FILE", keyPath.c_str());
        proxy.SetKeyTable(KeyTable().data());
        std::string error;
        ASSERT_TRUE(proxy.Start("127.0.0.1", 0, error)) << error;
        Arg host("127.0.0.1");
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

    void Open(unsigned char diskType) {
        std::vector<char> out(2 * 65536 + 1);
        ASSERT_EQ(TC_OpenDisk(diskType, out.data()), 0) << LastErr();
    }
    void OpenBoth() {
        Open(0);
        Open(1);
    }

    skp::emu::DiskState& State1() { return disk1->State(); }
    skp::emu::DiskState& State2() { return disk2->State(); }
    void Fault(int generation, skp::emu::FaultRule rule) {
        (generation == 1 ? State1() : State2()).faults.Add(rule);
    }
    static skp::emu::FaultRule StatusFault(int opcode, std::uint16_t status) {
        skp::emu::FaultRule r;
        r.kind = skp::emu::FaultRule::Kind::Status;
        r.opcode = opcode;
        r.status = status;
        return r;
    }
    static skp::emu::FaultRule ShortFault(int opcode, std::size_t bytes) {
        skp::emu::FaultRule r;
        r.kind = skp::emu::FaultRule::Kind::ShortAnswer;
        r.opcode = opcode;
        r.bytes = bytes;
        return r;
    }
    void ProxyError(const std::string& text = "4321") {
        skp::emu::ProxyFault f;
        f.kind = skp::emu::ProxyFaultKind::ErrorElement;
        f.errorText = text;
        proxy.AddFault(f);
    }
    std::size_t ProxyRequests() const { return proxy.Messages().size(); }

    // The proxy's data encryption as the virtual disk undoes it.
    static Bytes Decrypt(const std::string& diskNumber, const std::string& hex, const std::string& factor = "") {
        return skp::emu::SharedKeyMaterial().DataCipher("3000", diskNumber, factor, BytesOf(hex));
    }

    FakeDiskBus bus;
    std::unique_ptr<skp::emu::VirtualTaxDisk> disk1, disk2;
    std::unique_ptr<ScopedDiskBus> use;
    skp::emu::VirtualProxy proxy;
    std::string keyPath;
};

}  // namespace skp::test
