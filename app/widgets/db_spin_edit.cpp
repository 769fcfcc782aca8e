/*
 * Typed text and steps meet the bounds at different points: typed text is checked only when
 * WriteField turns it into the field's value, while keys and wheel go through StepBy, which clamps
 * the shown text at once.
 */
#include "app/widgets/db_spin_edit.h"

#include <QKeyEvent>
#include <QWheelEvent>
#include <algorithm>

#include "platform/base/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/number_text.h"

namespace marketly {

TDBSpinEdit::TDBSpinEdit(QWidget* parent) : TDBEdit(parent) { setAlignment(Qt::AlignRight); }

void TDBSpinEdit::SetRange(int minimum, int maximum) {
    minimum_ = minimum;
    // A maximum below the minimum is raised to it, so SetRange(5, 2) allows only 5; std::clamp in
    // StepBy needs the bounds in this order.
    maximum_ = std::max(minimum, maximum);
}

void TDBSpinEdit::WriteField(platform::TField& field, const std::string& text) {
    if (QString::fromLatin1(text.c_str()).trimmed().isEmpty()) {
        field.Clear();
        return;
    }
    const int32_t value = platform::StrToInt(text);
    if (value < minimum_ || value > maximum_) {
        throw platform::EConvertError("Value must be between " + std::to_string(minimum_) + " and " +
                                      std::to_string(maximum_));
    }
    field.SetAsInteger(value);
}

void TDBSpinEdit::StepBy(int steps) {
    if (!EnsureEditing()) return;
    bool ok = false;
    const int current = text().trimmed().toInt(&ok);
    // The sum is taken in 64 bits so that it cannot overflow before the clamp: with bounds 0 to
    // 99, 150 stepped up gives 151 and shows 99.
    const int64_t next = ok ? static_cast<int64_t>(current) + steps : minimum_;
    setText(QString::number(std::clamp<int64_t>(next, minimum_, maximum_)));
    MarkModified();
}

void TDBSpinEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        StepBy(event->key() == Qt::Key_Up ? 1 : -1);
        event->accept();
        return;
    }
    TDBEdit::keyPressEvent(event);
}

void TDBSpinEdit::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta != 0) StepBy(delta > 0 ? 1 : -1);
    event->accept();
}

}  // namespace marketly
