// The keypad's plus and minus as quantity steps of one window: pressed
// wherever the focus is in the window (the grid, a toolbar button, no widget
// at all), they call the step with +1 or -1. The key is not consumed: it
// still reaches the widget it was meant for. Keys of other windows (dialogs
// opened over it) are left alone.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace marketly {

class TKeypadSteps : public QObject {
public:
    // Watches the application's key presses for `window` (a top-level widget) for its life.
    TKeypadSteps(QWidget& window, std::function<void(int step)> step);
    ~TKeypadSteps() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    std::function<void(int step)> step_;
    // The press last acted on and the widget it reached first: a press that a
    // widget ignores goes on to its parents as the same event, and is acted on once.
    const QEvent* press_ = nullptr;
    QPointer<QWidget> pressedAt_;
};

}  // namespace marketly
