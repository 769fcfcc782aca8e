// How the components tell a folder path from a plain database name. On this
// system a name is a path exactly when it holds a '/'; every component that
// asks uses this one rule. The components match session, database and
// function names ignoring ASCII case (platform::EqualsIgnoringAsciiCase).
#pragma once
#include <string>
#include <string_view>

namespace korvel::components {

inline constexpr std::string_view kMemoryDatabaseName = "Memory";

bool IsPathName(std::string_view name);
// Whether the name is the in-memory database (ignoring case and blanks).
bool IsMemoryDatabaseName(std::string_view name);
// The folder trimmed of blanks and of trailing '/' (the root stays "/").
std::string NormalizeFolder(std::string_view folder);

}  // namespace korvel::components
