// The taxpayer number in the form the proxy's requests and answers carry it:
// 26 hexadecimal digits of a base-36 number.
#pragma once

#include <string>

namespace skp {

// Text up to its first white space -> 26 hexadecimal digits. Twenty "0" give
// twenty-six "0"; otherwise a first "0" is read as "Z" (so that it counts)
// and the base-36 number is written. False when the text is longer than 255
// characters. `out` may be `text`.
bool TaxNumberToHex(const std::string& text, std::string& out);

// The way back: hexadecimal (up to its first white space) -> 20 characters;
// twenty-six "0" give twenty "0", and a first "Z" is given back as "0".
// `out` may be `hex`.
bool TaxNumberFromHex(const std::string& hex, std::string& out);

}  // namespace skp
