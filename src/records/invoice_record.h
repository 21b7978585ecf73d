// The invoice record: the caller's fixed-column invoice text <-> the record
// the disk stores, guided by the disk's invoice template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/field_codec.h"

namespace skp {

// The invoice-type record (management record 1) the disk object caches.
inline constexpr std::size_t kInvoTypeInfoSize = 46;

// Where the caller's template fields begin once the code and the three
// taxpayer numbers are packed.
inline constexpr std::size_t kRecordFieldsStart = 280;

// Offset of the code parameters inside the detail region, by template kind.
std::size_t CodeParamOffset(unsigned char templateKind);

struct InvoiceCodeParams {
    unsigned char codeVariant = 0;
    std::uint16_t unused = 0;
    unsigned char codeVersion = 0;
};

// Converts the invoice text in place into the record's hexadecimal text.
// templ: the cached template (kInvoTemplateSize bytes) or nullptr.
// Returns 0; 1 no valid template; 2 more than 30 items; 3 code and number
// longer than 16 bytes together; 4 text too short; -3 unknown conversion kind.
int EncodeInvoiceRecord(const unsigned char* templ, std::string& text, InvoiceCodeParams& params);

// Converts the disk's stored records (hexadecimal, back to back) in place into
// their text form. templ: kInvoTemplateSize bytes or nullptr; typeInfo:
// kInvoTypeInfoSize bytes or nullptr; diskNumber: 6 bytes.
// Returns 0; 1 no valid template or type record; 2 a record whose lengths do
// not fit the text; -3 unknown conversion kind. On failure text is unchanged.
int DecodeInvoiceRecord(const unsigned char* templ, const unsigned char* typeInfo,
                        const unsigned char* diskNumber, std::string& text);

}  // namespace skp
