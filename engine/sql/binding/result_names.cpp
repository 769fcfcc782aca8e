#include "engine/sql/binding/result_names.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/sql/query/data_query.h"
#include "engine/storage/core/locale_routines.h"
#include "platform/locale/windows_locale.h"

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

// The list a thread named last: its candidates as given, their names, and the default locale they were
// compared on. Names follow from the candidates before them and the locale alone. A list is replaced
// whole, never changed: a naming under way keeps the list it began with even when another naming on
// the thread (a sub-query's) ends meanwhile.
struct TLastResultNames {
    uint32_t LocaleId = 0;
    std::vector<std::string> Candidates;
    std::vector<std::string> Names;
};

namespace {

thread_local std::shared_ptr<const TLastResultNames> lastResultNames;

}  // namespace

TResultNames::TResultNames(size_t expected) : localeId_(platform::UserDefaultLocale()), expected_(expected) {
    if (lastResultNames && lastResultNames->LocaleId == localeId_) {
        last_ = lastResultNames;
    } else {
        StopReplaying();
    }
}

TResultNames::~TResultNames() {
    // While the last list served, it holds these candidates and names already, and maybe more. A
    // naming cut short by a failure may hold a candidate without its name: such a list is not kept,
    // since the next list would take names it does not have.
    if (replaying_ || !next_ || candidates_.size() != names_.size()) return;
    next_->LocaleId = localeId_;
    next_->Candidates = std::move(candidates_);
    next_->Names = std::move(names_);
    lastResultNames = std::move(next_);
}

void TResultNames::StopReplaying() {
    replaying_ = false;
    next_ = std::make_shared<TLastResultNames>();
    names_.reserve(std::max(expected_, replayed_));
    candidates_.reserve(names_.capacity());
    if (last_) {
        const auto count = static_cast<std::ptrdiff_t>(replayed_);
        candidates_.assign(last_->Candidates.begin(), last_->Candidates.begin() + count);
        names_.assign(last_->Names.begin(), last_->Names.begin() + count);
        last_.reset();
    }
    keys_.reserve(kScannedKeys);
    std::string key;
    reservedKeyed_ = comparer_.EqualityKey("RecordID", key);
    if (reservedKeyed_) InsertKey(key);
    reservedKeyed_ = reservedKeyed_ && comparer_.EqualityKey("RecordHash", key);
    if (reservedKeyed_) InsertKey(key);
    // Each name keyed as Add keys the name it makes.
    for (size_t at = 0; at < names_.size(); ++at) {
        if (reservedKeyed_ && comparer_.EqualityKey(names_[at], key)) {
            InsertKey(key);
        } else {
            unkeyed_.push_back(at);
        }
    }
}

std::span<const std::string> TResultNames::Names() const {
    if (replaying_) return std::span<const std::string>(last_->Names).first(replayed_);
    return names_;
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
    if (replaying_) {
        const size_t at = replayed_;
        if (at < last_->Candidates.size() && last_->Candidates[at] == candidate) {
            ++replayed_;
            return last_->Names[at];
        }
        StopReplaying();
    }
    candidates_.emplace_back(candidate);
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
