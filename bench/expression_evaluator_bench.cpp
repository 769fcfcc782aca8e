// Evaluation throughput of a typical filter over one million in-memory records, in records per second:
//   (Store = 'Corner Shop' OR Aisle LIKE 'Dai%') AND Price * Quantity > 10.5
// The filter is parsed and type-checked once; each record is evaluated through the column callback,
// the way a cursor filter reads its record. Beside it, SQLite counts the same rows of an in-memory
// table with the same WHERE (rows inserted once, outside the timed loop). Both counts must equal the
// count computed directly from the records, or the benchmark reports an error.
//
// The data avoid the places where the two engines' rules differ: no aisle starts with a lower-case
// "dai" (SQLite's LIKE ignores ASCII case, ours with locale 0 does not), and every price ends in 3
// cents, so no Price * Quantity lands on 10.50 where float rounding could decide.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace {

using namespace korvel;

constexpr size_t kRecordCount = 1'000'000;
constexpr const char* kFilter = "(Store = 'Corner Shop' OR Aisle LIKE 'Dai%') AND Price * Quantity > 10.5";

struct TRow {
    std::string store;
    std::string aisle;
    double price;
    int32_t quantity;
};

constexpr std::array<std::string_view, 5> kStores = {"Corner Shop", "Market Hall", "Corner Shop Two",
                                                     "Farm Stand", "Superstore"};
constexpr std::array<std::string_view, 6> kAisles = {"Dairy",  "Bakery",     "Produce",
                                                     "Frozen", "Dairy Free", "Drinks"};

const std::vector<TRow>& Rows() {
    static const std::vector<TRow> rows = [] {
        std::vector<TRow> result;
        result.reserve(kRecordCount);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        for (size_t i = 0; i < kRecordCount; ++i) {
            const uint64_t r = next();
            const int64_t cents = static_cast<int64_t>((r >> 20) % 60) * 10 + 3;  // 0.03 to 5.93
            result.push_back({std::string(kStores[r % kStores.size()]),
                              std::string(kAisles[(r >> 8) % kAisles.size()]),
                              static_cast<double>(cents) / 100.0, static_cast<int32_t>((r >> 40) % 5) + 1});
        }
        return result;
    }();
    return rows;
}

size_t DirectCount() {
    size_t count = 0;
    for (const TRow& row : Rows()) {
        const bool place = row.store == "Corner Shop" || row.aisle.starts_with("Dai");
        if (place && row.price * row.quantity > 10.5) ++count;
    }
    return count;
}

struct TColumn {
    std::string_view name;
    uint8_t type;
    uint8_t subtype;
    int32_t size;
};

constexpr std::array kColumns = {
    TColumn{"Store", kFieldTypeString, 0, 31},
    TColumn{"Aisle", kFieldTypeString, 0, 21},
    TColumn{"Price", kFieldTypeFloat, kSubtypeMoney, 8},
    TColumn{"Quantity", kFieldTypeInteger, 0, 4},
};

class BenchResolver : public IColumnResolver {
public:
    bool ResolveColumn(TExpToken& column) override {
        for (size_t i = 0; i < kColumns.size(); ++i) {
            if (column.ColumnName == kColumns[i].name) {
                column.FieldNumber = static_cast<uint16_t>(i + 1);
                column.Type = kColumns[i].type;
                column.SubType = kColumns[i].subtype;
                column.SetValueSize(kColumns[i].size);
                return true;
            }
        }
        return false;
    }
};

// The record buffer is the TRow itself; the field number the resolver set picks the column.
bool ReadColumn(void*, const uint8_t* recordBuffer, TExpToken& column) {
    const TRow& row = *reinterpret_cast<const TRow*>(recordBuffer);
    column.IsNull = false;
    switch (column.FieldNumber) {
        case 1:
            column.SetStringValue(row.store);
            break;
        case 2:
            column.SetStringValue(row.aisle);
            break;
        case 3:
            PutF64(column.Value(), row.price);
            break;
        default:
            PutI32(column.Value(), row.quantity);
            break;
    }
    return true;
}

void BM_KorvelEvaluator(benchmark::State& state) {
    TDataEngine engine;
    InstallEngine(&engine);
    TExpressionParser parser(engine);
    parser.SetErrorCode(kErrFilter);
    parser.SetTableName("Items");
    parser.SetContext("filter expression");
    TExpressionVerifier verifier(engine);
    verifier.SetErrorCode(kErrFilter);
    verifier.SetTableName("Items");
    verifier.SetContext("filter expression");
    BenchResolver resolver;
    verifier.SetColumnResolver(&resolver);
    parser.SetExpressionText(kFilter);
    parser.NextToken();
    std::unique_ptr<TExpToken> tree = parser.ParseCompleteExpression(0x3F);
    verifier.VerifyExpression(*tree, true, true);

    const std::vector<TRow>& rows = Rows();
    const size_t expected = DirectCount();
    size_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (const TRow& row : rows) {
            EvaluateToken(*tree, reinterpret_cast<const uint8_t*>(&row), nullptr, ReadColumn, 0);
            count += GetU16(tree->Value()) != 0;
        }
        benchmark::DoNotOptimize(count);
    }
    InstallEngine(nullptr);
    if (count != expected) {
        state.SkipWithError(
            ("matched " + std::to_string(count) + ", expected " + std::to_string(expected)).c_str());
        return;
    }
    state.counters["matches"] = static_cast<double>(count);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_KorvelEvaluator)->Unit(benchmark::kMillisecond);

void Check(int rc, sqlite3* db, int expected = SQLITE_OK) {
    if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

// One in-memory table holding the rows, built on first use and kept for the process.
sqlite3* SqliteTable() {
    static sqlite3* db = [] {
        sqlite3* handle = nullptr;
        Check(sqlite3_open(":memory:", &handle), handle);
        Check(sqlite3_exec(handle, "CREATE TABLE t(Store TEXT, Aisle TEXT, Price REAL, Quantity INTEGER)",
                           nullptr, nullptr, nullptr),
              handle);
        Check(sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr), handle);
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(handle, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr), handle);
        for (const TRow& row : Rows()) {
            sqlite3_bind_text(insert, 1, row.store.data(), static_cast<int>(row.store.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, row.aisle.data(), static_cast<int>(row.aisle.size()), SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, row.price);
            sqlite3_bind_int(insert, 4, row.quantity);
            Check(sqlite3_step(insert), handle, SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Check(sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr), handle);
        return handle;
    }();
    return db;
}

void BM_SqliteWhere(benchmark::State& state) {
    sqlite3* db = SqliteTable();
    sqlite3_stmt* query = nullptr;
    Check(sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM t WHERE ") + kFilter).c_str(), -1, &query,
                             nullptr),
          db);
    const size_t expected = DirectCount();
    size_t count = 0;
    for (auto _ : state) {
        Check(sqlite3_step(query), db, SQLITE_ROW);
        count = static_cast<size_t>(sqlite3_column_int64(query, 0));
        sqlite3_reset(query);
        benchmark::DoNotOptimize(count);
    }
    sqlite3_finalize(query);
    if (count != expected) {
        state.SkipWithError(
            ("matched " + std::to_string(count) + ", expected " + std::to_string(expected)).c_str());
        return;
    }
    state.counters["matches"] = static_cast<double>(count);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Rows().size()));
}
BENCHMARK(BM_SqliteWhere)->Unit(benchmark::kMillisecond);

}  // namespace
