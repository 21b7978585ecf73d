// Speed of the number-base, field and tax-code codecs.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/reed_solomon.h"
#include "kavro_skp.h"
#include "records/field_codec.h"
#include "records/number_base.h"

using namespace skp;

namespace {

// The seed is fixed by each caller, so every run measures the same text. The first digit comes
// from 1 to 9, which keeps the value at full length with no leading zero. A count of 0 still
// yields one digit.
std::string Digits(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(1, static_cast<char>('1' + rng() % 9));
    while (s.size() < count) s.push_back(static_cast<char>('0' + rng() % 10));
    return s;
}

void BM_BaseConvertDecimalToHex(benchmark::State& state) {
    const std::string text = Digits(static_cast<std::size_t>(state.range(0)), 1);
    CByteString out;
    for (auto _ : state) {
        BaseConvert(text, 10, out, 16, 0);
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));  // digits
}
BENCHMARK(BM_BaseConvertDecimalToHex)->Arg(12)->Arg(40)->Arg(255);

void BM_BaseConvertHexToBase36(benchmark::State& state) {
    // Decimal digits are valid hex digits too, so the same generator serves; the letters A to F do
    // not occur in this input.
    std::string text = Digits(static_cast<std::size_t>(state.range(0)), 2);
    CByteString out;
    for (auto _ : state) {
        BaseConvert(text, 16, out, 36, 0);
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaseConvertHexToBase36)->Arg(12)->Arg(40)->Arg(255);

void BM_ConvertNumberText(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    std::string text;
    if (kind == 0) text = Digits(255, 3);
    else text.assign(150, '~');  // printable: 150 characters stay within 255 hex digits
    char hex[300];
    // Filled once before timing so that the reverse call in the loop has the hex form of the same
    // text to start from.
    ConvertNumberText(0, text.c_str(), static_cast<std::uint8_t>(kind), hex, 255);
    char out[300];
    for (auto _ : state) {
        ConvertNumberText(0, text.c_str(), static_cast<std::uint8_t>(kind), out, 255);
        // One iteration is a round trip: text to hex, then that hex back to text. The item count
        // takes the characters once, not once per direction.
        ConvertNumberText(1, hex, static_cast<std::uint8_t>(kind), out, 255);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ConvertNumberText)->Arg(0)->Arg(3);

// A full 255-byte block: 253 repeatable pseudo-random bytes, then the two check bytes that
// RsEncode returns packed in one int.
std::vector<unsigned char> Block253() {
    std::mt19937 rng(4);
    std::vector<unsigned char> b(255);
    for (int i = 0; i < 253; ++i) b[i] = static_cast<unsigned char>(rng());
    const int p = RsEncode(b.data(), 253);
    // High byte first: p = 0x1234 puts 0x12 at index 253 and 0x34 at 254. RsCheckBlock is given
    // the block in this order.
    b[253] = static_cast<unsigned char>(p >> 8);
    b[254] = static_cast<unsigned char>(p & 0xFF);
    return b;
}

void BM_RsEncode253(benchmark::State& state) {
    const std::vector<unsigned char> b = Block253();
    for (auto _ : state) benchmark::DoNotOptimize(RsEncode(b.data(), 253));
    state.SetBytesProcessed(state.iterations() * 253);
}
BENCHMARK(BM_RsEncode253);

// A sound block: the syndromes over all 255 positions (a corrected block
// also writes a diagnostic log line, which is not measured here).
void BM_RsCheckBlock253(benchmark::State& state) {
    const std::vector<unsigned char> b = Block253();
    for (auto _ : state) benchmark::DoNotOptimize(RsCheckBlock(b.data(), 255));
    state.SetBytesProcessed(state.iterations() * 255);
}
BENCHMARK(BM_RsCheckBlock253);

// Invoice type 5: 5 blocks of 34 + 4 characters, 190 symbols.
const std::string kField190(136, '5');

// The output string is declared outside the loop and used again, so its construction is not timed.
// The 190 symbols counted are 5 * (34 + 4).
void BM_EncodeLongCode190(benchmark::State& state) {
    CByteString out;
    for (auto _ : state) {
        EncodeLongCode(3, 1, "02", kField190, "01a2b3", 34, out);
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetItemsProcessed(state.iterations() * 190);  // symbols
}
BENCHMARK(BM_EncodeLongCode190);

void BM_TC_CheckSKM190(benchmark::State& state) {
    // The code is built once, outside the timing, with the same arguments as in
    // BM_EncodeLongCode190, so the loop times the check alone.
    CByteString code;
    EncodeLongCode(3, 1, "02", kField190, "01a2b3", 34, code);
    std::string text = code.Str();
    char out[16];
    for (auto _ : state) benchmark::DoNotOptimize(TC_CheckSKM(5, text.data(), out));
    state.SetItemsProcessed(state.iterations() * 190);
}
BENCHMARK(BM_TC_CheckSKM190);

}  // namespace
