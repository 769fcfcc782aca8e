#include "app/core/totals.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"
#include "vector_dataset.h"

namespace marketly {
namespace {

std::optional<Currency> Money(const char* text) { return Currency::FromString(text); }

// A null money field is no amount; a zero one is an amount of 0, which the
// totals add as a price.
TEST(TotalsTest, AmountOfTellsANullFieldFromZero) {
    platform::test::TVectorDataSet data({{"Price", platform::ftCurrency}});
    data.AddRow({});
    data.AddRow({0.0});
    data.AddRow({-3.5});
    data.AddRow({1234.5678});
    data.Open();
    const std::optional<Currency> expected[] = {std::nullopt, Money("0"), Money("-3.5"), Money("1234.5678")};
    for (const std::optional<Currency>& amount : expected) {
        SCOPED_TRACE(testing::Message() << "row " << data.RecNo());
        EXPECT_EQ(AmountOf(data.FieldByName("Price")), amount);
        data.Next();
    }
}

TEST(TotalsTest, RowTotal) {
    struct Case {
        int64_t quantity;
        std::optional<Currency> price, discount;
        std::optional<double> taxRate;
        std::optional<Currency> total;
    };
    const Case cases[] = {
        // The tax is taken after the discount: (5.00 − 1.00) × 10 %.
        {2, Money("2.50"), Money("1.00"), 10.0, Money("4.40")},
        // No price, no total.
        {3, std::nullopt, Money("1.00"), 10.0, std::nullopt},
        // No store (no tax rate) and no discount count as none.
        {3, Money("1.25"), std::nullopt, std::nullopt, Money("3.75")},
        // The tax is rounded to the ten-thousandth: 2.97 × 8.25 % = 0.245025.
        {3, Money("0.99"), std::nullopt, 8.25, Money("3.2150")},
        // A discount larger than the price gives a negative total and tax.
        {1, Money("1.00"), Money("3.00"), 10.0, Money("-2.20")},
        {0, Money("9.99"), std::nullopt, 7.5, Money("0")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RowTotal(c.quantity, c.price, c.discount, c.taxRate), c.total)
            << c.quantity << " x " << (c.price ? c.price->ToString() : "null");
    }
    EXPECT_THROW(RowTotal(4, Currency::FromUnits(INT64_MAX / 2), std::nullopt, std::nullopt),
                 platform::EConvertError);
}

TEST(TotalsTest, TripTotals) {
    platform::TFormatSettings settings = platform::FormatSettings();
    settings.CurrencyString = "$";
    settings.CurrencyFormat = 0;
    settings.NegCurrFormat = 0;
    settings.CurrencyDecimals = 2;
    settings.DecimalSeparator = '.';
    settings.ThousandSeparator = ',';
    platform::TScopedFormatSettings pinned(settings);

    TTripTotals empty;
    EXPECT_EQ(empty.Texts(), (std::array<std::string, 5>{"No. Items 0", "Price $0.00", "Tax $0.00",
                                                         "Discount $0.00", "Total $0.00"}));

    TTripTotals totals;
    // The tax is taken before the discount, and the discount once per entry.
    totals.AddEntry(2, Money("2.50"), Money("1.00"), 10.0);
    EXPECT_EQ(totals.Total(), *Money("4.50"));
    EXPECT_EQ(totals.Texts(), (std::array<std::string, 5>{"No. Items 2", "Price $5.00", "Tax $0.50",
                                                          "Discount $1.00", "Total $4.50"}));
    // An entry without a price adds its quantity only; its discount still counts.
    totals.AddEntry(3, std::nullopt, Money("0.25"), 10.0);
    EXPECT_EQ(totals.Count, 5);
    EXPECT_EQ(totals.PriceSum, *Money("5.00"));
    EXPECT_EQ(totals.DiscountSum, *Money("1.25"));
    // The rate is read to four decimals first (7.123456 % → 7.1235 %), and
    // each entry's tax is rounded as it is added: 1000 × 7.1235 % = 71.235.
    totals.AddEntry(1, Money("1000"), std::nullopt, 7.123456);
    EXPECT_EQ(totals.TaxSum, *Money("71.735"));
    EXPECT_EQ(totals.Texts()[0], "No. Items 6");
    EXPECT_EQ(totals.Texts()[1], "Price $1,005.00");
    // 1005 + 71.735 − 1.25 = 1075.485, shown to the cent with the half to even.
    EXPECT_EQ(totals.Texts()[4], "Total $1,075.48");
}

}  // namespace
}  // namespace marketly
