// A font of the settings file as Qt's: the windows set their grids, titles
// and totals with it.
#pragma once

#include <QFont>

#include "app/core/font_string.h"

namespace marketly {

// The family, point size and the bold, italic, underline and strike-out
// styles of the font. The colour is not part of a QFont: callers paint it.
QFont ToQFont(const TFontSpec& spec);

}  // namespace marketly
