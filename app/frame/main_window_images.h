// The images of the main window's commands, drawn at run time (the title
// images of its list are app/widgets/title_images.h).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace marketly {

// The glyph of a command of the main window by its object name; a null
// icon for a command without one. The Filter command has two: plain, and
// marked while a filter is in force.
QIcon CommandIcon(const QString& objectName);
QIcon FilterIcon(bool active);

}  // namespace marketly
