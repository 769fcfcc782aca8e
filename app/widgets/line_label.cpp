#include "app/widgets/line_label.h"

#include <QEvent>

namespace marketly {

TLineLabel::TLineLabel(QWidget* parent) : QLabel(parent) {}

void TLineLabel::SetLine(const QString& line) {
    if (line == text()) return;
    const bool fixed = minimumHeight() == maximumHeight();
    setText(line);
    if (!fixed) FixHeight();
}

void TLineLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) FixHeight();
}

void TLineLabel::FixHeight() {
    // Free first: a fixed height is part of what the label asks for.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    // Every line of a font takes the same height, which may differ from that of an empty label.
    if (!text().isEmpty()) setFixedHeight(sizeHint().height());
}

}  // namespace marketly
