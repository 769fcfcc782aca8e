/*
 * Folds and trims bytes with plain range tests, never asking the locale. The equality test rests
 * on the prefix test, which folds both sides byte by byte, and the four trimmers differ only in
 * the predicate they pass to TrimWith.
 */
#include "platform/text/ascii_text.h"

namespace platform {

namespace {

// Narrows the view from both ends without copying; a text made only of cut characters ends up
// empty, and the empty checks stop the loops there.
template <typename Cut>
std::string_view TrimWith(std::string_view text, Cut cut) {
    while (!text.empty() && cut(text.front())) text.remove_prefix(1);
    while (!text.empty() && cut(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

char AsciiUpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiUpperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = AsciiUpperCase(c);
    return result;
}

char AsciiLowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLowerCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = AsciiLowerCase(c);
    return result;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // With equal lengths, a prefix match covers the whole text.
    return a.size() == b.size() && StartsWithIgnoringAsciiCase(a, b);
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    // Keeps text[i] in range in the loop below.
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiUpperCase(text[i]) != AsciiUpperCase(prefix[i])) return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    return TrimWith(text, [](char c) { return c == ' '; });
}

std::string_view TrimBlanksAndTabs(std::string_view text) {
    return TrimWith(text, [](char c) { return c == ' ' || c == '\t'; });
}

std::string_view TrimWhiteSpace(std::string_view text) {
    return TrimWith(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string_view TrimBlanksAndControls(std::string_view text) {
    // The cast matters where char is signed: 0xE9 would be negative there and be cut as a control
    // character.
    return TrimWith(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

}  // namespace platform
