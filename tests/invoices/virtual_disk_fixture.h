// Export tests against an in-process virtual tax disk: the fake disk bus
// hands every pass-through request to a VirtualTaxDisk, so the exports run
// their real command blocks, transport and decoding.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "interface/globals.h"
#include "invoice/invoice_module.h"
#include "kavro_skp.h"
#include "support/virtual_rig.h"

using namespace skp;

namespace skp::test {

class VirtualDiskTest : public VirtualRigTest {
protected:
    void SetUp() override {
        // The cached invoice state lives in the global disk object: every
        // test starts without a selected type.
        g_diskV1.selectedInvoType = 0;
        std::fill(std::begin(g_diskV1.invoTemplate), std::end(g_diskV1.invoTemplate), 0);
        std::fill(std::begin(g_diskV1.invoTypeInfo), std::end(g_diskV1.invoTypeInfo), 0);
        std::fill(std::begin(g_diskV1.templateItems), std::end(g_diskV1.templateItems), 0);
        StartDisks(1, 2);
        FixClock();
    }

    skp::emu::InvoiceEngine& Engine() { return skp::emu::Invoices(disk1->State()); }
};

}  // namespace skp::test
