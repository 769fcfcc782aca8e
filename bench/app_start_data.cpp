// app_start_data <program folder> [runs]: makes the program's data folder
// <program folder>/data with 1,000 trips of 20 entries each (20,000 entries)
// and their lookup rows, the first trip the default one, then times what the
// start of the program asks of the engine for its list, without any window:
// the engine started, the folder opened, and the main window's trip-list
// query (seven LEFT OUTER JOINs, the ten-column ORDER BY) prepared, run for
// the default trip and read to its last row. Prints the median of the runs
// in milliseconds. scripts/bench-start.sh sets it beside the program's own
// start under a virtual X server.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/result_rows.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_session.h"
#include "tests/sql/pantry_tables.h"
#include "tests/sql/string_parameter.h"

using namespace korvel;

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_start_data <program folder> [runs]\n");
        return 2;
    }
    const std::string data = std::string(argv[1]) + "/data";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::filesystem::create_directories(data);

    testing_support::TPantrySizes sizes;
    sizes.trips = 1000;
    sizes.entriesPerTrip = 20;
    sizes.products = 2000;
    sizes.lookupRows = 100;
    {
        TDataEngine engine;
        engine.Start("korvel.lck");
        TDataSession session(engine);
        TDataDirectory& database = session.OpenDatabase("Pantry", data, false);
        const auto rows = testing_support::MakePantryRows(sizes, 1);
        for (const testing_support::TPantryTable& table : testing_support::PantryTables()) {
            testing_support::CreatePantryTable(database, table, Lower(table.name), rows.at(table.name));
        }
        // The catalogue is empty here; the program makes it at its start.
    }

    std::vector<double> times;
    int64_t rowCount = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        TDataEngine engine;
        engine.Start("korvel.lck");
        TDataSession session(engine);
        TDataDirectory& database = session.OpenDatabase("Pantry", data, false);
        TQueryStatement statement(database);
        statement.SetMaxRowCount(-1);
        statement.Prepare(testing_support::kTripListQuery);
        testing_support::TStringParameter trip(testing_support::PantryKey('T', 1));
        TDataCursor* result = statement.Execute(1, &trip.descriptor, trip.buffer.data(), false);
        rowCount = bench_support::ReadAllRows(*result);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("open the folder and run the trip-list query (%lld rows): %.1f ms (median of %d)\n",
                static_cast<long long>(rowCount), times[times.size() / 2], runs);
    return 0;
}
