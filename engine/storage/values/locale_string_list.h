// TLocaleStringList: a sorted list of names, each with an optional object,
// ordered and searched with a locale's case-insensitive string comparison.
// It holds a cursor's lists of index, field and table names and the
// full-text index's stop words and the words taken from a text.
//
// Texts that compare equal are kept once: adding a second one leaves the list
// unchanged. The list does not own the objects. Changing the locale does not
// re-sort the list; call Sort() when the order must follow the new locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class TLocaleStringList {
public:
    // Empty, locale id 0 (upper-cased bytes).
    TLocaleStringList() = default;

    uint32_t GetLocaleId() const { return localeId_; }
    void SetLocaleId(uint32_t localeId) { localeId_ = localeId; }

    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // Throw std::out_of_range for an index outside 0 to Count() - 1.
    const std::string& Strings(int32_t index) const;
    void* Objects(int32_t index) const;
    void Delete(int32_t index);
    void Clear();

    // Inserts the item at its sorted position and returns that position. When
    // an equal text is already listed, nothing changes and its position is
    // returned.
    int32_t Add(std::string_view text, void* object = nullptr);

    // Sorts the items by LocaleListCompare (stable: equal texts keep their
    // order).
    void Sort();

    // Binary search for an item equal to text. Returns true with index at that
    // item, or false with index at the position where text would be inserted.
    bool Find(std::string_view text, int32_t& index) const;

    // As Find, but an item ending in '*' equals every text that begins with
    // the item's characters before the '*' (so 'apple*' holds 'Applesauce'
    // and 'apple'). When several items match, the search stops at the first
    // one it meets.
    bool FindPattern(std::string_view text, int32_t& index) const;

    // As Find over the items from index to the end, comparing item and text on
    // their first `length` characters only (the whole texts when length is 0).
    // A text shorter than length takes part with its whole length, so it
    // compares below an item whose compared part it begins. index is the
    // starting position (a negative one counts as 0) and receives the result.
    // When several items match on the prefix, the search stops at the first
    // one it meets, which need not be the lowest of them.
    bool FindPrefixFrom(std::string_view text, int32_t& index, size_t length) const;

    // Compares items i and j on the list's locale, ignoring case, over the
    // whole texts: -1, 0 or 1. The sort order of the list.
    int LocaleListCompare(int32_t i, int32_t j) const;

private:
    struct TItem {
        std::string text;
        void* object;
    };

    // The common binary search: compare(item text) gives the item's order
    // against the sought text (-1, 0, 1). The search stops at the first
    // equal item it meets, since the list holds no duplicates.
    template <typename Compare>
    bool Search(int32_t low, int32_t& index, Compare compare) const;

    const TItem& Item(int32_t index) const;

    std::vector<TItem> items_;
    uint32_t localeId_ = 0;
    // Items ending in '*'; FindPattern looks further only when there are any.
    int32_t patternCount_ = 0;
};

// True when both lists hold the same number of items and the items at each
// position compare equal on the locale, ignoring case. False when exactly one
// list is absent; true when both are (two absent lists hold the same names).
bool SameLocaleStrings(uint32_t localeId, const TLocaleStringList* a, const TLocaleStringList* b);

}  // namespace korvel
