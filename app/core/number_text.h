// Number text as the import reads it from other programs' files.
#pragma once

#include <string>
#include <string_view>

namespace marketly {

// The digits and points of the text, in order, read as a decimal number: a
// trailing point gets a "0" and a text without any gives "1" (a size or
// quantity that says nothing counts as one). "12.5 kg" gives "12.5".
std::string CleanNumberText(std::string_view text);

}  // namespace marketly
