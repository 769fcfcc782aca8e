/*
 * Computes entry and trip totals in whole currency units, with checked arithmetic that raises
 * rather than wraps. RowTotal handles one entry on its own, while TTripTotals collects sums
 * through AddEntry and derives its total from them when asked. Only the tax passes through
 * floating point, and it is turned back into currency before it is added.
 */
#include "app/core/totals.h"

#include "platform/base/exceptions.h"
#include "platform/data/field.h"

namespace marketly {

namespace {

[[noreturn]] void RaiseOutOfRange() { throw platform::EConvertError("Amount out of the currency range"); }

}  // namespace

std::optional<Currency> AmountOf(const platform::TField& field) {
    if (field.IsNull()) return std::nullopt;
    return field.AsCurrency();
}

Currency MultiplyCurrency(Currency price, int64_t quantity) {
    int64_t units = 0;
    // Units times a plain count stay in ten-thousandths, so no scaling back is needed: 1.50 is
    // 15000 units, and 3 of them make 45000, or 4.50.
    if (__builtin_mul_overflow(price.Units(), quantity, &units)) RaiseOutOfRange();
    return Currency::FromUnits(units);
}

Currency AddCurrency(Currency a, Currency b) {
    int64_t units = 0;
    if (__builtin_add_overflow(a.Units(), b.Units(), &units)) RaiseOutOfRange();
    return Currency::FromUnits(units);
}

Currency SubtractCurrency(Currency a, Currency b) {
    int64_t units = 0;
    if (__builtin_sub_overflow(a.Units(), b.Units(), &units)) RaiseOutOfRange();
    return Currency::FromUnits(units);
}

std::optional<Currency> RowTotal(int64_t quantity, std::optional<Currency> price,
                                 std::optional<Currency> discount, std::optional<double> taxRate) {
    if (!price) return std::nullopt;
    // quantity × price − discount is exact in ten-thousandths, so rounding
    // the tax alone rounds the whole total.
    const Currency net = SubtractCurrency(MultiplyCurrency(*price, quantity), discount.value_or(Currency()));
    // With quantity 2, price 10.00, discount 1.00 and rate 10, net is 19.00, the tax 1.90 and the
    // total 20.90.
    const double tax = taxRate ? net.ToDouble() * *taxRate / 100 : 0.0;
    return AddCurrency(net, Currency::FromDouble(tax));
}

void TTripTotals::AddEntry(int64_t quantity, std::optional<Currency> price, std::optional<Currency> discount,
                           std::optional<double> taxRate) {
    Count += quantity;
    // The rate is rounded to four decimals here, whereas RowTotal uses it as given.
    const double rate = taxRate ? Currency::FromDouble(*taxRate).ToDouble() : 0.0;
    if (price) {
        const Currency amount = MultiplyCurrency(*price, quantity);
        PriceSum = AddCurrency(PriceSum, amount);
        // For the same entry as in RowTotal, 2 × 10.00 at 10 percent adds 2.00 of tax. The trip
        // total is then 20.00 + 2.00 − 1.00 = 21.00, which is 0.10 above the row total.
        TaxSum = AddCurrency(TaxSum, Currency::FromDouble(amount.ToDouble() * rate * 0.01));
    }
    // This stands outside the price test, so the discount of an entry without a price still lowers
    // the total.
    if (discount) DiscountSum = AddCurrency(DiscountSum, *discount);
}

// Computed from the sums on each call, so it follows every AddEntry; it can raise even when each
// sum is in range.
Currency TTripTotals::Total() const { return SubtractCurrency(AddCurrency(PriceSum, TaxSum), DiscountSum); }

std::array<std::string, 5> TTripTotals::Texts() const {
    const auto money = [](Currency value) {
        return platform::FormatCurrency(value, platform::FormatSettings().CurrencyDecimals, true);
    };
    return {"No. Items " + std::to_string(Count), "Price " + money(PriceSum), "Tax " + money(TaxSum),
            "Discount " + money(DiscountSum), "Total " + money(Total())};
}

}  // namespace marketly
