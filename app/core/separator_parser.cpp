/*
 * Cuts a text into items by searching for the separator again and again in what is left, until the
 * search finds none.
 */
#include "app/core/separator_parser.h"

#include <algorithm>

#include "app/core/string_helpers.h"

namespace marketly {

namespace {

size_t FindSeparator(std::string_view text, std::string_view separator, bool caseSensitive) {
    if (separator.empty()) return std::string_view::npos;
    if (caseSensitive) return text.find(separator);
    // Case is folded only while comparing, so the position found holds for the original text.
    const auto at = std::search(text.begin(), text.end(), separator.begin(), separator.end(),
                                [](char a, char b) { return AsciiUpper(a) == AsciiUpper(b); });
    return at == text.end() ? std::string_view::npos : static_cast<size_t>(at - text.begin());
}

}  // namespace

void TParser::SplitText(std::string_view text) {
    // The text must not view one of this parser's own items, which are destroyed here.
    items_.clear();
    std::string_view rest = text;
    for (;;) {
        const size_t at = FindSeparator(rest, DividingString, CaseSensitive);
        if (at == std::string_view::npos) {
            // With ";" the text "a;;b;" gives "a", "" and "b"; nothing is left after the last
            // separator, so no item is added.
            if (!rest.empty()) items_.emplace_back(rest);
            return;
        }
        items_.emplace_back(rest.substr(0, at));
        rest.remove_prefix(at + DividingString.size());
    }
}

}  // namespace marketly
