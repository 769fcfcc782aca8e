// The application's handler of exceptions that have no caller to go to: an
// exception raised inside a callback of the engine or of a control. The
// program installs a handler that shows the message; the default writes it
// to standard error. EAbort, the silent exception, never reaches the handler.
#pragma once

#include <exception>
#include <functional>

namespace platform {

using TExceptionHandler = std::function<void(std::exception_ptr)>;

// Hands the exception to the installed handler (nothing for EAbort).
void HandleException(std::exception_ptr exception);

// Installs a handler (an empty one restores the default); returns the previous one.
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);

}  // namespace platform
