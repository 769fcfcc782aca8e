/*
 * Orders and searches correlation names through one shared comparison, so that sorting and
 * searching agree on which names are equal. The search halves a sorted range, so Sort must run
 * after the last Add and before Find.
 */
#include "engine/sql/query/source_alias_string_list.h"

#include <algorithm>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

int TSourceAliasStringList::CompareAliases(std::string_view a, std::string_view b) {
    return CompareShortText(a.substr(0, kShortStringLength), b.substr(0, kShortStringLength));
}

void TSourceAliasStringList::Sort() {
    std::stable_sort(names_.begin(), names_.end(),
                     [](const std::string& a, const std::string& b) { return CompareAliases(a, b) < 0; });
}

bool TSourceAliasStringList::Find(std::string_view name, size_t& index) const {
    size_t low = 0;
    size_t high = names_.size();
    bool found = false;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const int order = CompareAliases(names_[middle], name);
        if (order < 0) {
            low = middle + 1;
        } else {
            // The equal entry stays the upper bound: in a, b, b, c with duplicates, b is met at 2,
            // then at 1, and the search ends at 1.
            high = middle;
            if (order == 0) {
                found = true;
                // Without duplicates any equal entry answers; with them the search goes on to the lowest.
                if (!duplicatesAllowed_) {
                    low = middle;
                    break;
                }
            }
        }
    }
    index = low;
    return found;
}

}  // namespace korvel
