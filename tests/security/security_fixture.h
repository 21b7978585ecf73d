// Export tests of the security, key and PIN families: in-process virtual
// disks of both generations behind the fake disk bus, and the virtual proxy
// on a loopback port chosen by the system. Both share the emulator's key
// material, so authentication, safe commands and encryption round-trip.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "interface/globals.h"
#include "kavro_skp.h"
#include "proxy/gbk_names.h"
#include "support/virtual_rig.h"

using namespace skp;

namespace skp::test {

class SecurityTest : public VirtualRigTest {
protected:
    static std::vector<unsigned char> KeyTable() { return VirtualRigTest::KeyTable(7, 3); }

    void SetUp() override {
        g_lastError = 0;
        StartDisks(41, 42);
        for (auto* d : {disk1.get(), disk2.get()}) d->State().apps = {{1, "VAT"}, {2, "common"}};
        ASSERT_NO_FATAL_FAILURE(StartProxy("security_test", KeyTable()));
        ASSERT_TRUE(g_proxy.HasKey());
    }

    void Open(unsigned char diskType, unsigned char app = 0) {
        ASSERT_NO_FATAL_FAILURE(VirtualRigTest::Open(diskType));
        if (app != 0) {
            ASSERT_EQ(TC_SelectTaxApp(diskType, app), 0) << LastErr();
        }
    }

    skp::emu::DiskState& State(unsigned char diskType) { return (diskType == 0 ? disk1 : disk2)->State(); }
    std::string DiskNumber(unsigned char diskType) { return State(diskType).DiskNumberText(); }

    void DiskFault(unsigned char diskType, int opcode, std::uint16_t status) {
        State(diskType).faults.Add(StatusFault(opcode, status));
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
};

}  // namespace skp::test
