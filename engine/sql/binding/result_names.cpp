#include "engine/sql/binding/result_names.h"

#include <algorithm>
#include <vector>

#include "engine/sql/query/data_query.h"
#include "engine/storage/core/locale_routines.h"

namespace korvel {

namespace {

// The last n characters.
std::string LastChars(std::string_view text, size_t n) {
    return std::string(text.size() > n ? text.substr(text.size() - n) : text);
}

bool NameTaken(const TShortTextComparer& names, std::string_view name,
               std::span<const std::string> earlierNames) {
    if (names.Same(name, "RecordID") || names.Same(name, "RecordHash")) return true;
    return std::any_of(earlierNames.begin(), earlierNames.end(),
                       [&names, name](const std::string& earlier) { return names.Same(name, earlier); });
}

}  // namespace

std::string GenerateResultName(std::string_view base, uint8_t aggregateKind) {
    const bool hasBase = !base.empty();
    const std::string name(hasBase ? base : "Expr");
    switch (aggregateKind) {
        case kAggregateSum:
            return "Sum Of " + name;
        case kAggregateRunSum:
            return "Running Sum Of " + name;
        case kAggregateMin:
            return "Min Of " + name;
        case kAggregateMax:
            return "Max Of " + name;
        case kAggregateAvg:
            return "Average Of " + name;
        case kAggregateStdDev:
            return "StdDev Of " + name;
        case kAggregateCount:
            return "Count Of " + name;
        default:
            return hasBase ? name : "Expression";
    }
}

namespace {

// The candidate cut and numbered until isTaken says no; earlierNames are those isTaken tests against.
template <typename TTaken>
std::string MakeUnique(const TShortTextComparer& names, std::string_view candidate,
                       std::span<const std::string> earlierNames, TTaken&& isTaken) {
    std::string base = LastChars(candidate, kMaxResultNameLength);
    if (!isTaken(base)) return base;
    auto numbered = [&base](size_t n) {
        const std::string suffix = "_" + std::to_string(n);
        return LastChars(base, kMaxResultNameLength - suffix.size()) + suffix;
    };
    // The numbers an earlier name already holds are read from the earlier names' own suffixes, so that
    // a list of many equal names is not numbered by testing every number against every name. A number
    // is skipped only when its name was found equal; every other is tested against all earlier names,
    // so the first free number is the one testing each number in turn would give.
    std::vector<bool> taken(earlierNames.size() + 2, false);
    for (const std::string& earlier : earlierNames) {
        const size_t underscore = earlier.rfind('_');
        if (underscore == std::string::npos || earlier.size() - underscore - 1 > 9 ||
            earlier.size() == underscore + 1 || earlier[underscore + 1] == '0') {
            continue;
        }
        const std::string_view digits = std::string_view(earlier).substr(underscore + 1);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const size_t n = std::stoul(std::string(digits));
        if (n < taken.size() && names.Same(earlier, numbered(n))) taken[n] = true;
    }
    for (size_t n = 1;; ++n) {
        if (n < taken.size() && taken[n]) continue;
        std::string name = numbered(n);
        if (!isTaken(name)) return name;
    }
}

}  // namespace

std::string UniqueResultName(std::string_view candidate, std::span<const std::string> earlierNames) {
    const TShortTextComparer names;
    return MakeUnique(names, candidate, earlierNames,
                      [&](std::string_view name) { return NameTaken(names, name, earlierNames); });
}

TResultNames::TResultNames(size_t expected) {
    names_.reserve(expected);
    keys_.reserve(kScannedKeys);
    std::string key;
    reservedKeyed_ = comparer_.EqualityKey("RecordID", key);
    if (reservedKeyed_) InsertKey(key);
    reservedKeyed_ = reservedKeyed_ && comparer_.EqualityKey("RecordHash", key);
    if (reservedKeyed_) InsertKey(key);
}

bool TResultNames::HasKey(const std::string& key) const {
    if (keys_.size() > kScannedKeys) return keySet_.count(key) != 0;
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

// The key is one HasKey does not find: the reserved names' keys differ, and a name is added only once
// Taken said no.
void TResultNames::InsertKey(const std::string& key) {
    keys_.push_back(key);
    if (keys_.size() == kScannedKeys + 1) {
        keySet_.insert(keys_.begin(), keys_.end());
    } else if (keys_.size() > kScannedKeys + 1) {
        keySet_.insert(key);
    }
}

bool TResultNames::Taken(std::string_view name) {
    lastKeyed_ = reservedKeyed_ && comparer_.EqualityKey(name, key_);
    if (!lastKeyed_) return NameTaken(comparer_, name, names_);
    if (HasKey(key_)) return true;
    return std::any_of(unkeyed_.begin(), unkeyed_.end(),
                       [&](size_t at) { return comparer_.Same(name, names_[at]); });
}

const std::string& TResultNames::Add(std::string_view candidate) {
    std::string name =
        MakeUnique(comparer_, candidate, names_, [this](std::string_view n) { return Taken(n); });
    // MakeUnique returns the name it tested last: key_ and lastKeyed_ are that name's.
    if (lastKeyed_) {
        InsertKey(key_);
    } else {
        unkeyed_.push_back(names_.size());
    }
    names_.push_back(std::move(name));
    return names_.back();
}

}  // namespace korvel
