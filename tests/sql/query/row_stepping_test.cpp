// The progress reports of a loop over a driver's records (TRowProgress).

#include "engine/sql/query/row_stepping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/sql/statement/query_statement.h"
#include "tests/sql/sql_tables.h"

namespace korvel {
namespace {

using testing_support::TSqlFixture;

class RowProgressTest : public TSqlFixture {};

void Record(void* reports, int32_t percent, bool& abort) {
    static_cast<std::vector<int32_t>*>(reports)->push_back(percent);
    abort = false;
}

// The rule the reports follow, count by count: the percentage of the count (truncated) once it has grown
// by the step since the last report, and 100 at the end unless reported.
std::vector<int32_t> ExpectedReports(int32_t total, int32_t step, int32_t alreadyReported, int32_t records) {
    std::vector<int32_t> expected;
    int32_t last = alreadyReported;
    for (int32_t counter = 1; counter <= records; ++counter) {
        const int32_t percent =
            total > 0 ? static_cast<int32_t>(std::trunc(static_cast<double>(counter) / total * 100.0)) : 100;
        if (percent >= last + step) {
            expected.push_back(percent);
            last = percent;
        }
    }
    if (last != 100) expected.push_back(100);
    return expected;
}

// Totals that divide into the steps evenly and unevenly, smaller than the step count, none at all, walks
// that find more records than the total said (a report past 100), an earlier pass's reports to go on
// from, and each record stepped twice (joined rows of one record count once).
TEST_F(RowProgressTest, ReportsEachStepOfTheRecordsCountedAsTheRuleGivesThem) {
    struct TCase {
        uint16_t steps;  // the session's progress steps: the percentage step is 100 / steps
        int32_t total;
        int32_t alreadyReported;
        int32_t records;
    };
    const std::vector<TCase> cases = {
        {20, 100000, 0, 100000}, {20, 12345, 0, 12345}, {20, 7, 0, 7},  {20, 3, 0, 3}, {3, 1000, 0, 1000},
        {3, 999, 0, 999},        {100, 101, 0, 101},    {7, 77, 0, 77}, {20, 0, 0, 5}, {20, 10, 0, 25},
        {20, 1000, 37, 1000},    {1, 50, 0, 50},        {0, 40, 0, 40}, {20, 1, 0, 1}, {20, 200, 100, 220},
    };
    std::vector<int32_t> reports;
    for (const TCase& c : cases) {
        db_.Session().SetProgressSteps(c.steps);
        TQueryStatement statement(db_.Database());
        statement.SetAbortProgressHandler(&reports, &Record);
        reports.clear();
        TRowProgress progress(statement, c.total, c.alreadyReported);
        bool abort = false;
        for (int32_t record = 1; record <= c.records; ++record) {
            progress.Step(record, abort);
            progress.Step(record, abort);
        }
        progress.Finish(abort);
        const std::string label = std::to_string(c.steps) + " steps, total " + std::to_string(c.total) +
                                  " from " + std::to_string(c.alreadyReported);
        const int32_t step = c.steps == 0 ? 100 : 100 / c.steps;
        EXPECT_EQ(reports, ExpectedReports(c.total, step, c.alreadyReported, c.records)) << label;
        EXPECT_EQ(progress.Reports(), static_cast<int32_t>(reports.size())) << label;
    }
}

}  // namespace
}  // namespace korvel
