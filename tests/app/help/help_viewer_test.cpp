/*
 * Drives the help viewer as the program does, by commands, by links and list clicks, by F1 in a
 * dialog and from a modal window, and reads back the topic its window shows. Most tests use the
 * fixture's own viewer; the F1 test looks at the shared one behind HelpViewer(), which the key
 * handler uses. Unknown numbers, topics and keywords lead to the contents page, and a missing
 * folder is told in the window's text.
 */
#include "app/help/help_viewer.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QListWidget>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

namespace marketly::test {
namespace {

class HelpViewerTest : public testing::Test {
protected:
    // Both viewers are closed, since the F1 test opens its window in the shared one, which
    // outlives the fixture and would carry that window into the next test.
    void TearDown() override {
        viewer_.CloseAll();
        HelpViewer().CloseAll();
    }
    THelpViewer viewer_{DefaultHelpFolder()};
};

TEST_F(HelpViewerTest, CommandsOpenTheirTopics) {
    struct TCase {
        std::function<void(THelpViewer&)> command;
        const char* topic;
    } cases[] = {
        {[](THelpViewer& v) { v.ShowContents(); }, "index.html"},
        {[](THelpViewer& v) { v.ShowContext(kHelpSort); }, "sort.html"},
        {[](THelpViewer& v) { v.ShowContext(kHelpAbout); }, "about.html"},
        {[](THelpViewer& v) { v.ShowContext(999); }, "index.html"},
        {[](THelpViewer& v) { v.ShowTopic(QStringLiteral("trips.html")); }, "trips.html"},
        {[](THelpViewer& v) { v.ShowTopic(QStringLiteral("nothing.html")); }, "index.html"},
        {[](THelpViewer& v) { v.ShowKeyword(QStringLiteral("pdf")); }, "printing.html"},
        {[](THelpViewer& v) { v.ShowKeyword(QStringLiteral("zebra")); }, "index.html"},
    };
    // The rows run in order on one viewer, and the order counts: each fallback to index.html comes
    // after a row that left another page open (999 after about.html, nothing.html after
    // trips.html, zebra after printing.html), so a command that did nothing would fail.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.topic);
        c.command(viewer_);
        ASSERT_NE(viewer_.Window(), nullptr);
        EXPECT_TRUE(viewer_.Window()->isVisible());
        EXPECT_EQ(viewer_.Window()->CurrentTopic().toStdString(), c.topic);
    }
    // One window serves them all; closing all help closes it.
    THelpWindow* window = viewer_.Window();
    viewer_.ShowContents();
    EXPECT_EQ(viewer_.Window(), window);
    viewer_.CloseAll();
    EXPECT_EQ(viewer_.Window(), nullptr);
}

TEST_F(HelpViewerTest, TheWindowFollowsLinksAndListsContentsAndSearchResults) {
    viewer_.ShowContents();
    THelpWindow& window = *viewer_.Window();
    EXPECT_EQ(window.Contents().count(), static_cast<int>(viewer_.Book().Contents().size()));
    EXPECT_GT(window.Contents().count(), 10);

    // A relative name, as a link inside a page gives it, is resolved against the help folder; the
    // visit also enters the history that backward() walks.
    window.Browser().setSource(QUrl(QStringLiteral("sort.html")));
    EXPECT_EQ(window.CurrentTopic().toStdString(), "sort.html");
    EXPECT_TRUE(window.Browser().toPlainText().contains(QLatin1String("Sort Order")));
    window.Browser().backward();
    EXPECT_EQ(window.CurrentTopic().toStdString(), "index.html");

    // The signal is raised directly, so the test needs no mouse position; the list's rows stand in
    // the order of Book().Contents().
    emit window.Contents().itemClicked(window.Contents().item(0));
    EXPECT_EQ(window.CurrentTopic().toStdString(), viewer_.Book().Contents().front()->fileName.toStdString());

    window.ShowSearch(QStringLiteral("sort"));
    EXPECT_EQ(window.CurrentTopic().toStdString(), "sort.html");
    // Guards item(1) below, which would be null with fewer than two hits.
    ASSERT_GE(window.Results().count(), 2);
    EXPECT_EQ(window.Results().item(0)->text().toStdString(), "Sorting");
    emit window.Results().itemClicked(window.Results().item(1));
    EXPECT_EQ(window.CurrentTopic(), viewer_.Book().Search(QStringLiteral("sort"))[1]->fileName);
}

TEST_F(HelpViewerTest, F1InTheSortDialogOpensItsTopic) {
    QDialog sort;
    sort.setWindowTitle(QStringLiteral("Sort"));
    InstallHelpKey(&sort, kHelpSort);
    // The bare 6 pins the number itself, which a comparison with kHelpSort would not.
    EXPECT_EQ(sort.property("helpContext").toInt(), 6);
    sort.show();
    QApplication::setActiveWindow(&sort);
    // The key is pressed once the dialog is active, as it would be for a user.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sort));
    QTest::keyClick(&sort, Qt::Key_F1);
    ASSERT_NE(HelpViewer().Window(), nullptr);
    EXPECT_EQ(HelpViewer().Window()->CurrentTopic().toStdString(), "sort.html");
}

// Help asked for while a modal window runs belongs to that window, so the modal window does not
// block it; it goes with the window.
TEST_F(HelpViewerTest, HelpFromAModalWindowIsThatWindowsOwn) {
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    ASSERT_EQ(QApplication::activeModalWidget(), dialog.get());
    viewer_.ShowContext(kHelpSort);
    ASSERT_NE(viewer_.Window(), nullptr);
    EXPECT_EQ(viewer_.Window()->parentWidget(), dialog.get());
    // Having a parent does not make it a part of the dialog: it stays a window of its own.
    EXPECT_TRUE(viewer_.Window()->isWindow());
    // Deleting the dialog deletes the help window as its child; the viewer must then report null,
    // not a stale pointer, and open a new window without a parent.
    dialog.reset();
    EXPECT_EQ(viewer_.Window(), nullptr);
    viewer_.ShowContents();
    ASSERT_NE(viewer_.Window(), nullptr);
    EXPECT_EQ(viewer_.Window()->parentWidget(), nullptr);
}

TEST_F(HelpViewerTest, AMissingHelpFolderIsSaidInTheWindow) {
    // The folder is changed before a window exists, so the window opens on a book without topics.
    viewer_.SetFolder(QStringLiteral("/nonexistent/help"));
    viewer_.ShowContext(kHelpSort);
    ASSERT_NE(viewer_.Window(), nullptr);
    EXPECT_TRUE(viewer_.Window()->Browser().toPlainText().contains(
        QLatin1String("The help files were not found in /nonexistent/help.")));
}

}  // namespace
}  // namespace marketly::test
