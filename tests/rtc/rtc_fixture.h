// RTC export tests: both virtual tax disks in-process behind the fake disk
// bus, and the virtual proxy on a loopback port.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "interface/globals.h"
#include "kavro_skp.h"
#include "proxy/gbk_names.h"
#include "proxy/proxy_envelope.h"
#include "support/virtual_rig.h"

using namespace skp;

namespace skp::test {

class RtcTest : public VirtualRigTest {
protected:
    void SetUp() override {
        StartDisks(1, 2);
        ASSERT_NO_FATAL_FAILURE(StartProxy("rtc_test", KeyTable(11, 5)));
        g_lastError = 0;
    }

    FakeAnswer Serve(const FakeRequest& r) override {
        const bool readAnswer = r.opcode() == 0x08 || r.opcode() == 0x8B;
        if (readAnswer && moduleAnswer) {
            FakeAnswer a = FakeAnswer::Ok(*moduleAnswer);
            moduleAnswer.reset();
            return a;
        }
        return VirtualRigTest::Serve(r);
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

    // When set, the next read answer returns these bytes instead of the module's answer.
    std::optional<std::vector<unsigned char>> moduleAnswer;
};

}  // namespace skp::test
