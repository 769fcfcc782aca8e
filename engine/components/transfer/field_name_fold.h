// Field names as the transfers match them without regard to case: upper-cased
// in their Windows-1252 form, the way the file layer compares file names, so
// that a name matches alike in a copy's mapping and in a typed insert.
#pragma once

#include <string>
#include <string_view>

#include "platform/file/os_file.h"

namespace korvel::components {

inline std::string FoldFieldName(std::string_view name) { return platform::FoldFileName(name); }

}  // namespace korvel::components
