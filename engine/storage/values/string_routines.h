// Text, character and byte routines that the expression functions, the lexer, the key code and the
// table files call once per value: trimming, cutting, repeating, searching and replacing in texts, SQL
// LIKE matching, the character classes of names, byte and character comparisons, and the scrambling of
// the header texts of older table files.
//
// Texts are Windows-1252 bytes and end at their first zero byte (the engine keeps them in fixed, zero-
// terminated buffers); a view that holds a zero is read only up to it. Positions are 1-based and 0 means
// not found. Windows-1252 has no lead bytes, so every character is one byte, also where a routine takes
// a locale. Routines that produce a text write it to a destination string the caller owns and reuses, so
// a warm destination costs no allocation; a destination may also be one of the routine's own inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

// ---- Texts ----

// Remove the run of c at the start (end, both ends) of the text, in place; the text is first cut at its
// first zero byte. Return the text. Stripping '*' from "****" leaves the empty text.
std::string& StripLeadingChar(std::string& text, char c);
std::string& StripTrailingChar(std::string& text, char c);
std::string& StripSurroundingChar(std::string& text, char c);

// destination := the first n characters of the source; the whole source when it is shorter, empty for
// n <= 0.
void StrCopyLeft(std::string_view source, int n, std::string& destination);
// destination := the last n characters of the source; the whole source when n is at least its length,
// empty for n <= 0.
void StrRightChars(std::string_view source, int n, std::string& destination);
// destination := n copies of the source one after the other; an n below 1 writes one copy.
void StrRepeatCopy(std::string_view source, int n, std::string& destination);

// Position of the first occurrence of the substring in the text; 0 when absent or when either is empty.
int StrPosition(std::string_view substring, std::string_view text);
// Number of occurrences of the substring, searched from the left, each search going on behind the
// previous match (so "aa" occurs twice in "aaaa"); 0 for an empty substring.
size_t StrCountOccurrences(std::string_view substring, std::string_view text);
// Length of StrReplaceAll's result: length(text) + count x (length(replacement) - length(search)).
size_t StrReplacedLength(std::string_view search, std::string_view replacement, std::string_view text);
// destination := the text with every occurrence of search, found as StrCountOccurrences finds them,
// replaced by the replacement; the text unchanged when search is empty. Occurrences are matched byte
// for byte: a linguistic match would let REPLACE change text the user did not name.
void StrReplaceAll(std::string_view search, std::string_view replacement, std::string_view text,
                   std::string& destination);

// Whether the text matches the SQL LIKE pattern: '%' stands for any run of characters (also none), '_'
// for exactly one character, every other character for itself as SameCharOnLocale compares it on the
// locale (case-sensitive; on a locale accents are ignored, so 'é' matches 'e'; locale 0 compares
// bytes). A pattern character after the escape character (0 = none) is literal, "%" and "_" included;
// an escape at the very end of the pattern matches nothing. "%" matches every text, the empty pattern
// only the empty text. Cost is at most about length(text) x length(pattern) character comparisons.
bool MatchLikePattern(uint32_t localeId, std::string_view text, std::string_view pattern, char escape);

// ---- Character classes (one byte) ----

// A-Z, a-z, underscore, and bytes 128 to 254 (not 255).
constexpr bool IsIdentStart(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
// 0-9.
constexpr bool IsDigitChar(uint8_t c) { return c >= '0' && c <= '9'; }
// IsIdentStart or IsDigitChar.
constexpr bool IsIdentChar(uint8_t c) { return IsIdentStart(c) || IsDigitChar(c); }
// ! $ @: allowed inside an identifier after its first character.
constexpr bool IsIdentExtraChar(uint8_t c) { return c == '!' || c == '$' || c == '@'; }
// * + , - . / : ; < = > \ and `.
constexpr bool IsSymbolChar(uint8_t c) {
    return c != 0 && std::string_view("*+,-./:;<=>\\`").find(static_cast<char>(c)) != std::string_view::npos;
}

// ---- Byte and character comparisons ----

// Compares count bytes as unsigned values from the first on: 0 when all are equal, else 1 when the first
// block's differing byte is greater and -1 when it is smaller, the signs swapped when descending. A null
// first block compares greater (1) and a null second block (with a first one) smaller (-1), whatever the
// flag, without reading anything.
int CompareBytes(const void* first, const void* second, size_t count, bool descending);

// Advances the position in the text by one character. Characters are single bytes; the position never
// moves past the end of the text (the terminating zero), with or without the multibyte flag that callers
// set when they work on a locale.
void NextCharPtr(bool multibyte, std::string_view text, size_t& position);

// Compares the characters at two text positions with CompareCharsOnLocale: -1, 0, 1. A position at or
// past the end of its text reads the terminating zero.
int SameCharOnLocale(uint32_t localeId, std::string_view first, size_t firstPosition, std::string_view second,
                     size_t secondPosition);

// CompareCharsOnLocale of two single bytes: -1, 0, 1. The cursor steps a key to the next or previous
// value in collation order with it.
int CompareLocaleChars(uint32_t localeId, uint8_t first, uint8_t second);

// ---- Scrambling ----

// Scrambles the buffer in place; a second call with the same seeds restores it. A 16-bit counter starts
// with low byte lowSeed and high byte highSeed; each byte is XORed with both counter bytes, then the low
// byte counts up and the high byte down, each on its own modulo 256. A length whose low 16 bits are all
// zero (0, 65,536, 131,072, ...) leaves the buffer unchanged: older table files were written that way, and
// their readers must undo exactly what was done.
void ScrambleBuffer(void* buffer, size_t length, uint8_t lowSeed, uint8_t highSeed);

}  // namespace korvel
