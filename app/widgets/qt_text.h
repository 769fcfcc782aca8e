// Texts of the data-access model (Windows-1252) to and from Qt's, at the
// windows' edge. Every byte maps to one character and back; a character
// Windows-1252 lacks comes back as '?'.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace marketly {

QString ToQt(std::string_view text);
std::string FromQt(const QString& text);

}  // namespace marketly
