// The about window (caption "About"): the program's logo, name and version,
// the maker's line and a link to the maker's web site, and an OK button.
#pragma once

#include <QDialog>

class QLabel;

namespace marketly {

extern const char* const kProgramVersionText;  // "Version 2.00"
extern const char* const kMakerLine;

class TAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit TAboutDialog(QWidget* parent = nullptr);

    // The logo drawn by the program itself.
    static QPixmap Logo(int size);
};

}  // namespace marketly
