// One QApplication for the widget tests, made before the first test runs
// (offscreen unless the environment names another platform), and pinned
// regional settings so that display texts do not depend on the machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "platform/locale/format_settings.h"

namespace {

class TQtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "app_widgets_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        platform::TFormatSettings& settings = platform::FormatSettings();
        settings.CurrencyString = "$";
        settings.CurrencyFormat = 0;
        settings.NegCurrFormat = 1;
        settings.ThousandSeparator = ',';
        settings.DecimalSeparator = '.';
        settings.CurrencyDecimals = 2;
        settings.DateSeparator = '/';
        settings.ShortDateFormat = "M/d/yyyy";
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace
