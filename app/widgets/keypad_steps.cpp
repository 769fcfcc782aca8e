/*
 * Watches the key presses of the whole application through an event filter and calls step_ with 1
 * or -1 for a keypad plus or minus that reaches a widget of window_. Every path returns false, so
 * the event goes on.
 */
#include "app/widgets/keypad_steps.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace marketly {

TKeypadSteps::TKeypadSteps(QWidget& window, std::function<void(int step)> step)
    : QObject(&window), window_(window), step_(std::move(step)) {
    qApp->installEventFilter(this);
}

TKeypadSteps::~TKeypadSteps() { qApp->removeEventFilter(this); }

bool TKeypadSteps::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) {
        // The press is known by its address, which a later event may reuse, so a release forgets
        // it.
        press_ = nullptr;
        pressedAt_.clear();
        return false;
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (!key->modifiers().testFlag(Qt::KeypadModifier) ||
        (key->key() != Qt::Key_Plus && key->key() != Qt::Key_Minus))
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != &window_) return false;
    // The same press passed on from a child to its parent.
    if (press_ == event && (pressedAt_ == nullptr || widget->isAncestorOf(pressedAt_))) return false;
    press_ = event;
    pressedAt_ = widget;
    step_(key->key() == Qt::Key_Plus ? 1 : -1);
    return false;
}

}  // namespace marketly
