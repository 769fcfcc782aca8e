#include "engine/storage/values/string_routines.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

namespace {

std::string_view UpToZero(std::string_view text) {
    const void* zero = std::memchr(text.data(), 0, text.size());
    return zero == nullptr
               ? text
               : text.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - text.data()));
}

void CutAtZero(std::string& text) { text.resize(UpToZero(text).size()); }

// Whether the view lies (partly) in the destination's storage, so that writing the destination first would
// destroy the input.
bool Overlaps(std::string_view input, const std::string& destination) {
    if (input.empty()) return false;
    const std::less<const char*> before;
    const char* storageEnd = destination.data() + destination.capacity();
    return before(input.data(), storageEnd) && before(destination.data(), input.data() + input.size());
}

size_t ClampCount(int n) { return n <= 0 ? 0 : static_cast<size_t>(n); }

// Byte at a position of a zero-terminated text: the terminating zero at and past the end.
uint8_t CharAt(std::string_view text, size_t position) {
    return position < text.size() ? static_cast<uint8_t>(text[position]) : 0;
}

void RepeatInto(std::string_view source, size_t copies, std::string& destination) {
    if (!source.empty() && copies > destination.max_size() / source.size()) {
        throw std::length_error("StrRepeatCopy: result too long");
    }
    destination.clear();
    destination.reserve(source.size() * copies);
    for (size_t i = 0; i < copies; ++i) destination.append(source);
}

void ReplaceInto(std::string_view search, std::string_view replacement, std::string_view text,
                 std::string& destination) {
    destination.clear();
    if (search.empty()) {
        destination.assign(text);
        return;
    }
    size_t from = 0;
    for (size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, from)) {
        destination.append(text.substr(from, at - from));
        destination.append(replacement);
        from = at + search.size();
    }
    destination.append(text.substr(from));
}

}  // namespace

// ---- Texts ----

std::string& StripLeadingChar(std::string& text, char c) {
    CutAtZero(text);
    const size_t first = text.find_first_not_of(c);
    text.erase(0, first == std::string::npos ? text.size() : first);
    return text;
}

std::string& StripTrailingChar(std::string& text, char c) {
    CutAtZero(text);
    const size_t last = text.find_last_not_of(c);
    text.resize(last == std::string::npos ? 0 : last + 1);
    return text;
}

std::string& StripSurroundingChar(std::string& text, char c) {
    return StripTrailingChar(StripLeadingChar(text, c), c);
}

void StrCopyLeft(std::string_view source, int n, std::string& destination) {
    // assign copes with a source inside the destination.
    destination.assign(UpToZero(source).substr(0, ClampCount(n)));
}

void StrRightChars(std::string_view source, int n, std::string& destination) {
    source = UpToZero(source);
    const size_t count = std::min(ClampCount(n), source.size());
    destination.assign(source.substr(source.size() - count));
}

void StrRepeatCopy(std::string_view source, int n, std::string& destination) {
    source = UpToZero(source);
    const size_t copies = n < 1 ? 1 : static_cast<size_t>(n);
    if (!Overlaps(source, destination)) {
        RepeatInto(source, copies, destination);
        return;
    }
    std::string result;
    RepeatInto(source, copies, result);
    destination = std::move(result);
}

int StrPosition(std::string_view substring, std::string_view text) {
    return TextPos(UpToZero(substring), UpToZero(text));
}

size_t StrCountOccurrences(std::string_view substring, std::string_view text) {
    substring = UpToZero(substring);
    text = UpToZero(text);
    if (substring.empty()) return 0;
    size_t count = 0;
    for (size_t at = text.find(substring); at != std::string_view::npos;
         at = text.find(substring, at + substring.size())) {
        ++count;
    }
    return count;
}

size_t StrReplacedLength(std::string_view search, std::string_view replacement, std::string_view text) {
    search = UpToZero(search);
    replacement = UpToZero(replacement);
    text = UpToZero(text);
    const size_t count = StrCountOccurrences(search, text);
    // The occurrences do not overlap, so count x length(search) never exceeds length(text).
    return text.size() - count * search.size() + count * replacement.size();
}

void StrReplaceAll(std::string_view search, std::string_view replacement, std::string_view text,
                   std::string& destination) {
    search = UpToZero(search);
    replacement = UpToZero(replacement);
    text = UpToZero(text);
    if (!Overlaps(search, destination) && !Overlaps(replacement, destination) &&
        !Overlaps(text, destination)) {
        ReplaceInto(search, replacement, text, destination);
        return;
    }
    std::string result;
    ReplaceInto(search, replacement, text, result);
    destination = std::move(result);
}

bool MatchLikePattern(uint32_t localeId, std::string_view text, std::string_view pattern, char escape) {
    text = UpToZero(text);
    pattern = UpToZero(pattern);
    // The most common pattern is a plain prefix followed by one '%', as in 'Dai%'. On locale 0 characters
    // match byte for byte, so the general walk below amounts to a prefix test, done here directly.
    if (localeId == 0 && !pattern.empty() && pattern.back() == '%') {
        const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
        bool plain = true;
        for (const char c : prefix) {
            if (c == '%' || c == '_' || (escape != 0 && c == escape)) {
                plain = false;
                break;
            }
        }
        if (plain && escape != '%') return text.starts_with(prefix);
    }
    const bool multibyte = localeId != 0;
    size_t t = 0;
    size_t p = 0;
    // The last unescaped '%' seen and the text position it was tried at. Only the latest one is kept:
    // when a later '%' matches, a mismatch behind it can be mended by letting that '%' take more text,
    // and nothing an earlier '%' could take would help more.
    bool saved = false;
    size_t savedText = 0;
    size_t savedPattern = 0;
    for (;;) {
        if (pattern.size() - p == 1 && pattern[p] == '%') return true;
        if (t >= text.size()) {
            if (pattern.find_first_not_of('%', p) == std::string_view::npos) return true;
        } else {
            bool literal = false;
            if (escape != 0 && p < pattern.size() && pattern[p] == escape) {
                NextCharPtr(multibyte, pattern, p);
                literal = true;
            }
            if (!literal && p < pattern.size() && pattern[p] == '%') {
                saved = true;
                savedText = t;
                savedPattern = p;
                NextCharPtr(multibyte, pattern, p);
                continue;
            }
            // The end of the pattern matches no text character, whatever the locale thinks of a zero.
            if (p < pattern.size() &&
                ((!literal && pattern[p] == '_') || SameCharOnLocale(localeId, pattern, p, text, t) == 0)) {
                NextCharPtr(multibyte, pattern, p);
                NextCharPtr(multibyte, text, t);
                continue;
            }
        }
        if (!saved) return false;
        p = savedPattern;
        t = savedText;
        NextCharPtr(multibyte, text, t);
        saved = false;
    }
}

// ---- Byte and character comparisons ----

int CompareBytes(const void* first, const void* second, size_t count, bool descending) {
    if (first == nullptr) return 1;
    if (second == nullptr) return -1;
    if (count == 0) return 0;
    const int order = std::memcmp(first, second, count);  // compares unsigned bytes
    const int sign = (order > 0) - (order < 0);
    return descending ? -sign : sign;
}

void NextCharPtr(bool multibyte, std::string_view text, size_t& position) {
    // Windows-1252 has no lead bytes: a character is one byte in both modes. The terminating zero is
    // either the end of the view or a zero byte inside it.
    if (position < text.size() && text[position] != '\0') ++position;
}

int SameCharOnLocale(uint32_t localeId, std::string_view first, size_t firstPosition, std::string_view second,
                     size_t secondPosition) {
    const uint8_t a = CharAt(first, firstPosition);
    const uint8_t b = CharAt(second, secondPosition);
    // Equal bytes are equal on every locale; this spares the collator most calls of a LIKE match.
    if (a == b) return 0;
    return CompareCharsOnLocale(localeId, a, b);
}

int CompareLocaleChars(uint32_t localeId, uint8_t first, uint8_t second) {
    return CompareCharsOnLocale(localeId, first, second);
}

// ---- Scrambling ----

void ScrambleBuffer(void* buffer, size_t length, uint8_t lowSeed, uint8_t highSeed) {
    if ((length & 0xFFFF) == 0) return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint8_t low = lowSeed;
    uint8_t high = highSeed;
    for (size_t i = 0; i < length; ++i) {
        bytes[i] ^= static_cast<uint8_t>(high ^ low);
        ++low;
        --high;
    }
}

}  // namespace korvel
