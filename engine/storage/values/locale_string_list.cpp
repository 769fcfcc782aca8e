#include "engine/storage/values/locale_string_list.h"

#include <algorithm>
#include <stdexcept>

#include "engine/storage/core/locale_routines.h"

namespace korvel {

namespace {

bool IsPattern(std::string_view text) { return !text.empty() && text.back() == '*'; }

}  // namespace

const TLocaleStringList::TItem& TLocaleStringList::Item(int32_t index) const {
    if (index < 0 || index >= Count()) throw std::out_of_range("TLocaleStringList: list index out of bounds");
    return items_[index];
}

const std::string& TLocaleStringList::Strings(int32_t index) const { return Item(index).text; }

void* TLocaleStringList::Objects(int32_t index) const { return Item(index).object; }

void TLocaleStringList::Delete(int32_t index) {
    if (IsPattern(Item(index).text)) --patternCount_;
    items_.erase(items_.begin() + index);
}

void TLocaleStringList::Clear() {
    items_.clear();
    patternCount_ = 0;
}

int32_t TLocaleStringList::Add(std::string_view text, void* object) {
    int32_t index = 0;
    if (Find(text, index)) return index;
    items_.insert(items_.begin() + index, TItem{std::string(text), object});
    if (IsPattern(text)) ++patternCount_;
    return index;
}

int TLocaleStringList::LocaleListCompare(int32_t i, int32_t j) const {
    return CompareTextOnLocale(localeId_, Item(i).text, Item(j).text, true);
}

void TLocaleStringList::Sort() {
    std::stable_sort(items_.begin(), items_.end(), [this](const TItem& a, const TItem& b) {
        return CompareTextOnLocale(localeId_, a.text, b.text, true) < 0;
    });
}

template <typename Compare>
bool TLocaleStringList::Search(int32_t low, int32_t& index, Compare compare) const {
    int32_t high = Count() - 1;
    bool found = false;
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const int order = compare(items_[middle].text);
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (order == 0) {
                found = true;
                low = middle;
            }
        }
    }
    index = low;
    return found;
}

bool TLocaleStringList::Find(std::string_view text, int32_t& index) const {
    return Search(0, index,
                  [&](const std::string& item) { return CompareTextOnLocale(localeId_, item, text, true); });
}

bool TLocaleStringList::FindPattern(std::string_view text, int32_t& index) const {
    // A pattern item compares on its characters before the '*', over their
    // length; a text shorter than that reads as smaller, so only texts that
    // begin with them compare equal.
    const auto compare = [&](std::string_view item) {
        if (!IsPattern(item)) return CompareTextOnLocale(localeId_, item, text, true);
        const std::string_view prefix = item.substr(0, item.size() - 1);
        if (prefix.empty()) return 0;
        return CompareTextOnLocale(localeId_, prefix, text, true, prefix.size());
    };
    if (Search(0, index, compare)) return true;
    if (patternCount_ == 0) return false;
    // The bisection can step past a matching pattern: with 'apple*', 'applea'
    // and 'pear', the text 'applesauce' sorts above 'applea' and the search
    // never meets 'apple*'. A pattern that matches the text is some beginning
    // of the text followed by '*', so each of those is looked up directly.
    // The index of a miss stays the insertion position found above.
    text = text.substr(0, text.find('\0'));
    std::string probe;
    for (size_t length = text.size() + 1; length-- > 0;) {
        probe.assign(text.substr(0, length));
        probe += '*';
        int32_t candidate = 0;
        if (Find(probe, candidate) && IsPattern(items_[candidate].text) &&
            compare(items_[candidate].text) == 0) {
            index = candidate;
            return true;
        }
    }
    return false;
}

bool TLocaleStringList::FindPrefixFrom(std::string_view text, int32_t& index, size_t length) const {
    return Search(std::max(index, 0), index, [&](const std::string& item) {
        return CompareTextOnLocale(localeId_, item, text, true, length);
    });
}

bool SameLocaleStrings(uint32_t localeId, const TLocaleStringList* a, const TLocaleStringList* b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->Count() != b->Count()) return false;
    for (int32_t i = 0; i < a->Count(); ++i) {
        if (CompareTextOnLocale(localeId, a->Strings(i), b->Strings(i), true) != 0) return false;
    }
    return true;
}

}  // namespace korvel
