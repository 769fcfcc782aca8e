// Delimited import text split into cells, for the program's import of a
// text file: the engine's tokenizer splits it as a table import does.
// A value stands plain or in single or double quotes (a doubled quote
// inside stands for one), values are separated by the delimiter and rows
// end with a line feed. A delimiter with nothing before it, or at the end
// of a line, stands for an empty cell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korvel::components {

// Gives each cell of the text, then each line's end, in order. A quote left
// open, text after a closing quote or a zero byte inside the text raises
// the engine's import error (kErrImport) naming `sourceName`, the line and
// column, "in import data"; the cells before it were given. What the
// callbacks raise passes.
void SplitDelimitedText(const std::string& text, char delimiter, std::string_view sourceName,
                        const std::function<void(std::string cell)>& cell,
                        const std::function<void()>& lineEnd);

}  // namespace korvel::components
