// Export tests of the record families against in-process virtual disks of
// both generations (through the fake disk bus) and the virtual proxy on a
// loopback port chosen by the system.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interface/globals.h"
#include "kavro_skp.h"
#include "support/virtual_rig.h"

using namespace skp;

namespace skp::test {

class RecordsTest : public VirtualRigTest {
protected:
    static std::vector<unsigned char> KeyTable() { return VirtualRigTest::KeyTable(11, 5); }

    void SetUp() override {
        StartDisks(31, 32);
        FixClock();
        ASSERT_NO_FATAL_FAILURE(StartProxy("records_test", KeyTable()));
        ASSERT_TRUE(g_proxy.HasKey());
    }

    void OpenBoth() {
        Open(0);
        Open(1);
    }

    void Fault(int generation, skp::emu::FaultRule rule) {
        (generation == 1 ? State1() : State2()).faults.Add(rule);
    }
    std::size_t ProxyRequests() const { return proxy.Messages().size(); }

    // The proxy's data encryption as the virtual disk undoes it.
    static Bytes Decrypt(const std::string& diskNumber, const std::string& hex, const std::string& factor = "") {
        return skp::emu::SharedKeyMaterial().DataCipher("3000", diskNumber, factor, FromHex(hex));
    }
};

}  // namespace skp::test
