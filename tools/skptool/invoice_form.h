// The invoice template decoded into items, and the mapping between a readable
// invoice (named fields, from a key = value or JSON file) and the fixed-column
// invoice text that TC_MakeoutInvo takes; the inverse for the records that
// TC_ReadInvoDetail returns. Nothing here touches the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace skptool {

struct Item {
    unsigned index = 0;
    unsigned char type = 0, textUnits = 0, recordBytes = 0, convFlags = 0;

    bool Converted() const { return (convFlags & 0x08) != 0; }
    unsigned Kind() const { return convFlags & 0xF0; }
    bool InLong() const { return (convFlags & 0x01) != 0; }
    bool InShort() const { return (convFlags & 0x02) != 0; }
    bool IsField() const { return type < 0xFD; }
    // Characters of the caller's text (and of the decoded record).
    std::size_t TextWidth() const;
    // What the field holds in the caller's text: "decimal", "letters A-Z",
    // "base-36", "printable", "hexadecimal".
    std::string KindName() const;
    std::string TypeName() const;
    // Key of the field in an invoice file: field.02 (two hexadecimal digits
    // of the item type).
    std::string Key() const;
    // Whether a decoded field of this kind is unsupported (the library fails
    // the whole record with -3).
    bool KindKnown() const;
};

struct Template {
    std::vector<unsigned char> bytes;
    unsigned kind = 0, longFlags = 0, shortFlags = 0, declaredItems = 0;
    std::vector<Item> items;
    // Lengths of the code and number items and of the short and long codes.
    unsigned codeRec = 0, numberRec = 0, codeText = 0, numberText = 0;
    unsigned shortRec = 0, longRec = 0, shortText = 0, longBlock = 0;

    // From TC_QueryCurInvoTemp's hexadecimal text; false with error set when
    // the text is not a template (marker 0xC0, items that fit).
    bool Parse(const std::string& hex, std::string& error);
    std::size_t CodeParamOffset() const;  // in the record text's detail region
    std::size_t ShortChars() const { return shortRec ? 2u * shortText : 0u; }
    std::size_t LongChars() const;        // printed long code
    // The table of items, one line each, for `skptool template`.
    std::string Table() const;
};

// A readable invoice: named values in the order they were given.
struct InvoiceInput {
    struct Value {
        std::string text;
        int line = 0;  // in the file, for messages
    };
    std::map<std::string, Value> values;
    std::string source;  // file name, for messages
};

// Reads a key = value file ("#" starts a comment) or, when the first
// character that is not blank is "{", a flat JSON object of strings and
// integers. false with a one-line error naming the line and the key.
// The file must be a regular file of at most kMaxInvoiceFile bytes and hold
// at least one field.
inline constexpr std::size_t kMaxInvoiceFile = 1024 * 1024;
bool ParseInvoiceFile(const std::string& path, InvoiceInput& out, std::string& error);
bool ParseInvoiceText(const std::string& text, const std::string& source, InvoiceInput& out, std::string& error);

// The keys that an invoice file may hold besides the template's fields.
bool IsFixedKey(const std::string& key);

// The invoice type and mode given in the file (0 when absent).
bool InputNumber(const InvoiceInput& in, const std::string& key, unsigned max, unsigned& value, bool& present,
                 std::string& error);

// The fixed-column invoice text for this template. Every field is checked
// against its width and alphabet first; false with a one-line error naming
// the field. `normalized` receives each field as the read-back will show it.
bool BuildInvoiceText(const Template& t, const InvoiceInput& in, std::string& text,
                      std::map<std::string, std::string>& normalized, std::string& error);

// Eight decimal digits YYYYMMDD naming a day of the calendar.
bool IsCalendarDate(const std::string& yyyymmdd);

// A sample invoice for the template, as a key = value file.
std::string SampleInvoice(const Template& t, unsigned type);

// The result text of TC_MakeoutInvo split into its parts.
struct IssueResult {
    std::string shortCode, longCode, code, number, time;
};
bool SplitIssueResult(const Template& t, const std::string& result, IssueResult& out, std::string& error);

// One decoded stored record, field by field (names as in an invoice file
// plus lead, status, length, short_code, long_code).
struct DecodedRecord {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string Get(const std::string& key) const;
};
bool SplitRecords(const Template& t, const std::string& text, std::vector<DecodedRecord>& out, std::string& error);

// The invoice's plain content that a long code carries, as the proxy's
// verification answer holds it (hexadecimal, before the proxy's masking),
// and the text into which the library decodes that answer: the invoice
// number, the fixed fields that the template's long-code flags select and
// the fields marked for the long code. `fields` are the read-back forms
// (BuildInvoiceText's `normalized`, with field.00 and field.01 the issued
// code and number). false when a field cannot be rendered.
bool LongCodeContent(const Template& t, const std::map<std::string, std::string>& fields, std::string& contentHex,
                     std::string& decoded);

// "2024-05-17 10:30:45" from 7 clock bytes as 14 hexadecimal digits (BCD
// century, year, month, day, hour, minute, second); the text itself when it
// is not such a clock.
std::string ClockText(const std::string& hex14);

}  // namespace skptool
