#include "platform/locale/windows_locale.h"

#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/stringpiece.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/ucurr.h>
#include <unicode/uloc.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/ures.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/cp1252.h"

namespace platform {

namespace {

constexpr LCID kUsEnglish = 0x0409;
// The invariant locale. ICU gives this LCID to en_US_POSIX, the locale it
// makes of a C or POSIX environment.
constexpr LCID kInvariantLocale = 0x007F;

// ---------------------------------------------------------------------------
// LCID to ICU locale

// The ICU locale name of an LCID, or empty when ICU has no exact mapping. ICU
// answers an LCID it does not know with the nearest locale it does (0x10409
// gives "en"), which would pass another locale off as this one: the name is
// accepted only when it maps back to the same LCID.
std::string IcuLocaleName(LCID lcid) {
    if (lcid == 0) return {};
    char name[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getLocaleForLCID(lcid, name, sizeof name, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return {};
    if (uloc_getLCID(name) != lcid) return {};
    return std::string(name, length);
}

std::string BaseName(const std::string& name) {
    char base[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getBaseName(name.c_str(), base, sizeof base, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return name;
    return std::string(base, length);
}

// Whether ICU has data of its own for the locale, not only the root's.
bool HasLocaleData(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* bundle = ures_open(nullptr, BaseName(name).c_str(), &status);
    const bool found = U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
    ures_close(bundle);
    return found;
}

// The ICU locale name of an installed locale, empty for any other LCID.
std::string InstalledLocaleName(LCID lcid) {
    std::string name = IcuLocaleName(lcid);
    if (name.empty() || !HasLocaleData(name)) return {};
    return name;
}

// ---------------------------------------------------------------------------
// Text conversion

// A Windows-1252 text as UTF-16 for the collator. Every character of the
// code page lies in the Basic Multilingual Plane, so one byte gives one
// unit; texts of key length, the common case, stay on the stack.
class TUtf16Text {
public:
    explicit TUtf16Text(std::string_view text) : length_(static_cast<int32_t>(text.size())) {
        if (text.size() > stack_.size()) heap_.resize(text.size());
        char16_t* units = text.size() > stack_.size() ? heap_.data() : stack_.data();
        for (size_t i = 0; i < text.size(); ++i) {
            // ASCII is its own code point; only the bytes above it need the code page.
            const auto byte = static_cast<uint8_t>(text[i]);
            units[i] = static_cast<char16_t>(byte < 0x80 ? byte : Cp1252ToUnicode(byte));
        }
        data_ = units;
    }
    TUtf16Text(const TUtf16Text&) = delete;
    TUtf16Text& operator=(const TUtf16Text&) = delete;

    const char16_t* Data() const { return data_; }
    int32_t Length() const { return length_; }

private:
    std::array<char16_t, 256> stack_;
    std::u16string heap_;
    const char16_t* data_ = nullptr;
    int32_t length_;
};

// Appends a text when every character of it is in the code page.
bool AppendIfExact(std::string& out, const icu::UnicodeString& text) {
    std::string converted;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        const uint8_t byte = UnicodeToCp1252(static_cast<char32_t>(c));
        if (byte == '?' && c != '?') return false;
        converted += static_cast<char>(byte);
    }
    out += converted;
    return true;
}

// Appends the Windows-1252 form of one character of locale data. Locale data
// is written for Unicode: bidirectional marks, which have no meaning in
// single-byte text, are dropped; the narrow and figure no-break spaces (French
// and other digit grouping) become the code page's no-break space; anything
// else the code page lacks is tried in its compatibility form (full-width
// yen as the yen sign, a thin space as a space) and, when foldMarks is set,
// without its accents ("ā" as "a"). Returns false, having appended '?', when
// the character has no form in the code page.
bool AppendCp1252(std::string& out, UChar32 c, bool foldMarks) {
    const icu::UnicodeString single(c);
    if (AppendIfExact(out, single)) return true;
    if (u_charType(c) == U_FORMAT_CHAR) return true;
    if (c == 0x2007 || c == 0x202F) {
        out += '\xA0';
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_SUCCESS(status)) {
        const icu::UnicodeString compatible = nfkc->normalize(single, status);
        if (U_SUCCESS(status) && compatible != single && AppendIfExact(out, compatible)) return true;
    }
    status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (foldMarks && U_SUCCESS(status)) {
        const icu::UnicodeString decomposed = nfkd->normalize(single, status);
        icu::UnicodeString bare;
        for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
            const UChar32 part = decomposed.char32At(i);
            if (u_charType(part) != U_NON_SPACING_MARK) bare.append(part);
        }
        if (U_SUCCESS(status) && !bare.isEmpty() && bare != single && AppendIfExact(out, bare)) return true;
    }
    out += '?';
    return false;
}

// Converts locale data to Windows-1252; false when a character was lost.
bool ToCp1252(const icu::UnicodeString& text, std::string& out, bool foldMarks = false) {
    out.clear();
    bool exact = true;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        exact = AppendCp1252(out, text.char32At(i), foldMarks) && exact;
    }
    return exact;
}

// Locale data the code page cannot write counts as not given: the caller's
// default serves the user better than a row of question marks.
std::string ToCp1252OrEmpty(const icu::UnicodeString& text) {
    std::string out;
    return ToCp1252(text, out) ? out : std::string();
}

// All the names, or none when one of them is missing or cannot be written.
std::vector<std::string> ConvertNames(const icu::UnicodeString* names, int32_t count, int32_t first,
                                      size_t expected) {
    std::vector<std::string> result;
    if (names == nullptr || count < first + static_cast<int32_t>(expected)) return {};
    for (size_t i = 0; i < expected; ++i) {
        std::string name = ToCp1252OrEmpty(names[first + i]);
        if (name.empty()) return {};
        result.push_back(std::move(name));
    }
    return result;
}

// ---------------------------------------------------------------------------
// Collation

// A collator with what it needs to compare ASCII names quickly. Where each printable ASCII character
// is one collation element with a primary weight and the common secondary weight, and no contraction
// joins ASCII neighbours, two printable ASCII texts compare at primary or secondary strength (without
// a case level or numeric ordering) exactly as the sequences of their characters' primary weights
// compare, the shorter first on a common start. The ranks hold those weights' order as the collator
// itself orders single characters (1 the lowest, equal ranks for characters equal at that strength,
// 0 for a byte that is no printable ASCII). asciiRanked is false where the collator may work
// otherwise, and the collator then decides every comparison.
struct TCollatorEntry {
    std::unique_ptr<icu::Collator> collator;
    bool asciiRanked = false;
    std::array<uint8_t, 128> asciiRanks{};
};

// Fills the entry's ASCII ranks when the collator is known to compare printable ASCII that way.
void RankAsciiCharacters(TCollatorEntry& entry) {
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(entry.collator.get());
    if (rules == nullptr) return;
    UErrorCode status = U_ZERO_ERROR;
    const UColAttributeValue strength = rules->getAttribute(UCOL_STRENGTH, status);
    if (strength != UCOL_PRIMARY && strength != UCOL_SECONDARY) return;
    if (rules->getAttribute(UCOL_CASE_LEVEL, status) != UCOL_OFF) return;
    if (rules->getAttribute(UCOL_NUMERIC_COLLATION, status) != UCOL_OFF) return;
    if (rules->getAttribute(UCOL_ALTERNATE_HANDLING, status) != UCOL_NON_IGNORABLE) return;
    if (U_FAILURE(status)) return;

    // The root collation gives each printable ASCII character one element with a primary weight and
    // the common secondary weight, and joins none of them into a contraction (the platform's tests
    // check this on the ICU at hand). A locale that tailors any of them, alone or in a sequence (a
    // Turkish i, a Czech "ch", a Danish "aa"), is left to the collator.
    const std::unique_ptr<icu::UnicodeSet> tailored(rules->getTailoredSet(status));
    if (U_FAILURE(status) || !tailored) return;
    icu::UnicodeSetIterator each(*tailored);
    while (each.next()) {
        if (!each.isString()) {
            if (each.getCodepoint() < 0x80) return;
            continue;
        }
        const icu::UnicodeString& text = each.getString();
        for (int32_t i = 0; i < text.length(); ++i) {
            if (text.charAt(i) < 0x80) return;
        }
    }

    std::vector<char> characters;
    for (char c = 0x20; c < 0x7F; ++c) characters.push_back(c);

    const auto compare = [rules](char a, char b) {
        UErrorCode error = U_ZERO_ERROR;
        const UCollationResult result =
            rules->compareUTF8(icu::StringPiece(&a, 1), icu::StringPiece(&b, 1), error);
        if (U_FAILURE(error)) throw std::runtime_error("ICU collation failed");
        return static_cast<int>(result);
    };
    std::stable_sort(characters.begin(), characters.end(),
                     [&compare](char a, char b) { return compare(a, b) < 0; });
    uint8_t rank = 0;
    for (size_t i = 0; i < characters.size(); ++i) {
        if (i == 0 || compare(characters[i - 1], characters[i]) != 0) ++rank;
        entry.asciiRanks[static_cast<uint8_t>(characters[i])] = rank;
    }
    entry.asciiRanked = true;
}

// Compares two texts by the entry's ASCII ranks; false when either holds a byte without a rank. One
// pass finds the first difference and checks every byte of both texts.
bool CompareRankedAscii(const TCollatorEntry& entry, std::string_view a, std::string_view b, int& result) {
    const auto rank = [&entry](char c) {
        const auto byte = static_cast<uint8_t>(c);
        return byte < 0x80 ? entry.asciiRanks[byte] : uint8_t{0};
    };
    const size_t common = std::min(a.size(), b.size());
    result = a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
    size_t i = 0;
    for (; i < common; ++i) {
        const uint8_t x = rank(a[i]);
        const uint8_t y = rank(b[i]);
        if (x == 0 || y == 0) return false;
        if (x != y) {
            result = x < y ? -1 : 1;
            ++i;
            break;
        }
    }
    for (size_t j = i; j < a.size(); ++j) {
        if (rank(a[j]) == 0) return false;
    }
    for (size_t j = i; j < b.size(); ++j) {
        if (rank(b[j]) == 0) return false;
    }
    return true;
}

// One collator per ICU locale and case option, created on first use and
// kept for the life of the process. ICU collators may compare from several
// threads at once; only the map needs the lock.
class TCollatorCache {
public:
    const TCollatorEntry& Get(LCID lcid, bool ignoreCase, bool ignoreNonSpace) {
        const int options = (ignoreCase ? 1 : 0) | (ignoreNonSpace ? 2 : 0);
        const uint64_t key = (static_cast<uint64_t>(lcid) << 2) | static_cast<uint64_t>(options);
        // Collators stay as long as the process, and a thread mostly compares
        // on one locale after another: the last one it found is kept per
        // thread, so that a comparison on it takes no lock and no lookup.
        thread_local uint64_t lastKey = ~uint64_t{0};
        thread_local const TCollatorEntry* last = nullptr;
        if (last != nullptr && lastKey == key) return *last;
        {
            std::shared_lock lock(mutex_);
            if (auto found = byLcid_.find(key); found != byLcid_.end()) {
                lastKey = key;
                last = found->second;
                return *last;
            }
        }
        std::unique_lock lock(mutex_);
        if (auto found = byLcid_.find(key); found != byLcid_.end()) return *found->second;
        // An LCID ICU cannot map shares the root collation under the empty name.
        const std::string name = IcuLocaleName(lcid);
        auto& entry = byName_[{name, options}];
        if (!entry) {
            entry = std::make_unique<TCollatorEntry>();
            entry->collator = Create(name, ignoreCase, ignoreNonSpace);
            RankAsciiCharacters(*entry);
        }
        byLcid_.emplace(key, entry.get());
        return *entry;
    }

private:
    // Ignoring nonspacing marks is primary strength: base letters decide and
    // accents do not; the case level then adds case on top of the base
    // letters without bringing accents back. Keeping the marks is secondary
    // strength (accents count, case does not) or tertiary (both count).
    // Non-ignorable alternates make punctuation and spaces count as symbols
    // instead of vanishing.
    static std::unique_ptr<icu::Collator> Create(const std::string& name, bool ignoreCase,
                                                 bool ignoreNonSpace) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale = name.empty() ? icu::Locale::getRoot() : icu::Locale(name.c_str());
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !collator) {
            status = U_ZERO_ERROR;
            collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        if (U_FAILURE(status) || !collator) {
            throw std::runtime_error("ICU collation data is missing");
        }
        if (ignoreNonSpace) {
            collator->setAttribute(UCOL_STRENGTH, UCOL_PRIMARY, status);
            collator->setAttribute(UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, status);
        } else {
            collator->setAttribute(UCOL_STRENGTH, ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY, status);
            collator->setAttribute(UCOL_CASE_LEVEL, UCOL_OFF, status);
        }
        collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
        return collator;
    }

    std::shared_mutex mutex_;
    std::map<uint64_t, const TCollatorEntry*> byLcid_;
    std::map<std::pair<std::string, int>, std::unique_ptr<TCollatorEntry>> byName_;
};

TCollatorCache& Collators() {
    static TCollatorCache cache;
    return cache;
}

// ---------------------------------------------------------------------------
// Case mapping

struct TCaseTables {
    std::array<uint8_t, 256> upper;
    std::array<uint8_t, 256> lower;
};

// The case partner of one byte, or the byte itself when the partner is more
// than one character or outside the code page. The empty locale name stands
// for the locale-neutral one-to-one mapping.
uint8_t MapByte(uint8_t byte, const std::string& localeName, bool toUpper) {
    const UChar32 c = static_cast<UChar32>(Cp1252ToUnicode(byte));
    UChar32 mapped;
    if (localeName.empty()) {
        mapped = toUpper ? u_toupper(c) : u_tolower(c);
    } else {
        icu::UnicodeString text(c);
        const icu::Locale locale(localeName.c_str());
        if (toUpper) {
            text.toUpper(locale);
        } else {
            text.toLower(locale);
        }
        if (text.countChar32() != 1) return byte;
        mapped = text.char32At(0);
    }
    if (mapped == c) return byte;
    const uint8_t result = UnicodeToCp1252(static_cast<char32_t>(mapped));
    return result == '?' ? byte : result;
}

// Case tables per LCID, built on first use and kept; an LCID ICU cannot map
// shares the locale-neutral tables.
class TCaseTableCache {
public:
    const TCaseTables& Get(LCID lcid) {
        {
            std::shared_lock lock(mutex_);
            if (auto found = byLcid_.find(lcid); found != byLcid_.end()) return *found->second;
        }
        std::unique_lock lock(mutex_);
        if (auto found = byLcid_.find(lcid); found != byLcid_.end()) return *found->second;
        const std::string name = IcuLocaleName(lcid);
        auto& tables = byName_[name];
        if (!tables) {
            tables = std::make_unique<TCaseTables>();
            for (int byte = 0; byte < 256; ++byte) {
                tables->upper[byte] = MapByte(static_cast<uint8_t>(byte), name, true);
                tables->lower[byte] = MapByte(static_cast<uint8_t>(byte), name, false);
            }
        }
        byLcid_.emplace(lcid, tables.get());
        return *tables;
    }

private:
    std::shared_mutex mutex_;
    std::map<LCID, const TCaseTables*> byLcid_;
    std::map<std::string, std::unique_ptr<TCaseTables>> byName_;
};

TCaseTableCache& CaseTables() {
    static TCaseTableCache cache;
    return cache;
}

std::string MapText(std::string_view text, const std::array<uint8_t, 256>& table) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
    return result;
}

// Unsigned byte order, shorter text first on a common prefix.
int CompareBytes(std::string_view a, std::string_view b, const std::array<uint8_t, 256>* fold) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        uint8_t x = static_cast<uint8_t>(a[i]);
        uint8_t y = static_cast<uint8_t>(b[i]);
        if (fold != nullptr) {
            x = (*fold)[x];
            y = (*fold)[y];
        }
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Date and time patterns

// One piece of an ICU date pattern: a field (a run of one pattern letter)
// or literal text, quoted (kept with its quotes) or a single plain character.
struct TPatternPiece {
    char16_t letter = 0;  // 0 for a literal
    int32_t count = 0;
    icu::UnicodeString literal;
    bool quoted = false;
};

bool IsPatternLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

std::vector<TPatternPiece> SplitPattern(const icu::UnicodeString& pattern) {
    std::vector<TPatternPiece> pieces;
    const int32_t length = pattern.length();
    int32_t i = 0;
    while (i < length) {
        const char16_t c = pattern[i];
        TPatternPiece piece;
        if (c == u'\'') {
            // A quoted literal runs to the next lone quote; '' inside or
            // outside quotes is one apostrophe.
            int32_t end = i + 1;
            while (end < length) {
                if (pattern[end] == u'\'') {
                    if (end + 1 < length && pattern[end + 1] == u'\'' && end != i + 1) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            const int32_t stop = std::min(end + 1, length);
            piece.literal = pattern.tempSubStringBetween(i, stop);
            piece.quoted = true;
            i = stop;
        } else if (IsPatternLetter(c)) {
            int32_t end = i;
            while (end < length && pattern[end] == c) ++end;
            piece.letter = c;
            piece.count = end - i;
            i = end;
        } else {
            piece.literal = icu::UnicodeString(c);
            ++i;
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// The class-library letters for one ICU field, empty for a field that has
// no counterpart (era, quarter, week, zone, fractions of seconds, numeric
// day of week). Years are always written with four digits.
icu::UnicodeString ClassLibraryField(char16_t letter, int32_t count) {
    switch (letter) {
        case u'y':
        case u'Y':
        case u'u':
        case u'r':
            return u"yyyy";
        case u'M':
        case u'L':
            return count == 1 ? u"M" : count == 2 ? u"MM" : count == 4 ? u"MMMM" : u"MMM";
        case u'd':
            return count == 1 ? u"d" : u"dd";
        case u'E':
            return count == 4 ? u"dddd" : u"ddd";
        case u'c':
        case u'e':
            return count <= 2 ? u"" : count == 4 ? u"dddd" : u"ddd";
        case u'h':
        case u'K':
            return count == 1 ? u"h" : u"hh";
        case u'H':
        case u'k':
            return count == 1 ? u"H" : u"HH";
        case u'm':
            return u"mm";
        case u's':
            return u"ss";
        case u'a':
        case u'b':
        case u'B':
            return u"tt";
        default:
            return u"";
    }
}

bool IsSpace(UChar32 c) { return u_isUWhiteSpace(c) || u_charType(c) == U_SPACE_SEPARATOR; }

// Rewrites an ICU date pattern in the class library's letters. Literals stay
// as written; a dropped field takes the spaces after it along, and trailing
// spaces go, so "EEEE d MMMM G y" does not leave a double space.
icu::UnicodeString ConvertDatePattern(const icu::UnicodeString& pattern) {
    icu::UnicodeString result;
    bool afterDropped = false;
    for (const TPatternPiece& piece : SplitPattern(pattern)) {
        if (piece.letter != 0) {
            const icu::UnicodeString field = ClassLibraryField(piece.letter, piece.count);
            result += field;
            afterDropped = field.isEmpty();
        } else if (afterDropped && !piece.quoted && IsSpace(piece.literal.char32At(0))) {
            continue;
        } else {
            result += piece.literal;
            afterDropped = false;
        }
    }
    int32_t end = result.length();
    while (end > 0 && IsSpace(result[end - 1])) --end;
    result.truncate(end);
    return result;
}

// The date separator: the first plain character of the pattern that is not
// a field nor an invisible mark ("M/d/yy" gives "/").
icu::UnicodeString DateSeparator(const icu::UnicodeString& pattern) {
    for (const TPatternPiece& piece : SplitPattern(pattern)) {
        if (piece.letter != 0 || piece.quoted) continue;
        if (u_charType(piece.literal.char32At(0)) == U_FORMAT_CHAR) continue;
        return piece.literal;
    }
    return {};
}

struct TTimeLayout {
    bool found = false;
    bool hour24 = false;
    bool hourLeadingZero = false;
    icu::UnicodeString separator;
};

// The clock of the locale from its short time pattern. The separator is the
// plain character between the hours and the next field ("h:mm a" gives ":");
// a pattern that puts only quoted text or spaces there ("HH 'h' mm") has no
// separator of its own.
TTimeLayout AnalyzeTimePattern(const icu::UnicodeString& pattern) {
    TTimeLayout layout;
    for (const TPatternPiece& piece : SplitPattern(pattern)) {
        if (!layout.found) {
            if (piece.letter == u'h' || piece.letter == u'K' || piece.letter == u'H' ||
                piece.letter == u'k') {
                layout.found = true;
                layout.hour24 = piece.letter == u'H' || piece.letter == u'k';
                layout.hourLeadingZero = piece.count >= 2;
            }
            continue;
        }
        if (piece.letter != 0) break;
        if (piece.quoted) continue;
        const UChar32 c = piece.literal.char32At(0);
        if (IsSpace(c) || u_charType(c) == U_FORMAT_CHAR) continue;
        layout.separator = piece.literal;
        break;
    }
    return layout;
}

icu::UnicodeString PatternOf(const icu::DateFormat* format) {
    icu::UnicodeString pattern;
    if (auto simple = dynamic_cast<const icu::SimpleDateFormat*>(format)) simple->toPattern(pattern);
    return pattern;
}

// ---------------------------------------------------------------------------
// Currency layout

// Reduces one currency subpattern to its layout: 'C' the currency sign, 'N'
// the number, '-' the minus sign, parentheses, and ' ' for any space between
// them. Quoted text, plus signs and invisible marks are left out.
std::string CurrencyLayout(const icu::UnicodeString& subpattern) {
    std::string layout;
    auto add = [&layout](char c) {
        if (layout.empty() || layout.back() != c || c == '-' || c == '(' || c == ')') layout += c;
    };
    bool quoted = false;
    for (int32_t i = 0; i < subpattern.length(); ++i) {
        const char16_t c = subpattern[i];
        if (c == u'\'') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == u'\u00A4') {
            add('C');
        } else if (c == u'#' || c == u'@' || c == u',' || c == u'.' || (c >= u'0' && c <= u'9')) {
            add('N');
        } else if (c == u'-' || c == u'(' || c == u')') {
            add(static_cast<char>(c));
        } else if (IsSpace(c)) {
            add(' ');
        }
    }
    const size_t first = layout.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return layout.substr(first, layout.find_last_not_of(' ') - first + 1);
}

// The class library's numbering of positive currency layouts
// ("$1", "1$", "$ 1", "1 $") and of the sixteen negative ones.
constexpr std::array<std::string_view, 4> kCurrencyLayouts = {"CN", "NC", "C N", "N C"};
constexpr std::array<std::string_view, 16> kNegCurrencyLayouts = {
    "(CN)", "-CN",  "C-N",  "CN-",  "(NC)", "-NC",  "N-C",   "NC-",
    "-N C", "-C N", "N C-", "C N-", "C -N", "N- C", "(C N)", "(N C)",
};

template <size_t N>
int LayoutIndex(const std::array<std::string_view, N>& layouts, const std::string& layout) {
    const auto found = std::find(layouts.begin(), layouts.end(), layout);
    return found == layouts.end() ? -1 : static_cast<int>(found - layouts.begin());
}

// Positive and negative currency format from the locale's currency pattern.
// Without its own negative subpattern ICU puts the minus sign in front of the
// positive prefix, and so does this reading.
void SetCurrencyFormats(const icu::Locale& locale, TLocaleRegionalData& data) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(locale, UNUM_CURRENCY, status));
    const auto* decimal = dynamic_cast<const icu::DecimalFormat*>(format.get());
    if (U_FAILURE(status) || decimal == nullptr) return;
    icu::UnicodeString pattern;
    decimal->toPattern(pattern);

    int32_t split = -1;
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length() && split < 0; ++i) {
        if (pattern[i] == u'\'') quoted = !quoted;
        if (pattern[i] == u';' && !quoted) split = i;
    }
    const std::string positive = CurrencyLayout(split < 0 ? pattern : pattern.tempSubString(0, split));
    const std::string negative =
        split < 0 ? "-" + positive : CurrencyLayout(pattern.tempSubString(split + 1));
    data.CurrencyFormat = LayoutIndex(kCurrencyLayouts, positive);
    data.NegCurrFormat = LayoutIndex(kNegCurrencyLayouts, negative);
}

// The currency symbol, or the ISO code when the code page cannot write the
// symbol ("RUB" rather than "?"); empty for a locale without a currency.
void SetCurrency(const icu::Locale& locale, const icu::DecimalFormatSymbols& symbols,
                 TLocaleRegionalData& data) {
    UErrorCode status = U_ZERO_ERROR;
    UChar isoCode[4] = {};
    ucurr_forLocale(locale.getBaseName(), isoCode, 4, &status);
    const bool hasCurrency = U_SUCCESS(status) && isoCode[0] != 0;
    if (hasCurrency) {
        const int32_t digits = ucurr_getDefaultFractionDigits(isoCode, &status);
        if (U_SUCCESS(status) && digits >= 0) data.CurrencyDecimals = digits;
    }

    const icu::UnicodeString symbol = symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol);
    // The generic currency sign is ICU's placeholder for "no currency".
    if (symbol != icu::UnicodeString(u'\u00A4')) data.CurrencyString = ToCp1252OrEmpty(symbol);
    if (data.CurrencyString.empty() && hasCurrency) {
        data.CurrencyString = ToCp1252OrEmpty(icu::UnicodeString(isoCode, -1));
    }
}

}  // namespace

std::vector<LCID> EnumerateLocales() {
    static const std::vector<LCID> locales = [] {
        std::vector<LCID> result;
        const int32_t count = uloc_countAvailable();
        for (int32_t i = 0; i < count; ++i) {
            const LCID lcid = uloc_getLCID(uloc_getAvailable(i));
            // Specific locales only, as the system enumerates them: a
            // language without a country (sub-language 0) is not one.
            if (lcid != 0 && (lcid >> 16) == 0 && SubLangId(static_cast<uint16_t>(lcid)) != 0) {
                result.push_back(lcid);
            }
        }
        std::sort(result.begin(), result.end());
        result.erase(std::unique(result.begin(), result.end()), result.end());
        std::erase_if(result, [](LCID lcid) { return !IsValidLocale(lcid); });
        return result;
    }();
    return locales;
}

bool IsValidLocale(LCID lcid) { return !InstalledLocaleName(lcid).empty(); }

std::string LocaleLanguageName(LCID lcid) {
    const std::string name = InstalledLocaleName(lcid);
    if (name.empty()) return {};
    UChar display[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getDisplayName(BaseName(name).c_str(), "en", display, 256, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return {};
    icu::UnicodeString text(display, length);
    // A sort variant gets its sort in the parentheses, which keeps it apart
    // from the plain locale of the same country: "Spanish (Spain, Traditional
    // Sort Order)".
    length = uloc_getDisplayKeywordValue(name.c_str(), "collation", "en", display, 256, &status);
    if (U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING && length > 0) {
        const icu::UnicodeString sort(display, length);
        if (text.endsWith(u")")) {
            text.insert(text.length() - 1, icu::UnicodeString(u", ") + sort);
        } else {
            text += icu::UnicodeString(u" (") + sort + u")";
        }
    }
    // A name is for reading, so a letter the code page lacks is better shown
    // without its accent than as '?'.
    std::string result;
    ToCp1252(text, result, true);
    return result;
}

std::string LocaleAbbreviatedLanguageName(LCID lcid) {
    const std::string name = InstalledLocaleName(lcid);
    if (name.empty()) return {};
    char language[ULOC_LANG_CAPACITY] = {};
    char country[ULOC_COUNTRY_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(name.c_str(), language, sizeof language, &status);
    uloc_getCountry(name.c_str(), country, sizeof country, &status);
    if (U_FAILURE(status)) return {};
    std::string abbreviation;
    // A language with no two-letter code ("fil") is named by its own three
    // letters, country or not.
    if (country[0] != '\0' && std::char_traits<char>::length(language) == 2) {
        abbreviation = std::string(language) + country[0];
    } else {
        abbreviation = uloc_getISO3Language(name.c_str());
        if (abbreviation.empty() && std::char_traits<char>::length(language) == 3) abbreviation = language;
    }
    for (char& c : abbreviation) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return abbreviation;
}

namespace {

// The answers of the last comparisons of long texts on a collator, for the callers that meet the same
// pairs again and again (a folder against the session's databases, a file's path against the
// registered files), where a look here costs a small part of comparing them. Sorts and index keys
// rarely compare one pair twice, and there a miss costs about as much again as the comparison, so
// only the comparisons that ask for it look here. Per thread; texts longer than a slot are compared
// every time. Collators stay as long as the process, so their address names one for good.
// Texts from this combined length on are looked for among the last answers (TCollatedPairs).
constexpr size_t kRememberedLength = 40;

class TCollatedPairs {
public:
    bool Find(const TCollatorEntry* entry, std::string_view a, std::string_view b, int& answer) const {
        for (const TSlot& slot : slots_) {
            if (slot.entry == entry && slot.aLength == a.size() && slot.bLength == b.size() &&
                std::string_view(slot.a.data(), slot.aLength) == a &&
                std::string_view(slot.b.data(), slot.bLength) == b) {
                answer = slot.answer;
                return true;
            }
        }
        return false;
    }
    void Keep(const TCollatorEntry* entry, std::string_view a, std::string_view b, int answer) {
        if (a.size() > kLength || b.size() > kLength) return;
        TSlot& slot = slots_[next_];
        next_ = (next_ + 1) % kSlots;
        slot.entry = entry;
        slot.aLength = static_cast<uint8_t>(a.size());
        slot.bLength = static_cast<uint8_t>(b.size());
        slot.answer = answer;
        std::memcpy(slot.a.data(), a.data(), a.size());
        std::memcpy(slot.b.data(), b.data(), b.size());
    }

private:
    static constexpr size_t kSlots = 16;
    static constexpr size_t kLength = 120;
    struct TSlot {
        const TCollatorEntry* entry = nullptr;
        uint8_t aLength = 0;
        uint8_t bLength = 0;
        int answer = 0;
        std::array<char, kLength> a{};
        std::array<char, kLength> b{};
    };
    std::array<TSlot, kSlots> slots_{};
    size_t next_ = 0;
};

// CompareStringOnLocale on a collator already found (null for LCID 0); `recurring` where the pair is
// likely met again, so that long texts are looked for among the last answers first.
int CompareOnEntry(const TCollatorEntry* entry, std::string_view a, std::string_view b, bool ignoreCase,
                   bool recurring) {
    // The same bytes are the same text on every locale; name lookups mostly meet their own name.
    if (a == b) return 0;
    if (entry == nullptr) return CompareBytes(a, b, ignoreCase ? &CaseTables().Get(0).upper : nullptr);
    // Paths and other long texts are looked up among the last answers first: even the ranked
    // comparison reads every character of both, a look compares lengths and then bytes.
    thread_local TCollatedPairs collated;
    const bool remembered = recurring && a.size() + b.size() >= kRememberedLength;
    int answer = 0;
    if (remembered && collated.Find(entry, a, b, answer)) return answer;
    if (!entry->asciiRanked || !CompareRankedAscii(*entry, a, b, answer)) {
        const icu::Collator& collator = *entry->collator;
        UErrorCode status = U_ZERO_ERROR;
        UCollationResult result;
        // Eight bytes at a time: the high bit of any of them marks a text that is not ASCII.
        const auto ascii = [](std::string_view text) {
            uint64_t bits = 0;
            size_t i = 0;
            for (; i + 8 <= text.size(); i += 8) {
                uint64_t word;
                std::memcpy(&word, text.data() + i, 8);
                bits |= word;
            }
            for (; i < text.size(); ++i) bits |= static_cast<uint8_t>(text[i]);
            return (bits & 0x8080808080808080u) == 0;
        };
        if (ascii(a) && ascii(b)) {
            // ASCII bytes are the same characters in UTF-8: the texts go to the
            // collator as they are, without a conversion.
            result = collator.compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                          icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        } else {
            const TUtf16Text first(a);
            const TUtf16Text second(b);
            result = collator.compare(first.Data(), first.Length(), second.Data(), second.Length(), status);
        }
        if (U_FAILURE(status)) return CompareBytes(a, b, nullptr);
        answer = static_cast<int>(result);
    }
    if (remembered) collated.Keep(entry, a, b, answer);
    return answer;
}

}  // namespace

int CompareStringOnLocale(LCID lcid, std::string_view a, std::string_view b, bool ignoreCase,
                          bool ignoreNonSpace) {
    if (a == b) return 0;
    return CompareOnEntry(lcid == 0 ? nullptr : &Collators().Get(lcid, ignoreCase, ignoreNonSpace), a, b,
                          ignoreCase, false);
}

int CompareRecurringStringOnLocale(LCID lcid, std::string_view a, std::string_view b, bool ignoreCase,
                                   bool ignoreNonSpace) {
    if (a == b) return 0;
    return CompareOnEntry(lcid == 0 ? nullptr : &Collators().Get(lcid, ignoreCase, ignoreNonSpace), a, b,
                          ignoreCase, true);
}

TLocaleTextComparer::TLocaleTextComparer(LCID lcid, bool ignoreCase, bool ignoreNonSpace, bool recurring)
    : ignoreCase_(ignoreCase),
      recurring_(recurring),
      entry_(lcid == 0 ? nullptr : &Collators().Get(lcid, ignoreCase, ignoreNonSpace)) {}

int TLocaleTextComparer::Compare(std::string_view a, std::string_view b) const {
    return CompareOnEntry(static_cast<const TCollatorEntry*>(entry_), a, b, ignoreCase_, recurring_);
}

bool TLocaleTextComparer::EqualityKey(std::string_view text, std::string& key) const {
    key.clear();
    const auto* entry = static_cast<const TCollatorEntry*>(entry_);
    // Texts of ranked characters only compare as their sequences of ranks (CompareRankedAscii), and
    // the same bytes are the same sequence.
    if (entry == nullptr || !entry->asciiRanked) return false;
    key.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        const uint8_t rank = byte < 0x80 ? entry->asciiRanks[byte] : uint8_t{0};
        if (rank == 0) {
            key.clear();
            return false;
        }
        key[i] = static_cast<char>(rank);
    }
    return true;
}

int TLocaleTextComparer::MatchesKey(std::string_view text, std::string_view key) const {
    const auto* entry = static_cast<const TCollatorEntry*>(entry_);
    if (entry == nullptr || !entry->asciiRanked) return -1;
    bool same = text.size() == key.size();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        const uint8_t rank = byte < 0x80 ? entry->asciiRanks[byte] : uint8_t{0};
        if (rank == 0) return -1;
        same = same && static_cast<char>(rank) == key[i];
    }
    return same ? 1 : 0;
}

int CompareWideStringOnLocale(LCID lcid, std::u16string_view a, std::u16string_view b, bool ignoreCase,
                              bool ignoreNonSpace) {
    if (lcid == 0) {
        const std::array<uint8_t, 256>& upper = CaseTables().Get(0).upper;
        const auto fold = [&](char16_t unit) -> char16_t {
            if (!ignoreCase) return unit;
            const uint8_t byte = UnicodeToCp1252(unit);
            if (Cp1252ToUnicode(byte) != unit) return unit;
            return static_cast<char16_t>(Cp1252ToUnicode(upper[byte]));
        };
        const size_t common = std::min(a.size(), b.size());
        for (size_t i = 0; i < common; ++i) {
            const char16_t x = fold(a[i]);
            const char16_t y = fold(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        if (a.size() == b.size()) return 0;
        return a.size() < b.size() ? -1 : 1;
    }
    const icu::Collator& collator = *Collators().Get(lcid, ignoreCase, ignoreNonSpace).collator;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator.compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                     static_cast<int32_t>(b.size()), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU collation failed");
    return static_cast<int>(result);
}

std::string UpperCaseOnLocale(LCID lcid, std::string_view text) {
    return MapText(text, CaseTables().Get(lcid).upper);
}

std::string LowerCaseOnLocale(LCID lcid, std::string_view text) {
    return MapText(text, CaseTables().Get(lcid).lower);
}

TLocaleRegionalData GetLocaleRegionalData(LCID lcid) {
    TLocaleRegionalData data;
    const std::string name = InstalledLocaleName(lcid);
    if (name.empty()) return data;

    // Dates are the Gregorian dates of the class library, and numbers are
    // written with ASCII digits, so the locale's own calendar and digits do
    // not apply: their separators and names could differ from the Latin ones.
    icu::Locale locale(name.c_str());
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("calendar", "gregorian", status);
    locale.setKeywordValue("numbers", "latn", status);
    if (U_FAILURE(status)) return data;

    icu::DecimalFormatSymbols symbols(locale, status);
    if (U_SUCCESS(status)) {
        data.DecimalSeparator =
            ToCp1252OrEmpty(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
        data.ThousandSeparator =
            ToCp1252OrEmpty(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
        SetCurrency(locale, symbols, data);
    }
    SetCurrencyFormats(locale, data);

    const std::unique_ptr<icu::DateFormat> shortDate(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
    const std::unique_ptr<icu::DateFormat> fullDate(
        icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
    const std::unique_ptr<icu::DateFormat> shortTime(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    const icu::UnicodeString shortDatePattern = PatternOf(shortDate.get());
    data.ShortDateFormat = ToCp1252OrEmpty(ConvertDatePattern(shortDatePattern));
    data.LongDateFormat = ToCp1252OrEmpty(ConvertDatePattern(PatternOf(fullDate.get())));
    data.DateSeparator = ToCp1252OrEmpty(DateSeparator(shortDatePattern));

    const TTimeLayout time = AnalyzeTimePattern(PatternOf(shortTime.get()));
    if (time.found) {
        data.Hour24 = time.hour24;
        data.HourLeadingZero = time.hourLeadingZero;
        data.TimeSeparator = ToCp1252OrEmpty(time.separator);
    }

    status = U_ZERO_ERROR;
    icu::DateFormatSymbols names(locale, status);
    if (U_FAILURE(status)) return data;
    int32_t count = 0;
    const icu::UnicodeString* amPm = names.getAmPmStrings(count);
    if (count >= 2) {
        data.TimeAMString = ToCp1252OrEmpty(amPm[0]);
        data.TimePMString = ToCp1252OrEmpty(amPm[1]);
    }
    using Symbols = icu::DateFormatSymbols;
    const icu::UnicodeString* list = names.getMonths(count, Symbols::FORMAT, Symbols::ABBREVIATED);
    data.ShortMonthNames = ConvertNames(list, count, 0, 12);
    list = names.getMonths(count, Symbols::FORMAT, Symbols::WIDE);
    data.LongMonthNames = ConvertNames(list, count, 0, 12);
    // ICU's weekday lists start with an empty entry; Sunday is entry 1.
    list = names.getWeekdays(count, Symbols::FORMAT, Symbols::ABBREVIATED);
    data.ShortDayNames = ConvertNames(list, count, UCAL_SUNDAY, 7);
    list = names.getWeekdays(count, Symbols::FORMAT, Symbols::WIDE);
    data.LongDayNames = ConvertNames(list, count, UCAL_SUNDAY, 7);
    return data;
}

namespace {

// The holds living on this thread, and the LCID the outermost one found (0 until it is asked).
thread_local uint32_t localeHolds = 0;
thread_local LCID heldLocale = 0;

LCID AskUserDefaultLocale() {
    // Every name comparison of the engine asks for this locale; the mapping from the ICU default's
    // name is remembered per thread and made again only when that name changes.
    thread_local std::string lastName;
    thread_local LCID lastLcid = 0;
    const char* name = uloc_getDefault();
    if (lastLcid != 0 && lastName == name) return lastLcid;
    LCID lcid = uloc_getLCID(name);
    // A C or POSIX environment names no locale of its own: its user gets the
    // system's usual default rather than the invariant locale.
    if (lcid == 0 || lcid == kInvariantLocale || !IsValidLocale(lcid)) lcid = kUsEnglish;
    lastName = name;
    lastLcid = lcid;
    return lcid;
}

}  // namespace

LCID UserDefaultLocale() {
    if (localeHolds == 0) return AskUserDefaultLocale();
    if (heldLocale == 0) heldLocale = AskUserDefaultLocale();
    return heldLocale;
}

TUserLocaleHold::TUserLocaleHold() {
    if (localeHolds++ == 0) heldLocale = 0;
}

TUserLocaleHold::~TUserLocaleHold() { --localeHolds; }

}  // namespace platform
