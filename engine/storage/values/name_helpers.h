// The engine's small text helpers: pieces of texts, character sets, the words of query plans, the rules
// by which databases, tables and files are named, and wildcard matching of file names.
//
// Texts are Windows-1252 bytes. Positions are 1-based and 0 means not found. Comparisons are bytewise
// and case-sensitive unless a routine says otherwise; "ignoring case" means CompareShortText, the
// engine's case-insensitive comparison on the user's locale.
//
// Two kinds of text: long texts (any length) and short strings, which hold at most 255 characters.
// A routine documented as taking short strings cuts each such argument to its first 255 characters
// before it looks at it, and cuts its result to 255 characters, the way a short string takes any
// assignment.
//
// Paths use '/' as their delimiter. Names may still arrive written with '\', so every routine that
// tests or strips a delimiter accepts both; the routines that add or force one write '/'. The names
// of the routines are the engine's own, "Backslash" included.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The longest text a short string holds.
constexpr size_t kShortStringLength = 255;

// ---- Pieces of texts (long texts) ----

// The first n characters; the whole text when it is shorter; empty for n <= 0.
std::string CopyLeft(std::string_view text, int n);
// The last n characters; the whole text when n is at least its length; empty for n <= 0.
std::string RightChars(std::string_view text, int n);
// count characters from position start. A start <= 0 counts as 1 and count is not reduced for it.
// Empty when start is beyond the end or count <= 0; fewer characters when the text ends first.
std::string CopyMid(std::string_view text, int start, int count);
// Position of the first occurrence of substring; 0 when absent or when substring is empty.
int TextPos(std::string_view substring, std::string_view text);
// Position of the last occurrence of substring; 0 when absent, when text is empty, or when substring is
// empty (callers pass a non-empty one).
int LastPos(std::string_view substring, std::string_view text);
// The text with padding put in front until it is length characters long; unchanged when it already is.
std::string PadLeft(std::string_view text, int length, char padding);
// The text n times; empty for n <= 0.
std::string RepeatString(std::string_view text, int n);
// piece := the part of text before the first occurrence of separator, text := the part after it.
// Without an occurrence (an empty separator never occurs), piece := text and text := empty.
void SplitFirstPiece(std::string& text, std::string_view separator, std::string& piece);
// The pieces of the text, taking SplitFirstPiece until the rest is empty: "a,,b" gives a, "", b;
// "a,b," gives a, b; the empty text gives no piece.
std::vector<std::string> SplitString(std::string_view text, std::string_view separator);
// The text without any carriage return or line feed.
std::string StripLineBreaks(std::string_view text);
// Each pair of adjacent quote characters reduced to one, scanning from the end. A quote of '"' or '\''
// undoubles only that character; any other value undoubles pairs of either kind ('' and "", never '").
std::string UndoubleQuotes(char quote, std::string_view text);

// ---- Character sets ----

// A set of the 256 byte values as the engine stores it: bit c % 8 of byte c / 8 for character c.
using TCharSet = std::array<uint8_t, 32>;

inline bool CharSetContains(const TCharSet& set, uint8_t c) { return (set[c >> 3] >> (c & 7)) & 1; }
inline void CharSetInclude(TCharSet& set, uint8_t c) { set[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); }
inline bool CharSetEmpty(const TCharSet& set) {
    for (uint8_t b : set) {
        if (b != 0) return false;
    }
    return true;
}

// The set of the characters of a short string.
TCharSet StringToCharSet(std::string_view text);
// The members 1 to 255 in ascending order; character 0 is never written.
std::string CharSetToString(const TCharSet& set);

// ---- Words of query plans (empty for any other value) ----

// 0 "UN-OPTIMIZED", 1 "PARTIALLY-OPTIMIZED", 2 "OPTIMIZED".
std::string OptimizationText(int value);
// 0 "CARTESIAN JOIN", 1 "INNER JOIN", 2 "LEFT OUTER JOIN".
std::string JoinTypeText(int value);
// 1 "UNION", 2 "UNION ALL", 3 "INTERSECT", 4 "INTERSECT ALL", 5 "EXCEPT", 6 "EXCEPT ALL".
std::string SetOperationText(int value);

// ---- Names and paths (short strings) ----
// The text without leading and trailing blanks (' ' only).
std::string_view TrimBlanks(std::string_view text);
// The text without leading and trailing blanks and control characters (bytes <= 0x20).
std::string_view TrimText(std::string_view text);

// "Trimmed" means without leading and trailing blanks and control characters (bytes <= 0x20).

// Every '\' turned into '/'. Not trimmed.
std::string ForcePathDelimiters(std::string_view path);
// Trimmed; '/' appended unless the text is empty or already ends in a delimiter. A trimmed directory of
// 255 characters comes back without it, as the delimiter would not fit.
std::string AddTrailingBackslash(std::string_view directory);
// Trimmed; one delimiter removed from the end (the start).
std::string StripTrailingDelimiter(std::string_view name);
std::string StripLeadingDelimiter(std::string_view name);
// Trimmed; every delimiter removed from the end (the start).
std::string StripTrailingDelimiters(std::string_view name);
std::string StripLeadingDelimiters(std::string_view name);
// StripLeadingDelimiters, then StripTrailingDelimiters: " /data/ " gives "data".
std::string NormalizeDirectory(std::string_view name);
// Whether the name is a path rather than a bare name: it holds a delimiter or a colon.
bool IsQualifiedPath(std::string_view name);
// Whether the directory names the in-memory database: NormalizeDirectory of it is "Memory", ignoring case.
bool IsMemoryDirectory(std::string_view directory);
// The name without its extension, the part from the last '.' on, provided that dot comes after the last
// delimiter. With a non-empty extension (given with its dot) only when the name's extension equals it,
// ignoring case. Otherwise the name unchanged. Not trimmed.
std::string StripFileExtension(std::string_view name, std::string_view extension);
// The trimmed name with its extension (from the last dot after the last delimiter or colon) replaced by
// newExtension when it equals expectedExtension ignoring case, else with newExtension appended:
// ("orders.dat", ".dat", ".idx") gives "orders.idx", ("orders.x", ".dat", ".dat") "orders.x.dat".
std::string ChangeOrAppendExtension(std::string_view name, std::string_view expectedExtension,
                                    std::string_view newExtension);
// The file-name part of the path (after the last delimiter or colon), then StripFileExtension.
std::string TableNameFromFile(std::string_view path, std::string_view extension);

// ---- Wildcard masks ----

// Mode 0: '*' stands for any run of characters. Mode 1: '%' for any run and '_' for one character.
constexpr int kWildcardStarMode = 0;
constexpr int kWildcardPercentMode = 1;

// The settings of one MatchWildcard call and the results of MatchWildcardAt found so far.
struct TWildcardState {
    // name and mask are the whole texts of the call; MatchWildcardAt works on their tails.
    TWildcardState(std::string_view name, std::string_view mask, int mode, bool caseSensitive,
                   std::string_view escape);

    char runWildcard;  // '*' or '%'
    bool percentMode;
    bool caseSensitive;
    bool hasEscape;
    char escape;
    uint32_t localeId;  // the user's locale, read once per match
    size_t nameLength;
    size_t maskLength;
    // One entry per pair of tail lengths: -1 not yet known, 0 no match, 1 match.
    std::vector<int8_t> results;
};

// Whether the name matches the mask. Name and mask are short strings. The escape text is empty for none
// or one character (only its first is used): a mask character after it is literal. Mode as above; any
// mode other than 1 is mode 0. The in-memory file listing uses mode 0, ignoring case, no escape.
bool MatchWildcard(std::string_view name, std::string_view mask, int mode, bool caseSensitive,
                   std::string_view escape);

// Compares two one-character texts on the user's locale, case-sensitively when the state says so and
// ignoring case otherwise: -1, 0, 1.
int CompareWildcardChars(std::string_view a, std::string_view b, const TWildcardState& state);

// The recursive step of MatchWildcard. name and mask must be tails of the texts the state was made
// for: each pair of tails is decided once and remembered in the state, so a mask with many run
// wildcards costs at most (name length + 1) * (mask length + 1) steps rather than exponentially many.
// A mask ending in two or more run wildcards needs at least one more character of the name.
bool MatchWildcardAt(std::string_view name, std::string_view mask, TWildcardState& state);

}  // namespace korvel
