/*
 * Checks how a typed filter value becomes SQL. FieldConditionSql turns the value of one field into
 * a bracketed condition, and FilterSql joins the conditions of a whole list with AND. Text fields
 * compare in upper case, number fields by range or by the operator typed. A value that does not
 * read throws EConvertError, so no SQL comes back for it.
 */
#include "app/core/filter_conditions.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

namespace marketly {
namespace {

// The third member marks a number field: with it the value is compared as a number, without it as
// upper-case text.
const TFilterField kProduct{"Product", "PRODUCT.Product", false, {}};
const TFilterField kPrice{"Price", "SHOP.Price", true, {}};

TEST(FilterConditionsTest, ConditionsOfTextAndNumberFields) {
    struct Case {
        TFilterField field;
        TFieldCondition condition;
        const char* sql;
    };
    // Blanks round the value go, and a quote is doubled. OR and AND split only as whole words, so
    // "orange" stays one value. The pieces get no brackets of their own, since AND binds tighter
    // than OR in SQL. A bare number becomes a range of 0.0001 to either side: 2.5 gives 2.4999 to
    // 2.5001.
    const Case cases[] = {
        {kProduct, {"mil", TFilterMatch::kStart}, "(UPPER(PRODUCT.Product) LIKE 'MIL%')"},
        {kProduct, {" mil ", TFilterMatch::kAnywhere}, "(UPPER(PRODUCT.Product) LIKE '%MIL%')"},
        {kProduct, {"Milk", TFilterMatch::kExact}, "(UPPER(PRODUCT.Product) = 'MILK')"},
        {kProduct, {"o'brien", TFilterMatch::kStart}, "(UPPER(PRODUCT.Product) LIKE 'O''BRIEN%')"},
        {kProduct,
         {"milk OR bread and butter", TFilterMatch::kStart},
         "(UPPER(PRODUCT.Product) LIKE 'MILK%' OR UPPER(PRODUCT.Product) LIKE 'BREAD%' AND "
         "UPPER(PRODUCT.Product) LIKE 'BUTTER%')"},
        {kProduct, {"orange", TFilterMatch::kStart}, "(UPPER(PRODUCT.Product) LIKE 'ORANGE%')"},
        {kProduct, {"Null", TFilterMatch::kStart}, "(PRODUCT.Product IS NULL)"},
        {kPrice, {"2.5", TFilterMatch::kStart}, "(SHOP.Price BETWEEN 2.4999 AND 2.5001)"},
        {kPrice, {"<= 3", TFilterMatch::kExact}, "(SHOP.Price <= 3)"},
        {kPrice, {"<>0 or null", TFilterMatch::kStart}, "(SHOP.Price <> 0 OR SHOP.Price IS NULL)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FieldConditionSql(c.field, c.condition), c.sql) << c.condition.value;
}

TEST(FilterConditionsTest, ValuesThatDoNotReadAreRefused) {
    // The message names only the part that failed: "< 3x" loses its operator and reports '3x'.
    // 1e400 has the form of a number but is too large for a double. A dangling "or" leaves an
    // empty piece, refused like a blank value.
    const std::pair<TFieldCondition, const char*> cases[] = {
        {{"abc", TFilterMatch::kStart}, "'abc' is not a valid number"},
        {{"< 3x", TFilterMatch::kStart}, "'3x' is not a valid number"},
        {{"1e400", TFilterMatch::kStart}, "'1e400' is not a valid number"},
        {{"3'; DROP TABLE shop", TFilterMatch::kStart}, "'3'; DROP TABLE shop' is not a valid number"},
        {{"3 or ", TFilterMatch::kStart}, "Empty filter value for Price"},
        {{"  ", TFilterMatch::kStart}, "Empty filter value for Price"},
    };
    for (const auto& [condition, message] : cases) {
        try {
            FieldConditionSql(kPrice, condition);
            // Reached only when nothing was thrown; without it a value wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << condition.value;
        } catch (const platform::EConvertError& error) {
            EXPECT_EQ(error.Message(), message);
        }
    }
}

TEST(FilterConditionsTest, EveryFieldsConditionMustHold) {
    TListFilter filter;
    // No conditions give an empty text, not empty brackets.
    EXPECT_EQ(FilterSql(filter, FilterFields("SHOP")), "");
    filter.conditions["Store"] = {"ald", TFilterMatch::kStart};
    filter.conditions["Quantity"] = {">1", TFilterMatch::kStart};
    // Quantity comes before Store although Store was set first: the order of setting does not show
    // in the SQL.
    EXPECT_EQ(FilterSql(filter, FilterFields("SHOP")),
              "(SHOP.Quantity > 1) AND (UPPER(STORE.Store) LIKE 'ALD%')");
    // One condition that cannot be used makes the whole filter throw; it is not dropped while the
    // others go on.
    filter.conditions["ShopID"] = {"x", TFilterMatch::kStart};
    EXPECT_THROW(FilterSql(filter, FilterFields("SHOP")), platform::EConvertError);

    // The catalogue offers the same fields; its amounts and quantity are the items'.
    filter.conditions.erase("ShopID");
    filter.conditions["Price"] = {"1 and <5", TFilterMatch::kStart};
    EXPECT_EQ(FilterSql(filter, FilterFields("ITEMS")),
              "(ITEMS.Price BETWEEN 0.9999 AND 1.0001 AND ITEMS.Price < 5) AND (ITEMS.Quantity > 1) AND "
              "(UPPER(STORE.Store) LIKE 'ALD%')");
}

}  // namespace
}  // namespace marketly
