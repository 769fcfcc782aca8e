// A label that shows one line of text at a time (a total, a count) in a box
// of fixed size: its owner sets the width, and its height is that of one
// line in its font and frame. A new text then only repaints the label: a
// label whose size may follow its text has its window laid out again at
// every change, which a window that updates its totals on each trip it
// opens would pay for each time.
#pragma once

#include <QLabel>

namespace marketly {

class TLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLineLabel(QWidget* parent = nullptr);

    // Shows the line. The first line shown in a font fixes the label's height at the height it asks
    // for; an empty text leaves the height to the layout.
    void SetLine(const QString& line);

protected:
    // Another font or style measures the height again.
    void changeEvent(QEvent* event) override;

private:
    void FixHeight();
};

}  // namespace marketly
