// The wizard's rules without its windows: the amounts it reads in the forms
// the program writes them, and the columns of the list's export taken onto
// the third page under their fields.
#include "app/import/import_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/locale/format_settings.h"

namespace marketly {
namespace {

platform::TFormatSettings Settings(const std::string& currency, uint8_t format, uint8_t negativeFormat,
                                   char decimal, char thousands) {
    platform::TFormatSettings settings = platform::FormatSettings();
    settings.CurrencyString = currency;
    settings.CurrencyFormat = format;
    settings.NegCurrFormat = negativeFormat;
    settings.DecimalSeparator = decimal;
    settings.ThousandSeparator = thousands;
    settings.CurrencyDecimals = 2;
    return settings;
}

TEST(ImportRulesTest, AmountsAreReadInTheFormsTheProgramShowsThem) {
    const platform::TFormatSettings us = Settings("$", 0, 0, '.', ',');
    const platform::TFormatSettings euro = Settings("\x80", 3, 8, ',', '.');
    const platform::TFormatSettings swiss = Settings("CHF", 2, 12, '.', '\'');
    struct TCase {
        const platform::TFormatSettings* settings;
        std::string text;
        std::optional<double> amount;  // nothing: not an amount
    };
    const std::vector<TCase> cases = {
        // Plain numbers, in the regional form or with a point.
        {&us, "9.69", 9.69},
        {&us, " -2 ", -2},
        {&euro, "9,69", 9.69},
        {&euro, "9.69", 9.69},
        // The currency layouts the list shows.
        {&us, "$9.69", 9.69},
        {&us, "$1,234.50", 1234.5},
        {&us, "$1,234,567.00", 1234567},
        {&us, "($9.69)", -9.69},
        {&us, "-$9.69", -9.69},
        {&us, "$-9.69", -9.69},
        {&us, "1,234", 1234},
        {&euro, "1.234,50 \x80", 1234.5},
        {&euro, "-9,69 \x80", -9.69},
        {&euro, "0,50 \x80", 0.5},
        // The no-break space some layouts put between the number and the sign.
        {&euro, "1.234,50\xA0\x80", 1234.5},
        {&us, "\xA0$9.69\xA0", 9.69},
        {&swiss, "CHF 1'234.50", 1234.5},
        {&swiss, "CHF -9.69", -9.69},
        // Not amounts: words, misplaced separators, two signs, a foreign sign.
        {&us, "cheap", std::nullopt},
        {&us, "$", std::nullopt},
        {&us, "1,23", std::nullopt},
        {&us, "12,3456.00", std::nullopt},
        {&us, ",123", std::nullopt},
        {&us, "$9.69$", std::nullopt},
        {&us, "(-$9.69)", std::nullopt},
        {&us, "9.69 \x80", std::nullopt},
        {&euro, "$9,69", std::nullopt},
    };
    for (const TCase& c : cases) {
        const platform::TScopedFormatSettings pinned(*c.settings);
        const std::optional<platform::Currency> amount = ImportCurrency(c.text);
        ASSERT_EQ(amount.has_value(), c.amount.has_value()) << c.text;
        if (amount) {
            EXPECT_EQ(amount->ToDouble(), *c.amount) << c.text;
        }
    }
}

TImportGrid GridOf(const std::vector<std::vector<std::string>>& rows) {
    TImportGrid grid(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c)
            grid.SetCell(static_cast<int>(c), static_cast<int>(r), rows[r][c]);
    }
    return grid;
}

// The export's twelve columns come to the third page as its eleven fields,
// "Qty" as Quantity with Quantity's rule for a blank cell, and its Total
// left out; a grid as wide whose columns do not each name a field of their
// own is still refused.
TEST(ImportRulesTest, TheListsExportComesOntoTheThirdPageUnderItsFields) {
    using TRow = std::vector<std::string>;
    const TRow exported = {"Store", "Aisle", "Category", "Product",  "Brand", "Size",
                           "Unit",  "Price", "Per Unit", "Discount", "Qty",   "Total"};
    const TImportGrid list = GridOf(
        {exported, {"Corner", "Dairy", "", "Milk", "", "", "", "$2.50", "$2.50", "$1.00", "", "$4.00"}});
    EXPECT_FALSE(HasTooManyColumns(list));
    const TImportGrid final = BuildFinalGrid(list);
    EXPECT_EQ(final.Row(0), (TRow{"Store", "Aisle", "Category", "Product", "Brand", "Size", "Unit", "Price",
                                  "Per Unit", "Discount", "Quantity"}));
    EXPECT_EQ(final.Row(1),
              (TRow{"Corner", "Dairy", "", "Milk", "", "1", "", "$2.50", "$2.50", "$1.00", "1"}));

    struct TCase {
        const char* what;
        TRow headers;
        bool refused;
    };
    const std::vector<TCase> cases = {
        {"a column that names no field",
         {"Store", "Aisle", "Category", "Product", "Brand", "Size", "Unit", "Price", "Per Unit", "Notes",
          "Qty"},
         true},
        {"two columns of one field",
         {"Store", "Aisle", "Category", "Product", "Brand", "Size", "Unit", "Price", "Per Unit", "Quantity",
          "Qty"},
         true},
        {"no headers", TRow(11, ""), true},
        {"two totals besides ten fields",
         {"Store", "Aisle", "Category", "Product", "Brand", "Size", "Unit", "Price", "Total", "Discount",
          "Qty", "total"},
         false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(HasTooManyColumns(GridOf({c.headers, TRow(c.headers.size(), "x")})), c.refused) << c.what;
    }
    // Up to ten columns a Total is a column like another: not imported
    // unless the user names a field for it.
    const TImportGrid narrow = GridOf({{"Product", "Total"}, {"Milk", "$4.00"}});
    EXPECT_EQ(TakenColumns(narrow), (std::vector<int>{0, 1}));
    EXPECT_EQ(BuildFinalGrid(narrow).Cell(1, 1), "$4.00");
    EXPECT_EQ(BuildFinalGrid(narrow).Cell(1, 0), "N/A");
}

// Finish asks about cells that hold something else than a number, not about
// blank ones: an exported list leaves the amounts it has not blank.
TEST(ImportRulesTest, FinishAsksAboutWordsNotAboutBlankAmounts) {
    const platform::TScopedFormatSettings pinned(Settings("$", 0, 0, '.', ','));
    TImportGrid final = GridOf({{"Product", "Price", "Per Unit", "Discount", "Size"},
                                {"Milk", "$2.50", "", " ", "1"},
                                {"Eggs", "cheap", "$1.00", "", ""}});
    std::vector<std::string> asked;
    EXPECT_TRUE(CheckImportNumbers(final, {1, 2}, [&](const std::string& message) {
        asked.push_back(message);
        return true;
    }));
    EXPECT_EQ(asked,
              std::vector<std::string>{"The Price of cheap cannot be converted to a number.  Click Yes "
                                       "to use 0 and Continue or No to correct."});
    EXPECT_EQ(final.Row(1), (std::vector<std::string>{"Milk", "$2.50", "", " ", "1"}));
    EXPECT_EQ(final.Row(2), (std::vector<std::string>{"Eggs", "0", "$1.00", "", ""}));
}

}  // namespace
}  // namespace marketly
