// The window shown while a backup or a restore runs: it keeps its texts and
// bar for the run, cannot be closed by the user, and F1 opens the topic of
// backup and restore.
#include "app/frame/backup_window.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/help/help_viewer.h"

namespace marketly {
namespace {

TEST(BackupWindowTest, ShowsTheRunStaysOpenUntilItEndsAndOpensItsHelpTopic) {
    TBackupWindow window;
    window.Start(QStringLiteral("Restore Database"), QStringLiteral("Restoring the database from /x/a.zip"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isModal());
    EXPECT_EQ(window.windowTitle(), "Restore Database");
    for (const auto& [percent, shown] : {std::pair{40, 40}, {-5, 0}, {250, 100}}) {
        window.SetProgress(percent);
        EXPECT_EQ(window.Progress(), shown) << percent;
    }
    // Neither Escape nor a close request ends it.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());

    EXPECT_EQ(window.property("helpContext").toInt(), kHelpBackup);
    QTest::keyClick(&window, Qt::Key_F1);
    ASSERT_NE(HelpViewer().Window(), nullptr);
    EXPECT_EQ(HelpViewer().Window()->CurrentTopic().toStdString(), "backup.html");
    HelpViewer().CloseAll();

    window.Finish();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.StatusText(), "Restoring the database from /x/a.zip");
}

}  // namespace
}  // namespace marketly
