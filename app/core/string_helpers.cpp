/*
 * Searches, cuts and rebuilds texts for the sort and SQL code. PosNth is the base of DeleteNth and
 * Piece, and Piece hands its range to TakeMid. Positions are 1-based outside and turned into
 * 0-based offsets just before a string_view call, with 0 left free to mean "not found".
 */
#include "app/core/string_helpers.h"

#include "platform/text/ascii_text.h"

namespace marketly {

namespace {

// Lengths become int to be compared with int positions, so a text's size must fit an int.
int Length(std::string_view text) { return static_cast<int>(text.size()); }

}  // namespace

bool MatchAt(std::string_view text, std::string_view pattern, int position, int* after) {
    if (position < 1 || pattern.empty()) return false;
    const size_t start = static_cast<size_t>(position - 1);
    // The first test must come before the subtraction, which is unsigned and would wrap for a
    // start past the end.
    if (start > text.size() || text.size() - start < pattern.size()) return false;
    if (text.compare(start, pattern.size(), pattern) != 0) return false;
    if (after != nullptr) *after = position + Length(pattern);
    return true;
}

int ClampInt(int value, int low, int high) {
    if (value < low) return low;
    return value < high ? value : high;
}

std::string TakeLeft(std::string_view text, int n) {
    if (n < 1 || Length(text) < n) return {};
    return std::string(text.substr(0, static_cast<size_t>(n)));
}

std::string TakeRight(std::string_view text, int n) {
    if (n < 1 || Length(text) < n) return {};
    return std::string(text.substr(text.size() - static_cast<size_t>(n)));
}

std::string TakeMid(std::string_view text, int start, int count) {
    if (text.empty() || count < 0) return {};
    // The empty text has already returned, so 1..length is a real range. TakeMid("abc", 9, 1)
    // starts at 3 and gives "c".
    start = ClampInt(start, 1, Length(text));
    // Compared in 64 bits: a count near the integer maximum must not wrap.
    if (static_cast<long long>(start) + count - 1 > Length(text)) return {};
    return std::string(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

int PosNth(std::string_view text, std::string_view pattern, int n) {
    if (n < 1 || pattern.empty()) return 0;
    size_t from = 0;
    for (int found = 0;;) {
        const size_t at = text.find(pattern, from);
        if (at == std::string_view::npos) return 0;
        if (++found == n) return static_cast<int>(at) + 1;
        // The search goes on after the whole match: in "aaaa" the second "aa" is at 3, not 2.
        from = at + pattern.size();
    }
}

std::string DeleteNth(std::string_view text, std::string_view pattern, int n) {
    const int at = PosNth(text, pattern, n);
    if (at == 0) return std::string(text);
    // The occurrence starts at the 0-based offset at - 1: the text before it is kept, then the
    // text after the pattern is appended.
    std::string result(text.substr(0, static_cast<size_t>(at - 1)));
    result.append(text.substr(static_cast<size_t>(at - 1) + pattern.size()));
    return result;
}

std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText) {
    if (oldText.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    size_t from = 0;
    // The search runs over the original text and never over the result, so a newText that contains
    // oldText cannot make the loop endless.
    for (size_t at; (at = text.find(oldText, from)) != std::string_view::npos; from = at + oldText.size()) {
        result.append(text.substr(from, at - from));
        result.append(newText);
    }
    result.append(text.substr(from));
    return result;
}

int CountOf(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return 0;
    int count = 0;
    for (size_t at = text.find(pattern); at != std::string_view::npos;
         at = text.find(pattern, at + pattern.size()))
        ++count;
    return count;
}

std::string Piece(std::string_view text, std::string_view separator, int n) {
    if (n < 1 || text.empty()) return {};
    int start = 1;
    if (n > 1) {
        const int previous = PosNth(text, separator, n - 1);
        // Fewer separators than the segment asked for: there is no such segment.
        if (previous == 0) return {};
        // For segment 2 of "a;b;c" the previous separator is at 2, so the start is 3; the next one
        // is at 4, which leaves one character, "b".
        start = previous + Length(separator);
    }
    // In "a;" segment 2 would start at 3, past the end, and is empty.
    if (start > Length(text)) return {};
    int end = PosNth(text, separator, n);
    // The last segment has no separator after it, so its end is set just past the last character.
    if (end == 0) end = Length(text) + 1;
    return TakeMid(text, start, end - start);
}

std::string TrimText(std::string_view text) { return std::string(platform::TrimBlanksAndControls(text)); }

char AsciiUpper(char c) { return platform::AsciiUpperCase(c); }

std::string AsciiUpper(std::string_view text) { return platform::AsciiUpperCase(text); }

std::string QuotedSql(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        // The text it's becomes 'it''s'.
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

}  // namespace marketly
