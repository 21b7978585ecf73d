// Export tests against an in-process virtual tax disk: the fake disk bus
// hands every pass-through request to a VirtualTaxDisk, so the exports run
// their real command blocks, transport and decoding.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "interface/globals.h"
#include "invoice/invoice_module.h"
#include "kavro_skp.h"
#include "support/fake_disk_bus.h"
#include "virtual_disk.h"

namespace skp::test {

inline std::string LastErr() {
    char out[16] = {};
    TC_GetLastErr(out);
    return out;
}

class VirtualDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cached invoice state lives in the global disk object: every
        // test starts without a selected type.
        g_diskV1.selectedInvoType = 0;
        std::fill(std::begin(g_diskV1.invoTemplate), std::end(g_diskV1.invoTemplate), 0);
        std::fill(std::begin(g_diskV1.invoTypeInfo), std::end(g_diskV1.invoTypeInfo), 0);
        std::fill(std::begin(g_diskV1.templateItems), std::end(g_diskV1.templateItems), 0);
        disk1 = std::make_unique<skp::emu::VirtualTaxDisk>(1, 1);
        disk2 = std::make_unique<skp::emu::VirtualTaxDisk>(2, 2);
        // A fixed clock makes the times of issue predictable.
        auto& st = disk1->State();
        st.clockFixed = true;
        const unsigned char clock[7] = {0x20, 0x24, 0x05, 0x17, 0x10, 0x30, 0x45};
        std::copy(clock, clock + 7, st.fixedClock);
        bus.paths = {disk1->Path(), disk2->Path()};
        bus.handler = [this](const FakeRequest& r) { return Serve(r); };
        use = std::make_unique<ScopedDiskBus>(bus);
    }

    void TearDown() override {
        TC_CloseDisk(0);
        TC_CloseDisk(1);
        use.reset();
    }

    FakeAnswer Serve(const FakeRequest& r) {
        // Generation-2 opcodes are 0x80 and above.
        skp::emu::VirtualTaxDisk& d = r.opcode() >= 0x80 ? *disk2 : *disk1;
        ++commands;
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

    void Open(unsigned char diskType = 0) {
        std::vector<char> out(2 * 65536 + 1);
        ASSERT_EQ(TC_OpenDisk(diskType, out.data()), 0) << LastErr();
    }

    skp::emu::DiskState& State1() { return disk1->State(); }
    skp::emu::InvoiceEngine& Engine() { return skp::emu::Invoices(disk1->State()); }

    FakeDiskBus bus;
    std::unique_ptr<skp::emu::VirtualTaxDisk> disk1, disk2;
    std::unique_ptr<ScopedDiskBus> use;
    int commands = 0;
};

}  // namespace skp::test
