// Small text operations shared by the sort builder, the sort dialogs, the
// list windows' title images, the import and the SQL the windows write. Texts are single-byte strings;
// positions count characters from 1, as the callers' stored texts and sort entries do. Occurrences are found
// from left to right and never overlap: scanning goes on after the end of each match. Patterns and separators
// are never empty.
#pragma once

#include <string>
#include <string_view>

namespace marketly {

// Whether the pattern occurs in the text at the 1-based position; on success
// `after` is the position just past the match.
bool MatchAt(std::string_view text, std::string_view pattern, int position, int* after = nullptr);

// `low` when value < low, otherwise the smaller of value and high.
int ClampInt(int value, int low, int high);

// The first n characters; empty when n < 1 or the text is shorter than n.
std::string TakeLeft(std::string_view text, int n);
// The last n characters; empty when n < 1 or the text is shorter than n.
std::string TakeRight(std::string_view text, int n);
// `count` characters from `start` (clamped to 1..length); empty when the text
// is empty, count < 0, or the range runs past the end.
std::string TakeMid(std::string_view text, int start, int count);

// The 1-based position of the n-th occurrence; 0 when there are fewer than n
// occurrences or n < 1.
int PosNth(std::string_view text, std::string_view pattern, int n);
// The text without its n-th occurrence of the pattern; unchanged when there is
// none.
std::string DeleteNth(std::string_view text, std::string_view pattern, int n);
// Every occurrence of `oldText` replaced by `newText`; replacements are not
// scanned again.
std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText);
// The number of occurrences.
int CountOf(std::string_view text, std::string_view pattern);
// The n-th segment between separators, empty segments included: a text with
// k separators has k + 1 segments. Empty when n < 1 or the text is empty.
std::string Piece(std::string_view text, std::string_view separator, int n);

// The text without blanks and control characters (every byte up to 0x20)
// at either end: platform::TrimBlanksAndControls as a string. The one trim of
// the program's texts; only the import's amounts cut their own set (with the
// no-break space, which this never cuts: a byte above 0x7F is a letter here).
std::string TrimText(std::string_view text);

// The letters a to z in upper case, every other byte as it is: texts are
// Windows-1252, and only the ASCII letters fold the same in every locale
// (platform::AsciiUpperCase).
char AsciiUpper(char c);
std::string AsciiUpper(std::string_view text);

// The text as an SQL string literal: in single quotes, each quote inside
// doubled, so that no text can end the literal early.
std::string QuotedSql(std::string_view text);

}  // namespace marketly
