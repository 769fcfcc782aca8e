/*
 * Compares and case-maps engine text by cutting it at its first zero byte and handing it to the
 * platform's locale functions. Comparison results are reduced to -1, 0 or 1, so callers may rely
 * on those exact values. Name matching uses the user's locale, through CompareShortText for single
 * pairs and TShortTextComparer for loops, and both skip the locale when the bytes are equal. The
 * comparisons that take a locale id treat 0 apart and compare plain unsigned bytes.
 */
#include "engine/storage/core/locale_routines.h"

#include <algorithm>
#include <cstring>

#include "platform/locale/windows_locale.h"

namespace korvel {

namespace {

// Returns a view into the same bytes, so it is valid only as long as the caller's text.
std::string_view UpToZero(std::string_view text) {
    const size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

int Sign(int value) { return (value > 0) - (value < 0); }

// Byte i of a zero-terminated text, zero past its end.
uint8_t ByteAt(std::string_view text, size_t i) {
    return i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

}  // namespace

// Primary language 9 with sub-language 1 gives 0x400 | 0x09 = 0x409; PrimaryLanguage and
// SubLanguage take that apart into 9 and 1 again.
uint32_t MakeLanguageId(uint32_t primaryLanguage, uint32_t subLanguage) {
    return ((subLanguage << 10) & 0x3FFFF) | (primaryLanguage & 0xFF);
}

uint32_t MakeLocaleId(uint32_t languageId, uint32_t sortId) { return (sortId << 16) | (languageId & 0xFFFF); }

uint32_t PrimaryLanguage(uint32_t languageId) { return languageId & 0x3FF; }

uint32_t SubLanguage(uint32_t languageId) { return (languageId >> 10) & 0x3F; }

bool IsValidLocaleId(uint32_t localeId) { return platform::IsValidLocale(localeId); }

int CompareShortText(std::string_view a, std::string_view b) {
    a = UpToZero(a);
    b = UpToZero(b);
    // The same bytes are the same name on every locale: no need to ask which locale is the user's.
    if (a == b) return 0;
    // Names and paths are matched against the same few lists on every statement.
    return Sign(platform::CompareRecurringStringOnLocale(platform::UserDefaultLocale(), a, b, true, false));
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) { return CompareShortText(a, b) == 0; }

TShortTextComparer::TShortTextComparer() : comparer_(platform::UserDefaultLocale(), true, false, true) {}

// Follows the same steps as CompareShortText, so a loop that uses the comparer matches the same
// names.
int TShortTextComparer::Compare(std::string_view a, std::string_view b) const {
    a = UpToZero(a);
    b = UpToZero(b);
    if (a == b) return 0;
    return Sign(comparer_.Compare(a, b));
}

bool TShortTextComparer::EqualityKey(std::string_view text, std::string& key) const {
    return comparer_.EqualityKey(UpToZero(text), key);
}

int TShortTextComparer::MatchesKey(std::string_view text, std::string_view key) const {
    // Only the text is cut at a zero; the key is passed on untouched, as EqualityKey made it.
    return comparer_.MatchesKey(UpToZero(text), key);
}

int CompareCharsOnLocale(uint32_t localeId, uint8_t a, uint8_t b) {
    if (localeId == 0) return Sign(int{a} - int{b});
    const char ca = static_cast<char>(a);
    const char cb = static_cast<char>(b);
    return Sign(
        platform::CompareStringOnLocale(localeId, std::string_view(&ca, 1), std::string_view(&cb, 1), false));
}

int CompareTextOnLocale(uint32_t localeId, std::string_view a, std::string_view b, bool caseInsensitive,
                        size_t length) {
    a = UpToZero(a);
    b = UpToZero(b);
    if (localeId != 0) {
        if (length != 0) {
            a = a.substr(0, std::min(length, a.size()));
            b = b.substr(0, std::min(length, b.size()));
        }
        return Sign(platform::CompareStringOnLocale(localeId, a, b, caseInsensitive));
    }
    std::string upperA, upperB;
    if (caseInsensitive) {
        // The mapping works in place, so it is done on copies and the views are then pointed at
        // them.
        upperA.assign(a);
        upperB.assign(b);
        UpperCaseOnLocale(0, upperA);
        UpperCaseOnLocale(0, upperB);
        a = upperA;
        b = upperB;
    }
    // The extra step compares the first text's end with the second's next byte: for "ab" and "abc"
    // the third step sees 0 against 'c' and gives -1. Without it a text would equal any longer one
    // that starts with it.
    const size_t count = length != 0 ? length : a.size() + 1;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t x = ByteAt(a, i);
        const uint8_t y = ByteAt(b, i);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

void UpperCaseOnLocale(uint32_t localeId, std::string& text) {
    const size_t end = UpToZero(text).size();
    const std::string mapped = platform::UpperCaseOnLocale(localeId, std::string_view(text).substr(0, end));
    // Copies no more than the shorter of the two lengths, so the text keeps its size, and the
    // bytes from its first zero on stay as they were.
    std::memcpy(text.data(), mapped.data(), std::min(end, mapped.size()));
}

void LowerCaseOnLocale(uint32_t localeId, std::string& text) {
    const size_t end = UpToZero(text).size();
    const std::string mapped = platform::LowerCaseOnLocale(localeId, std::string_view(text).substr(0, end));
    std::memcpy(text.data(), mapped.data(), std::min(end, mapped.size()));
}

}  // namespace korvel
