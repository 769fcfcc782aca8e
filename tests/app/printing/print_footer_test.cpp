/*
 * Gives PrintFooterText a fixed day number for today, so the expected texts don't depend on the
 * clock, and separately checks TodayDayNumber against Qt's current date.
 */
#include "app/printing/print_footer.h"

#include <gtest/gtest.h>

#include <QDate>

#include "platform/data/date_time.h"

namespace marketly::test {
namespace {

TEST(PrintFooterTest, NameDateAndTheFiveTotals) {
    const std::array<std::string, 5> totals = {"No. Items 3", "Price $7.75", "Tax $0.58", "Discount $0.00",
                                               "Total $8.33"};
    const int32_t march14 = platform::EncodeDate(2026, 3, 14);
    const int32_t today = platform::EncodeDate(2026, 12, 13);
    // A missing trip name prints as Untitled, but an empty one stays empty, so that footer starts
    // with " - ". A missing date falls back to the today argument, 12/13/2026.
    struct TCase {
        std::optional<std::string> trip;
        std::optional<int32_t> date;
        std::string expected;
    } cases[] = {
        {"Weekly", march14,
         "Weekly - 3/14/2026     No. Items 3     Price $7.75     Tax $0.58     Discount $0.00     Total "
         "$8.33"},
        {std::nullopt, march14, "Untitled - 3/14/2026     No. Items 3"},
        {"Weekly", std::nullopt, "Weekly - 12/13/2026     No. Items 3"},
        {"", std::nullopt, " - 12/13/2026     No. Items 3"},
    };
    for (const TCase& c : cases) {
        const std::string footer = PrintFooterText(c.trip, c.date, totals, today);
        EXPECT_EQ(footer.substr(0, c.expected.size()), c.expected);
        // Five blanks and the 11 characters of "Total $8.33" make 16, so the cases that expect
        // only a beginning have their end checked too.
        EXPECT_EQ(footer.substr(footer.size() - 16), "     Total $8.33");
    }
}

TEST(PrintFooterTest, TodayIsTheClocksDate) {
    const QDate now = QDate::currentDate();
    const platform::TDateParts parts = platform::DecodeDate(TodayDayNumber());
    EXPECT_EQ(parts.year, now.year());
    EXPECT_EQ(parts.month, now.month());
    EXPECT_EQ(parts.day, now.day());
}

}  // namespace
}  // namespace marketly::test
