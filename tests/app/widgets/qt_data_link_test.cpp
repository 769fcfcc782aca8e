/*
 * Drives a data set through a TQtDataLink and checks which Qt signals come out, then checks the
 * guarded calls and the Windows-1252 text conversion that go with the widgets. In the first test a
 * TSignalLog turns the signals into words, and a table of steps works on one shared data set, so a
 * step starts from the record and state the step before it left. The other two tests need no data
 * set.
 */
#include "app/widgets/qt_data_link.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/widgets/guarded_call.h"
#include "app/widgets/qt_text.h"
#include "platform/base/exception_handler.h"
#include "platform/base/exceptions.h"
#include "platform/text/cp1252.h"
#include "shop_rows.h"

namespace marketly::test {
namespace {

using namespace platform;

// Writes one word per signal of the link, in the order they arrive.
class TSignalLog {
public:
    // The lambdas hold this, so the log must stay at its address while the link can still emit.
    explicit TSignalLog(TQtDataLink& link) {
        QObject::connect(&link, &TQtDataLink::activeChanged,
                         [this](bool a) { Add(a ? "active" : "inactive"); });
        QObject::connect(&link, &TQtDataLink::dataSetChanged, [this] { Add("changed"); });
        QObject::connect(&link, &TQtDataLink::scrolled,
                         [this](int d) { Add("scrolled " + std::to_string(d)); });
        QObject::connect(&link, &TQtDataLink::recordChanged,
                         [this](TField* f) { Add(f != nullptr ? "field " + f->FieldName() : "record"); });
        QObject::connect(&link, &TQtDataLink::stateChanged,
                         [this](bool e) { Add(e ? "editing" : "browsing"); });
        QObject::connect(&link, &TQtDataLink::layoutChanged, [this] { Add("layout"); });
        QObject::connect(&link, &TQtDataLink::updateData, [this] { Add("update"); });
    }
    // Hands over the words and empties the log, so that a step is compared with its own signals
    // only.
    std::string Take() {
        std::string out = log_;
        log_.clear();
        return out;
    }

private:
    // Joins with a comma and a space, so an edit that emits two signals reads "editing, record"
    // and the order is checked too.
    void Add(const std::string& word) { log_ += (log_.empty() ? "" : ", ") + word; }
    std::string log_;
};

TEST(QtDataLinkTest, EachNoticeArrivesAsItsOwnSignal) {
    auto data = MakeShopList(FiveEntries());
    TDataSource source;
    source.SetDataSet(data.get());
    TQtDataLink link;
    link.SetDataSource(&source);
    // Attached after the link has its source, so the wiring itself leaves no words in the log.
    TSignalLog log(link);

    struct TStep {
        const char* what;
        std::function<void()> action;
        const char* expected;
    };
    // The order matters: "next" goes from the first row to the second, so MoveBy(-5) can go back
    // one row only and reports -1, the distance moved, not the one asked for. Setting a field
    // needs the edit before it, and the post ends that edit.
    const TStep steps[] = {
        {"open", [&] { data->Open(); }, "active"},
        {"next", [&] { data->Next(); }, "scrolled 1"},
        {"move by -1 at the start", [&] { data->MoveBy(-5); }, "scrolled -1"},
        {"edit", [&] { data->Edit(); }, "editing, record"},
        {"set a field", [&] { data->FieldByName("Price").SetAsFloat(2); }, "field Price"},
        {"post", [&] { data->Post(); }, "update, browsing, changed"},
        {"hide a field", [&] { data->FieldByName("Store").SetVisible(false); }, "layout"},
        {"last", [&] { data->Last(); }, "changed"},
        {"nested disable, moves, enable",
         [&] {
             // Two disables need two enables. The First and both Next calls happen while at least
             // one disable is open, so they emit nothing, and the outer EnableControls reports
             // them together as one "changed".
             data->DisableControls();
             data->DisableControls();
             data->First();
             data->Next();
             data->EnableControls();
             data->Next();
             data->EnableControls();
         },
         "changed"},
        {"close", [&] { data->Close(); }, "inactive"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.action();
        EXPECT_EQ(log.Take(), step.expected);
    }
}

TEST(QtDataLinkTest, GuardedActionsHandTheirExceptionsToTheHandler) {
    std::vector<std::string> handled;
    // SetExceptionHandler returns the handler it replaces. It is put back below, because this one
    // refers to the local vector and must not be called once the test has ended.
    const TExceptionHandler saved = SetExceptionHandler([&](std::exception_ptr e) {
        // An exception_ptr gives no access to its message; it has to be rethrown and caught to
        // read what().
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& error) {
            handled.push_back(error.what());
        }
    });
    // RunGuarded returns true when the action runs through. When it throws, the result is false
    // and the exception goes to the handler instead of to the caller.
    EXPECT_TRUE(RunGuarded([] {}));
    EXPECT_FALSE(RunGuarded([] { throw EDatabaseError("Record not found"); }));
    SetExceptionHandler(saved);
    EXPECT_EQ(handled, std::vector<std::string>{"Record not found"});
    // Windows-1252 to Qt and back.
    EXPECT_EQ(ToQt("Caf\xE9 \x80"), QString::fromUtf8("Café €"));
    // The snowman has no place in Windows-1252 and comes back as a question mark, while é and €
    // return to their single bytes.
    EXPECT_EQ(FromQt(QString::fromUtf8("Café € ☃")), "Caf\xE9 \x80 ?");
}

TEST(QtDataLinkTest, EveryWindows1252ByteBecomesItsCharacterInAnyText) {
    // Each byte alone, after Latin-1 letters and before them: a text with a byte of 0x80 to 0x9F
    // anywhere in it is read otherwise than one without, and either way each byte must come out as
    // its own character, the NUL byte and the five bytes the code page leaves unassigned among them.
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const char byte = static_cast<char>(code);
        // The cast to uint8_t matters where char is signed: byte 0x80 would otherwise be passed on
        // as a negative number.
        const QChar expected(static_cast<char16_t>(Cp1252ToUnicode(static_cast<uint8_t>(code))));
        // std::string(1, byte) keeps the NUL byte as a character, where a C string would end at
        // it. In the literals the letter after a hex escape must not be a hex digit, or it would
        // become part of the escape.
        const std::string texts[] = {std::string(1, byte), "D\xE9j\xE0 " + std::string(1, byte),
                                     std::string(1, byte) + " na\xEFve \xFF"};
        const QString wanted[] = {QString(expected), QString::fromUtf8("Déjà ") + expected,
                                  expected + QString::fromUtf8(" naïve ÿ")};
        for (size_t i = 0; i < std::size(texts); ++i) {
            EXPECT_EQ(ToQt(texts[i]), wanted[i]);
            // The way back must give the same bytes, so no two bytes may share a character.
            EXPECT_EQ(FromQt(ToQt(texts[i])), texts[i]);
        }
    }
    EXPECT_TRUE(ToQt("").isEmpty());
    // Mixes bytes from 0x80 to 0x9F, the curly quotes, with a Latin-1 byte above them, the ½, in
    // one text.
    EXPECT_EQ(ToQt("\x93Pears\x94 \xBD kg"), QString::fromUtf8("“Pears” ½ kg"));
}

}  // namespace
}  // namespace marketly::test
