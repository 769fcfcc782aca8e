// TImportParser over 100-column import lines, in lines per second: plain numbers and texts, and the
// same values quoted with doubled quotes inside. Each iteration splits one 64 KB block of whole lines
// and takes every value's text, as the import does before converting it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/import_parser.h"

namespace {

constexpr int kColumns = 100;

// Whole lines of kColumns values, as many as fit into one block, followed by the terminating zero.
std::vector<char> MakeBlock(bool quoted, int64_t& lines) {
    std::mt19937 random(4711);
    std::string text;
    lines = 0;
    for (;;) {
        std::string line;
        for (int column = 0; column < kColumns; ++column) {
            if (column > 0) line += ',';
            if (quoted) {
                line += "\"Oat milk \"\"barista\"\" " + std::to_string(random() % 1000) + "\"";
            } else if (column % 2 == 0) {
                line += std::to_string(random() % 100000) + "." + std::to_string(random() % 100);
            } else {
                line += "Item " + std::to_string(random() % 10000);
            }
        }
        line += "\r\n";
        if (text.size() + line.size() > korvel::kImportBlockSize) break;
        text += line;
        ++lines;
    }
    return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

void BM_ImportLines(benchmark::State& state) {
    int64_t linesPerBlock = 0;
    const std::vector<char> block = MakeBlock(state.range(0) != 0, linesPerBlock);
    korvel::TImportParser parser(nullptr);
    parser.SetDelimiter(',');
    int64_t lines = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        parser.SetText(block.data());
        for (;;) {
            const uint8_t type = parser.NextValue();
            if (type == korvel::TImportParser::kEndOfText) break;
            if (type == '\n') {
                parser.NewLine();
                ++lines;
            } else if (type != ',' && type != '\r') {
                const std::string value = parser.ValueText();
                bytes += value.size();
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(lines);
    state.SetBytesProcessed(static_cast<int64_t>(block.size() - 1) * state.iterations());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.counters["lines/block"] = static_cast<double>(linesPerBlock);
}
BENCHMARK(BM_ImportLines)->ArgName("quoted")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
