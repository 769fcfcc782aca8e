// The entry editor while another process writes the same entry through the
// dataset components (the program itself runs once per user, so the other
// writer is the test's helper process): neither side overwrites the other
// without a word.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "app/editors/entry_editor.h"
#include "app/widgets/db_edit.h"
#include "app/widgets/guarded_call.h"
#include "engine/components/session/korvel_session.h"
#include "tests/app/editors/windows_fixture.h"
#include "tests/tools/child_process.h"

namespace marketly {
namespace {

class EntryEditorTwoProcessTest : public WindowsFixture {
protected:
    // The helper on the data folder's table "shop", standing on the entry.
    std::unique_ptr<testing_support::TChildProcess> Helper(const std::string& protocol,
                                                           const std::string& shopId) {
        auto helper = std::make_unique<testing_support::TChildProcess>(DATASET_HELPER);
        EXPECT_EQ(helper->Ask("open " + paths_.DataDir + " " + protocol), "ok");
        EXPECT_EQ(helper->Ask("table shop"), "ok");
        EXPECT_EQ(helper->Ask("find ShopID " + shopId), "ok");
        return helper;
    }
    std::unique_ptr<TEntryEditor> Open(const std::string& key) {
        auto editor = std::make_unique<TEntryEditor>(TEditorKind::Entry);
        editor->OpenTables();
        EXPECT_TRUE(editor->EditRow(key));
        editor->show();
        QApplication::setActiveWindow(editor.get());
        return editor;
    }
};

TEST_F(EntryEditorTwoProcessTest, AnEntryChangedByAnotherProcessIsNeverOverwrittenSilently) {
    struct Case {
        korvel::TLockProtocol protocol;  // the program's session
        std::string helperEdit;          // the other process's answer to its edit
        bool changedShown;               // the program shows the engine's record-changed message
        double price;                    // the entry's price at the end
        std::string helperAfter;         // the other process's next edit of its copy
    };
    const std::string changed =
        "Record has been changed or deleted by another user, session, or table cursor in the table 'shop'";
    const Case cases[] = {
        // The editor holds the entry: the other process cannot take it; afterwards its copy is
        // out of date and its edit is refused with the record-changed error.
        {korvel::kLockPessimistic, "err 10258", false, 5.00, "err 8708"},
        // Both edit; the other process posts first; the editor's OK reports it and writes nothing.
        {korvel::kLockOptimistic, "ok", true, 9.00, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.helperEdit);
        Prompter().Reset();
        Exec({"UPDATE SHOP SET Price = 3 WHERE ShopID = 'E1'"});
        pantry_->Database().Session()->SetLockProtocol(c.protocol);
        std::unique_ptr<testing_support::TChildProcess> helper;
        WhenModal([&](QWidget& window) {
            auto& editor = static_cast<TEntryEditor&>(window);
            QApplication::setActiveWindow(&editor);
            helper = Helper("pessimistic", "E1");
            EXPECT_EQ(helper->Ask("edit"), c.helperEdit);
            if (c.helperEdit == "ok") {
                EXPECT_EQ(helper->Ask("set Price 9"), "ok");
                EXPECT_EQ(helper->Ask("post"), "ok");
            }
            editor.PriceEdit().setFocus();
            editor.PriceEdit().selectAll();
            QTest::keyClicks(&editor.PriceEdit(), "5.00");
            QTest::mouseClick(&editor.OkButton(), Qt::LeftButton);
        });
        RunGuarded([] { RunEntryEditor(TEditorKind::Entry, "E1", nullptr); });
        const std::vector<QString> shown = Shown();
        EXPECT_EQ(shown.size(), c.changedShown ? 1u : 0u);
        if (c.changedShown && !shown.empty()) {
            EXPECT_TRUE(shown[0].contains(QString::fromStdString(changed)));
        }
        EXPECT_EQ(Money("SHOP", "ShopID", "E1", "Price"), platform::Currency::FromDouble(c.price));
        // Either way the editor let go of the entry.
        EXPECT_EQ(helper->Ask("edit"), c.helperAfter);
        if (c.helperAfter == "ok") {
            EXPECT_EQ(helper->Ask("cancel"), "ok");
        }
    }
}

}  // namespace
}  // namespace marketly
