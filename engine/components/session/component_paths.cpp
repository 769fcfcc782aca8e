#include "engine/components/session/component_paths.h"

#include <cctype>

namespace korvel::components {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

bool IsPathName(std::string_view name) { return name.find('/') != std::string_view::npos; }

bool IsMemoryDatabaseName(std::string_view name) { return SameName(Trim(name), kMemoryDatabaseName); }

std::string NormalizeFolder(std::string_view folder) {
    std::string_view trimmed = Trim(folder);
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    return std::string(trimmed);
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace korvel::components
