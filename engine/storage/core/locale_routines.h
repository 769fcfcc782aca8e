// Locale-aware comparison and case mapping of engine text (Windows-1252),
// and the arithmetic of Windows language and locale ids. Locale id 0 is
// "ANSI Standard": it compares bytes unsigned and uses the neutral case
// mapping. Texts are taken up to their first zero byte, as the engine keeps
// them in fixed buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/locale/windows_locale.h"

namespace korvel {

// (sub-language << 10, kept to 18 bits) | (primary language & 0xFF).
uint32_t MakeLanguageId(uint32_t primaryLanguage, uint32_t subLanguage);
// (sort id << 16) | (language id & 0xFFFF).
uint32_t MakeLocaleId(uint32_t languageId, uint32_t sortId);
// id & 0x3FF and (id >> 10) & 0x3F.
uint32_t PrimaryLanguage(uint32_t languageId);
uint32_t SubLanguage(uint32_t languageId);

// Whether the system has the locale installed.
bool IsValidLocaleId(uint32_t localeId);

// Case-insensitive comparison on the user's locale (accents count): -1, 0, 1.
int CompareShortText(std::string_view a, std::string_view b);
// CompareShortText(a, b) == 0: the rule by which the engine matches the names of databases, tables,
// fields, indexes and file extensions. Neither text is trimmed; a caller that ignores blanks trims both.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// CompareShortText over many pairs, on the user's locale as it is when the comparer is made: for the
// loops that match one name against a list.
class TShortTextComparer {
public:
    TShortTextComparer();
    int Compare(std::string_view a, std::string_view b) const;
    bool Same(std::string_view a, std::string_view b) const { return Compare(a, b) == 0; }
    // A key of the text (up to its first zero) such that two texts that both have keys are the same
    // exactly when their keys are equal; false where Compare must decide (see
    // platform::TLocaleTextComparer::EqualityKey).
    bool EqualityKey(std::string_view text, std::string& key) const;
    // Whether the text (up to its first zero) is the same as a text whose EqualityKey is key: 1 the
    // same, 0 not, -1 when Compare must decide.
    int MatchesKey(std::string_view text, std::string_view key) const;

private:
    platform::TLocaleTextComparer comparer_;
};

// Compares two characters on a locale (string sort, nonspacing marks
// ignored); locale 0 compares the bytes unsigned. -1, 0, 1.
int CompareCharsOnLocale(uint32_t localeId, uint8_t a, uint8_t b);

// Compares two texts on a locale, case-insensitively when asked, over the
// first `length` characters or, when length is 0, the whole texts.
// Locale 0 compares unsigned bytes over `length` bytes, or over the first
// text and its terminating zero (a text reads as zeros past its end);
// case-insensitive there compares upper-cased copies. -1, 0, 1.
int CompareTextOnLocale(uint32_t localeId, std::string_view a, std::string_view b, bool caseInsensitive,
                        size_t length = 0);

// Maps the text in place with the locale's linguistic casing, byte for byte.
void UpperCaseOnLocale(uint32_t localeId, std::string& text);
void LowerCaseOnLocale(uint32_t localeId, std::string& text);

}  // namespace korvel
