#include "engine/storage/core/data_locale.h"

#include <algorithm>
#include <numeric>

#include "engine/storage/core/locale_routines.h"

namespace korvel {

namespace {
// Characters below this keep their code position in every sort table.
constexpr int kFirstSortedChar = 31;
}  // namespace

const TSortTable& TDataLocale::GetSortTable() const {
    std::call_once(sortTableOnce_, [this] {
        std::iota(sortTable_.begin(), sortTable_.end(), uint8_t{0});
        if (localeId_ == 0) return;
        // Stable, so characters the locale ranks equal stay in code order and
        // the table comes out the same on every build of it.
        std::stable_sort(sortTable_.begin() + kFirstSortedChar, sortTable_.end(),
                         [this](uint8_t a, uint8_t b) { return CompareCharsOnLocale(localeId_, a, b) < 0; });
    });
    return sortTable_;
}

}  // namespace korvel
