// The one application object of the test program, on Qt's offscreen
// platform, with the program's exception boxes through a scripted prompter:
// no window of a test waits for a person.
#include <gtest/gtest.h>

#include <memory>

#include "app/frame/exception_guard.h"
#include "app/widgets/prompter.h"

namespace marketly {
namespace {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<TMarketlyApplication>(argc_, argv_);
        boxes_ = std::make_unique<TExceptionBoxes>();
        Prompter().SetScripted(true);
    }
    void TearDown() override {
        boxes_.reset();
        application_.reset();
    }

private:
    int argc_ = 1;
    char name_[16] = "app_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TMarketlyApplication> application_;
    std::unique_ptr<TExceptionBoxes> boxes_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
}  // namespace marketly
