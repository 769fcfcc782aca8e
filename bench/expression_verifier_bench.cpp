// Type-checking throughput: a typical filter and a 20-column select list, checked against a small schema.
// Checking rewrites the tree, so every iteration checks a fresh copy of the parsed tree; the copy alone is
// measured beside it as the baseline to subtract.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/field_types.h"

namespace {

using namespace korvel;

// One column of the schema; BenchResolver copies everything but the name into a matching token.
struct TColumn {
    std::string_view name;
    uint8_t type;
    uint8_t subtype;
    int32_t size;
    uint8_t scale;
};

// Position decides the field number: Store is 1 and Notes is 11, so inserting a column renumbers
// those after it. Each column named in the benchmarked expressions needs an entry here, or the
// resolver returns false for it.
constexpr std::array kColumns = {
    TColumn{"Store", kFieldTypeString, 0, 31, 0},
    TColumn{"Aisle", kFieldTypeString, 0, 21, 0},
    TColumn{"Name", kFieldTypeString, 0, 41, 0},
    TColumn{"Price", kFieldTypeFloat, kSubtypeMoney, 8, 0},
    TColumn{"Quantity", kFieldTypeInteger, 0, 4, 0},
    TColumn{"Shelf", kFieldTypeSmallInt, 0, 2, 0},
    TColumn{"Cost", kFieldTypeBcd, 0, 34, 2},
    TColumn{"ShipDate", kFieldTypeDate, 0, 4, 0},
    TColumn{"Stamp", kFieldTypeTimestamp, 0, 8, 0},
    TColumn{"Paid", kFieldTypeBoolean, 0, 2, 0},
    TColumn{"Notes", kFieldTypeBlob, kSubtypeMemo, 8, 0},
};

class BenchResolver : public IColumnResolver {
public:
    // Searches the columns in order and fills in the token from the first whose name matches. For
    // Cost that means field number 7, size 34 and scale 2. An unmatched token is left as it was.
    bool ResolveColumn(TExpToken& column) override {
        for (size_t i = 0; i < kColumns.size(); ++i) {
            if (column.ColumnName == kColumns[i].name) {
                column.FieldNumber = static_cast<uint16_t>(i + 1);
                column.Type = kColumns[i].type;
                column.SubType = kColumns[i].subtype;
                column.SetValueSize(kColumns[i].size);
                column.Scale = kColumns[i].scale;
                return true;
            }
        }
        return false;
    }
};

// Between them the expressions use all eleven columns of the schema, so removing a column breaks
// at least one of them.
const std::vector<std::string> kSelectList = {
    "Store",
    "UPPER(Name)",
    "Price * Quantity",
    "Price * Quantity * 1.2",
    "Cost + Shelf",
    "ShipDate + 7",
    "EXTRACT(YEAR FROM ShipDate)",
    "Stamp - ShipDate",
    "SUBSTRING(Name FROM 1 FOR 10)",
    "Store || ' / ' || Aisle",
    "COALESCE(Name, Store, 'none')",
    "IF(Paid THEN Price ELSE 0)",
    "CAST(Quantity AS VARCHAR(10))",
    "ROUND(Price TO 2)",
    "CASE WHEN Quantity > 10 THEN 'bulk' ELSE 'single' END",
    "LENGTH(Notes)",
    "ABS(Shelf - 3)",
    "TRIM(BOTH ' ' FROM Aisle)",
    "Quantity MOD 4",
    "ShipDate = '2024-02-29'",
};

// Sets the text and reads its first token before parsing, which lets one parser serve many
// expressions in turn. The caller owns the returned tree.
std::unique_ptr<TExpToken> Parse(TExpressionParser& parser, const std::string& text) {
    parser.SetExpressionText(text);
    parser.NextToken();
    return parser.ParseCompleteExpression(0x3F);
}

// The engine is declared first because the parser and verifier are constructed from it, and
// members are destroyed in reverse order, so it also outlives them.
struct TBenchSetup {
    TDataEngine engine;
    TExpressionParser parser{engine};
    TExpressionVerifier verifier{engine};
    BenchResolver resolver;

    TBenchSetup() {
        parser.SetErrorCode(kErrFilter);
        parser.SetContext("filter expression");
        verifier.SetErrorCode(kErrFilter);
        verifier.SetContext("filter expression");
        // Passes the address of a member, so a copied or moved setup would have a verifier still
        // pointing at the old object's resolver.
        verifier.SetColumnResolver(&resolver);
    }
};

void BM_VerifyFilter(benchmark::State& state) {
    TBenchSetup setup;
    const auto parsed =
        Parse(setup.parser, "(Store = 'Corner Shop' OR Aisle LIKE 'Dai%') AND Price * Quantity > 10.5");
    // With argument 0 the loop only clones and frees the tree; with 1 it also verifies. The
    // difference between the two times is the cost of checking.
    const bool verify = state.range(0) != 0;
    for (auto _ : state) {
        std::unique_ptr<TExpToken> tree = CloneExpression(parsed.get());
        if (verify) setup.verifier.VerifyExpression(*tree, true, true);
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyFilter)->ArgName("verify")->Arg(0)->Arg(1);

void BM_VerifySelectList(benchmark::State& state) {
    TBenchSetup setup;
    std::vector<std::unique_ptr<TExpToken>> parsed;
    // Parsing happens once, ahead of the timed loop; the stored trees serve only as sources for
    // the clones and stay unverified.
    for (const std::string& text : kSelectList) parsed.push_back(Parse(setup.parser, text));
    const bool verify = state.range(0) != 0;
    for (auto _ : state) {
        for (const auto& expression : parsed) {
            // Each clone is freed before the next expression is copied, in both variants, so that
            // cost cancels out in the subtraction. One iteration makes 20 clones.
            std::unique_ptr<TExpToken> tree = CloneExpression(expression.get());
            if (verify) setup.verifier.VerifyExpression(*tree, false, false);
            benchmark::DoNotOptimize(tree.get());
        }
    }
    // Items are whole select lists of 20 expressions.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifySelectList)->ArgName("verify")->Arg(0)->Arg(1);

}  // namespace
