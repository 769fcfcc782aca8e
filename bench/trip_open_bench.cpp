// Opening a trip in the main window and re-sorting its list by a title click, through the program's own
// code, on a data folder whose SHOP holds 20,000 entries (scale 1) or 200,000 (scale 10) in trips of 100
// (bench/pantry_scales.h), beside SQLite running the same SQL text on the same rows in a file of the
// same folder:
//   Open    what the trip-open command does: the window shows another trip (the trip table reopened on
//           it, the list qryShop opened for it in the default ten-column sort, the totals under the
//           list summed and the trip's total stored) and the window's next paint; SQLite prepares
//           the list's SQL, binds the trip and reads every column of every row.
//   Query   the engine's part of Open: a query component on the list's SQL alone, opened for the trip,
//           every field of every row read, closed.
//   Resort  a click on the Product title of the open list, ascending and descending in turn: the list
//           closed, its ORDER BY line replaced, opened again with its totals, the current entry found
//           again, and the window's next paint; SQLite the same SQL with the same ORDER BY line.
//   MoveRow the program alone: a click on a row far down the rows shown and back, the current row moved
//           between two rows in view, and the window's next paint.
// The window is shown on the offscreen platform (QT_QPA_PLATFORM=offscreen unless set otherwise) and
// its paint is the one the event loop makes for the changes; each iteration counts the paints of the
// grid. The trips opened are spread over the table and each is opened once before the timing: an
// open writes the trip's total only when it differs from the stored one, as after the first open.
// Each side checks that it read the trip's 100 entries every time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QEvent>
#include <cctype>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/app_paths.h"
#include "app/core/sort_titles.h"
#include "app/data/pantry_database.h"
#include "app/frame/exception_guard.h"
#include "app/frame/main_window.h"
#include "app/list/list_grid.h"
#include "app/lookups/pantry_components.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/prompter.h"
#include "bench/pantry_scales.h"
#include "bench/pantry_sqlite.h"
#include "bench/sqlite_file.h"
#include "engine/components/engine/components_unit.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_session.h"
#include "tests/sql/pantry_tables.h"
#include "tests/tools/temp_folder.h"

namespace {

using namespace marketly;
using testing_support::PantryKey;

// The trips each benchmark opens in turn, spread evenly over the trip table.
constexpr int32_t kVisitedTrips = 20;

// The data folder of one scale, made on first use and kept for the run: the program's tables (lower-case
// names, as the program makes them; the catalogue is made by the program when it connects) and the same
// rows in SQLite's pantry.db.
class TTripWorld {
public:
    explicit TTripWorld(int32_t scale) : sizes_(bench_support::PantrySizesAt(scale)) {
        paths_ = InitPaths(folder_.Path());
        const auto rows = testing_support::MakePantryRows(sizes_, 20260101);
        {
            korvel::TDataEngine engine;
            engine.Start("korvel.lck");
            korvel::TDataSession session(engine);
            korvel::TDataDirectory& database = session.OpenDatabase("Build", paths_.DataDir, false);
            for (const testing_support::TPantryTable& table : testing_support::PantryTables()) {
                std::string name = table.name;
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                testing_support::CreatePantryTable(database, table, name, rows.at(table.name));
            }
        }
        if (sqlite3_open((paths_.DataDir + "pantry.db").c_str(), &sqlite_) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open failed");
        bench_support::CreateSqlitePantryTables(sqlite_, rows);
    }
    ~TTripWorld() { sqlite3_close(sqlite_); }
    TTripWorld(const TTripWorld&) = delete;
    TTripWorld& operator=(const TTripWorld&) = delete;

    const TAppPaths& Paths() const { return paths_; }
    sqlite3* Sqlite() { return sqlite_; }
    // The key of the n-th trip the benchmarks open.
    std::string VisitedTrip(int64_t n) const {
        return PantryKey('T', static_cast<int32_t>((n % kVisitedTrips) * sizes_.trips / kVisitedTrips + 1));
    }

private:
    testing_support::TTempFolder folder_;
    testing_support::TPantrySizes sizes_;
    TAppPaths paths_;
    sqlite3* sqlite_ = nullptr;
};

// Counts the paint events of the widget it watches.
class TPaintCounter : public QObject {
public:
    int64_t paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The main window of one scale, shown, with its database component, as the program makes them.
class TShownWindow {
public:
    explicit TShownWindow(TTripWorld& world) : world_(world) {
        window_ = std::make_unique<TMainWindow>(pantry_, world.Paths());
        window_->show();
        window_->Grid().viewport()->installEventFilter(&paints_);
        QCoreApplication::processEvents();
        listSql_ = window_->ShopQuery().SQL();
        // The trips opened once, so that their stored totals are current.
        for (int32_t n = 0; n < kVisitedTrips; ++n) {
            window_->ShowTrip(world.VisitedTrip(n));
            QCoreApplication::processEvents();
        }
        if (!Prompter().Shown().empty())
            throw std::runtime_error("the window showed: " + Prompter().Shown().front().text.toStdString());
    }
    ~TShownWindow() {
        // The window goes before the database component it uses.
        window_.reset();
    }

    TMainWindow& Window() { return *window_; }
    TTripWorld& World() { return world_; }
    int64_t Paints() const { return paints_.paints; }
    // The list's SQL as the window first opened it, in the default sort.
    const std::string& ListSql() const { return listSql_; }

private:
    TTripWorld& world_;
    TPantryDatabase pantry_;
    std::unique_ptr<TMainWindow> window_;
    TPaintCounter paints_;
    std::string listSql_;
};

std::map<int32_t, std::unique_ptr<TTripWorld>> worlds;
// One window at a time: each connects the database "Pantry" to its own folder.
std::unique_ptr<TShownWindow> shown;

TShownWindow& ShownAt(int32_t scale) {
    std::unique_ptr<TTripWorld>& world = worlds[scale];
    if (shown != nullptr && &shown->World() == world.get()) return *shown;
    shown.reset();
    if (world == nullptr) world = std::make_unique<TTripWorld>(scale);
    shown = std::make_unique<TShownWindow>(*world);
    return *shown;
}

// The list's SQL with its last line, the ORDER BY line, replaced.
std::string WithOrderBy(const std::string& sql, const std::string& orderByLine) {
    return sql.substr(0, sql.rfind('\n') + 1) + orderByLine;
}

void Report(benchmark::State& state, int64_t rows) {
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
    if (rows != state.iterations() * bench_support::kPantryEntriesPerTrip)
        state.SkipWithError("a list did not hold its trip's entries");
}

void ReportPaints(benchmark::State& state, int64_t paints) {
    state.counters["paints"] =
        benchmark::Counter(static_cast<double>(paints), benchmark::Counter::kAvgIterations);
    if (paints < state.iterations()) state.SkipWithError("the grid was not painted after every change");
}

void ProgramOpen(benchmark::State& state) {
    TShownWindow& shown = ShownAt(static_cast<int32_t>(state.range(0)));
    TMainWindow& window = shown.Window();
    int64_t n = 0;
    int64_t rows = 0;
    const int64_t paintsBefore = shown.Paints();
    for (auto _ : state) {
        const std::string trip = shown.World().VisitedTrip(n++);
        window.ShowTrip(trip);
        QCoreApplication::processEvents();
        if (window.CurrentTripId() != trip) state.SkipWithError("the trip did not open");
        rows += window.ShopQuery().RecordCount();
    }
    ReportPaints(state, shown.Paints() - paintsBefore);
    Report(state, rows);
}

void ProgramResort(benchmark::State& state) {
    TShownWindow& shown = ShownAt(static_cast<int32_t>(state.range(0)));
    TMainWindow& window = shown.Window();
    window.ShowTrip(shown.World().VisitedTrip(0));
    QCoreApplication::processEvents();
    int64_t rows = 0;
    const int64_t paintsBefore = shown.Paints();
    for (auto _ : state) {
        const std::string before = window.ShopQuery().SQL();
        window.List().SortByTitle("Product");
        QCoreApplication::processEvents();
        if (window.ShopQuery().SQL() == before) state.SkipWithError("the click did not change the sort");
        rows += window.ShopQuery().RecordCount();
    }
    ReportPaints(state, shown.Paints() - paintsBefore);
    Report(state, rows);
}

void ProgramMoveRow(benchmark::State& state) {
    TShownWindow& shown = ShownAt(static_cast<int32_t>(state.range(0)));
    TMainWindow& window = shown.Window();
    window.ShowTrip(shown.World().VisitedTrip(0));
    QCoreApplication::processEvents();
    TDataGrid& grid = window.Grid();
    // Rows both in view of the list shown from its top.
    const int rows[2] = {2, 20};
    int64_t n = 0;
    const int64_t paintsBefore = shown.Paints();
    for (auto _ : state) {
        const QModelIndex index = grid.model()->index(rows[n++ % 2], 0);
        grid.setCurrentIndex(index);
        QCoreApplication::processEvents();
        if (grid.currentIndex().row() != index.row()) state.SkipWithError("the row did not become current");
    }
    ReportPaints(state, shown.Paints() - paintsBefore);
}

void QueryOpen(benchmark::State& state) {
    TShownWindow& shown = ShownAt(static_cast<int32_t>(state.range(0)));
    const std::unique_ptr<korvel::components::TKORVELQuery> query = PantryQuery(shown.ListSql());
    int64_t n = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        query->Params().ByName("TripID").SetValue(platform::Variant(shown.World().VisitedTrip(n++)));
        query->Open();
        for (; !query->Eof(); query->Next()) {
            for (const auto& field : query->Fields()) benchmark::DoNotOptimize(field->AsString());
            ++rows;
        }
        query->Close();
    }
    Report(state, rows);
}

// Prepares the text, binds the trip as its one parameter, reads every column of every row and finalizes;
// returns the rows read.
int64_t SqliteList(sqlite3* db, const std::string& sql, const std::string& trip) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_bind_text(statement, 1, trip.c_str(), -1, SQLITE_TRANSIENT);
    int64_t rows = 0;
    try {
        rows = bench_support::ReadSqliteRows(statement);
    } catch (...) {
        sqlite3_finalize(statement);
        throw;
    }
    sqlite3_finalize(statement);
    return rows;
}

void SqliteOpen(benchmark::State& state) {
    TShownWindow& shown = ShownAt(static_cast<int32_t>(state.range(0)));
    int64_t n = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        rows += SqliteList(shown.World().Sqlite(), shown.ListSql(), shown.World().VisitedTrip(n++));
    }
    Report(state, rows);
}

void SqliteResort(benchmark::State& state) {
    TShownWindow& shown = ShownAt(static_cast<int32_t>(state.range(0)));
    // The ORDER BY lines of the clicks in turn, as the program makes them from the default sort.
    const std::string& sql = shown.ListSql();
    const std::string ascending = TitleClickSort(sql.substr(sql.rfind('\n') + 1), "Product").orderByLine;
    const std::string descending = TitleClickSort(ascending, "Product").orderByLine;
    const std::string texts[2] = {WithOrderBy(sql, ascending), WithOrderBy(sql, descending)};
    const std::string trip = shown.World().VisitedTrip(0);
    int64_t n = 0;
    int64_t rows = 0;
    for (auto _ : state) rows += SqliteList(shown.World().Sqlite(), texts[n++ % 2], trip);
    Report(state, rows);
}

// Scale by scale, so that each data folder is made once and its window opened once: each figure of the
// program beside SQLite's.
const bool kRegistered = [] {
    for (const int scale : {1, 10}) {
        benchmark::RegisterBenchmark("Program_Open", ProgramOpen)->Arg(scale)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("SQLite_Open", SqliteOpen)->Arg(scale)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Query_Open", QueryOpen)->Arg(scale)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Program_Resort", ProgramResort)
            ->Arg(scale)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("SQLite_Resort", SqliteResort)
            ->Arg(scale)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Program_MoveRow", ProgramMoveRow)
            ->Arg(scale)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An error of the window goes to the prompter, which records it instead of waiting for a person.
    Prompter().SetScripted(true);
    TExceptionBoxes boxes;
    korvel::components::InitializeComponents();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shown.reset();
    korvel::components::FinalizeComponents();
    worlds.clear();
    return 0;
}
