/*
 * Cuts, searches, joins and compares byte texts, turns query-plan codes into words and decides
 * wildcard matches. Nothing is kept between calls: inputs come in as views and most results leave
 * as new strings. The name and path routines cut their input to the short length first, then trim
 * where they trim at all, and cut again only where something was appended. Extension handling
 * rests on one search for the last dot. A wildcard match builds a state object for the call and
 * hands it by reference through the recursion, which must start from the same cut texts that sized
 * it.
 */
#include "engine/storage/values/name_helpers.h"

#include <algorithm>

#include "engine/storage/core/locale_routines.h"
#include "platform/locale/windows_locale.h"
#include "platform/text/ascii_text.h"

namespace korvel {

namespace {

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view Short(std::string_view text) {
    return text.substr(0, std::min(text.size(), kShortStringLength));
}

// Needed only after an append: a text that was cut on entry and then only shortened already fits.
std::string ShortResult(std::string text) {
    if (text.size() > kShortStringLength) text.resize(kShortStringLength);
    return text;
}

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// The short string of the text without leading and trailing blanks and control characters.
std::string_view TrimmedShort(std::string_view text) { return TrimText(Short(text)); }

}  // namespace

std::string_view TrimBlanks(std::string_view text) { return platform::TrimBlanks(text); }

std::string_view TrimText(std::string_view text) { return platform::TrimBlanksAndControls(text); }

namespace {

// Where the extension of a name starts: the last dot after the last of the given delimiters, or npos.
size_t ExtensionStart(std::string_view name, std::string_view delimiters) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return dot;
    // A dot before the last delimiter belongs to a directory. In "data.v2/orders" the dot is at 4
    // and the delimiter at 7, so the name has no extension.
    const size_t lastDelimiter = name.find_last_of(delimiters);
    if (lastDelimiter != std::string_view::npos && lastDelimiter > dot) return std::string_view::npos;
    return dot;
}

// The two sets give different answers when a colon follows the dot: for "a.b:c" the first finds an
// extension at 1, the second finds none.
constexpr std::string_view kPathDelimiters = "/\\";
constexpr std::string_view kPathDelimitersAndColon = "/\\:";

// Without the clamp a negative count would convert to a huge size_t and select the whole text
// instead of nothing.
size_t Clamp(int n) { return n <= 0 ? 0 : static_cast<size_t>(n); }

}  // namespace

// ---- Pieces of texts ----

std::string CopyLeft(std::string_view text, int n) { return std::string(text.substr(0, Clamp(n))); }

std::string RightChars(std::string_view text, int n) {
    // Limiting count to the text's size keeps the subtraction below from wrapping. For "abc" and
    // 5, count is 3 and the view starts at 0.
    const size_t count = std::min(Clamp(n), text.size());
    return std::string(text.substr(text.size() - count));
}

std::string CopyMid(std::string_view text, int start, int count) {
    // Turns the 1-based start into an offset: start 3 and count 2 on "abcdef" give offset 2 and
    // "cd". The range test must come before substr, which throws when the offset is past the end.
    const size_t first = start <= 0 ? 0 : static_cast<size_t>(start) - 1;
    if (count <= 0 || first >= text.size()) return {};
    return std::string(text.substr(first, static_cast<size_t>(count)));
}

int TextPos(std::string_view substring, std::string_view text) {
    // find reports an empty substring at offset 0, which would come out as position 1 instead of
    // not found.
    if (substring.empty()) return 0;
    const size_t at = text.find(substring);
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int LastPos(std::string_view substring, std::string_view text) {
    if (substring.empty() || text.empty()) return 0;
    const size_t at = text.rfind(substring);
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string PadLeft(std::string_view text, int length, char padding) {
    const size_t wanted = Clamp(length);
    std::string result;
    // The subtraction is done only when the text is shorter, so it cannot wrap. "7" padded with
    // '0' to 3 gets two zeros in front.
    if (text.size() < wanted) result.assign(wanted - text.size(), padding);
    result.append(text);
    return result;
}

std::string RepeatString(std::string_view text, int n) {
    std::string result;
    result.reserve(text.size() * Clamp(n));
    for (int i = 0; i < n; ++i) result.append(text);
    return result;
}

void SplitFirstPiece(std::string& text, std::string_view separator, std::string& piece) {
    // find would locate an empty separator at 0 and nothing would be erased, so the loop in
    // SplitString would never end.
    const size_t at = separator.empty() ? std::string::npos : text.find(separator);
    if (at == std::string::npos) {
        piece = std::move(text);
        // A moved-from string has unspecified contents; clearing it is what ends the loop in
        // SplitString.
        text.clear();
        return;
    }
    // The separator may view into text, so take its length before text changes.
    const size_t separatorLength = separator.size();
    piece = text.substr(0, at);
    text.erase(0, at + separatorLength);
}

std::vector<std::string> SplitString(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::string rest(text);
    const std::string ownSeparator(separator);
    // Each pass either erases at least the separator or empties the rest, so the loop ends. Since
    // it stops on an empty rest, a trailing separator adds no empty piece, while a leading one
    // does: ",a" gives "" and a.
    while (!rest.empty()) {
        std::string piece;
        SplitFirstPiece(rest, ownSeparator, piece);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::string StripLineBreaks(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') result.push_back(c);
    }
    return result;
}

std::string UndoubleQuotes(char quote, std::string_view text) {
    const bool anyKind = quote != '"' && quote != '\'';
    auto isQuote = [&](char c) { return anyKind ? (c == '"' || c == '\'') : c == quote; };
    // Built back to front: a pair found at i and i - 1 leaves one character and the scan goes on
    // before the pair, so four quotes become two rather than one.
    std::string reversed;
    reversed.reserve(text.size());
    size_t i = text.size();
    while (i > 0) {
        const char c = text[i - 1];
        // Both characters must be the same quote. In a run of three, the last two collapse to one
        // and the first stays single, leaving two.
        if (i >= 2 && isQuote(c) && text[i - 2] == c) {
            reversed.push_back(c);
            i -= 2;
        } else {
            reversed.push_back(c);
            i -= 1;
        }
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

// ---- Character sets ----

TCharSet StringToCharSet(std::string_view text) {
    TCharSet set{};
    // A repeated character sets the same bit again. 'A' is 65, which lands in byte 8, bit 1.
    for (char c : Short(text)) CharSetInclude(set, static_cast<uint8_t>(c));
    return set;
}

std::string CharSetToString(const TCharSet& set) {
    std::string result;
    // The counter is an int because a uint8_t could never pass 255 and the loop would not end.
    // Going through a set sorts and removes duplicates: "cabba" comes back as "abc".
    for (int c = 1; c <= 255; ++c) {
        if (CharSetContains(set, static_cast<uint8_t>(c))) result.push_back(static_cast<char>(c));
    }
    return result;
}

// ---- Words of query plans ----

std::string OptimizationText(int value) {
    switch (value) {
        case 0:
            return "UN-OPTIMIZED";
        case 1:
            return "PARTIALLY-OPTIMIZED";
        case 2:
            return "OPTIMIZED";
        default:
            return {};
    }
}

std::string JoinTypeText(int value) {
    switch (value) {
        case 0:
            return "CARTESIAN JOIN";
        case 1:
            return "INNER JOIN";
        case 2:
            return "LEFT OUTER JOIN";
        default:
            return {};
    }
}

std::string SetOperationText(int value) {
    // Numbering starts at 1 here, so 0 yields the empty text, unlike in the two functions above.
    switch (value) {
        case 1:
            return "UNION";
        case 2:
            return "UNION ALL";
        case 3:
            return "INTERSECT";
        case 4:
            return "INTERSECT ALL";
        case 5:
            return "EXCEPT";
        case 6:
            return "EXCEPT ALL";
        default:
            return {};
    }
}

// ---- Names and paths ----

std::string ForcePathDelimiters(std::string_view path) {
    std::string result(Short(path));
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string AddTrailingBackslash(std::string_view directory) {
    std::string result(TrimmedShort(directory));
    // The empty test must come first, since back() on an empty string is undefined. At 255
    // characters the appended '/' is the 256th and the final cut removes it again.
    if (!result.empty() && !IsDelimiter(result.back())) result.push_back('/');
    return ShortResult(std::move(result));
}

std::string StripTrailingDelimiter(std::string_view name) {
    std::string_view result = TrimmedShort(name);
    // Takes off a single delimiter and does not trim again: "data//" gives "data/", and "data /"
    // keeps the blank after data.
    if (!result.empty() && IsDelimiter(result.back())) result.remove_suffix(1);
    return std::string(result);
}

std::string StripLeadingDelimiter(std::string_view name) {
    std::string_view result = TrimmedShort(name);
    if (!result.empty() && IsDelimiter(result.front())) result.remove_prefix(1);
    return std::string(result);
}

std::string StripTrailingDelimiters(std::string_view name) {
    std::string_view result = TrimmedShort(name);
    while (!result.empty() && IsDelimiter(result.back())) result.remove_suffix(1);
    return std::string(result);
}

std::string StripLeadingDelimiters(std::string_view name) {
    std::string_view result = TrimmedShort(name);
    while (!result.empty() && IsDelimiter(result.front())) result.remove_prefix(1);
    return std::string(result);
}

namespace {

// StripTrailingDelimiters(StripLeadingDelimiters(name)) as a view into the name: no copy in between.
std::string_view NormalizedDirectoryView(std::string_view name) {
    std::string_view result = TrimmedShort(name);
    while (!result.empty() && IsDelimiter(result.front())) result.remove_prefix(1);
    // Removing the leading delimiters can expose blanks: "/ data/" becomes " data/", and this
    // second trim makes it "data/". Blanks exposed by the loop below stay.
    result = TrimmedShort(result);
    while (!result.empty() && IsDelimiter(result.back())) result.remove_suffix(1);
    return result;
}

}  // namespace

std::string NormalizeDirectory(std::string_view name) { return std::string(NormalizedDirectoryView(name)); }

bool IsQualifiedPath(std::string_view name) {
    return Short(name).find_first_of(kPathDelimitersAndColon) != std::string_view::npos;
}

bool IsMemoryDirectory(std::string_view directory) {
    // Normalizing first lets "/memory/" count as the in-memory database too.
    return SameNameIgnoringCase(NormalizedDirectoryView(directory), "Memory");
}

std::string StripFileExtension(std::string_view name, std::string_view extension) {
    name = Short(name);
    extension = Short(extension);
    const size_t start = ExtensionStart(name, kPathDelimiters);
    if (start == std::string_view::npos) return std::string(name);
    // The part compared starts at the dot, so extension must carry its dot to match.
    if (!extension.empty() && !SameNameIgnoringCase(name.substr(start), extension)) return std::string(name);
    return std::string(name.substr(0, start));
}

std::string ChangeOrAppendExtension(std::string_view name, std::string_view expectedExtension,
                                    std::string_view newExtension) {
    const std::string_view trimmed = TrimmedShort(name);
    const size_t start = ExtensionStart(trimmed, kPathDelimitersAndColon);
    const std::string_view extension =
        start == std::string_view::npos ? std::string_view() : trimmed.substr(start);
    std::string result(trimmed);
    // A name without an extension compares as the empty text. "orders" with ".dat" expected and
    // ".idx" new therefore keeps its full length and becomes "orders.idx".
    if (SameNameIgnoringCase(extension, Short(expectedExtension)))
        result.resize(trimmed.size() - extension.size());
    result.append(Short(newExtension));
    // The cut falls on the end of the new extension: a 253-character name given ".dat" ends in
    // ".d".
    return ShortResult(std::move(result));
}

std::string TableNameFromFile(std::string_view path, std::string_view extension) {
    path = Short(path);
    // For "C:/data/orders.dat" the last delimiter is at 7, leaving "orders.dat". A path ending in
    // a delimiter leaves an empty file name.
    const size_t lastDelimiter = path.find_last_of(kPathDelimitersAndColon);
    const std::string_view fileName =
        lastDelimiter == std::string_view::npos ? path : path.substr(lastDelimiter + 1);
    return StripFileExtension(fileName, extension);
}

// ---- Wildcard masks ----

TWildcardState::TWildcardState(std::string_view name, std::string_view mask, int mode, bool caseSensitive,
                               std::string_view escape)
    : runWildcard(mode == kWildcardPercentMode ? '%' : '*'),
      percentMode(mode == kWildcardPercentMode),
      caseSensitive(caseSensitive),
      hasEscape(!escape.empty()),
      escape(escape.empty() ? '\0' : escape.front()),
      localeId(platform::UserDefaultLocale()),
      nameLength(name.size()),
      maskLength(mask.size()),
      results((name.size() + 1) * (mask.size() + 1), -1) {}

bool MatchWildcard(std::string_view name, std::string_view mask, int mode, bool caseSensitive,
                   std::string_view escape) {
    // Cutting the mask as well as the name bounds the table of results at 256 * 256 entries and the
    // depth of the recursion at about 512 calls.
    name = Short(name);
    mask = Short(mask);
    // Must follow both cuts: the state sizes its table from these lengths, and the recursion
    // computes its indexes from the tails of the same texts.
    TWildcardState state(name, mask, mode, caseSensitive, escape);
    return MatchWildcardAt(name, mask, state);
}

int CompareWildcardChars(std::string_view a, std::string_view b, const TWildcardState& state) {
    // The last argument asks for case to be ignored, hence the negation.
    return CompareTextOnLocale(state.localeId, a, b, !state.caseSensitive);
}

bool MatchWildcardAt(std::string_view name, std::string_view mask, TWildcardState& state) {
    // A pair of tails is identified by their lengths; the same pair is reached by many paths when the
    // mask holds several run wildcards, and deciding it again each time would be exponential.
    int8_t& known = state.results.at(name.size() * (state.maskLength + 1) + mask.size());
    if (known >= 0) return known == 1;

    // The order of the branches matters. For "ab" against "*b", the empty run fails on a against
    // b; the run then takes a, and "b" against "*b" succeeds with an empty run. Every recursive
    // call shortens at least one tail, so an entry is never needed while it is still being
    // decided.
    bool match;
    if (mask.size() == 1 && mask[0] == state.runWildcard) {
        // Tested before the empty name, so a lone run wildcard also matches nothing.
        match = true;
    } else if (name.empty()) {
        // Past this branch the name holds at least one character, which the substr(1) calls below
        // rely on.
        match = mask.empty();
    } else if (state.hasEscape && mask.size() >= 2 && mask[0] == state.escape) {
        // Tested before the wildcards so that an escaped one is literal: with '!' as escape, "a!*"
        // matches the name "a*". An escape at the very end of the mask has nothing to protect and
        // is handled as an ordinary mask character.
        match = CompareWildcardChars(name.substr(0, 1), mask.substr(1, 1), state) == 0 &&
                MatchWildcardAt(name.substr(1), mask.substr(2), state);
    } else if (!mask.empty() && mask[0] == state.runWildcard) {
        // The run is empty, or it takes one more character of the name.
        match = MatchWildcardAt(name, mask.substr(1), state) || MatchWildcardAt(name.substr(1), mask, state);
    } else if (state.percentMode && !mask.empty() && mask[0] == '_') {
        // Takes exactly one character of any kind. In the star mode '_' goes to the literal
        // comparison below.
        match = MatchWildcardAt(name.substr(1), mask.substr(1), state);
    } else {
        // A mask that is used up while name characters remain is no match.
        match = !mask.empty() && CompareWildcardChars(name.substr(0, 1), mask.substr(0, 1), state) == 0 &&
                MatchWildcardAt(name.substr(1), mask.substr(1), state);
    }
    known = match ? 1 : 0;
    return match;
}

}  // namespace korvel
