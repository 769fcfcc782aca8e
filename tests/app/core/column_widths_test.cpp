#include "app/core/column_widths.h"

#include <gtest/gtest.h>

#include <numeric>

namespace marketly {
namespace {

// Columns written {least, content, weight, text}; the widths for the total.
TEST(ColumnWidthsTest, TitlesWholeNumbersWholeAndTheRestToTheTextColumns) {
    struct TCase {
        const char* what;
        std::vector<TColumnSpace> columns;
        int total;
        std::vector<int> widths;
    };
    const TCase cases[] = {
        // Room for everything: the number its content, the names the rest by weight (3 : 1).
        {"room to spare", {{20, 30, 30, true}, {20, 25, 10, true}, {10, 15, 10, false}}, 415, {300, 100, 15}},
        // The weights would cut the second name: it takes its content, the first the rest.
        {"a name's content above its share",
         {{20, 30, 30, true}, {20, 150, 10, true}, {10, 15, 10, false}},
         215,
         {50, 150, 15}},
        // Not all fits: the short name whole, the long ones cut to one width, the number whole
        // however wide its weight.
        {"long names cut alike",
         {{20, 300, 10, true}, {20, 40, 10, true}, {20, 500, 10, true}, {10, 15, 50, false}},
         300,
         {123, 40, 122, 15}},
        // Cut, but never below a title.
        {"a wide title", {{90, 300, 10, true}, {20, 300, 10, true}, {10, 15, 10, false}}, 155, {90, 50, 15}},
        // The names' titles and the numbers do not fit together: all cut between title and content.
        {"numbers cut too",
         {{20, 300, 10, true}, {10, 80, 10, false}, {10, 60, 10, false}},
         90,
         {30, 30, 30}},
        // The titles alone do not fit: they share in proportion.
        {"titles too wide", {{60, 60, 1, true}, {20, 20, 1, false}}, 40, {30, 10}},
        // No text column: the numbers share the spare by weight.
        {"numbers only", {{10, 20, 1, false}, {10, 20, 3, false}}, 100, {25, 75}},
        {"nothing", {}, 100, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> widths = ShareColumnWidths(c.columns, c.total);
        EXPECT_EQ(widths, c.widths);
        if (!c.columns.empty()) {
            EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), c.total);
        }
    }
}

}  // namespace
}  // namespace marketly
