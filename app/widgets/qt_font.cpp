/*
 * Turns a font spec into a QFont, reading its name as UTF-8 and copying the four styles.
 */
#include "app/widgets/qt_font.h"

#include <QString>

namespace marketly {

QFont ToQFont(const TFontSpec& spec) {
    QFont font(QString::fromStdString(spec.name), spec.size);
    font.setBold(spec.bold);
    font.setItalic(spec.italic);
    font.setUnderline(spec.underline);
    font.setStrikeOut(spec.strikeOut);
    return font;
}

}  // namespace marketly
