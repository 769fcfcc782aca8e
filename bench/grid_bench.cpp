// The data grid over the catalogue's query (every item with the names of its
// seven lookup rows, in the default ten-column order) on the program's
// tables, offscreen, with 2,000 and 20,000 items:
//   QueryAlone      the query opened, every shown field of every row read as
//                   text, closed: what the engine takes without a grid;
//   FirstPaint      a new grid over the open query up to its first picture
//                   (QWidget::grab);
//   ScrollToLast    a new grid's view moved page by page from the first row
//                   to the last, a picture of every page; the counter
//                   "page" is the time per page.
// The query's result is canned and has record numbers, so the grid reads
// only the rows it paints: the first paint and the time per page must not
// grow with the number of items, and the scroll grows with the pages alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/data/app_tables.h"
#include "app/list/list_query.h"
#include "app/widgets/data_grid.h"
#include "engine/components/engine/components_unit.h"
#include "engine/components/query/korvel_query.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/session/korvel_session.h"
#include "engine/components/table/korvel_table.h"

namespace {

using namespace platform;
using korvel::components::TKORVELDatabase;
using korvel::components::TKORVELQuery;
using korvel::components::TKORVELTable;
using marketly::TDataGrid;

constexpr int kLookupRows = 50;

// A data folder of the program's tables per item count, each its own database, made on first use.
class TGridWorld {
public:
    TGridWorld() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel-grid-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        korvel::components::InitializeComponents();
    }
    ~TGridWorld() {
        databases_.clear();
        korvel::components::FinalizeComponents();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The name of the database whose catalogue holds count items.
    std::string Database(int count) {
        const std::string name = "Grid" + std::to_string(count);
        auto& database = databases_[count];
        if (database) return name;
        const std::filesystem::path path = folder_ / name;
        std::filesystem::create_directory(path);
        database = std::make_unique<TKORVELDatabase>();
        database->SetDatabaseName(name);
        database->SetDirectory(path.string());
        // Canned results and the private lock file go to the world's folder, not the current one.
        database->Session()->SetPrivateDir(folder_.string());
        database->Open();
        marketly::CreateMissingTables(*database);
        char key[16];
        const auto fill = [&](const char* table, const char* prefix, int rows, const auto& values) {
            TKORVELTable lookup;
            lookup.SetDatabaseName(name);
            lookup.SetTableName(table);
            lookup.Open();
            for (int i = 0; i < rows; ++i) {
                std::snprintf(key, sizeof key, "%s%05d", prefix, i);
                lookup.AppendRecord(values(std::string(key), i));
            }
        };
        const auto named = [](const char* what) {
            return [what](const std::string& id, int i) {
                return std::vector<Variant>{Variant(id),
                                            Variant(std::string(what) + " " + std::to_string(i))};
            };
        };
        fill("store", "S", kLookupRows, [](const std::string& id, int i) {
            return std::vector<Variant>{Variant(id), Variant("Store " + std::to_string(i)), Variant(0.05)};
        });
        fill("aisle", "A", kLookupRows, named("Aisle"));
        fill("category", "C", kLookupRows, named("Category"));
        fill("product", "P", kLookupRows, named("Product"));
        fill("brand", "B", kLookupRows, named("Brand"));
        fill("size", "Z", kLookupRows, [](const std::string& id, int i) {
            return std::vector<Variant>{Variant(id), Variant(0.25 * (i + 1))};
        });
        fill("unit", "U", kLookupRows, named("Unit"));
        // Items: ItemID, the seven lookup keys (store to unit), Price, Per, Discount, Quantity.
        fill("items", "I", count, [](const std::string& id, int i) {
            std::vector<Variant> values{Variant(id)};
            for (const char* prefix : {"S", "A", "C", "P", "B", "Z", "U"}) {
                char lookup[16];
                std::snprintf(lookup, sizeof lookup, "%s%05d", prefix, (i * 7 + prefix[0]) % kLookupRows);
                values.emplace_back(lookup);
            }
            values.emplace_back(1.25 + i % 50);
            values.emplace_back(0.5 + i % 7);
            values.emplace_back(i % 3 == 0 ? 0.25 : 0.0);
            values.emplace_back(i % 9 + 1);
            return values;
        });
        return name;
    }

private:
    std::filesystem::path folder_;
    std::map<int, std::unique_ptr<TKORVELDatabase>> databases_;
};

// Made on first use and freed by main before the program's globals go.
std::unique_ptr<TGridWorld> world;

// The catalogue's query over count items, its key columns hidden as the window hides them.
std::unique_ptr<TKORVELQuery> CatalogueQuery(int count) {
    if (!world) world = std::make_unique<TGridWorld>();
    auto query = std::make_unique<TKORVELQuery>();
    query->SetDatabaseName(world->Database(count));
    query->SetSQL(marketly::CatalogueSQL());
    query->AfterOpen = [](TDataSet& data) {
        for (const auto& field : data.Fields()) {
            const std::string& name = field->FieldName();
            if (name.size() > 2 && name.compare(name.size() - 2, 2, "ID") == 0) field->SetVisible(false);
        }
    };
    return query;
}

// The open query of the benchmark's item count with its data source, for the grids made over it.
struct TOpenList {
    explicit TOpenList(const benchmark::State& state)
        : query(CatalogueQuery(static_cast<int>(state.range(0)))) {
        source.SetDataSet(query.get());
        query->Open();
    }
    std::unique_ptr<TKORVELQuery> query;
    TDataSource source;
};

std::unique_ptr<TDataGrid> NewGrid(TDataSource& source) {
    auto grid = std::make_unique<TDataGrid>(&source);
    grid->resize(800, 600);
    return grid;
}

void BM_QueryAlone(benchmark::State& state) {
    auto query = CatalogueQuery(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        query->Open();
        size_t bytes = 0;
        for (; !query->Eof(); query->Next()) {
            for (const auto& field : query->Fields()) {
                if (field->Visible()) bytes += field->DisplayText().size();
            }
        }
        benchmark::DoNotOptimize(bytes);
        query->Close();
    }
    state.counters["rows"] = static_cast<double>(state.range(0));
}

void BM_FirstPaint(benchmark::State& state) {
    TOpenList list(state);
    for (auto _ : state) {
        auto grid = NewGrid(list.source);
        benchmark::DoNotOptimize(grid->grab());
        state.PauseTiming();
        grid.reset();
        state.ResumeTiming();
    }
}

void BM_ScrollToLast(benchmark::State& state) {
    TOpenList list(state);
    int64_t pages = 0;
    for (auto _ : state) {
        // A new grid each time, so that every page is read from the query once.
        state.PauseTiming();
        auto grid = NewGrid(list.source);
        grid->grab();
        state.ResumeTiming();
        QScrollBar* bar = grid->verticalScrollBar();
        for (int value = 0;; value += bar->pageStep()) {
            bar->setValue(std::min(value, bar->maximum()));
            benchmark::DoNotOptimize(grid->grab());
            ++pages;
            if (value >= bar->maximum()) break;
        }
        state.PauseTiming();
        grid.reset();
        state.ResumeTiming();
    }
    state.counters["pages"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kAvgIterations);
    state.counters["page"] = benchmark::Counter(static_cast<double>(pages),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_QueryAlone)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPaint)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollToLast)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    world.reset();
    return 0;
}
