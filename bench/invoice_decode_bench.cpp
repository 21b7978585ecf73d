// DecodeInvoiceRecord on answers of 100, 1,000 and 10,000 stored records:
// the time per record must not grow with the size of the answer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "records/invoice_record.h"

using namespace skp;

namespace {

const unsigned char kDiskNumber[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

std::vector<unsigned char> Template() {
    // Code, number, fields of every conversion kind, code parameters, a
    // short code and a long code of 4 blocks of 32 characters.
    const unsigned char items[][4] = {
        {0x00, 6, 5, 0x0B}, {0x01, 4, 4, 0x0B}, {0x02, 6, 5, 0x08}, {0x03, 3, 4, 0x18}, {0x04, 4, 6, 0x28},
        {0x05, 10, 9, 0x38}, {0x06, 4, 4, 0x48}, {0x07, 3, 3, 0x00}, {0xFD, 0, 0, 0}, {0xFE, 10, 8, 0},
        {0xFF, 32, 48, 0},
    };
    std::vector<unsigned char> t{0xC0, 0x00, static_cast<unsigned char>(4 * std::size(items)), 0, 1, 2};
    for (const auto& it : items) t.insert(t.end(), it, it + 4);
    t.resize(kInvoTemplateSize, 0);
    return t;
}

std::string Record(unsigned i) {
    char number[16];
    std::snprintf(number, sizeof number, "%08X", i + 1);
    std::string body = "20240517" + std::string(96, 'A') + "218711A7D1" + std::string(78, '0') +
                       std::string(72, 'B') + "0010" + std::string(12, 'C');
    body += "218711A7D1" + std::string(number);                      // code, number
    body += "001CBE991A" "00A1B2C3" "00000F0E0D0C" "010203040506070809" "DEADBEEF" "A1B2C3";
    body += "02000003" + std::string(40, '5');                       // detail: code parameters and more
    body += "000000000000007B";                                      // short field
    for (int k = 0; k < 48; ++k) body += "5A";                       // long field
    body += "5468616E6B20796F75006869646465FF";                      // closing text, 16 bytes
    char head[16];
    std::snprintf(head, sizeof head, "0200%02X%08X", 3 + i % 7, static_cast<unsigned>(body.size() / 2));
    return head + body;
}

void BM_DecodeInvoiceRecord(benchmark::State& state) {
    const auto templ = Template();
    std::vector<unsigned char> info(kInvoTypeInfoSize, 0);
    info[0] = 1;
    std::string answer;
    const auto records = static_cast<unsigned>(state.range(0));
    for (unsigned i = 0; i < records; ++i) answer += Record(i);
    for (auto _ : state) {
        std::string text = answer;
        const int r = DecodeInvoiceRecord(templ.data(), info.data(), kDiskNumber, text);
        if (r != 0) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * records);
    state.counters["records_per_second"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_DecodeInvoiceRecord)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
