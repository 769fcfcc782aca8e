// Windows locales (LCIDs) on ICU: the stand-in for the system's national
// language support. Table headers store LCIDs, so the engine names locales by
// them; this layer maps each to an ICU locale (uloc_getLocaleForLCID) and
// answers the queries the engine makes: enumeration, names, comparison and
// case mapping of Windows-1252 text, and the locale's own regional data.
//
// Comparison follows the system's string sort with nonspacing marks
// ignored: base letters and case count, accents do not, punctuation sorts
// as symbols. Collation is ICU's; byte-for-byte agreement with another
// system's tables is not a goal, which is why tables keep their sort table.
//
// All texts in and out are Windows-1252. Every function is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locale/format_settings.h"

namespace platform {

using LCID = uint32_t;

// LANGID and LCID arithmetic, as the system packs them.
constexpr uint16_t MakeLangId(uint16_t primary, uint16_t sub) {
    return static_cast<uint16_t>(((sub << 10) & 0xFFFF) | (primary & 0x3FF));
}
constexpr LCID MakeLcid(uint16_t langId, uint16_t sortId) {
    return (static_cast<LCID>(sortId) << 16) | langId;
}
constexpr uint16_t PrimaryLangId(uint16_t langId) { return langId & 0x3FF; }
constexpr uint16_t SubLangId(uint16_t langId) { return (langId >> 10) & 0x3F; }

// Every specific locale (language and country) the system supports, as
// LCIDs with sort id 0, each once, in ascending order. Only locales ICU can map to an LCID are listed.
std::vector<LCID> EnumerateLocales();

// Whether the locale is installed: ICU maps it to a locale that maps back to
// the same LCID (ICU would answer an unknown sort or sub-language with a
// neighbour) and has data for it. LCID 0 is not a locale.
bool IsValidLocale(LCID lcid);

// The language name with its country in English, e.g. "English (United
// States)"; empty for an unknown locale.
std::string LocaleLanguageName(LCID lcid);

// The three-letter abbreviated language name, e.g. "ENU" for English
// (United States): the two-letter language code and the first letter of the
// country, or the three-letter language code when there is no country;
// empty for an unknown locale.
std::string LocaleAbbreviatedLanguageName(LCID lcid);

// Compares two texts on a locale (string sort; case ignored when asked;
// nonspacing marks, i.e. accents, ignored unless told otherwise): -1, 0 or
// 1. Texts equal under these rules give 0 even when their bytes differ. The
// texts are compared whole; callers cut them first when they compare
// prefixes. LCID 0 compares unsigned bytes (upper-cased with the
// locale-neutral mapping when case is ignored); an LCID ICU cannot map uses
// ICU's root collation.
int CompareStringOnLocale(LCID lcid, std::string_view a, std::string_view b, bool ignoreCase,
                          bool ignoreNonSpace = true);
// CompareStringOnLocale for pairs that are met again and again (names and paths matched against the
// same list on every statement): long texts are looked for among the thread's last answers first. A
// caller that rarely compares one pair twice (sorts, index keys) uses CompareStringOnLocale, which
// pays no look.
int CompareRecurringStringOnLocale(LCID lcid, std::string_view a, std::string_view b, bool ignoreCase,
                                   bool ignoreNonSpace = true);

// CompareStringOnLocale for one locale and set of options, over many pairs of texts: the locale's
// collator is found once, when the comparer is made. `recurring` compares as
// CompareRecurringStringOnLocale does, for pairs met again and again.
class TLocaleTextComparer {
public:
    TLocaleTextComparer(LCID lcid, bool ignoreCase, bool ignoreNonSpace = true, bool recurring = false);
    int Compare(std::string_view a, std::string_view b) const;
    // A key of the text such that two texts that both have keys compare equal exactly when their keys
    // are equal, so that a text is looked up among many by its key; false, the key left empty, where the
    // comparer has no such key for the text (a locale whose collator decides every comparison, a byte
    // outside printable ASCII): Compare then decides.
    bool EqualityKey(std::string_view text, std::string& key) const;
    // Whether the text compares equal to a text whose EqualityKey is key, without making the text's
    // own key: 1 equal, 0 not equal, -1 when the text has no key (Compare then decides).
    int MatchesKey(std::string_view text, std::string_view key) const;

private:
    bool ignoreCase_;
    bool recurring_;
    const void* entry_;  // the collator found, null for LCID 0
};

// The same for UTF-16 texts (wide-character fields), which need not fit
// Windows-1252. LCID 0 compares code units unsigned (when case is ignored,
// the units Windows-1252 can write are upper-cased with the locale-neutral
// mapping first).
int CompareWideStringOnLocale(LCID lcid, std::u16string_view a, std::u16string_view b, bool ignoreCase,
                              bool ignoreNonSpace = true);

// Upper- or lower-cases a text with the locale's linguistic casing, one byte
// for one byte: a character whose case partner is not in Windows-1252, or
// maps to more than one character, keeps its own byte. LCID 0 uses the
// locale-neutral mapping.
std::string UpperCaseOnLocale(LCID lcid, std::string_view text);
std::string LowerCaseOnLocale(LCID lcid, std::string_view text);

// The locale's own regional data, without the user's overrides, for the
// Gregorian calendar and ASCII digits. A value the locale does not give, or
// that Windows-1252 cannot write, is left empty (texts; a list of names is
// empty unless all its names can be written) or as the struct's default, so
// the caller can apply its own defaults. A currency symbol outside the code
// page is given as its ISO code ("RUB"). Date and time formats use the
// class library's letters: d dd ddd dddd, M MM MMM MMMM, yy yyyy, h hh (12-hour),
// H HH (24-hour), mm, ss, tt (AM/PM marker), quoted literals kept as given.
struct TLocaleRegionalData {
    std::string CurrencyString;
    int CurrencyFormat = -1;  // 0..3 as TFormatSettings, -1 when unknown
    int NegCurrFormat = -1;   // 0..15 as TFormatSettings, -1 when unknown
    std::string ThousandSeparator;
    std::string DecimalSeparator;
    int CurrencyDecimals = -1;
    std::string DateSeparator;
    std::string ShortDateFormat;  // e.g. "M/d/yyyy"
    std::string LongDateFormat;   // e.g. "dddd, MMMM d, yyyy"
    std::string TimeSeparator;
    std::string TimeAMString;
    std::string TimePMString;
    bool HourLeadingZero = false;              // hours shown as two digits
    bool Hour24 = false;                       // 24-hour clock
    std::vector<std::string> ShortMonthNames;  // 12 when known
    std::vector<std::string> LongMonthNames;
    std::vector<std::string> ShortDayNames;  // 7 when known, Sunday first
    std::vector<std::string> LongDayNames;
};
TLocaleRegionalData GetLocaleRegionalData(LCID lcid);

// The LCID of the process's default locale (from the environment), or
// 0x0409 when ICU's default has no valid LCID or is the C/POSIX locale.
// While a TUserLocaleHold lives on the calling thread, the LCID it first
// found under the outermost hold.
LCID UserDefaultLocale();

// Keeps UserDefaultLocale's answer on this thread, as first found under the
// outermost hold, until that hold goes: a statement compares names and paths
// many times, and asks the default locale (which takes a lock) once. Holds
// nest; a locale set while one lives shows after the outermost one ends.
class TUserLocaleHold {
public:
    TUserLocaleHold();
    ~TUserLocaleHold();
    TUserLocaleHold(const TUserLocaleHold&) = delete;
    TUserLocaleHold& operator=(const TUserLocaleHold&) = delete;
};

}  // namespace platform
