// The byte-wise text helpers every layer shares: case-insensitive equality
// and prefixes on the ASCII letters, upper-casing of the ASCII letters, and
// trimming with the four sets of characters the callers cut.
//
// Texts are single-byte (Windows-1252). "Ignoring ASCII case" folds only the
// letters a to z onto A to Z; every other byte, an accented letter included,
// compares as itself, so the answer is the same on every machine and in every
// locale. A comparison that must follow the user's locale (names of the
// engine's tables, fields and databases) is not here: it belongs to the
// engine's locale routines.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The letters a to z in upper case, every other byte as it is.
char AsciiUpperCase(char c);
std::string AsciiUpperCase(std::string_view text);
// The letters A to Z in lower case, every other byte as it is.
char AsciiLowerCase(char c);
std::string AsciiLowerCase(std::string_view text);

// Whether the texts have the same length and the same bytes, ignoring ASCII case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether the text begins with the prefix, ignoring ASCII case. The empty
// prefix begins every text; a caller that refuses it says so itself.
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

// The text without what stands at either end, by the set each caller cuts:
//   TrimBlanks             ' ' only
//   TrimBlanksAndTabs      ' ' and '\t'
//   TrimWhiteSpace         ' ', '\t', '\n', '\v', '\f', '\r' (the C locale's white space)
//   TrimBlanksAndControls  every byte up to 0x20 (blanks and control characters)
// A byte above 0x7F is never cut. The result views the argument's bytes.
std::string_view TrimBlanks(std::string_view text);
std::string_view TrimBlanksAndTabs(std::string_view text);
std::string_view TrimWhiteSpace(std::string_view text);
std::string_view TrimBlanksAndControls(std::string_view text);

}  // namespace platform
