#include "platform/base/exception_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/exceptions.h"

namespace platform {
namespace {

TEST(ExceptionHandlerTest, InstalledHandlerGetsAllButTheSilentException) {
    std::string seen;
    TExceptionHandler previous = SetExceptionHandler([&seen](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            seen += x.what();
            seen += ';';
        }
    });
    HandleException(std::make_exception_ptr(EDatabaseError("locked")));
    HandleException(std::make_exception_ptr(EAbort()));
    HandleException(std::make_exception_ptr(EConvertError("'x' is not a valid integer value")));
    HandleException(nullptr);
    EXPECT_EQ(seen, "locked;'x' is not a valid integer value;");
    TExceptionHandler mine = SetExceptionHandler(std::move(previous));
    EXPECT_TRUE(static_cast<bool>(mine));
}

}  // namespace
}  // namespace platform
