// File-name masks as the program's dialogs and archives use them: "*" any
// run of characters, "?" one character, letters matched without regard to
// case, and "*.*" every name, with or without a dot. Names are UTF-8; case
// is compared as the file layer compares names, on their Windows-1252 form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file/os_file.h"

namespace marketly {

// The name as names are compared without regard to case: upper-cased in its
// Windows-1252 form (a character that form lacks becomes "?"), as the file
// layer compares names.
using platform::FoldFileName;

// Whether two names are the same name without regard to case, as above.
inline bool SameFileName(std::string_view a, std::string_view b) {
    return FoldFileName(a) == FoldFileName(b);
}

bool MatchesMask(std::string_view utf8Name, std::string_view utf8Mask);

// Whether any of the masks matches the name.
bool MatchesAnyMask(std::string_view name, const std::vector<std::string_view>& masks);

}  // namespace marketly
