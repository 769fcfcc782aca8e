// The guard around every call a window makes from a Qt event: no exception
// crosses Qt's event loop.
#pragma once

#include <exception>

#include "platform/base/exception_handler.h"

namespace marketly {

// Runs the action; an exception it raises goes to the application's exception handler
// (platform::HandleException: one error box) instead of further up, after the action's own
// clean-up has run. Returns false when one was raised. Takes the action by reference and
// copies nothing, so it also serves destructors.
template <typename F>
bool RunGuarded(F&& action) {
    try {
        action();
        return true;
    } catch (...) {
        platform::HandleException(std::current_exception());
        return false;
    }
}

}  // namespace marketly
