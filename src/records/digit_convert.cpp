/*
 * Converts numbers of any length between bases by long division on 32-bit limbs. ConvertDigits
 * packs the input digits into limbs, divides them repeatedly by a large power of the target base,
 * and splits each remainder into output digits, which come out backwards and are reversed at the
 * end. NormalizeDigits works separately, carrying oversized digits towards the front.
 */
#include "records/digit_convert.h"

#include <algorithm>
#include <vector>

namespace skp::records {
namespace {

// Largest power of base that stays below 2^32, and its exponent.
void LimbBase(unsigned base, std::uint64_t& power, unsigned& exponent) {
    // Base 10 gives 10^9 with exponent 9, base 256 gives 256^3. The base must be at least 2, since
    // with 1 the power would never grow and the loop never end.
    power = 1;
    exponent = 0;
    while (power * base <= 0xFFFFFFFFull) {
        power *= base;
        ++exponent;
    }
}

}  // namespace

void ConvertDigits(const unsigned char* digits, std::size_t count, unsigned fromBase,
                   unsigned toBase, std::string& out) {
    std::size_t first = 0;
    while (first < count && digits[first] == 0) ++first;
    if (first == count || fromBase < 2) return;  // the value 0 (base 1 has only the digit 0)
    digits += first;
    count -= first;

    // Pack into limbs of fromBase^k, most significant first.
    std::uint64_t fromPower = 0;
    unsigned fromExp = 0;
    LimbBase(fromBase, fromPower, fromExp);
    std::vector<std::uint32_t> limbs;
    limbs.reserve(count / fromExp + 1);
    // The first limb takes the odd digits so that the others are full: 20 decimal digits split
    // into 2, 9 and 9.
    std::size_t head = count % fromExp;
    if (head == 0) head = fromExp;
    std::size_t i = 0;
    while (i < count) {
        const std::size_t take = (i == 0) ? head : fromExp;
        std::uint64_t limb = 0;
        for (std::size_t j = 0; j < take; ++j) limb = limb * fromBase + digits[i + j];
        limbs.push_back(static_cast<std::uint32_t>(limb));
        i += take;
    }

    // Repeated division by toBase^m; each remainder gives m output digits.
    std::uint64_t toPower = 0;
    unsigned toExp = 0;
    LimbBase(toBase, toPower, toExp);
    const std::size_t start = out.size();
    std::size_t lead = 0;  // index of the first non-zero limb
    while (lead < limbs.size()) {
        std::uint64_t rem = 0;
        for (std::size_t j = lead; j < limbs.size(); ++j) {
            // rem is below toPower, so acc stays below fromPower * toPower and fits 64 bits, and
            // the quotient fits a limb again.
            const std::uint64_t acc = rem * fromPower + limbs[j];
            limbs[j] = static_cast<std::uint32_t>(acc / toPower);
            rem = acc % toPower;
        }
        while (lead < limbs.size() && limbs[lead] == 0) ++lead;
        // Zeros are written too, as they count inside the number; those left over at the top are
        // removed after the loop.
        for (unsigned j = 0; j < toExp; ++j) {  // least significant first
            out.push_back(static_cast<char>(rem % toBase));
            rem /= toBase;
        }
    }
    while (out.size() > start && out.back() == 0) out.pop_back();
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

void NormalizeDigits(std::string& digits, unsigned base) {
    unsigned carry = 0;
    bool over = false;
    // In base 10 the digits 1, 12, 15 become 2, 3, 5, both being 235.
    for (std::size_t k = digits.size(); k-- > 0;) {
        const unsigned v = static_cast<unsigned char>(digits[k]) + carry;
        over = over || v >= base;
        digits[k] = static_cast<char>(v % base);
        carry = v / base;
    }
    if (!over && carry == 0) return;
    std::string front;
    // The last carry can need several digits: a single 255 in base 2 leaves 1 and a carry of 127,
    // which adds seven ones in front.
    while (carry != 0) {
        front.push_back(static_cast<char>(carry % base));
        carry /= base;
    }
    std::reverse(front.begin(), front.end());
    digits.insert(0, front);
}

}  // namespace skp::records
