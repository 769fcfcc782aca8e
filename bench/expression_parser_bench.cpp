// Parse throughput of a typical filter: scanning, the grammar and building and freeing the tree.
#include <benchmark/benchmark.h>

#include "engine/expr/expression_parser.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"

namespace {

using namespace korvel;

// Each pass hands the same text to the one parser, so constructing the engine and parser stays
// outside the timing, while freeing the tree falls inside it.
void BM_ParseFilter(benchmark::State& state) {
    TDataEngine engine;
    TExpressionParser parser(engine);
    parser.SetErrorCode(kErrFilter);
    parser.SetTableName("Items");
    parser.SetContext("filter expression");
    const std::string text = "(Store = 'Corner Shop' OR Aisle LIKE 'Dai%') AND Price * Quantity > 10.5";
    for (auto _ : state) {
        parser.SetExpressionText(text);
        // Loads the first token of the new text; ParseCompleteExpression is called with that token
        // already current.
        parser.NextToken();
        auto tree = parser.ParseCompleteExpression(kFilterPermissions);
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetItemsProcessed(state.iterations());
    // The filter is 72 characters long, so each iteration adds 72 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseFilter);

}  // namespace
