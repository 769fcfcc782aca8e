// Pictures of the windows where the user types, as they are drawn: the entry
// editor with its store combo dropped down, the stores list, the catalogue
// and the backup window half-way; and the main window on the application's
// tables with its sort marks, with a Find result, a printed page of its list,
// and the import wizard's second page on the list it exported (the tables
// small, or at the scale of $MARKETLY_SHOT_SCALE: 1 is 20,000 entries, 10 is
// 200,000). Under a real X server (the test
// "ScreenshotsUnderXvfb") the screen itself is photographed; offscreen the
// windows draw themselves. The pictures go to the folder
// $MARKETLY_SCREENSHOTS when it is set, else to a temporary folder. Each
// picture must show its windows drawn: more than plain areas where their
// lists, texts and bars are; the lists show every column title whole.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <cctype>

#include "app/catalogue/catalogue_window.h"
#include "app/core/shared_list_settings.h"
#include "app/editors/entry_editor.h"
#include "app/frame/backup_window.h"
#include "app/frame/main_window.h"
#include "app/import/import_wizard.h"
#include "app/lookups/lookup_list_window.h"
#include "app/printing/list_print_job.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/grid_header.h"
#include "app/widgets/lookup_combo.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_text.h"
#include "app/widgets/search_dialogs.h"
#include "bench/pantry_scales.h"
#include "engine/components/session/korvel_database.h"
#include "tests/app/editors/windows_fixture.h"
#include "tests/app/printing/pdf_tools.h"
#include "tests/sql/pantry_tables.h"
#include "tests/tools/temp_folder.h"

namespace marketly {
namespace {

// The folder of the pictures: $MARKETLY_SCREENSHOTS, else the given one.
QString ShotFolder(const testing_support::TTempFolder& fallback) {
    const QString folder = qEnvironmentVariable("MARKETLY_SCREENSHOTS");
    if (folder.isEmpty()) return QString::fromStdString(fallback.Path());
    QDir().mkpath(folder);
    return folder;
}

// The picture of the windows' area, the first window on top of the others as shown.
QImage Shoot(const std::vector<QWidget*>& windows) {
    QCoreApplication::processEvents();
    QRect area;
    for (QWidget* window : windows) area |= window->frameGeometry();
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        // Every window shown, painted and its drawing through the X server before the grab.
        for (QWidget* window : windows) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            window->repaint();
        }
        QGuiApplication::sync();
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

// Keeps the picture in the folder; it must hold more than plain areas.
void Keep(const QImage& image, const QString& folder, const QString& name) {
    ASSERT_FALSE(image.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 8) << name.toStdString();
    EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name));
}

// Every title of the list's header shows whole beside its mark.
void ExpectWholeTitles(TDataGrid& grid) {
    auto* header = static_cast<TGridHeader*>(grid.horizontalHeader());
    for (int column = 0; column < grid.Model().columnCount(); ++column) {
        if (header->isSectionHidden(column)) continue;
        const QString title = grid.model()->headerData(column, Qt::Horizontal).toString();
        const QRect text = header->TitleTextRect(column);
        const int space = text.isEmpty() ? header->sectionSize(column) : text.width();
        EXPECT_GE(space, header->fontMetrics().horizontalAdvance(title)) << title.toStdString();
    }
}

// The picture Shoot took of the windows shows them drawn: in the area of each of the given widgets,
// where their rows or texts are, more than the one colour of a background.
void ExpectPainted(const QImage& picture, const std::vector<QWidget*>& windows,
                   const std::vector<QWidget*>& parts) {
    QRect area;
    for (QWidget* window : windows) area |= window->frameGeometry();
    for (QWidget* part : parts) {
        ASSERT_NE(part, nullptr);
        const std::string name =
            std::string(part->metaObject()->className()) + " " + part->objectName().toStdString();
        ASSERT_TRUE(part->isVisible()) << name;
        const QRect inPicture =
            QRect(part->mapToGlobal(QPoint(0, 0)) - area.topLeft(), part->size()).intersected(picture.rect());
        ASSERT_FALSE(inPicture.isEmpty()) << name;
        QSet<QRgb> colours;
        for (int y = inPicture.top(); y <= inPicture.bottom(); y += 2) {
            for (int x = inPicture.left(); x <= inPicture.right(); x += 2)
                colours.insert(picture.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 2) << name;
    }
}

class WindowScreenshots : public WindowsFixture {
protected:
    QImage Shoot(const std::vector<QWidget*>& windows) { return marketly::Shoot(windows); }
    void Keep(const QImage& image, const QString& name) { marketly::Keep(image, ShotFolder(shots_), name); }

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
    const QImage picture = Shoot({&editor, popup});
    // The editor under the list dropped down over it, both drawn.
    ExpectPainted(picture, {&editor, popup}, {store.view()->viewport(), &store});
    Keep(picture, QStringLiteral("entry_editor.png"));
    store.hidePopup();
    editor.Finish(false);
}

TEST_F(WindowScreenshots, TheStoresList) {
    TLookupListWindow list(LookupMember(TLookupKind::Store));
    list.OpenList(platform::Variant("S2"));
    list.move(40, 40);
    list.show();
    EXPECT_EQ(list.Query().FieldByName("StoreID").AsString(), "S2");
    EXPECT_EQ(list.Grid().Model().rowCount(), 4);
    const QImage picture = Shoot({&list});
    ExpectWholeTitles(list.Grid());
    ExpectPainted(picture, {&list}, {list.Grid().viewport(), list.Grid().horizontalHeader()});
    Keep(picture, QStringLiteral("stores_list.png"));
}

TEST_F(WindowScreenshots, TheCatalogue) {
    TCatalogueWindow catalogue(paths_.SettingsFile);
    catalogue.resize(900, 400);
    catalogue.move(40, 40);
    catalogue.show();
    EXPECT_EQ(catalogue.Grid().Model().rowCount(), 6);
    const QImage picture = Shoot({&catalogue});
    ExpectWholeTitles(catalogue.Grid());
    ExpectPainted(picture, {&catalogue}, {catalogue.Grid().viewport(), catalogue.Grid().horizontalHeader()});
    Keep(picture, QStringLiteral("catalogue.png"));
}

TEST_F(WindowScreenshots, TheBackupWindowHalfWay) {
    TBackupWindow window;
    window.Start(QStringLiteral("Back Up Database"),
                 QStringLiteral("Backing up the database to /home/user/backups/20261213_1.zip"));
    window.SetProgress(40);
    window.move(40, 40);
    EXPECT_EQ(window.Progress(), 40);
    const QImage picture = Shoot({&window});
    // The status line shows its text whole, over as many lines as it takes.
    auto* status = window.findChild<QLabel*>(QStringLiteral("lblStatusBar"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), window.StatusText());
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    auto* gauge = window.findChild<QProgressBar*>();
    ASSERT_NE(gauge, nullptr);
    ExpectPainted(picture, {&window}, {status, gauge});
    Keep(picture, QStringLiteral("backup_window.png"));
    window.Finish();
}

// The first start on an empty data folder: no trip, an empty list that says where to begin.
class WindowScreenshotsFirstStart : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Prompter().Reset();
        SharedListSettings() = TSharedListSettings();
        PinUsFormatSettings();
    }

    testing_support::TTempFolder shots_;
};

TEST_F(WindowScreenshotsFirstStart, TheFirstStartsWindow) {
    TPantryDatabase pantry;
    TMainWindow window(pantry, paths_);
    window.move(20, 20);
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.Grid().EmptyTextLabel().isVisible());
    const QImage picture = Shoot({&window});
    ExpectPainted(picture, {&window}, {&window.Grid().EmptyTextLabel(), window.Grid().horizontalHeader()});
    Keep(picture, ShotFolder(shots_), QStringLiteral("first_start.png"));
}

// The main window on the application's tables: a data folder of the program's
// tables filled as the benchmarks fill them, the first trip shown.
class WindowScreenshotsMain : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Prompter().Reset();
        SharedListSettings() = TSharedListSettings();
        PinUsFormatSettings();
        const int scale = qEnvironmentVariableIntValue("MARKETLY_SHOT_SCALE");
        testing_support::TPantrySizes sizes = testing_support::SmallPantrySizes();
        if (scale > 0) sizes = bench_support::PantrySizesAt(scale);
        const auto rows = testing_support::MakePantryRows(sizes, 20261214);
        korvel::components::TKORVELDatabase database;
        database.SetDatabaseName("Build");
        database.SetDirectory(paths_.DataDir);
        database.Open();
        for (const testing_support::TPantryTable& table : testing_support::PantryTables()) {
            std::string name = table.name;
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            testing_support::CreatePantryTable(*database.CoreDirectory(), table, name, rows.at(table.name));
        }
        database.Close();
    }
    void TearDown() override {
        window_.reset();
        PantryFixture::TearDown();
    }
    TMainWindow& Show() {
        pantry_ = std::make_unique<TPantryDatabase>();
        window_ = std::make_unique<TMainWindow>(*pantry_, paths_);
        window_->resize(1240, 720);
        window_->move(20, 20);
        window_->show();
        QApplication::setActiveWindow(window_.get());
        QCoreApplication::processEvents();
        return *window_;
    }
    testing_support::TTempFolder shots_;
    std::unique_ptr<TMainWindow> window_;
};

TEST_F(WindowScreenshotsMain, TheListWithItsSortMarksAFindResultAndAPrintedPage) {
    // One long name, which the list and the page make room for or cut after a whole letter.
    Connect();
    Exec(
        {"UPDATE product SET Product = 'Extra virgin olive oil, cold pressed in small batches from "
         "olives picked by hand' WHERE Product = 'Product 42'",
         "UPDATE store SET Store = 'Greenfield Farmers Market' WHERE Store = 'Store 2'"});
    pantry_.reset();
    TMainWindow& window = Show();
    TDataGrid& grid = window.Grid();
    ASSERT_GT(grid.Model().rowCount(), 10);
    EXPECT_TRUE(Prompter().Shown().empty());
    // The default sort of eleven columns: each sortable column carries its numbered mark.
    ExpectWholeTitles(grid);
    const QImage marks = Shoot({&window});
    ExpectPainted(marks, {&window}, {grid.viewport(), grid.horizontalHeader()});
    Keep(marks, ShotFolder(shots_), QStringLiteral("main_window_sort_marks.png"));

    // Find: the found row far down the list shows selected while the dialog keeps the focus.
    const int target = grid.Model().rowCount() - 3;
    grid.Model().GotoRow(target);
    const std::string product = window.ShopQuery().FieldByName("Product").AsString();
    grid.Model().GotoRow(0);
    grid.scrollToTop();
    TFindDialog find(grid, &window);
    find.move(window.geometry().right() - 420, window.geometry().top() + 120);
    find.show();
    find.activateWindow();
    ASSERT_TRUE(find.SetField("Product"));
    find.SetValue(ToQt(product));
    find.SetOptions(true, false);
    ASSERT_TRUE(find.FindFirst());
    const int found = grid.Model().CurrentRow();
    EXPECT_TRUE(grid.selectionModel()->isRowSelected(found, QModelIndex()));
    EXPECT_TRUE(grid.viewport()->rect().contains(grid.visualRect(grid.model()->index(found, 0)).center()));
    const QImage withFind = Shoot({&window, &find});
    ExpectPainted(withFind, {&window, &find}, {&find, grid.viewport()});
    Keep(withFind, ShotFolder(shots_), QStringLiteral("main_window_find.png"));
    find.close();

    // A printed page of the list, rendered from its PDF.
    SKIP_WITHOUT_PDF_TOOLS();
    TListPrintJob job(window.ShopQuery(), GridPrintColumns(grid));
    job.SetFooterText(FromQt(window.windowTitle()));
    const QString pdf = ShotFolder(shots_) + QStringLiteral("/printed_page.pdf");
    job.PrintToPdf(pdf);
    test::RunTool(QStringLiteral("pdftoppm"),
                  {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("110"), QStringLiteral("-f"),
                   QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                   QStringLiteral("-singlefile"), pdf, ShotFolder(shots_) + QStringLiteral("/printed_page")});
    const QImage page(ShotFolder(shots_) + QStringLiteral("/printed_page.png"));
    Keep(page, ShotFolder(shots_), QStringLiteral("printed_page.png"));
}

// The import wizard's second page on the list the main window exported as
// text: the tab chosen as the delimiter and each of the export's columns in
// a column of its own.
TEST_F(WindowScreenshotsMain, TheImportWizardOnAnExportedList) {
    TMainWindow& window = Show();
    const std::string file = shots_.Path() + "/list.txt";
    Prompter().QueueFileName(QString::fromStdString(file));
    window.findChild<QAction*>("actExport")->trigger();
    window.hide();

    TImportWizard wizard(pantry_->Database());
    wizard.resize(1260, 560);
    wizard.move(10, 40);
    wizard.show();
    wizard.findChild<QLineEdit*>("edtFileName")->setText(QString::fromStdString(file));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), TImportWizard::kDataPage);
    EXPECT_TRUE(wizard.findChild<QCheckBox*>("chkTabDelimiter")->isChecked());
    ASSERT_EQ(wizard.ImportGrid().ColCount(), 12);
    EXPECT_EQ(wizard.ImportGrid().Cell(10, 0), "Qty");
    EXPECT_GT(wizard.ImportGrid().RowCount(), 2);
    EXPECT_TRUE(Prompter().Shown().size() == 1 && Prompter().Shown()[0].kind == TPrompter::TKind::SaveFile);
    const QImage picture = Shoot({&wizard});
    ExpectPainted(picture, {&wizard}, {wizard.findChild<QWidget*>(QStringLiteral("gridImport"))});
    Keep(picture, ShotFolder(shots_), QStringLiteral("import_wizard_tab.png"));
    wizard.reject();
}

}  // namespace
}  // namespace marketly
