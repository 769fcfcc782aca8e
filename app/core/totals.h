// The money of the shopping list: the total of one entry and the totals of a
// whole trip. Amounts are currency values (64-bit ten-thousandths); every sum
// is kept in that form and every addition of a computed amount is rounded to
// the nearest ten-thousandth, ties to even.
//
// The row total takes the tax after the discount; the trip totals take it
// before, so the row totals of a trip add up to the trip total less the tax on
// its discounts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/data/currency.h"

namespace platform {
class TField;
}

namespace marketly {

using platform::Currency;

// A money field's value as the totals take it: null when the field is null
// (a price of 0 is a price, an unknown one is none).
std::optional<Currency> AmountOf(const platform::TField& field);

// price × quantity, exact. Raises EConvertError outside the currency range.
Currency MultiplyCurrency(Currency price, int64_t quantity);
// a + b and a − b, exact. Raise EConvertError outside the currency range.
Currency AddCurrency(Currency a, Currency b);
Currency SubtractCurrency(Currency a, Currency b);

// The total of one entry: quantity × price, less the discount, plus the tax
// on that (taxRate in percent). Null when the price is null; a null discount
// or tax rate counts as none.
std::optional<Currency> RowTotal(int64_t quantity, std::optional<Currency> price,
                                 std::optional<Currency> discount, std::optional<double> taxRate);

// The totals under the main list, summed over every entry of the trip.
struct TTripTotals {
    int64_t Count = 0;  // the quantities, also of entries without a price
    Currency PriceSum;
    Currency TaxSum;       // on quantity × price, before the discount
    Currency DiscountSum;  // each entry's discount once

    // The store's tax rate is taken as a currency value (four decimals).
    void AddEntry(int64_t quantity, std::optional<Currency> price, std::optional<Currency> discount,
                  std::optional<double> taxRate);
    Currency Total() const;
    // "No. Items <count>", "Price <money>", "Tax <money>", "Discount <money>",
    // "Total <money>", money in the regional settings' currency format.
    std::array<std::string, 5> Texts() const;
};

}  // namespace marketly
