// Pictures of the windows where the user types, as they are drawn: the entry
// editor with its store combo dropped down, the stores list, the catalogue
// and the backup window half-way. Under a real X server (the test
// "ScreenshotsUnderXvfb") the screen itself is photographed; offscreen the
// windows draw themselves. The pictures go to the folder
// $MARKETLY_SCREENSHOTS when it is set, else to a temporary folder; each
// must hold more than plain areas.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QTest>

#include "app/catalogue/catalogue_window.h"
#include "app/editors/entry_editor.h"
#include "app/frame/backup_window.h"
#include "app/lookups/lookup_list_window.h"
#include "app/widgets/lookup_combo.h"
#include "tests/app/editors/windows_fixture.h"
#include "tests/tools/temp_folder.h"

namespace marketly {
namespace {

class WindowScreenshots : public WindowsFixture {
protected:
    QString Folder() const {
        const QString folder = qEnvironmentVariable("MARKETLY_SCREENSHOTS");
        if (folder.isEmpty()) return QString::fromStdString(shots_.Path());
        QDir().mkpath(folder);
        return folder;
    }
    // The picture of the windows' area, the first window on top of the others as shown.
    QImage Shoot(const std::vector<QWidget*>& windows) {
        QCoreApplication::processEvents();
        QRect area;
        for (QWidget* window : windows) area |= window->frameGeometry();
        if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
            QTest::qWait(200);  // the X server draws what the windows sent
            return QGuiApplication::primaryScreen()
                ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                .toImage();
        }
        QImage image(area.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        for (QWidget* window : windows)
            painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
        return image;
    }
    void Keep(const QImage& image, const QString& name) {
        ASSERT_FALSE(image.isNull());
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 8) << name.toStdString();
        EXPECT_TRUE(image.save(Folder() + QLatin1Char('/') + name));
    }

    testing_support::TTempFolder shots_;
};

TEST_F(WindowScreenshots, TheEntryEditorWithItsStoreComboDroppedDown) {
    TEntryEditor editor(TEditorKind::Entry);
    editor.OpenTables();
    ASSERT_TRUE(editor.EditRow("E1"));
    editor.ShowPerUnitPrice();
    editor.move(40, 40);
    editor.show();
    QApplication::setActiveWindow(&editor);
    TLookupCombo& store = editor.Combo(TLookupKind::Store);
    static_cast<QComboBox&>(store).showPopup();  // through the combo box, as a click does
    QWidget* popup = store.view()->window();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(store.view()->model()->rowCount(), 4);
    EXPECT_EQ(store.view()->model()->headerData(1, Qt::Horizontal).toString(), "Tax Rate");
    Keep(Shoot({&editor, popup}), QStringLiteral("entry_editor.png"));
    store.hidePopup();
    editor.Finish(false);
}

TEST_F(WindowScreenshots, TheStoresList) {
    TLookupListWindow list(LookupMember(TLookupKind::Store));
    list.OpenList(platform::Variant("S2"));
    list.move(40, 40);
    list.show();
    Keep(Shoot({&list}), QStringLiteral("stores_list.png"));
}

TEST_F(WindowScreenshots, TheCatalogue) {
    TCatalogueWindow catalogue(paths_.SettingsFile);
    catalogue.resize(900, 400);
    catalogue.move(40, 40);
    catalogue.show();
    Keep(Shoot({&catalogue}), QStringLiteral("catalogue.png"));
}

TEST_F(WindowScreenshots, TheBackupWindowHalfWay) {
    TBackupWindow window;
    window.Start(QStringLiteral("Back Up Database"),
                 QStringLiteral("Backing up the database to /home/user/backups/20261213_1.zip"));
    window.SetProgress(40);
    window.move(40, 40);
    Keep(Shoot({&window}), QStringLiteral("backup_window.png"));
    window.Finish();
}

}  // namespace
}  // namespace marketly
