/*
 * Joins pieces of text into fixed records, adding the complement of a value where the record calls
 * for it. Piece lengths are not checked, so a record reaches its documented size only when the
 * caller passes pieces of the right length.
 */
#include "rtc/rtc_records.h"

#include <cstdio>

#include "records/declaration_record.h"

namespace skp {

namespace {

std::string Complement(std::string_view in) {
    std::string out;
    ComplementFactor(in, out);
    return out;
}

}  // namespace

std::string RtcInvoiceFactor(std::string_view key) {
    return std::string(key) + Complement(key);
}

std::string LoadInvoiceRecord(unsigned char kind, unsigned char count, std::string_view start,
                              std::string_view codeFirst, std::string_view codeSecond) {
    // Holds eight characters and the NUL; kind 1 and count 2 give "5AFF0102".
    char head[9];
    std::snprintf(head, sizeof head, "5AFF%02x%02x", kind, count);
    std::string r(head);
    r += start;
    r.append(16, '0');
    r += codeFirst;
    r.append(16, '0');
    r += codeSecond;
    return r;
}

std::string DeleteInvoiceRecord(unsigned char kind, unsigned char count, std::string_view start) {
    char head[9];
    std::snprintf(head, sizeof head, "5AFF%02x%02x", kind, count);
    std::string r(head);
    r += start;
    // The head and these zeros make 72 characters, which leaves 8 of the 80 for start.
    r.append(64, '0');
    return r;
}

std::string ClockRecord(std::string_view clock12) {
    std::string r(clock12);
    r += Complement(clock12);
    r += "01020304";
    // With a 12-character complement the total is 12 + 12 + 8 + 48 = 80.
    r.append(48, '0');
    return r;
}

std::string InitializeData(std::string_view taxNumberHex, std::string_view code) {
    std::string r(taxNumberHex);
    r += "FFFFFF";
    r += code;
    r += Complement(code);
    return r;
}

std::string DeleteRtcData(std::string_view code) {
    return std::string(code) + Complement(code);
}

std::string DeleteRtcWord(unsigned char selectedApp) {
    // Sixteen characters and the NUL; application 1 gives "fa05013344556677".
    char w[17];
    std::snprintf(w, sizeof w, "fa05%02x3344556677", selectedApp);
    return w;
}

}  // namespace skp
