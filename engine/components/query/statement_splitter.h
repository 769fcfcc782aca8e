// Taking one statement at a time out of an SQL text that may hold several, separated by ";", and
// turning its named parameter markers (a colon and a name) into the SQL engine's positional "?".
//
// The grammar, byte by byte (the text is single-byte engine text):
//   blanks        bytes 0 to 32
//   line break    CR, LF or CR LF, each one break
//   "--"          a line comment, up to but not including the next CR or LF
//   "/*" ... "*/" a block comment; an unclosed one runs to the end of the text
//   '...' "..."   a quoted run; a doubled quote inside does not end it; copied as written
//   [...]         a bracketed name, copied as written
//   :name         a marker: the name is an identifier run (A-Z a-z _ 0-9 ! $ @ and bytes 128 to 254),
//                 or :"quoted" (a doubled quote gives one) or :[bracketed]; the marker and its name
//                 become "?", also when the name is empty ("::" is two markers)
//   ;             ends the statement; it is not copied, but the blanks and comments after it are
//                 appended to the statement it ends
// Markers inside quoted runs, bracketed names and comments are text, not markers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::components {

// Where the scan of a text stands: the 1-based position of the first byte not yet taken with its
// line and column, and the line and column of the first byte of the statement last taken. A new text
// starts with all five at 1.
struct TScanState {
    int32_t Position = 1;
    int32_t Line = 1;
    int32_t Column = 1;
    int32_t StartLine = 1;
    int32_t StartColumn = 1;

    bool operator==(const TScanState&) const = default;
};

// Takes the statement that begins at the scan position and returns its text with each marker
// replaced by "?". The state moves to the first byte of the next statement (past the end when there
// is none); StartLine and StartColumn give the returned text's first byte in the whole text. When
// markerNames is given, the name of each marker with a non-empty name is appended, in order.
std::string ExtractStatementText(std::string_view text, TScanState& state,
                                 std::vector<std::string>* markerNames);

}  // namespace korvel::components
