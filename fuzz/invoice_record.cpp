// The invoice record codec: the caller's invoice text -> record (encode), the
// disk's stored records -> text (decode), both guided by a template that
// comes from the disk; and the code-and-number packing that walks the same
// template items.
//
// Input: one selector byte, the 126-byte template, then for decoding the
// 46-byte type record and the 6-byte disk number; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "records/field_codec.h"
#include "records/invoice_record.h"

using namespace skp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    skp::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.Byte();
    // Exactly sized heap copies, so that a read past them is caught.
    std::vector<unsigned char> templ = in.Fixed(kInvoTemplateSize);
    const bool noTemplate = (selector & 0x80) != 0;

    InvoTemplate t;
    t.Assign(templ.data(), templ.size());
    const TemplateItems items = DeriveTemplateItems(t);
    (void)items;

    switch (selector & 3) {
    case 0: {
        std::string text = in.Rest();
        InvoiceCodeParams params;
        EncodeInvoiceRecord(noTemplate ? nullptr : templ.data(), text, params);
        break;
    }
    case 1: {
        std::vector<unsigned char> typeInfo = in.Fixed(kInvoTypeInfoSize);
        std::vector<unsigned char> diskNumber = in.Fixed(6);
        std::string text = in.Rest();
        const std::string before = text;
        const int r = DecodeInvoiceRecord(noTemplate ? nullptr : templ.data(),
                                          (selector & 0x40) ? nullptr : typeInfo.data(), diskNumber.data(), text);
        // A refused record leaves the caller's text as it was.
        if (r != 0 && text != before) std::abort();
        break;
    }
    default: {
        CByteString s(in.Rest());
        std::uint32_t pos = selector >> 2;
        if (selector & 1)
            UnpackCodeNumber(noTemplate ? nullptr : &t, s, pos);
        else
            PackCodeNumber(noTemplate ? nullptr : &t, s, pos);
        break;
    }
    }
    return 0;
}
