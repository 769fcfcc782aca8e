#include "platform/base/exceptions.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ExceptionsTest, FamilyAndMessages) {
    try {
        DatabaseError("Cannot open the table");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(dynamic_cast<const EDatabaseError*>(&e), nullptr);
        EXPECT_EQ(e.Message(), "Cannot open the table");
        EXPECT_STREQ(e.what(), "Cannot open the table");
    }
    const EConvertError convert("'x' is not a valid integer value");
    EXPECT_EQ(dynamic_cast<const EDatabaseError*>(static_cast<const Exception*>(&convert)), nullptr);
    EXPECT_EQ(EAbort().Message(), "Operation aborted");
}

}  // namespace
}  // namespace platform
