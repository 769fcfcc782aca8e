// File-name masks as the program's dialogs and archives use them: "*" any
// run of characters, "?" one character, letters matched without regard to
// case (A-Z and a-z; other bytes of a UTF-8 name match only themselves), and
// "*.*" every name, with or without a dot.
#pragma once

#include <string_view>
#include <vector>

namespace marketly {

bool MatchesMask(std::string_view name, std::string_view mask);

// Whether any of the masks matches the name.
bool MatchesAnyMask(std::string_view name, const std::vector<std::string_view>& masks);

}  // namespace marketly
