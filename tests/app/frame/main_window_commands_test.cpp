// The main window's other list commands against real tables, offscreen: the
// filter, copying entries into the catalogue, fonts and the highlight colour
// kept across a restart, export, print, help, the calculator and the update
// check against a server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QAction>
#include <QFont>
#include <QHeaderView>
#include <QListWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <filesystem>

#include "app/core/string_helpers.h"
#include "app/dialogs/filter_dialog.h"
#include "app/frame/calculator.h"
#include "app/frame/main_window_images.h"
#include "app/frame/update_check.h"
#include "app/help/help_contexts.h"
#include "app/help/help_viewer.h"
#include "app/import/import_files.h"
#include "app/printing/print_dialog.h"
#include "app/printing/print_preview.h"
#include "app/widgets/search_dialogs.h"
#include "platform/base/exceptions.h"
#include "tests/app/frame/main_window_fixture.h"
#include "tests/app/printing/pdf_tools.h"

namespace marketly {
namespace {

using Texts = std::vector<std::string>;

// Every test here starts with the trips and entries seeded but no window. A test calls Start()
// itself, so it can still change rows first, and Trigger() relies on that call because it uses
// window_.
class MainWindowCommandsTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        MakeTrips();
    }
    // trigger() runs the command before it returns, modal dialogs included. Anything that answers
    // a dialog, a queued prompter answer or a zero timer, has to be in place before this call.
    void Trigger(const char* action) { window_->findChild<QAction*>(action)->trigger(); }
};

TEST_F(MainWindowCommandsTest, TheFilterLimitsTheRowsKeepsTheSortLineLastAndLeavesTheTotalsWhole) {
    struct Case {
        std::map<std::string, TFieldCondition> conditions;
        Texts products;  // in the order of the Product sort
    };
    // "<3" keeps Apples (0.50) and Milk (2.50) but not Eggs, whose price is null. "3" matches
    // Bread's 3.00. Store "null" finds Mild cheddar because its store S9 has no row. Corner with
    // Quantity ">1" leaves Milk (2) and drops Bread (1). The last value holds a quote and a
    // percent sign and has to give an empty list, not an SQL error.
    const Case cases[] = {
        {{{"Product", {"mil", TFilterMatch::kStart}}}, {"Mild cheddar", "Milk"}},
        {{{"Product", {"EDD", TFilterMatch::kAnywhere}}}, {"Mild cheddar"}},
        {{{"Product", {"milk or bread", TFilterMatch::kExact}}}, {"Bread", "Milk"}},
        {{{"Price", {"<3", TFilterMatch::kStart}}}, {"Apples", "Milk"}},
        {{{"Price", {"3", TFilterMatch::kStart}}}, {"Bread"}},
        {{{"Price", {"null", TFilterMatch::kStart}}}, {"Eggs"}},
        {{{"Store", {"null", TFilterMatch::kStart}}}, {"Mild cheddar"}},
        {{{"Store", {"corner", TFilterMatch::kStart}}, {"Quantity", {">1", TFilterMatch::kStart}}}, {"Milk"}},
        {{{"Product", {"o'brien%", TFilterMatch::kStart}}}, {}},
    };
    TMainWindow& window = Start();
    // Emitting the signal stands in for a click on the column's title. It happens once, before the
    // loop, so every SetFilter() below has to carry the sort over.
    emit window.Grid().titleClicked(window.ShopQuery().FindField("Product"));
    for (const Case& c : cases) {
        // The map is ordered by field name, so the case with two conditions is traced as "Quantity
        // >1", not by its Store condition.
        SCOPED_TRACE(c.conditions.begin()->first + " " + c.conditions.begin()->second.value);
        window.SetFilter(TListFilter{c.conditions});
        EXPECT_EQ(Column("Product"), c.products);
        const std::string& sql = window.ShopQuery().SQL();
        // The text after the last line break is the final line of the statement. A filter added
        // behind the ORDER BY line would show up here.
        EXPECT_EQ(sql.substr(sql.rfind('\n') + 1), "ORDER BY Product ASC");
        // The header counts the whole trip whatever the filter hides: 2 + 1 + 5 + 1000, with
        // nothing for Eggs, is 1008.
        EXPECT_EQ(window.HeaderTexts()[0], "No. Items 1008");
    }
    // A title click keeps the filter; Clear Filter shows the whole trip again.
    window.SetFilter(TListFilter{{{"Product", {"mil", TFilterMatch::kStart}}}});
    // The second click on the same title turns the sort to descending, so Milk now comes before
    // Mild cheddar.
    emit window.Grid().titleClicked(window.ShopQuery().FindField("Product"));
    EXPECT_EQ(Column("Product"), (Texts{"Milk", "Mild cheddar"}));
    Trigger("actClearFilter");
    EXPECT_EQ(Column("Product"), (Texts{"Milk", "Mild cheddar", "Eggs", "Bread", "Apples"}));
    EXPECT_TRUE(window.Filter().Empty());

    // A number that does not read changes nothing.
    EXPECT_THROW(window.SetFilter(TListFilter{{{"Price", {"abc", TFilterMatch::kStart}}}}),
                 platform::EConvertError);
    EXPECT_TRUE(window.Filter().Empty());
    EXPECT_EQ(Column("Product").size(), 5u);
    // The error reaches the caller as an exception; SetFilter() shows no message of its own.
    EXPECT_TRUE(Shown().empty());
}

// The refused number is 11 digits followed by 298 zeros, about 1.7976931348e308. That is just
// below the largest double, so reading it as a number succeeds and the failure comes only when the
// engine gets the statement. By then the window has begun to change, and everything has to go back
// to its earlier state.
TEST_F(MainWindowCommandsTest, AFilterTheEngineRefusesLeavesTheListTheFilterAndTheButtonAsTheyWere) {
    // A number the conditions take but whose text lies past the range the engine's SQL reads.
    const TListFilter refused{{{"Price", {"< 17976931348" + std::string(298, '0'), TFilterMatch::kStart}}}};
    // QIcon has no comparison of its own, so both icons are drawn at 16 by 16 and their pixels
    // compared.
    const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    struct Case {
        TListFilter before;
        Texts products;  // in the order of the Product sort
    };
    const Case cases[] = {
        {TListFilter{}, {"Apples", "Bread", "Eggs", "Mild cheddar", "Milk"}},
        {TListFilter{{{"Product", {"mil", TFilterMatch::kStart}}}}, {"Mild cheddar", "Milk"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.Empty() ? "no filter" : "a filter");
        TMainWindow& window = Start();
        emit window.Grid().titleClicked(window.ShopQuery().FindField("Product"));
        window.SetFilter(c.before);
        // E3 is Mild cheddar, which is in both lists of products, so the current row can be
        // checked in either case. It is the fourth row without a filter and the first with one.
        ASSERT_TRUE(window.LocateEntry("E3"));
        // A copy, because SQL() hands out a reference and the refused filter may rewrite the text
        // behind it.
        const std::string sql = window.ShopQuery().SQL();
        // The type tells the two failures apart: EConvertError means the value did not read as a
        // number, EDatabaseError that the engine turned the statement down.
        EXPECT_THROW(window.SetFilter(refused), platform::EDatabaseError);
        EXPECT_EQ(window.Filter(), c.before);
        EXPECT_EQ(window.ShopQuery().SQL(), sql);
        EXPECT_EQ(Column("Product"), c.products);
        EXPECT_EQ(window.CurrentShopId(), "E3");
        EXPECT_EQ(image(window.findChild<QAction*>("actFilter")->icon()),
                  image(FilterIcon(!c.before.Empty())));
        EXPECT_TRUE(Shown().empty());
    }
}

TEST_F(MainWindowCommandsTest, TheFilterDialogKeepsEachFieldsConditionAndRefusesABadNumber) {
    // The last argument names the field that is current when the dialog opens, so the first
    // SetValue() and SetMatch() below go to Product although the filter passed in holds only
    // Store.
    TFilterDialog dialog(TListFilter{{{"Store", {"ald", TFilterMatch::kStart}}}}, FilterFields("SHOP"),
                         "Product");
    EXPECT_EQ(dialog.property("helpContext").toInt(), kHelpFilterFind);
    EXPECT_EQ(dialog.windowTitle(), "Filter Register");
    // The fields in the order of the list's columns, under the list's titles.
    QStringList fields;
    const QListWidget* list = dialog.findChild<QListWidget*>("fields");
    ASSERT_NE(list, nullptr);
    for (int row = 0; row < list->count(); ++row) fields << list->item(row)->text();
    EXPECT_EQ(fields.join(' '),
              "Store Aisle Category Product Brand Size Unit Price Per Unit Discount Qty Tax Rate");
    dialog.SetValue("milk");
    dialog.SetMatch(TFilterMatch::kAnywhere);
    ASSERT_TRUE(dialog.ChooseField("Price"));
    dialog.SetValue(">= 2,5");  // the regional separator is "."
    ASSERT_TRUE(dialog.ChooseField("Product"));
    const TListFilter expected{{{"Store", {"ald", TFilterMatch::kStart}},
                                {"Product", {"milk", TFilterMatch::kAnywhere}},
                                {"Price", {">= 2,5", TFilterMatch::kStart}}}};
    // Each field keeps its own value and match: kAnywhere was set while Product was current and
    // does not spread to Price, which has kStart. The bad number is held as typed until accept().
    EXPECT_EQ(dialog.Filter(), expected);
    dialog.accept();
    // A new QDialog already has the result Rejected, so this shows that accept() stopped at the
    // bad number without finishing the dialog.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(Shown(), Texts{"'2,5' is not a valid number"});
    // Emptying a value drops the field's condition.
    ASSERT_TRUE(dialog.ChooseField("Price"));
    // Spaces alone count as an empty value.
    dialog.SetValue("  ");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Filter().conditions.count("Price"), 0u);
}

TEST_F(MainWindowCommandsTest, FindLooksForTheProductFromTheStartOfItsTextIgnoringCase) {
    TMainWindow& window = Start();
    std::vector<std::optional<std::string>> found;
    // The find dialog blocks Trigger() in its own event loop. The timer is set beforehand and
    // fires inside that loop, where the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<TFindDialog*>(modal);
        if (dialog == nullptr) {
            // Closed, so that a wrong dialog fails the test instead of waiting for a person.
            ADD_FAILURE() << "the find dialog was not the list's find";
            if (modal != nullptr) modal->close();
            return;
        }
        EXPECT_EQ(dialog->windowTitle(), "Find");
        EXPECT_EQ(dialog->property("helpContext").toInt(), kHelpFilterFind);
        dialog->SetValue("mil");
        // One FindFirst() and two FindNext(). The third search fails and adds nothing, so two hits
        // and the status "Not found" are expected.
        for (bool first : {true, false, false}) {
            if (first ? dialog->FindFirst() : dialog->FindNext()) found.push_back(window.CurrentShopId());
        }
        EXPECT_EQ(dialog->Status(), "Not found");
        // Closing the dialog lets Trigger() return; without it the test would wait here.
        dialog->reject();
    });
    Trigger("actFind");
    // Mild cheddar, then Milk; nothing after the last.
    EXPECT_EQ(found, (std::vector<std::optional<std::string>>{"E3", "E1"}));
    // The failed search leaves the list on the last hit.
    EXPECT_EQ(window.CurrentShopId(), "E1");
}

TEST_F(MainWindowCommandsTest, AddToCatalogueCopiesTheSelectedEntriesAndReportsOnlyWhatWasDone) {
    TMainWindow& window = Start();
    Trigger("actAddToCatalogue");  // nothing selected: nothing added, the message all the same
    EXPECT_EQ(Shown(), Texts{"Selected Items added to Items Database"});
    EXPECT_TRUE(Rows("SELECT ItemID FROM items", "ItemID").empty());

    // E5 is selected before E1, but the catalogue is read by ProductID, so the expected values
    // below start with Milk from E1.
    SelectEntries({"E5", "E1"});
    Trigger("actAddToCatalogue");
    const std::string items = "SELECT * FROM items ORDER BY ProductID";
    EXPECT_EQ(Rows(items, "ProductID"), (Texts{"P0000001", "P0000005"}));
    EXPECT_EQ(Rows(items, "StoreID"), (Texts{"S0000001", "S0000002"}));
    // The seeded entries have no category, and that null is copied as null, unlike the empty
    // amounts.
    EXPECT_EQ(Rows(items, "CategoryID"), (Texts{"null", "null"}));
    // An empty price and quantity become 0.
    EXPECT_EQ(Rows(items, "Price", TKind::kMoney), (Texts{"2.50", "0.00"}));
    EXPECT_EQ(Rows(items, "Discount", TKind::kMoney), (Texts{"1.00", "0.00"}));
    EXPECT_EQ(Rows(items, "Quantity", TKind::kInteger), (Texts{"2", "0"}));
    const Texts keys = Rows(items, "ItemID");
    EXPECT_EQ(keys[0].size(), 8u);
    EXPECT_NE(keys[0], keys[1]);
    // The command clears the selection once the copies are made.
    EXPECT_TRUE(window.Grid().SelectedBookmarks().empty());

    // A catalogue that cannot be opened: the error, not the message, and nothing half done.
    Prompter().Reset();
    // The entry is selected while the files still exist, so that only the command itself meets the
    // missing table.
    SelectEntries({"E2"});
    for (const char* extension : {".dat", ".idx"})
        std::filesystem::remove(paths_.DataDir + "items" + extension);
    Trigger("actAddToCatalogue");
    // Exactly one text: the error is not followed by the message of success. The assertion also
    // guards the index on the next line.
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Prompter().Shown()[0].kind, TPrompter::TKind::Error);
    EXPECT_EQ(Column("Product").size(), 5u);
}

TEST_F(MainWindowCommandsTest, FontsAndTheHighlightColourAreKeptAcrossARestart) {
    TMainWindow& window = Start();
    QFont title(QStringLiteral("DejaVu Sans"), 12);
    title.setBold(true);
    title.setItalic(true);
    Prompter().QueueFont(title);
    Trigger("actTitleFont");
    Prompter().QueueFont(std::nullopt);  // cancelled: the font stays
    Trigger("actFont");
    // Red goes to the lowest byte of the stored colour: 1 + 2 * 256 + 3 * 65536 = 197121, which is
    // 0x030201 and the decimal number looked for in the settings file.
    Prompter().QueueColor(QColor(1, 2, 3));
    Trigger("actSelectedColor");
    EXPECT_EQ(window.GridTitleFont(),
              (TFontSpec{"DejaVu Sans", 12, true, true, false, false, kClWindowText}));
    EXPECT_EQ(window.Grid().horizontalHeader()->font().pointSize(), 12);
    EXPECT_EQ(SharedListSettings().HighlightColor, 0x030201);

    // The run's values come from the settings again.
    window.close();
    // The shared settings outlive the window. Without this reset the values of the first run would
    // still be in memory, and the checks would pass without reading the file.
    SharedListSettings() = TSharedListSettings();
    // Start() destroys the earlier window, so the reference `window` must not be used from here
    // on.
    TMainWindow& again = Start();
    EXPECT_EQ(again.GridTitleFont(), (TFontSpec{"DejaVu Sans", 12, true, true, false, false, kClWindowText}));
    // The cancelled font dialog left the list's font at its default, after the restart too.
    EXPECT_EQ(again.GridFont(), TFontSpec());
    EXPECT_EQ(SharedListSettings().HighlightColor, 0x030201);
    const std::string settings = ReadFile(paths_.SettingsFile);
    // The digits 1100 are the four style flags in the order of TFontSpec: the first two on, the
    // other two off.
    EXPECT_NE(settings.find("TitleFont=DejaVu Sans,12,1100,clWindowText\n"), std::string::npos);
    EXPECT_NE(settings.find("Color=197121\n"), std::string::npos);
}

// The filter chosen in the dialog decides the kind of file, and a name typed
// without a suffix gets the filter's; a suffix typed is kept as it is.
TEST_F(MainWindowCommandsTest, ExportWritesTheKindOfFileTheChosenFilterAsksFor) {
    struct Case {
        const char* typed;
        int filter;  // 0 text, 1 HTML, 2 SYLK
        const char* written;
        const char* starts;
    };
    // "list" with filter 0 becomes list.txt. "named.txt" with filter 1 keeps its name but holds
    // HTML, and ".v2" counts as a suffix, so nothing is added to "list.v2".
    const Case cases[] = {
        {"list", 0, "list.txt",
         "Store\tAisle\tCategory\tProduct\tBrand\tSize\tUnit\tPrice\tPer Unit\tDiscount\tQty\tTotal\n"},
        {"page", 1, "page.htm", "<!DOCTYPE html>"},
        {"sheet", 2, "sheet.slk", "ID;PMARKETLY\r\n"},
        {"named.txt", 1, "named.txt", "<!DOCTYPE html>"},
        {"named.htm", 0, "named.htm", "Store\tAisle\t"},
        {"list.v2", 2, "list.v2", "ID;PMARKETLY\r\n"},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.filter));
        // Name and filter are both queued before the command, since the save dialog takes its
        // answers from the prompter while Trigger() runs.
        Prompter().QueueFileName(QString::fromStdString(folder_ / c.typed));
        Prompter().QueueFilterIndex(c.filter);
        Trigger("actExport");
        const std::string written = ReadFile(folder_ / c.written);
        EXPECT_EQ(written.substr(0, std::string(c.starts).size()), c.starts);
        EXPECT_NE(written.find("Mild cheddar"), std::string::npos);
        // The save dialog is the last thing shown, so a successful export adds no message after
        // it.
        EXPECT_EQ(Prompter().Shown().back().title, "Export");
    }
    EXPECT_FALSE(std::filesystem::exists(folder_ / "list.htm"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "page.txt"));
    // No file chosen: nothing written.
    const auto before = std::distance(std::filesystem::directory_iterator(folder_.Path()), {});
    // With no file name queued the save dialog counts as cancelled.
    Trigger("actExport");
    EXPECT_EQ(Prompter().Shown().back().kind, TPrompter::TKind::SaveFile);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}), before);
    EXPECT_TRUE(
        std::none_of(Prompter().Shown().begin(), Prompter().Shown().end(),
                     [](const TPrompter::TShown& shown) { return shown.kind == TPrompter::TKind::Error; }));
}

// The text export is UTF-8 with LF line ends, and the import reads back what
// it wrote: accents, the euro sign and the OE ligature, and values that begin
// with a quote, come back as the list shows them.
TEST_F(MainWindowCommandsTest, TheTextExportIsUtf8AndTheImportReadsItBack) {
    // MakeTrips() let go of the database, so it is connected again to change rows before the
    // window opens.
    Connect();
    // The tables hold Windows-1252 bytes: 0x80 is the euro sign, 0x8C and 0x9C the two OE
    // ligatures. The tripled quote is SQL for a value that begins with one apostrophe. In these
    // literals a hex escape runs on over any following hex digit, so a letter from a to f must not
    // come directly after one.
    Exec({"UPDATE product SET Product = '\xC9picerie Lumi\xE8re \x80 \x8Cuf' WHERE ProductID = 'P0000001'",
          "UPDATE store SET Store = 'Caf\xE9 \x9Cil' WHERE StoreID = 'S0000001'",
          "UPDATE product SET Product = '\"Best\" bread' WHERE ProductID = 'P0000002'",
          "UPDATE aisle SET Aisle = '''Nduja corner' WHERE AisleID = 'A0000003'"});
    TMainWindow& window = Start();
    const std::string file = folder_ / "list.txt";
    Prompter().QueueFileName(QString::fromStdString(file));
    Trigger("actExport");
    const std::string bytes = ReadFile(file);
    EXPECT_NE(bytes.find("\xC3\x89picerie Lumi\xC3\xA8re \xE2\x82\xAC \xC5\x92uf"), std::string::npos);
    EXPECT_NE(bytes.find("Caf\xC3\xA9 \xC5\x93il"), std::string::npos);
    // ReadFile() opens the file in binary mode, so a carriage return would be seen on any
    // platform.
    EXPECT_EQ(bytes.find('\r'), std::string::npos);

    const TImportGrid grid = LoadDelimitedText(file, '\t');
    TDataSetModel& model = window.Grid().Model();
    // Row 0 of the imported grid holds the column titles, hence one row more than the list and the
    // row + 1 below. Both sizes are asserted because the loops index by them.
    ASSERT_EQ(grid.RowCount(), model.rowCount() + 1);
    ASSERT_EQ(grid.ColCount(), model.columnCount());
    for (int column = 0; column < model.columnCount(); ++column) {
        EXPECT_EQ(grid.Cell(column, 0), model.ColumnField(column)->DisplayLabel());
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(grid.Cell(column, row + 1), TrimText(model.CellText(row, column)))
                << row << " " << column;
    }
    const std::vector<std::string> products = Column("Product");
    EXPECT_NE(std::find(products.begin(), products.end(), "\xC9picerie Lumi\xE8re \x80 \x8Cuf"),
              products.end());
}

TEST_F(MainWindowCommandsTest, PrintShowsThePreviewOfTheListWithTheTripsFooter) {
    SKIP_WITHOUT_PDF_TOOLS();
    TMainWindow& window = Start();
    const QString pdf = QString::fromStdString(folder_ / "list.pdf");
    bool previewed = false;
    // As with the find dialog, the preview is driven from a timer inside its own event loop.
    QTimer::singleShot(0, [&] {
        auto* preview = qobject_cast<TPrintPreview*>(QApplication::activeModalWidget());
        if (preview == nullptr) return;
        previewed = true;
        // Print() opens the print dialog, so its answer, the PDF's path, has to be set first.
        SetNextPrintDialogAnswer(pdf);
        preview->Print();
        preview->reject();
    });
    Trigger("actPrint");
    // Without a preview no PDF was written, and there would be nothing for the tool to read.
    ASSERT_TRUE(previewed);
    const QString text =
        test::RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Weekly - 10/12/2026")));
    // Milk is 5.00 plus 10 percent tax less the discount of 1.00, so 4.50. Bread with tax is 3.30,
    // Mild cheddar 20.00 without a store's tax, Apples 500.00, and Eggs add nothing: 527.80.
    // Taking the discount off before the tax would give 527.70.
    EXPECT_TRUE(text.contains(QStringLiteral("Total $527.80")));
    EXPECT_TRUE(text.contains(QStringLiteral("Mild cheddar")));
    EXPECT_TRUE(Shown().empty());
    (void)window;
}

TEST_F(MainWindowCommandsTest, HelpOpensTheContentsAndTheCloseClosesIt) {
    TMainWindow& window = Start();
    Trigger("actHelp");
    ASSERT_NE(HelpViewer().Window(), nullptr);
    EXPECT_TRUE(HelpViewer().Window()->isVisible());
    EXPECT_EQ(window.property("helpContext").toInt(), 1);
    window.close();
    // The help viewer must not outlive the main window.
    EXPECT_EQ(HelpViewer().Window(), nullptr);
}

// Replaces the PATH of the whole test process for the life of the object and puts the old value
// back at the end of the scope, also when an assertion leaves the test early.
class ScopedPath {
public:
    // The old value is saved in the initialiser, which runs before the body overwrites it.
    explicit ScopedPath(const std::string& path) : saved_(qgetenv("PATH")) { qputenv("PATH", path.c_str()); }
    ~ScopedPath() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

TEST_F(MainWindowCommandsTest, TheCalculatorIsTheFirstFoundOnThePathOrTheMessage) {
    Start();
    const std::string bin = folder_ / "bin";
    std::filesystem::create_directories(bin);
    {
        // The folder is still empty and is the only one on the path, so a calculator installed on
        // the machine cannot be found.
        ScopedPath path(bin);
        Trigger("actCalculator");
        EXPECT_EQ(Shown(), Texts{"There is a problem executing Calculator.\n"
                                 "Install a calculator program (gnome-calculator, kcalc, galculator or "
                                 "xcalc) with your system's software manager."});
        EXPECT_EQ(Prompter().Shown()[0].kind, TPrompter::TKind::Error);
    }
    // A calculator that is there starts without a word.
    WriteFile(bin + "/xcalc", "#!/bin/sh\nexit 0\n");
    // The file needs the execute permission to be run as a program. Its first line names /bin/sh
    // in full, so the script works although the path holds only this folder.
    std::filesystem::permissions(bin + "/xcalc", std::filesystem::perms::owner_all);
    Prompter().Reset();
    ScopedPath path(bin);
    Trigger("actCalculator");
    EXPECT_TRUE(Shown().empty());
}

// Answers every request with the body (status 200), or with 404 when it is empty.
class InfoServer {
public:
    // No port is given, so the system picks a free one and Address() has to ask for it. The server
    // lives on the test's own thread and answers only while an event loop runs there, as during
    // the update check.
    explicit InfoServer(QByteArray body) : body_(std::move(body)) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            // The request is not parsed, so any path gets the same answer. With the socket as
            // context, the connection ends when the socket is deleted.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                ++requests_;
                socket->readAll();
                const QByteArray status = body_.isEmpty() ? "404 Not Found" : "200 OK";
                socket->write("HTTP/1.0 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                              QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
                // Bytes still waiting are sent before the connection closes; the disconnected
                // signal then deletes the socket.
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    std::string Address() const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/mkt.inf";
    }
    int Requests() const { return requests_; }

private:
    QTcpServer server_;
    QByteArray body_;
    int requests_ = 0;
};

TEST_F(MainWindowCommandsTest, TheUpdateCheckOffersANewerVersionAndSaysWhenUpToDate) {
    struct Case {
        QByteArray body;
        std::vector<TPrompter::TAnswer> answers;
        int requests;
        Texts shown;  // after the question to connect
    };
    // The first body offers 2.10, newer than 2.00 because 10 is more than 0. The second has a
    // comment, a key in small letters, spaces around the equals sign and no section, and still has
    // to be read. Answering No to the first question must lead to no request at all.
    const Case cases[] = {
        {"[Marketly]\r\nVersion=2.10\r\nDate=12/01/2026\r\nDownload=http://127.0.0.1:9/marketly.tar.gz\r\n",
         {TPrompter::TAnswer::Yes, TPrompter::TAnswer::No},
         1,
         {"Marketly 2.10 of 12/01/2026 is available; this is version 2.00.\n"
          "Open http://127.0.0.1:9/marketly.tar.gz to get it?"}},
        {"; older\nversion = 1.9\n", {TPrompter::TAnswer::Yes}, 1, {"Marketly 2.00 is up to date."}},
        {"Version=2.0\n", {TPrompter::TAnswer::Yes}, 1, {"Marketly 2.00 is up to date."}},
        {"Version=2.10\n", {TPrompter::TAnswer::No}, 0, {}},
        {"Date=12/01/2026\n", {TPrompter::TAnswer::Yes}, 1, {"The update information holds no version"}},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        InfoServer server(c.body);
        // The file is written after Start(), so the address has to be read when the command runs,
        // not when the window is made.
        WriteFile(paths_.SettingsFile, "[Update]\nAddress=" + server.Address() + "\n");
        Prompter().Reset();
        // Answers are used in order: the first is for the question to connect, the second for the
        // offer to open the download. That one is No, so no browser is started.
        for (TPrompter::TAnswer answer : c.answers) Prompter().QueueAnswer(answer);
        Trigger("actCheckUpdate");
        EXPECT_EQ(server.Requests(), c.requests);
        Texts shown = Shown();
        // Guards the first element and the range from begin() + 1 below.
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0], "Connect to " + server.Address() + " to check for a newer version of Marketly?");
        EXPECT_EQ(Texts(shown.begin() + 1, shown.end()), c.shown);
    }
    // No address: the user is told that this copy cannot check, in words meant for a user.
    Prompter().Reset();
    WriteFile(paths_.SettingsFile, "");
    Trigger("actCheckUpdate");
    EXPECT_EQ(Shown(), Texts{"This copy of Marketly has no place to look for updates, so it cannot check "
                             "for a newer version. This is version 2.00."});
    // An address that does not answer: an error.
    InfoServer missing("");
    WriteFile(paths_.SettingsFile, "[Update]\nAddress=" + missing.Address() + "\n");
    Prompter().Reset();
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    Trigger("actCheckUpdate");
    ASSERT_EQ(Shown().size(), 2u);
    // rfind() from position 0 tests only the start of the text. What follows the colon is the
    // cause of the failure, whose wording is not fixed here.
    EXPECT_EQ(Shown()[1].rfind("Cannot read the update information at " + missing.Address() + ": ", 0), 0u);
}

TEST(UpdateCheckTest, VersionsCompareNumberByNumber) {
    // Parts compare as numbers, so 2.9 is older than 2.10. A missing part counts as 0, which makes
    // 2 equal to 2.00 and 2.00.1 newer than 2.00. A part that is no number also counts as 0, as
    // does an empty version.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"2.10", "2.00", 1}, {"2.9", "2.10", -1},   {"2.0", "2.00", 0}, {"2", "2.00", 0},
        {"3", "2.99", 1},    {"2.00.1", "2.00", 1}, {"x.5", "0.5", 0},  {"", "0", 0},
    };
    for (const auto& [a, b, sign] : cases) {
        const int result = CompareVersions(a, b);
        // Only the sign of the result is fixed; the expression turns any positive value into 1 and
        // any negative one into -1.
        EXPECT_EQ((result > 0) - (result < 0), sign) << a << " " << b;
    }
}

}  // namespace
}  // namespace marketly
