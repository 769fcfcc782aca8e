#include "engine/sql/binding/result_names.h"

#include <algorithm>

#include "engine/sql/query/data_query.h"
#include "engine/storage/core/locale_routines.h"

namespace korvel {

namespace {

// The last n characters.
std::string LastChars(std::string_view text, size_t n) {
    return std::string(text.size() > n ? text.substr(text.size() - n) : text);
}

bool NameTaken(std::string_view name, std::span<const std::string> earlierNames) {
    if (CompareShortText(name, "RecordID") == 0 || CompareShortText(name, "RecordHash") == 0) return true;
    return std::any_of(earlierNames.begin(), earlierNames.end(),
                       [name](const std::string& earlier) { return CompareShortText(name, earlier) == 0; });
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

std::string UniqueResultName(std::string_view candidate, std::span<const std::string> earlierNames) {
    const std::string base = LastChars(candidate, kMaxResultNameLength);
    std::string name = base;
    for (int n = 1; NameTaken(name, earlierNames); ++n) {
        const std::string suffix = "_" + std::to_string(n);
        name = LastChars(base, kMaxResultNameLength - suffix.size()) + suffix;
    }
    return name;
}

}  // namespace korvel
