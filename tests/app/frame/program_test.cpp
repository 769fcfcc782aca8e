// The single-instance check, the exception guard and the prompter.
#include "app/frame/program.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <string>
#include <vector>

#include "app/frame/exception_guard.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/prompter.h"
#include "platform/base/exceptions.h"
#include "tests/tools/temp_folder.h"

namespace marketly {
namespace {

// Checks how the program claims its single instance, how exceptions turn into message boxes, and
// how the prompter answers without a user. Each test acts through Prompter(), which is shared
// between tests, and then reads back what it recorded as shown. The fixture therefore resets that
// record first and points XDG_RUNTIME_DIR at a temporary folder until TearDown puts the saved
// value back.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.Path().c_str());
        Prompter().Reset();
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }

    std::vector<QString> ShownTexts() const {
        std::vector<QString> texts;
        for (const TPrompter::TShown& shown : Prompter().Shown()) texts.push_back(shown.text);
        return texts;
    }

    testing_support::TTempFolder runtime_;
    QByteArray saved_;
};

TEST_F(ProgramTest, ASecondInstanceIsToldAndGetsNoLock) {
    std::unique_ptr<platform::TInstanceLock> first = ClaimSingleInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(Prompter().Shown().empty());
    // The first claim is still held in this same process, so even a second call from here is
    // refused with a null pointer and one information box.
    EXPECT_EQ(ClaimSingleInstance(), nullptr);
    ASSERT_EQ(Prompter().Shown().size(), 1u);
    EXPECT_EQ(Prompter().Shown()[0].kind, TPrompter::TKind::Information);
    EXPECT_EQ(Prompter().Shown()[0].title, "Marketly");
    EXPECT_EQ(Prompter().Shown()[0].text, "Marketly is already running.");
    // The lock goes with its holder.
    first.reset();
    // The returned lock is a temporary, released at the end of this statement, so nothing stays
    // claimed for later tests.
    EXPECT_NE(ClaimSingleInstance(), nullptr);
}

TEST_F(ProgramTest, AnExceptionOfAHandlerShowsOneBoxAfterTheHandlersCleanUp) {
    std::vector<std::string> events;
    struct TCleanUp {
        std::vector<std::string>& events;
        // Runs while the stack unwinds and records how many boxes exist by then. A count of 0
        // proves that the box comes only after the handler's locals are destroyed.
        ~TCleanUp() {
            events.push_back("clean-up with " + std::to_string(Prompter().Shown().size()) + " boxes");
        }
    };
    RunGuarded([&] {
        TCleanUp cleanUp{events};
        throw platform::EDatabaseError("Table 'trip' is locked");
    });
    events.push_back("went on");
    EXPECT_EQ(events, (std::vector<std::string>{"clean-up with 0 boxes", "went on"}));
    EXPECT_EQ(ShownTexts(), std::vector<QString>{"Table 'trip' is locked"});
    EXPECT_EQ(Prompter().Shown()[0].kind, TPrompter::TKind::Error);

    // Windows-1252 text reaches the box as the characters it stands for; an
    // exception of no known kind still gives one box.
    Prompter().Reset();
    // In Windows-1252 the byte A0 is U+00A0 and 80 is the euro sign, U+20AC. The apostrophe after
    // \x80 also ends the escape, which would otherwise take in any hex digit that followed.
    RunGuarded([] { throw platform::EConvertError("'12\xA0\x80' is not a valid number"); });
    RunGuarded([] { throw 42; });
    EXPECT_EQ(ShownTexts(), (std::vector<QString>{QString::fromUtf8("'12\u00A0\u20AC' is not a valid number"),
                                                  "Unknown exception"}));
    // The silent exception shows nothing.
    Prompter().Reset();
    RunGuarded([] { throw platform::EAbort("Operation aborted"); });
    EXPECT_TRUE(Prompter().Shown().empty());
}

TEST_F(ProgramTest, AnExceptionOutOfAnEventHandlerStopsAtTheApplication) {
    struct TThrowing : QObject {
        bool event(QEvent* event) override {
            if (event->type() == QEvent::User) throw platform::Exception("handler failed");
            return QObject::event(event);
        }
    } receiver;
    QEvent event(QEvent::User);
    // sendEvent delivers synchronously, so the box is already recorded when it returns. An
    // exception escaping it would fail the test before the check below.
    QCoreApplication::sendEvent(&receiver, &event);
    EXPECT_EQ(ShownTexts(), std::vector<QString>{"handler failed"});
}

TEST_F(ProgramTest, ScriptedAnswersAndTheFileFilters) {
    TPrompter& prompter = Prompter();
    prompter.QueueAnswer(TPrompter::TAnswer::Yes);
    EXPECT_EQ(prompter.Question(nullptr, "Delete Selected Item(s)?"), TPrompter::TAnswer::Yes);
    // Unanswered questions get the cautious answers.
    EXPECT_EQ(prompter.Question(nullptr, "Delete Selected Item(s)?"), TPrompter::TAnswer::No);
    // One queued name serves one dialog: the save dialog takes it, and the open dialog after it
    // gets an empty name.
    prompter.QueueFileName("/tmp/x.zip");
    EXPECT_EQ(
        prompter.SaveFileName(nullptr, "Back Up Database To File", "Zip Files (*.zip)|*.zip", "/tmp", "zip"),
        "/tmp/x.zip");
    EXPECT_EQ(prompter.OpenFileName(nullptr, "Restore Database From File", "Zip Files (*.zip)|*.zip", "/tmp"),
              QString());
    EXPECT_EQ(prompter.Font(nullptr, QFont("Tahoma", 8)), std::nullopt);
    prompter.QueueColor(QColor(166, 202, 240));
    EXPECT_EQ(prompter.Color(nullptr, QColor(Qt::white)), QColor(166, 202, 240));
    // Every call is recorded, answered or not: two questions, save, open, font and color make 6,
    // which puts the save dialog at index 2.
    ASSERT_EQ(prompter.Shown().size(), 6u);
    EXPECT_EQ(prompter.Shown()[2].title, "Back Up Database To File");

    // The input alternates label and patterns, split by a bar; the result joins its entries with
    // two semicolons. A label that already shows its pattern in parentheses is kept, while "Text
    // Files" gets its patterns appended, with the semicolon between them turned into a space.
    const std::pair<const char*, const char*> filters[] = {
        {"Zip Files (*.zip)|*.zip", "Zip Files (*.zip)"},
        {"TXT Files (*.txt)|*.txt|HTML Files (*.htm)|*.htm|SYLK Files (*.slk)|*.slk",
         "TXT Files (*.txt);;HTML Files (*.htm);;SYLK Files (*.slk)"},
        {"Text Files|*.txt;*.csv", "Text Files (*.txt *.csv)"},
        {"", ""},
    };
    for (const auto& [filter, dialog] : filters) EXPECT_EQ(DialogFilter(filter), dialog) << filter;
}

}  // namespace
}  // namespace marketly
