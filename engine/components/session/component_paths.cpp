/*
 * Sorts names into folder paths, the in-memory database and plain database names, and trims
 * folders to the form the database component stores.
 */
#include "engine/components/session/component_paths.h"

#include "platform/text/ascii_text.h"

namespace korvel::components {

bool IsPathName(std::string_view name) { return name.find('/') != std::string_view::npos; }

bool IsMemoryDatabaseName(std::string_view name) {
    return platform::EqualsIgnoringAsciiCase(platform::TrimBlanksAndControls(name), kMemoryDatabaseName);
}

std::string NormalizeFolder(std::string_view folder) {
    // " /data// " becomes "/data", while "//" shrinks only to "/".
    std::string_view trimmed = platform::TrimBlanksAndControls(folder);
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    return std::string(trimmed);
}

}  // namespace korvel::components
