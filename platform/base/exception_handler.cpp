/*
 * Passes an exception without a caller to the installed handler, or prints it when there is none.
 * HandleException and SetExceptionHandler share one handler slot, used only under its mutex.
 */
#include "platform/base/exception_handler.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/base/exceptions.h"

namespace platform {

namespace {

void WriteToStandardError(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown exception\n");
    }
}

std::mutex& HandlerLock() {
    static std::mutex lock;
    return lock;
}

TExceptionHandler& Handler() {
    static TExceptionHandler handler;
    return handler;
}

}  // namespace

void HandleException(std::exception_ptr exception) {
    if (!exception) return;
    try {
        std::rethrow_exception(exception);
    } catch (const EAbort&) {
        return;
    } catch (...) {
    }
    // The handler is copied under the lock and called after its release, so it may itself call
    // SetExceptionHandler without deadlock, and replacing it meanwhile does not destroy the copy
    // being run.
    TExceptionHandler handler;
    {
        std::lock_guard guard(HandlerLock());
        handler = Handler();
    }
    if (handler) {
        handler(exception);
    } else {
        WriteToStandardError(exception);
    }
}

TExceptionHandler SetExceptionHandler(TExceptionHandler handler) {
    std::lock_guard guard(HandlerLock());
    return std::exchange(Handler(), std::move(handler));
}

}  // namespace platform
