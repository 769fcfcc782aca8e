// The item catalogue against real tables, offscreen: its rows and totals,
// the stored filter, the sort by a title and by the sort dialog with the
// titles' sort marks, the filter dialog, find, hiding columns, the row
// commands, import, print, and selecting items into the trip.
#include "app/catalogue/catalogue_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <fstream>

#include "app/catalogue/catalogue_select.h"
#include "app/core/sort_titles.h"
#include "app/dialogs/filter_dialog.h"
#include "app/dialogs/hide_columns_dialog.h"
#include "app/dialogs/sort_dialog.h"
#include "app/help/help_contexts.h"
#include "app/import/import_wizard.h"
#include "app/list/list_query.h"
#include "app/printing/print_dialog.h"
#include "app/printing/print_preview.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/search_dialogs.h"
#include "app/widgets/title_images.h"
#include "platform/base/exceptions.h"
#include "platform/settings/ini_file.h"
#include "tests/app/editors/windows_fixture.h"
#include "tests/app/printing/pdf_tools.h"
#include "tests/app/widgets/shown_title_image.h"

namespace marketly {
namespace {

// Drives the catalogue window as a user would, through commands, title and row clicks, key presses
// and dialogs, and checks the effect in the grid's texts, the query's SQL and current record, the
// settings and the tables. A modal dialog keeps a command's trigger() from returning, so its
// answer is queued first, with WhenModal, AnswerFilter, a zero timer or the Prompter, and the
// command is triggered after that. The windows of a test share one settings file and the shared
// list settings, so a second Open() shows what the first one stored.
class CatalogueWindowTest : public WindowsFixture {
protected:
    // The window is shown and made active because the clicks need laid-out cells and titles, and
    // the key presses need a window that can hold the focus.
    std::unique_ptr<TCatalogueWindow> Open() {
        auto window = std::make_unique<TCatalogueWindow>(paths_.SettingsFile);
        window->show();
        QApplication::setActiveWindow(window.get());
        return window;
    }
    // Reads the displayed texts through the grid's model, so a total comes out as "$9.66" and a
    // missing one as "". The field is looked up in the query first and then mapped to its column,
    // which keeps the tests independent of column positions.
    static std::vector<std::string> Column(TCatalogueWindow& window, const std::string& field) {
        TDataSetModel& model = window.Grid().Model();
        const int column = model.ColumnOf(window.Query().FindField(field));
        std::vector<std::string> texts;
        for (int row = 0; row < model.rowCount(); ++row) texts.push_back(model.CellText(row, column));
        return texts;
    }
    // Clicks the middle of the title, since a press near a section's edge would start a resize
    // instead of a sort. The position is in viewport coordinates, and the viewport is the widget
    // that takes a header's mouse events.
    static void ClickTitle(TCatalogueWindow& window, const std::string& field) {
        TDataGrid& grid = window.Grid();
        const int column = grid.Model().ColumnOf(window.Query().FindField(field));
        QHeaderView* header = grid.horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    // The click lands in the row's first column. Passing Qt::ControlModifier adds the row to the
    // selection; without it the click starts a new selection. The row has to lie within the
    // visible part of the grid.
    static void ClickRow(TDataGrid& grid, int row, Qt::KeyboardModifiers modifiers = {}) {
        const QRect cell = grid.visualRect(grid.model()->index(row, 0));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, cell.center());
    }
    // Asks the query, not the grid, so it shows which record the commands will act on. A null
    // field reads as "".
    static std::string Current(TCatalogueWindow& window, const std::string& field = "Product") {
        return window.Query().FieldByName(field).AsString();
    }
    // The number of the title image a field's column shows; -1 for none.
    static int TitleImageOf(TCatalogueWindow& window, const std::string& field) {
        return ShownTitleImage(window.Grid(), window.Query().FindField(field));
    }
    // Sets the filter dialog's value of each field given, then presses OK (or Cancel).
    static void AnswerFilter(std::vector<std::pair<std::string, QString>> values, bool ok = true) {
        // The values are moved into the lambda because it runs later, once a command has opened
        // the dialog and this function has returned.
        WhenModal([values = std::move(values), ok](QWidget& dialog) {
            auto& filter = static_cast<TFilterDialog&>(dialog);
            EXPECT_EQ(filter.windowTitle(), "Filter Register");
            // SetValue acts on the field chosen just before it. The pairs are applied in order, so
            // a later pair for the same field replaces an earlier one, and an empty value clears
            // the field.
            for (const auto& [field, value] : values) {
                EXPECT_TRUE(filter.ChooseField(field));
                filter.SetValue(value);
            }
            if (ok) {
                filter.accept();
            } else {
                filter.reject();
            }
        });
    }
};

TEST_F(CatalogueWindowTest, ShowsEveryItemWithItsNamesAndTotalInTheStoredSort) {
    auto window = Open();
    EXPECT_EQ(window->windowTitle(), "Database");
    EXPECT_EQ(Column(*window, "Product"),
              (std::vector<std::string>{"Eggs", "Milk", "Bread", "Butter", "Mild cheddar", "Apples"}));
    EXPECT_EQ(Column(*window, "Store"),
              (std::vector<std::string>{"Alma", "Alma", "Bravo", "Bravo", "Corner", "Deli"}));
    // (3 × 3.10 − 0.10) + 5 % tax; no price, no total; no tax rate, no tax.
    EXPECT_EQ(Column(*window, "Total"),
              (std::vector<std::string>{"$9.66", "$2.62", "$2.69", "$4.73", "", "$5.94"}));
    // "Per Unit" is the title of the field Per; column 8 is counted from zero.
    EXPECT_EQ(window->Grid().Model().headerData(8, Qt::Horizontal).toString(), "Per Unit");
    // Twelve is the count with nothing hidden, the base for the ten columns left when two are
    // hidden.
    EXPECT_EQ(window->Grid().Model().columnCount(), 12);
}

TEST_F(CatalogueWindowTest, TheStoredFilterLimitsTheRows) {
    // Set before Open() so that the window starts with it. Milk at 1.25 fails the condition, and
    // so does Mild cheddar, whose price is null: a comparison with null is not true in SQL.
    SharedListSettings().ItemsFilter = "Price > 2";
    auto window = Open();
    EXPECT_EQ(Column(*window, "Product"), (std::vector<std::string>{"Eggs", "Bread", "Butter"}));
}

TEST_F(CatalogueWindowTest, ATitleClickSortsFlipsAndMakesTheFirstRowCurrent) {
    auto window = Open();
    // Starting on row 4 shows that the click itself moves the current record to row 0.
    window->Grid().Model().GotoRow(4);
    ASSERT_EQ(Current(*window), "Mild cheddar");
    ClickTitle(*window, "Product");
    EXPECT_EQ(Column(*window, "Product"),
              (std::vector<std::string>{"Apples", "Bread", "Butter", "Eggs", "Mild cheddar", "Milk"}));
    EXPECT_EQ(window->Grid().Model().CurrentRow(), 0);
    // The new first row is also the one selected row, so a selection made under the old order does
    // not linger.
    EXPECT_EQ(window->Grid().SelectedBookmarks().size(), 1u);
    // The quotes belong to the stored text: an entry is the field, an equals sign and the
    // direction, quoted as a whole.
    EXPECT_EQ(SharedListSettings().ItemsSort, "\"Product= ASC\"");
    ClickTitle(*window, "Product");
    EXPECT_EQ(Current(*window), "Milk");
    EXPECT_EQ(SharedListSettings().ItemsSort, "\"Product= DESC\"");

    // The sort of the run is written at the close and read by the next catalogue.
    window->accept();
    platform::TIniFile ini(paths_.SettingsFile);
    EXPECT_EQ(ini.ReadString("Items", "Sort", ""), "\"Product= DESC\"");
    // The window's width is stored by the same close. The default of 0 makes a missing key fail
    // the check.
    EXPECT_EQ(ini.ReadInteger("Items", "Width", 0), window->width());
    window = Open();
    EXPECT_EQ(Current(*window), "Milk");
}

TEST_F(CatalogueWindowTest, TheFilterDialogWritesItsConditionsBeforeTheOrderByLine) {
    struct Case {
        std::string field;
        QString value;
        std::vector<std::string> products;
    };
    // "mil" matches the start of a name in either case, "or" joins two values, and "null" finds
    // items without a price. The expected products follow the stored sort, so Milk of Alma comes
    // before Mild cheddar of Corner.
    const Case cases[] = {
        {"Product", "mil", {"Milk", "Mild cheddar"}},  {"Product", "milk or BREAD", {"Milk", "Bread"}},
        {"Price", "> 2", {"Eggs", "Bread", "Butter"}}, {"Price", "null", {"Mild cheddar"}},
        {"Store", "bravo", {"Bread", "Butter"}},
    };
    auto window = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // Product and Price are cleared first because the dialog opens with the filter in force,
        // and the last case's value would otherwise add to this one's. The case's own pair comes
        // last so that it wins over the clearing. Store is not cleared: the final case sets it,
        // and the cancelled dialog below relies on it.
        AnswerFilter({{"Product", {}}, {"Price", {}}, {c.field, c.value}});
        window->Command("btnFilter")->trigger();
        EXPECT_EQ(Column(*window, "Product"), c.products);
        EXPECT_TRUE(window->Command("btnFilter")->isChecked());
        // The ORDER BY has to stay the last line, since a title click replaces the sort by
        // rewriting that line. The nine characters compared are "ORDER BY " with its space.
        EXPECT_EQ(LastLine(window->Query().SQL()).substr(0, 9), "ORDER BY ");
    }

    // A cancelled dialog changes nothing and forgets what was typed in it.
    AnswerFilter({{"Product", "eggs"}}, false);
    window->Command("btnFilter")->trigger();
    EXPECT_EQ(Column(*window, "Product"), (std::vector<std::string>{"Bread", "Butter"}));
    EXPECT_TRUE(window->Command("btnFilter")->isChecked());
    EXPECT_EQ(window->Filter().conditions.count("Product"), 0u);
    // An assertion that stops the test, because at() on the next line would throw for a missing
    // key.
    ASSERT_EQ(window->Filter().conditions.count("Store"), 1u);
    EXPECT_EQ(window->Filter().conditions.at("Store").value, "bravo");

    // A title click keeps the filter; Clear Filter brings every item back.
    AnswerFilter({{"Store", {}}, {"Product", "mil"}});
    window->Command("btnFilter")->trigger();
    // The first click sorts ascending and the second flips it. Descending puts Milk before Mild
    // cheddar, as they first differ at the fourth letter and k comes after d.
    ClickTitle(*window, "Product");
    ClickTitle(*window, "Product");
    EXPECT_EQ(Column(*window, "Product"), (std::vector<std::string>{"Milk", "Mild cheddar"}));
    EXPECT_EQ(LastLine(window->Query().SQL()), "ORDER BY Product DESC");
    window->Command("mnuClearFilter")->trigger();
    EXPECT_FALSE(window->Command("btnFilter")->isChecked());
    EXPECT_EQ(Column(*window, "Product"),
              (std::vector<std::string>{"Milk", "Mild cheddar", "Eggs", "Butter", "Bread", "Apples"}));
    // Comparing the whole text shows that clearing takes the WHERE part out completely while the
    // clicked sort survives.
    EXPECT_EQ(window->Query().SQL(), WithLastLine(CatalogueSQL(), "ORDER BY Product DESC"));

    // A value that is no number for a number field is refused before anything changes.
    EXPECT_THROW(window->SetFilter(TListFilter{{{"Price", {"abc", TFilterMatch::kStart}}}}),
                 platform::EConvertError);
    // The exception leaves the window as it was: no filter kept, all six rows present and the SQL
    // unchanged.
    EXPECT_TRUE(window->Filter().Empty());
    EXPECT_EQ(Column(*window, "Product").size(), 6u);
    EXPECT_EQ(window->Query().SQL(), WithLastLine(CatalogueSQL(), "ORDER BY Product DESC"));
}

// The refused value has 11 + 298 = 309 digits, about 1.7976931348e308. That is just below the
// largest double, so it still converts as a number and the refusal comes only when the query is
// opened. By then the window has to restore its earlier state, unlike with a value that fails to
// convert.
TEST_F(CatalogueWindowTest, AFilterTheEngineRefusesKeepsTheFilterTheRowsAndTheButtonAsTheyWere) {
    // A number the conditions take but whose text lies past the range the engine's SQL reads.
    const QString refused = QStringLiteral("< 17976931348") + QString(298, QLatin1Char('0'));
    // One run starts without a filter and one with Store set to bravo, so the button has to come
    // back unchecked in the first and checked in the second.
    for (const QString& before : {QString(), QStringLiteral("bravo")}) {
        SCOPED_TRACE(before.toStdString());
        auto window = Open();
        if (!before.isEmpty()) {
            AnswerFilter({{"Store", before}});
            window->Command("btnFilter")->trigger();
        }
        // These are copies taken before the refusal, so later changes in the window cannot reach
        // them.
        const std::string sql = window->Query().SQL();
        const std::vector<std::string> products = Column(*window, "Product");
        const TListFilter filter = window->Filter();
        // Forgets earlier prompts, so that the count of one below covers just the refusal.
        Prompter().Reset();
        // The click flips the button before the dialog opens; the refusal must set it back.
        AnswerFilter({{"Store", {}}, {"Price", refused}});
        window->Command("btnFilter")->trigger();
        // Has to stop the test on failure, since the next line reads the first message.
        ASSERT_EQ(Shown().size(), 1u);
        EXPECT_TRUE(Shown()[0].contains(QStringLiteral("SQL parsing error"))) << Shown()[0].toStdString();
        EXPECT_EQ(window->Command("btnFilter")->isChecked(), !before.isEmpty());
        EXPECT_EQ(window->Filter(), filter);
        EXPECT_EQ(window->Query().SQL(), sql);
        EXPECT_EQ(Column(*window, "Product"), products);
    }
}

TEST_F(CatalogueWindowTest, TheTitlesMarkTheSortOfAClickAndOfTheSortDialog) {
    auto window = Open();
    // The stored sort of eleven entries: each column shows its place and direction.
    const std::pair<const char*, int> stored[] = {
        {"Store", 0}, {"Aisle", 2}, {"Per", 16}, {"Quantity", 20}, {"Total", -1}};
    // An image number is twice the sort place, counted from zero, plus one for descending. Aisle,
    // second and ascending, gives 2 × 1 + 0 = 2; Quantity, eleventh and ascending, gives 2 × 10 =
    // 20. Total is not sortable and shows no image.
    for (const auto& [field, image] : stored) EXPECT_EQ(TitleImageOf(*window, field), image) << field;

    // A click sorts by one column: it shows the direction, the other sortable ones the plain mark.
    ClickTitle(*window, "Store");
    const std::pair<const char*, int> afterClick[] = {
        {"Store", 0}, {"Aisle", kUnsortedTitleImage}, {"Price", kUnsortedTitleImage}, {"Total", -1}};
    // Store shows 0, ascending, although the stored sort already began with Store ascending: a
    // sort by several columns does not count as sorted by the clicked one, so the first click does
    // not flip it.
    for (const auto& [field, image] : afterClick) EXPECT_EQ(TitleImageOf(*window, field), image) << field;
    ClickTitle(*window, "Store");
    EXPECT_EQ(TitleImageOf(*window, "Store"), 1);

    // The sort dialog adds Price descending after Store; the current item stays current.
    window->Query().Locate("ItemID", platform::Variant("I6"), {});
    WhenModal([](QWidget& dialog) {
        auto& sort = static_cast<TSortDialog&>(dialog);
        // The dialog opens with the sort in force, here the single descending entry the two title
        // clicks left.
        ASSERT_EQ(sort.Order().count(), 1);
        EXPECT_EQ(sort.Order().item(0)->text(), "Store= Descending");
        sort.Available().setCurrentItem(sort.Available().findItems("Price", Qt::MatchExactly).first());
        // The direction is chosen before AddField, which adds the selected field with the
        // direction set at that moment.
        sort.Descending().setChecked(true);
        sort.AddField();
        sort.AcceptOrder();
    });
    window->Command("btnSort")->trigger();
    EXPECT_EQ(SharedListSettings().ItemsSort, "\"Store= DESC\";\"Price= DESC\"");
    // The file already holds the new sort while the window is still open, so the dialog's result
    // does not wait for the close.
    EXPECT_EQ(platform::TIniFile(paths_.SettingsFile).ReadString("Items", "Sort", ""),
              "\"Store= DESC\";\"Price= DESC\"");
    EXPECT_EQ(LastLine(window->Query().SQL()), "ORDER BY Store DESC, Price DESC");
    // Stores run from Deli back to Alma. Within Alma, Eggs at 3.10 come before Milk at 1.25, which
    // shows the second key at work.
    EXPECT_EQ(Column(*window, "Product"),
              (std::vector<std::string>{"Apples", "Mild cheddar", "Butter", "Bread", "Eggs", "Milk"}));
    EXPECT_EQ(Current(*window, "ItemID"), "I6");
    const std::pair<const char*, int> afterDialog[] = {{"Store", 1}, {"Price", 3}, {"Aisle", -1}};
    // Price is second and descending: 2 × 1 + 1 = 3. Aisle has no image here, whereas after a
    // title click the sortable columns outside the sort show the plain mark.
    for (const auto& [field, image] : afterDialog) EXPECT_EQ(TitleImageOf(*window, field), image) << field;

    // Cancel changes neither the sort nor the titles.
    WhenModal([](QWidget& dialog) { static_cast<QDialog&>(dialog).reject(); });
    window->Command("btnSort")->trigger();
    EXPECT_EQ(SharedListSettings().ItemsSort, "\"Store= DESC\";\"Price= DESC\"");
    EXPECT_EQ(TitleImageOf(*window, "Price"), 3);
}

TEST_F(CatalogueWindowTest, HideColumnsHidesTheTickedColumnsAndStoresThemAtOnce) {
    auto window = Open();
    WhenModal([](QWidget& dialog) {
        auto& hide = static_cast<THideColumnsDialog&>(dialog);
        // A value-initialized array is all false: no column is hidden at the start.
        EXPECT_EQ(hide.Ticks(), (std::array<bool, 7>{}));
        // Aisle and Per Unit.
        hide.SetTicks({true, false, false, false, true, false, false});
        hide.accept();
    });
    window->Command("mnuHideColumns")->trigger();
    // Hiding works through the visibility of the query's fields, and the grid follows: 12 − 2 = 10
    // columns.
    EXPECT_FALSE(window->Query().FieldByName("Aisle").Visible());
    EXPECT_FALSE(window->Query().FieldByName("Per").Visible());
    EXPECT_TRUE(window->Query().FieldByName("Brand").Visible());
    EXPECT_EQ(window->Grid().Model().columnCount(), 10);
    {
        platform::TIniFile ini(paths_.SettingsFile);
        // The default is the opposite of the expected value, so a key that was not written fails
        // the check.
        EXPECT_TRUE(ini.ReadBool("Hide Items", "Aisle", false));
        EXPECT_TRUE(ini.ReadBool("Hide Items", "Per", false));
        // Columns left visible are written too, as false. With a default of true, the next check
        // passes only if that false is really stored.
        EXPECT_TRUE(ini.ValueExists("Hide Items", "Store"));
        EXPECT_FALSE(ini.ReadBool("Hide Items", "Store", true));
    }

    // The next catalogue starts with them hidden, and the window shows them ticked; closed
    // without OK it changes nothing.
    window->accept();
    window = Open();
    EXPECT_EQ(window->Grid().Model().columnCount(), 10);
    WhenModal([](QWidget& dialog) {
        auto& hide = static_cast<THideColumnsDialog&>(dialog);
        // Positions 0 and 4 are the Aisle and Per ticks set above, now read back from the
        // settings.
        EXPECT_EQ(hide.Ticks(), (std::array<bool, 7>{true, false, false, false, true, false, false}));
        // Clearing the ticks before the reject gives the dialog a change to discard; without it
        // the checks below would prove nothing.
        hide.SetTicks({});
        hide.reject();
    });
    window->Command("mnuHideColumns")->trigger();
    EXPECT_FALSE(window->Query().FieldByName("Aisle").Visible());
    EXPECT_TRUE(platform::TIniFile(paths_.SettingsFile).ReadBool("Hide Items", "Aisle", false));
}

TEST_F(CatalogueWindowTest, ImportWritesTheWizardsSelectedRowsAsItemsAndReadsTheCatalogueAgain) {
    const std::string file = folder_.Path() + "/items.csv";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the wizard opens it.
    std::ofstream(file) << "Product,Price\nYogurt,1.10\nJam,2.20\nTea,3.30\n";
    auto window = Open();
    // The cancelled run comes first and has to leave six rows; the finished one then adds two to
    // the same window, making eight.
    for (bool finish : {false, true}) {
        // The timer fires inside the wizard's own event loop, which starts within the trigger()
        // below. That is why it is set up before the command.
        QTimer::singleShot(0, [file, finish] {
            auto* wizard = dynamic_cast<TImportWizard*>(QApplication::activeModalWidget());
            ASSERT_NE(wizard, nullptr);
            wizard->findChild<QLineEdit*>("edtFileName")->setText(QString::fromStdString(file));
            wizard->next();
            wizard->next();
            // Rows count from one and the heading line is not among them: 1 is Yogurt and 3 is
            // Tea, while Jam in row 2 stays out.
            wizard->SelectRows({1, 3});
            if (finish) {
                wizard->accept();
            } else {
                wizard->reject();
            }
        });
        window->Command("btnImport")->trigger();
        EXPECT_EQ(Column(*window, "Product").size(), finish ? 8u : 6u);
    }
    const std::vector<std::string> products = Column(*window, "Product");
    EXPECT_EQ(std::count(products.begin(), products.end(), "Yogurt"), 1);
    EXPECT_EQ(std::count(products.begin(), products.end(), "Tea"), 1);
    EXPECT_EQ(std::count(products.begin(), products.end(), "Jam"), 0);
    // The file gives Tea only a price. The import fills in the rest: the price per unit equals the
    // price and the discount is 0, not null.
    EXPECT_EQ(Count("FROM ITEMS WHERE Price = 3.30 AND Per = 3.30 AND Discount = 0"), 1);
    EXPECT_TRUE(Shown().empty());
}

TEST_F(CatalogueWindowTest, PrintPreviewsTheCataloguesVisibleColumnsWithoutAFooterText) {
    SKIP_WITHOUT_PDF_TOOLS();
    auto window = Open();
    // Hides the column on the field itself, without the dialog, since the print goes by the
    // fields' visibility.
    window->Query().FieldByName("Brand").SetVisible(false);
    const QString pdf = QString::fromStdString(folder_.Path() + "/items.pdf");
    bool previewed = false;
    // Capturing by reference works because trigger() returns only after the preview has closed,
    // while the locals are still alive.
    QTimer::singleShot(0, [&] {
        auto* preview = qobject_cast<TPrintPreview*>(QApplication::activeModalWidget());
        if (preview == nullptr) return;
        previewed = true;
        // The answer has to be in place before Print(), which asks for it during the call.
        SetNextPrintDialogAnswer(pdf);
        preview->Print();
        preview->reject();
    });
    window->Command("btnPrint")->trigger();
    // Without a preview no PDF was written, so there would be nothing to read below.
    ASSERT_TRUE(previewed);
    // The final "-" makes pdftotext write to its standard output, which RunTool hands back as
    // text.
    const QString text =
        test::RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    for (const char* shown : {"Mild cheddar", "Apples", "Per Unit", "Qty", "$9.66"})
        EXPECT_TRUE(text.contains(QLatin1String(shown))) << shown;
    // No trip, no totals and no hidden column on the pages.
    for (const char* absent : {"Untitled", "Weekly", "Acme", "Brand"})
        EXPECT_FALSE(text.contains(QLatin1String(absent))) << absent;
    EXPECT_TRUE(Shown().empty());
}

// The catalogue exports as the list does: the chosen filter decides the kind
// of file and the suffix of a name typed without one.
TEST_F(CatalogueWindowTest, ExportWritesTheKindOfFileTheChosenFilterAsksFor) {
    auto window = Open();
    // The filter index counts from zero and also picks the suffix: 0 is tab-separated text, 1 is
    // HTML and 2 is SYLK, whose first record begins with "ID;P".
    const std::pair<int, const char*> cases[] = {{1, "<!DOCTYPE html>"}, {2, "ID;PMARKETLY"}, {0, "Store\t"}};
    const char* const suffixes[] = {".txt", ".htm", ".slk"};
    for (const auto& [filter, starts] : cases) {
        SCOPED_TRACE(filter);
        // The name is typed without a suffix, so opening it with one below proves that the export
        // added it.
        const std::string typed = folder_.Path() + "/items" + std::to_string(filter);
        Prompter().QueueFileName(QString::fromStdString(typed));
        Prompter().QueueFilterIndex(filter);
        window->Command("btnExport")->trigger();
        std::ifstream in(typed + suffixes[filter], std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // substr cuts a short text without throwing, so a missing or empty file shows up as a
        // failed comparison.
        EXPECT_EQ(written.substr(0, std::string(starts).size()), starts);
        EXPECT_NE(written.find("Mild cheddar"), std::string::npos);
    }
    // The save dialogs are the only prompts allowed; an error message during an export would
    // appear here with another kind.
    for (const TPrompter::TShown& shown : Prompter().Shown())
        EXPECT_EQ(shown.kind, TPrompter::TKind::SaveFile);
}

TEST_F(CatalogueWindowTest, FindGoesToTheFirstProductThatBeginsWithTheValueAndOnToTheNext) {
    // The same find as the shopping list's: Find First, Find Next, and F1 for its help.
    auto window = Open();
    std::vector<std::string> found;
    WhenModal([&](QWidget& dialog) {
        auto* find = qobject_cast<TFindDialog*>(&dialog);
        // A dialog of another class is closed here, as trigger() would otherwise wait for it and
        // the test would hang.
        if (find == nullptr) {
            ADD_FAILURE() << "the find dialog was not the list's find";
            dialog.close();
            return;
        }
        EXPECT_EQ(find->windowTitle(), "Find");
        EXPECT_EQ(find->property("helpContext").toInt(), kHelpFilterFind);
        find->SetValue("mil");
        // Three searches for two matches: the last FindNext does not wrap around to Milk but
        // fails, which sets the status checked below.
        for (bool first : {true, false, false}) {
            if (first ? find->FindFirst() : find->FindNext()) found.push_back(Current(*window));
        }
        EXPECT_EQ(find->Status(), "Not found");
        // Find First starts again from the top, so Milk is current when the dialog closes and
        // remains so afterwards.
        EXPECT_TRUE(find->FindFirst());
        find->reject();
    });
    window->Command("btnSearch")->trigger();
    EXPECT_EQ(found, (std::vector<std::string>{"Milk", "Mild cheddar"}));
    EXPECT_EQ(Current(*window), "Milk");
}

TEST_F(CatalogueWindowTest, QuantitiesStepWithinOneToAThousandAndOnlyWithATrip) {
    // Runs before Open(), so the window reads the item already at its upper limit.
    Exec({"UPDATE ITEMS SET Quantity = 1000 WHERE ItemID = 'I6'"});
    struct Case {
        std::string itemId;
        const char* command;
        std::string quantity;  // "" for null
    };
    // The cases run in order on one window and build on each other: I5 goes from 6 to 5 and back
    // to 6. I2 is held at 1 and I6 at 1000 before it drops to 999. A null quantity stays null and
    // does not start at 1.
    const Case cases[] = {
        {"I5", "mnuDecrease", "5"},    {"I5", "mnuIncrease", "6"},   {"I2", "mnuDecrease", "1"},
        {"I6", "mnuIncrease", "1000"}, {"I6", "mnuDecrease", "999"}, {"I4", "mnuIncrease", ""},
    };
    auto window = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.itemId + " " + c.command);
        window->Query().Locate("ItemID", platform::Variant(c.itemId), {});
        window->Command(c.command)->trigger();
        // Changing the quantity must leave the same item current, or a repeated press would step
        // another one.
        EXPECT_EQ(Current(*window, "ItemID"), c.itemId);
        EXPECT_EQ(Current(*window, "Quantity"), c.quantity);
    }
    // The keypad's minus does the same; without any trip nothing changes.
    window->Query().Locate("ItemID", platform::Variant("I5"), {});
    QTest::keyClick(&window->Grid(), Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(Current(*window, "Quantity"), "5");
    // The trips are removed while the window is open, so the commands have to look for a trip at
    // each use and not just at the start.
    Exec({"DELETE FROM SHOP", "DELETE FROM TRIP"});
    window->Command("mnuIncrease")->trigger();
    QTest::keyClick(&window->Grid(), Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(Current(*window, "Quantity"), "5");
}

// The keypad steps the quantity once per press also while a toolbar button or
// the window itself has the focus.
TEST_F(CatalogueWindowTest, TheKeypadStepsTheQuantityWhereverTheFocusIsInTheWindow) {
    auto window = Open();
    window->Query().Locate("ItemID", platform::Variant("I5"), {});  // quantity 6
    QWidget* button = nullptr;
    // The first visible tool button will do; a hidden one could not take the focus.
    for (QToolButton* tool : window->findChildren<QToolButton*>()) {
        if (button == nullptr && tool->isVisible()) button = tool;
    }
    ASSERT_NE(button, nullptr);
    // The quantity runs on from 6, one step per target. A press handled both by the focused widget
    // and by the window would show 8 at the first target.
    const std::pair<QWidget*, const char*> presses[] = {
        {button, "7"}, {window.get(), "8"}, {&window->Grid(), "9"}};
    for (const auto& [target, quantity] : presses) {
        SCOPED_TRACE(target->metaObject()->className());
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Plus, Qt::KeypadModifier);
        EXPECT_EQ(Current(*window, "ItemID"), "I5");
        EXPECT_EQ(Current(*window, "Quantity"), quantity);
    }
}

TEST_F(CatalogueWindowTest, DuplicateAndDeleteWorkOnTheSelectedItems) {
    auto window = Open();
    // The window opens with a current row but no selected one, and copying goes by the selection.
    window->Command("btnCopy")->trigger();
    EXPECT_EQ(Shown(), std::vector<QString>{"No Items Selected to Copy"});
    ClickRow(window->Grid(), 0);
    ClickRow(window->Grid(), 1, Qt::ControlModifier);  // Eggs and Milk
    window->Command("btnCopy")->trigger();
    EXPECT_EQ(Count("FROM ITEMS"), 8);
    // Counts Milk and its copy, which shares the product, price, quantity and size.
    EXPECT_EQ(Count("FROM ITEMS WHERE ProductID = 'P1' AND Price = 1.25 AND Quantity = 2 AND SizeID = 'Z1'"),
              2);
    EXPECT_EQ(Column(*window, "Product").size(), 8u);

    // The sort puts each copy beside its original, so rows 0 and 2 are one of the Eggs and one of
    // the Milks.
    ClickRow(window->Grid(), 0);
    ClickRow(window->Grid(), 2, Qt::ControlModifier);
    Prompter().Reset();
    Prompter().QueueAnswer(TPrompter::TAnswer::No);
    window->Command("btnDelete")->trigger();
    EXPECT_EQ(Shown(), std::vector<QString>{"Delete Selected Item(s)?"});
    EXPECT_EQ(Count("FROM ITEMS"), 8);
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    // The refused prompt left the selection in place, so this second try needs no new clicks.
    window->Command("btnDelete")->trigger();
    EXPECT_EQ(Count("FROM ITEMS"), 6);
    EXPECT_EQ(Count("FROM ITEMS WHERE ProductID = 'P3'"), 1);  // one Eggs of two went
    // The deleted rows must not stay selected, or a later command would act on items that are
    // gone.
    EXPECT_TRUE(window->Grid().SelectedBookmarks().empty());

    Exec({"DELETE FROM ITEMS"});
    // Clearing the filter opens the query again, which lets the window see the emptied table. Copy
    // then reports that there are no items, a different message from the one for an empty
    // selection.
    window->Command("mnuClearFilter")->trigger();
    Prompter().Reset();
    window->Command("btnCopy")->trigger();
    EXPECT_EQ(Shown(), std::vector<QString>{"No Items to Copy"});
}

TEST_F(CatalogueWindowTest, TheCurrentItemStaysCurrentThroughSelectAllAFilterAndACopy) {
    auto window = Open();
    window->Grid().Model().GotoRow(3);
    ASSERT_EQ(Current(*window), "Butter");
    window->Command("btnSelectAll")->trigger();
    EXPECT_EQ(window->Grid().SelectedBookmarks().size(), 6u);
    EXPECT_EQ(Current(*window), "Butter");
    // "bra" matches the store Bravo and keeps Bread and Butter. Butter moves from row 3 to row 1,
    // so staying current means following the item and not the row number.
    window->SetFilter(TListFilter{{{"Store", {"bra", TFilterMatch::kStart}}}});
    EXPECT_EQ(Column(*window, "Product"), (std::vector<std::string>{"Bread", "Butter"}));
    EXPECT_EQ(Current(*window), "Butter");
    window->Command("mnuSelectAll")->trigger();
    window->Command("btnCopy")->trigger();
    // The query is read again with the filter and sort in force, so the copies appear beside their
    // originals.
    EXPECT_EQ(Column(*window, "Product"), (std::vector<std::string>{"Bread", "Bread", "Butter", "Butter"}));
    EXPECT_EQ(Current(*window), "Butter");
    EXPECT_TRUE(Shown().empty());
}

TEST_F(CatalogueWindowTest, SelectingThreeItemsAndOkAddsThreeEntriesToTheTrip) {
    // The callback gets the window before it is shown modally and queues the clicks, as
    // SelectFromCatalogue returns only when the window has closed.
    const auto pick = [](TCatalogueWindow& window) {
        WhenModal([&window](QWidget&) {
            // Eggs, Bread and Mild cheddar (no price), in this order.
            ClickRow(window.Grid(), 0);
            ClickRow(window.Grid(), 2, Qt::ControlModifier);
            ClickRow(window.Grid(), 4, Qt::ControlModifier);
            QTest::mouseClick(window.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        });
    };
    int asked = 0;
    const std::vector<std::string> added = SelectFromCatalogue(
        paths_.SettingsFile, nullptr,
        [&] {
            ++asked;
            return std::string("T1");
        },
        pick);
    // Stops the test on another count, since the loop below uses the index on arrays of three.
    ASSERT_EQ(added.size(), 3u);
    // The trip is asked for once for the whole selection, not once per item.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Count("FROM SHOP WHERE TripID = 'T1'"), 6);
    const std::string products[] = {"P3", "P2", "P4"};
    // Mild cheddar has neither price nor quantity, and the new entry holds 0 for both, not null.
    const double prices[] = {3.10, 2.50, 0};
    const int quantities[] = {3, 1, 0};
    for (size_t i = 0; i < added.size(); ++i) {
        SCOPED_TRACE(products[i]);
        EXPECT_EQ(Text("SHOP", "ShopID", added[i], "ProductID"), products[i]);
        EXPECT_EQ(Money("SHOP", "ShopID", added[i], "Price"), platform::Currency::FromDouble(prices[i]));
        EXPECT_EQ(Count("FROM SHOP WHERE ShopID = '" + added[i] +
                        "' AND Quantity = " + std::to_string(quantities[i]) +
                        " AND Discount IS NOT NULL AND Per IS NOT NULL AND TripID = 'T1'"),
                  1);
    }

    // Closed without OK, or OK with nothing selected: nothing is added and no trip asked for.
    const auto closeWith = [](bool ok) {
        // Returns a callback that remembers how to close the window: accept with no row selected,
        // or Escape.
        return [ok](TCatalogueWindow&) {
            WhenModal([ok](QWidget& window) {
                if (ok) {
                    static_cast<QDialog&>(window).accept();
                } else {
                    QTest::keyClick(&window, Qt::Key_Escape);
                }
            });
        };
    };
    for (bool ok : {true, false}) {
        EXPECT_TRUE(SelectFromCatalogue(
                        paths_.SettingsFile, nullptr,
                        [&] {
                            ++asked;
                            return std::string("T1");
                        },
                        closeWith(ok))
                        .empty());
    }
    // Still the one request of the first selection; an empty result must not trouble the user for
    // a trip.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Count("FROM SHOP"), 6);
}

}  // namespace
}  // namespace marketly
