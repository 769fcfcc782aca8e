// No exception crosses the Qt event loop. Every handler the windows connect
// runs inside RunGuarded (app/widgets/guarded_call.h): an exception it lets
// out goes to the program's exception handler, which shows one error box
// with the message, and the program goes on. The handler's own scope is left
// before the box appears, so its clean-up (guards that reopen, enable, free
// or restore) has run. The application object catches what an event handler
// of Qt's own lets out the same way.
#pragma once

#include <QApplication>
#include <exception>

#include "platform/base/exception_handler.h"

namespace marketly {

// The handler the program installs: one error box with the exception's
// message (Windows-1252 text), through the prompter. Never throws.
void ShowExceptionBox(std::exception_ptr exception) noexcept;

// Installs ShowExceptionBox as the process's exception handler for the
// object's life, the previous handler coming back after.
class TExceptionBoxes {
public:
    TExceptionBoxes();
    ~TExceptionBoxes();
    TExceptionBoxes(const TExceptionBoxes&) = delete;
    TExceptionBoxes& operator=(const TExceptionBoxes&) = delete;

private:
    platform::TExceptionHandler previous_;
};

class TMarketlyApplication : public QApplication {
public:
    TMarketlyApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace marketly
