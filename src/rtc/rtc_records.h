// The records that the RTC module's protected writes carry, before the
// proxy wraps them: the 40-byte invoice-volume and clock records (which then
// get their parity row, ParityRow in records/declaration_record.h), the
// initialisation and deletion data, the factor of the RTC invoice records,
// and the command words of the module safe command request.
#pragma once

#include <string>
#include <string_view>

namespace skp {

// Dispersion factor of the RTC invoice records: K followed by its complement.
std::string RtcInvoiceFactor(std::string_view key);

// 80-character records (before ParityRow).
// "5AFF", kind and count as two lower-case digits each, the start number,
// 16 '0', the first part of the code, 16 '0', the second part.
std::string LoadInvoiceRecord(unsigned char kind, unsigned char count, std::string_view start,
                              std::string_view codeFirst, std::string_view codeSecond);
// "5AFF", kind, count, the start number, 64 '0'.
std::string DeleteInvoiceRecord(unsigned char kind, unsigned char count, std::string_view start);
// The 12 clock characters, their complement, "01020304", 48 '0'.
std::string ClockRecord(std::string_view clock12);

// 48 characters: the 26 hexadecimal characters of the packed taxpayer
// number, "FFFFFF", the code, its complement.
std::string InitializeData(std::string_view taxNumberHex, std::string_view code);
// 16 characters: the code and its complement.
std::string DeleteRtcData(std::string_view code);

// Command words of the protected writes.
inline constexpr const char kRtcWordLoadInvoice[] = "ff00223344556677";
inline constexpr const char kRtcWordDeleteInvoice[] = "fe01223344556677";
inline constexpr const char kRtcWordInitialize[] = "fd02223344556677";
inline constexpr const char kRtcWordSetClock[] = "fc03223344556677";
// "fa05", the selected tax application as two lower-case digits, "3344556677".
std::string DeleteRtcWord(unsigned char selectedApp);

}  // namespace skp
