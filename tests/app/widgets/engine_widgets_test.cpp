// The data-aware widgets over the engine's own datasets: the program's ten
// tables in a fresh data folder, connected as the program connects "Pantry",
// read through table components and the trip list query with its master
// trip table, as the windows use them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/widgets/data_grid.h"
#include "app/widgets/db_edit.h"
#include "app/widgets/db_spin_edit.h"
#include "app/widgets/grid_export.h"
#include "app/widgets/lookup_combo.h"
#include "app/widgets/qt_text.h"
#include "engine/components/query/korvel_query.h"
#include "engine/components/table/korvel_table.h"
#include "platform/base/exception_handler.h"
#include "platform/base/exceptions.h"
#include "platform/data/date_time.h"
#include "platform/data/field_classes.h"
#include "platform/settings/ini_file.h"
#include "tests/app/data/pantry_fixture.h"
#include "tests/tools/temp_folder.h"

namespace marketly::test {
namespace {

using namespace platform;
using korvel::components::TKORVELQuery;
using korvel::components::TKORVELTable;

// The main window's list: every entry of the trip with the names of its lookups.
const char* const kTripList =
    "SELECT *\n"
    "FROM SHOP LEFT OUTER JOIN STORE ON (SHOP.StoreID = STORE.StoreID)\n"
    "LEFT OUTER JOIN AISLE ON (SHOP.AisleID = AISLE.AisleID)\n"
    "LEFT OUTER JOIN PRODUCT ON (SHOP.ProductID = PRODUCT.ProductID)\n"
    "LEFT OUTER JOIN CATEGORY ON (SHOP.CategoryID = CATEGORY.CategoryID)\n"
    "LEFT OUTER JOIN BRAND ON (SHOP.BrandID = BRAND.BrandID)\n"
    "LEFT OUTER JOIN SIZE ON (SHOP.SizeID = SIZE.SizeID)\n"
    "LEFT OUTER JOIN UNIT ON (SHOP.UnitID = UNIT.UnitID)\n"
    "WHERE SHOP.TripID =:TripID\n"
    "ORDER BY Store ASC, Aisle ASC, Category ASC, Product ASC, Brand ASC, Size ASC, Unit ASC, Price ASC, "
    "Per ASC, Discount ASC";

class EngineWidgetsTest : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Connect();
        Exec({"INSERT INTO trip (TripID, Trip) VALUES ('T1', 'Weekly')",
              "INSERT INTO trip (TripID, Trip) VALUES ('T2', 'Party')",
              "INSERT INTO store VALUES ('S1', 'Alma', 5.0)", "INSERT INTO store VALUES ('S2', 'Bravo', 7.5)",
              "INSERT INTO store VALUES ('S3', 'Corner', 0)", "INSERT INTO product VALUES ('P1', 'Milk')",
              "INSERT INTO product VALUES ('P2', 'Bread')", "INSERT INTO product VALUES ('P3', 'Eggs')",
              "INSERT INTO product VALUES ('P4', 'Tea')", "INSERT INTO product VALUES ('P5', 'Jam')"});
        struct Entry {
            const char *shop, *trip, *store, *product, *price, *quantity;
        };
        for (const Entry& e : std::initializer_list<Entry>{{"E1", "T1", "S1", "P1", "1.25", "2"},
                                                           {"E2", "T1", "S2", "P2", "2.50", "1"},
                                                           {"E3", "T1", "S1", "P3", "3.10", "1"},
                                                           {"E4", "T1", "S3", "P4", "4.00", "3"},
                                                           {"E5", "T1", "S2", "P5", "2.20", "1"},
                                                           {"E6", "T2", "S3", "P1", "1.30", "1"},
                                                           {"E7", "T2", "S1", "P2", "2.40", "2"}}) {
            Database().RunSQL(
                std::string("INSERT INTO shop (ShopID, TripID, StoreID, ProductID, Price, Quantity) "
                            "VALUES ('") +
                e.shop + "', '" + e.trip + "', '" + e.store + "', '" + e.product + "', " + e.price + ", " +
                e.quantity + ")");
        }
    }
    static void Bind(TKORVELTable& table, const char* name) {
        table.SetDatabaseName("Pantry");
        table.SetTableName(name);
    }
    // SHOP holds only the entries K00001 to K<rows> of T1, at Alma (even numbers) and Bravo (odd).
    void FillShop(int rows) {
        Database().RunSQL("DELETE FROM shop");
        TKORVELTable fill;
        Bind(fill, "shop");
        fill.Open();
        // One transaction: the program's session flushes each change of its own.
        Database().StartTransaction();
        char key[16];
        for (int i = 1; i <= rows; ++i) {
            std::snprintf(key, sizeof key, "K%05d", i);
            fill.AppendRecord({key, "T1", i % 2 == 0 ? "S1" : "S2"});
        }
        Database().Commit();
    }
    // A column of a table in its primary order, read through a query of its own.
    std::vector<std::string> Column(const std::string& table, const std::string& column) {
        TKORVELQuery query;
        query.SetDatabaseName("Pantry");
        query.SetSQL("SELECT " + column + " FROM " + table + " ORDER BY " + column);
        query.Open();
        std::vector<std::string> values;
        for (; !query.Eof(); query.Next()) values.push_back(query.Fields()[0].AsString());
        return values;
    }
    static std::vector<std::string> Labels(const TDataSetModel& model) {
        std::vector<std::string> labels;
        for (int c = 0; c < model.columnCount(); ++c)
            labels.push_back(FromQt(model.headerData(c, Qt::Horizontal).toString()));
        return labels;
    }
    // The dataset's own display texts of its visible fields, record by record from the first.
    static std::vector<std::vector<std::string>> DataSetTexts(TDataSet& data) {
        std::vector<std::vector<std::string>> rows;
        for (data.First(); !data.Eof(); data.Next()) {
            rows.emplace_back();
            for (const auto& field : data.Fields()) {
                if (field->Visible()) rows.back().push_back(field->DisplayText());
            }
        }
        return rows;
    }
    static std::vector<std::vector<std::string>> ModelTexts(TDataSetModel& model) {
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < model.rowCount(); ++r) {
            rows.emplace_back();
            for (int c = 0; c < model.columnCount(); ++c)
                rows.back().push_back(FromQt(model.data(model.index(r, c)).toString()));
        }
        return rows;
    }
};

TEST_F(EngineWidgetsTest, TheTripListGridShowsTheQuerysRowsAndFollowsTheTrip) {
    TKORVELTable trips;
    Bind(trips, "trip");
    TDataSource tripSource;
    tripSource.SetDataSet(&trips);
    trips.Open();
    TKORVELQuery list;
    list.SetDatabaseName("Pantry");
    list.SetSQL(kTripList);
    list.SetDataSource(&tripSource);
    // The list's fields are made anew at each open; the window hides and labels them each time.
    list.AfterOpen = [](TDataSet& data) {
        data.FieldByName("ShopID").SetVisible(false);
        data.FieldByName("TripID").SetVisible(false);
        data.FieldByName("Quantity").SetDisplayLabel("Qty");
    };
    list.Open();
    TDataSource listSource;
    listSource.SetDataSet(&list);
    TDataGrid grid(&listSource);
    grid.resize(900, 300);
    grid.show();

    struct Trip {
        std::vector<std::string> stores, products;
    };
    const Trip expected[] = {
        {{"Alma", "Alma", "Bravo", "Bravo", "Corner"}, {"Eggs", "Milk", "Bread", "Jam", "Tea"}},
        {{"Alma", "Corner"}, {"Bread", "Milk"}}};
    for (const Trip& trip : expected) {
        SCOPED_TRACE(trips.FieldByName("TripID").AsString());
        // Hidden fields have no column; the others keep their order and their labels.
        std::vector<std::string> labels;
        for (const auto& field : list.Fields()) {
            if (field->Visible()) labels.push_back(field->DisplayLabel());
        }
        EXPECT_EQ(Labels(grid.Model()), labels);
        const auto has = [&](const char* label) {
            return std::find(labels.begin(), labels.end(), label) != labels.end();
        };
        EXPECT_FALSE(has("ShopID"));
        EXPECT_TRUE(has("Qty"));
        EXPECT_TRUE(has("Store"));
        const int store = grid.Model().ColumnOf(&list.FieldByName("Store"));
        const int product = grid.Model().ColumnOf(&list.FieldByName("Product"));
        ASSERT_GE(store, 0);
        ASSERT_GE(product, 0);

        const std::vector<std::vector<std::string>> shown = ModelTexts(grid.Model());
        EXPECT_EQ(shown, DataSetTexts(list));
        ASSERT_EQ(shown.size(), trip.stores.size());
        for (size_t r = 0; r < shown.size(); ++r) {
            EXPECT_EQ(shown[r][static_cast<size_t>(store)], trip.stores[r]);
            EXPECT_EQ(shown[r][static_cast<size_t>(product)], trip.products[r]);
        }
        // The next trip reopens the list, and the grid shows its rows.
        trips.Next();
    }

    // The exports take the grid's columns: no hidden field, the rows of the trip shown.
    const std::string text = ExportText(grid);
    EXPECT_EQ(text.find("E6"), std::string::npos) << text;
    EXPECT_NE(text.find("Corner"), std::string::npos) << text;
}

TEST_F(EngineWidgetsTest, TheTripListsLayoutExportsAndSelectionOverTheQuery) {
    Database().RunSQL("UPDATE product SET Product = '<b>Jam</b> & \"more\"' WHERE ProductID = 'P5'");
    TKORVELQuery list;
    list.SetDatabaseName("Pantry");
    list.SetSQL(kTripList);
    list.Params().ByName("TripID").SetValue(Variant("T1"));
    const auto hide = [](TDataSet& data) {
        for (const auto& field : data.Fields()) {
            const std::string name = field->FieldName();
            field->SetVisible(name == "Store" || name == "Product" || name == "Price" || name == "Quantity");
        }
    };
    list.AfterOpen = hide;
    list.Open();
    TDataSource source;
    source.SetDataSet(&list);
    auto grid = std::make_unique<TDataGrid>(&source);
    grid->resize(700, 300);
    grid->show();

    // The exports: the shown columns and rows, markup escaped, the SYLK cells where they belong.
    const std::string text = ExportText(*grid);
    EXPECT_EQ(text.substr(0, text.find('\n')), "Price\tQuantity\tStore\tProduct");
    EXPECT_NE(text.find("\n$2.20\t1\tBravo\t<b>Jam</b> & \"more\"\n"), std::string::npos) << text;
    const std::string html = ExportHtml(*grid);
    EXPECT_NE(html.find("<td>&lt;b&gt;Jam&lt;/b&gt; &amp; &quot;more&quot;</td>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    const std::string sylk = ExportSylk(*grid);
    EXPECT_NE(sylk.find("\r\nB;Y6;X4\r\n"), std::string::npos) << sylk;
    EXPECT_NE(sylk.find("C;Y4;X4;K\"<b>Jam</b> & \"\"more\"\"\""), std::string::npos) << sylk;

    // Selected rows are painted in the highlight colour (the first column's text is right-aligned).
    const QColor highlight(166, 202, 240);
    grid->SetHighlightColor(highlight);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(grid->Model().index(1, 0)).center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      grid->visualRect(grid->Model().index(3, 0)).center());
    const QImage image = grid->viewport()->grab().toImage();
    const auto colour = [&](int row) {
        const QRect cell = grid->visualRect(grid->Model().index(row, 0));
        return image.pixelColor(cell.left() + 3, cell.center().y());
    };
    EXPECT_EQ(colour(1), highlight);
    EXPECT_EQ(colour(3), highlight);
    EXPECT_NE(colour(2), highlight);

    // The layout goes into [Grid Shop] and comes back in a new grid over the reopened list.
    grid->SetColumnWidth("Product", 150);
    grid->SetColumnWidth("Price", 61);
    QHeaderView* header = grid->horizontalHeader();
    header->moveSection(header->visualIndex(grid->Model().ColumnOf(&list.FieldByName("Product"))), 0);
    QCoreApplication::processEvents();
    testing_support::TTempFolder settings;
    {
        TMemIniFile ini(settings / "marketly.ini");
        grid->SaveLayout(ini, "Grid Shop");
        ini.UpdateFile();
    }
    const std::vector<std::string> order = [&] {
        std::vector<std::string> names;
        for (int c = 0; c < grid->Model().columnCount(); ++c)
            names.push_back(grid->Model().ColumnField(c)->FieldName());
        return names;
    }();
    EXPECT_EQ(order, (std::vector<std::string>{"Product", "Price", "Quantity", "Store"}));
    grid.reset();
    list.Close();
    list.Open();
    TDataGrid restored(&source);
    TMemIniFile ini(settings / "marketly.ini");
    restored.RestoreLayout(ini, "Grid Shop");
    std::vector<std::string> names;
    for (int c = 0; c < restored.Model().columnCount(); ++c)
        names.push_back(restored.Model().ColumnField(c)->FieldName());
    EXPECT_EQ(names, order);
    EXPECT_EQ(restored.ColumnWidth("Product"), 150);
    EXPECT_EQ(restored.ColumnWidth("Price"), 61);
}

TEST_F(EngineWidgetsTest, RowsSelectedWithShiftAndCtrlAreDeletedThroughTheirKeys) {
    TKORVELTable shop;
    Bind(shop, "shop");
    TDataSource source;
    source.SetDataSet(&shop);
    shop.Open();
    TDataGrid grid(&source);
    grid.resize(900, 300);
    grid.show();
    const auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers,
                          grid.visualRect(grid.Model().index(row, 0)).center());
    };
    click(3, Qt::NoModifier);
    click(4, Qt::ShiftModifier);
    click(1, Qt::ControlModifier);
    std::vector<std::string> ids;
    for (const TBookmark& bookmark : grid.SelectedBookmarks()) {
        shop.GotoBookmark(bookmark);
        ids.push_back(shop.FieldByName("ShopID").AsString());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"E4", "E5", "E2"}));

    const std::vector<TBookmark> chosen = grid.SelectedBookmarks();
    for (const TBookmark& bookmark : chosen) {
        shop.GotoBookmark(bookmark);
        shop.Delete();
    }
    EXPECT_EQ(grid.Model().rowCount(), 4);
    EXPECT_EQ(Column("shop", "ShopID"), (std::vector<std::string>{"E1", "E3", "E6", "E7"}));
}

// An entry form over the real tables: the store combo, a money edit, a spin edit; the trip's date.
class EngineFormTest : public EngineWidgetsTest {
protected:
    void SetUp() override {
        EngineWidgetsTest::SetUp();
        Bind(shop_, "shop");
        Bind(stores_, "store");
        Bind(trips_, "trip");
        shopSource_.SetDataSet(&shop_);
        tripSource_.SetDataSet(&trips_);
        shop_.Open();
        stores_.Open();
        trips_.Open();
        auto* layout = new QVBoxLayout(form_.get());
        combo_->SetDataSource(&shopSource_);
        combo_->SetDataField("StoreID");
        combo_->SetLookup(&stores_, "StoreID", "Store;TaxRate");
        price_->SetDataSource(&shopSource_);
        price_->SetDataField("Price");
        quantity_->SetDataSource(&shopSource_);
        quantity_->SetDataField("Quantity");
        quantity_->SetRange(1, 999);
        date_->SetDataSource(&tripSource_);
        date_->SetDataField("TripDate");
        for (QWidget* widget : std::initializer_list<QWidget*>{combo_, price_, quantity_, date_, other_})
            layout->addWidget(widget);
        form_->show();
        QApplication::setActiveWindow(form_.get());
    }
    void TearDown() override {
        form_.reset();
        shop_.Close();
        stores_.Close();
        trips_.Close();
        EngineWidgetsTest::TearDown();
    }
    void TypeAndLeave(QLineEdit& edit, const QString& text) {
        edit.setFocus();
        edit.selectAll();
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QTest::keyClicks(&edit, text);
        other_->setFocus();
    }

    TKORVELTable shop_, stores_, trips_;
    TDataSource shopSource_, tripSource_;
    std::unique_ptr<QWidget> form_ = std::make_unique<QWidget>();
    TLookupCombo* combo_ = new TLookupCombo(form_.get());
    TDBMoneyEdit* price_ = new TDBMoneyEdit(form_.get());
    TDBSpinEdit* quantity_ = new TDBSpinEdit(form_.get());
    TDBDateEdit* date_ = new TDBDateEdit(form_.get());
    QLineEdit* other_ = new QLineEdit(form_.get());
};

TEST_F(EngineFormTest, TheStoreComboKeepsTheStoreTableOnItsRowAndTakesNewStores) {
    // E1 is at Alma, E2 at Bravo: the store table stands on the shown store, its tax rate readable.
    EXPECT_EQ(combo_->currentText(), "Alma");
    EXPECT_DOUBLE_EQ(stores_.FieldByName("TaxRate").AsFloat(), 5.0);
    shop_.Next();
    EXPECT_EQ(combo_->currentText(), "Bravo");
    EXPECT_EQ(stores_.FieldByName("StoreID").AsString(), "S2");
    EXPECT_DOUBLE_EQ(stores_.FieldByName("TaxRate").AsFloat(), 7.5);

    std::vector<QString> offered;
    QObject::connect(combo_, &TLookupCombo::notInList, [&](const QString& text, bool* accepted) {
        offered.push_back(text);
        stores_.AppendRecord({"S4", FromQt(text), 6.25});
        *accepted = true;
    });
    TypeAndLeave(*combo_->lineEdit(), "Lidl");
    EXPECT_EQ(offered, std::vector<QString>{"Lidl"});
    EXPECT_EQ(combo_->currentText(), "Lidl");
    EXPECT_EQ(shop_.FieldByName("StoreID").AsString(), "S4");
    EXPECT_DOUBLE_EQ(stores_.FieldByName("TaxRate").AsFloat(), 6.25);
    shop_.Post();
    EXPECT_EQ(Column("store", "Store"), (std::vector<std::string>{"Alma", "Bravo", "Corner", "Lidl"}));
}

TEST_F(EngineFormTest, EditsWriteTheirFieldsBeforeLeavingAndRefuseWhatTheFieldCannotTake) {
    std::vector<std::string> seenAtExit;
    QObject::connect(price_, &TDBEdit::exited,
                     [&] { seenAtExit.push_back(shop_.FieldByName("Price").AsString()); });
    price_->setFocus();
    price_->selectAll();
    QTest::keyClicks(price_, "$3.75");
    EXPECT_EQ(shop_.State(), dsEdit);
    QTest::keyClick(price_, Qt::Key_Tab);
    EXPECT_EQ(seenAtExit, std::vector<std::string>{"3.75"});

    std::vector<std::string> errors;
    const TExceptionHandler saved = SetExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const EConvertError& error) {
            errors.push_back(error.Message());
        }
    });
    TypeAndLeave(*price_, "abc");
    SetExceptionHandler(saved);
    EXPECT_EQ(errors, std::vector<std::string>{"'abc' is not a valid floating point value"});
    EXPECT_EQ(shop_.FieldByName("Price").AsString(), "3.75");
    // The refused text stays in the edit, and a post refuses it too; Escape
    // gives it up for the field's value.
    EXPECT_EQ(price_->text(), "abc");
    EXPECT_THROW(shop_.Post(), EConvertError);
    EXPECT_EQ(shop_.State(), dsEdit);
    price_->setFocus();
    QTest::keyClick(price_, Qt::Key_Escape);
    EXPECT_EQ(price_->text(), "$3.75");

    // A blank spin edit stores NULL.
    TypeAndLeave(*quantity_, "");
    shop_.Post();
    TKORVELQuery check;
    check.SetDatabaseName("Pantry");
    check.SetSQL("SELECT Price, Quantity FROM shop WHERE ShopID = 'E1'");
    check.Open();
    EXPECT_EQ(check.FieldByName("Price").AsString(), "3.75");
    EXPECT_TRUE(check.FieldByName("Quantity").IsNull());
    check.Close();

    // Two-digit years: 49 is 2049, 50 is 1950.
    for (auto [text, year] : {std::pair{"1/2/49", 2049}, std::pair{"1/2/50", 1950}}) {
        TypeAndLeave(*date_, text);
        trips_.Post();
        EXPECT_EQ(DecodeDate(DateTimeToTimeStamp(trips_.FieldByName("TripDate").AsDateTime()).date).year,
                  year)
            << text;
    }
}

// A grid over a table of many rows reads the rows it paints without moving the table: no scroll
// event, no refresh of a detail, no change of the current record. A click still moves it.
TEST_F(EngineWidgetsTest, PaintingAManyRowTableNeitherScrollsItNorRefreshesItsDetail) {
    constexpr int kRows = 1000;
    FillShop(kRows);
    TKORVELTable shop;
    Bind(shop, "shop");
    TDataSource source;
    source.SetDataSet(&shop);
    shop.Open();
    int scrolls = 0;
    shop.BeforeScroll = [&](TDataSet&) { ++scrolls; };
    shop.AfterScroll = [&](TDataSet&) { ++scrolls; };
    // The store of the current entry, a detail that reopens whenever the entry's record changes.
    TKORVELQuery store;
    store.SetDatabaseName("Pantry");
    store.SetSQL("SELECT Store FROM store WHERE StoreID = :StoreID");
    store.SetDataSource(&source);
    store.Open();
    int reopened = 0;
    store.AfterOpen = [&](TDataSet&) { ++reopened; };
    ASSERT_EQ(store.FieldByName("Store").AsString(), "Bravo");

    TDataGrid grid(&source);
    grid.resize(600, 400);
    grid.show();
    ASSERT_EQ(grid.Model().rowCount(), kRows);
    // Another control on the same source hears every notice of the table, among them its moves.
    TQtDataLink listener;
    int notices = 0;
    int moves = 0;
    for (auto signal : {&TQtDataLink::updateData, &TQtDataLink::checkBrowseMode})
        QObject::connect(&listener, signal, [&] { ++notices; });
    QObject::connect(&listener, &TQtDataLink::dataSetChanged, [&] { ++notices, ++moves; });
    QObject::connect(&listener, &TQtDataLink::scrolled, [&] { ++notices, ++moves; });
    QObject::connect(&listener, &TQtDataLink::recordChanged, [&] { ++notices; });
    QObject::connect(&listener, &TQtDataLink::stateChanged, [&] { ++notices; });
    QObject::connect(&listener, &TQtDataLink::activeChanged, [&] { ++notices; });
    listener.SetDataSource(&source);
    notices = 0;
    grid.grab();
    grid.scrollToBottom();
    grid.grab();
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() / 2);
    grid.grab();
    EXPECT_EQ(FromQt(grid.Model().data(grid.Model().index(kRows - 1, 0)).toString()), "K01000");
    EXPECT_EQ(FromQt(grid.Model().data(grid.Model().index(kRows / 2, 0)).toString()), "K00501");
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(reopened, 0);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(shop.FieldByName("ShopID").AsString(), "K00001");
    EXPECT_EQ(grid.currentIndex().row(), 0);
    // Rows read out of order still follow the table's order.
    const std::vector<std::vector<std::string>> shown = ModelTexts(grid.Model());
    shop.DisableControls();
    EXPECT_EQ(shown, DataSetTexts(shop));
    shop.EnableControls();

    // The user's click is a move: the table scrolls and the detail follows.
    shop.First();
    scrolls = 0;
    reopened = 0;
    moves = 0;
    grid.scrollToBottom();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid.visualRect(grid.Model().index(kRows - 2, 0)).center());
    EXPECT_EQ(shop.FieldByName("ShopID").AsString(), "K00999");
    EXPECT_EQ(scrolls, 2);
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(store.FieldByName("Store").AsString(), "Bravo");

    // Rows read far from the current record leave the table's cursor where the next step and the
    // next change expect it: on the current record.
    notices = 0;
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() / 4);
    grid.grab();
    EXPECT_EQ(FromQt(grid.Model().data(grid.Model().index(kRows / 4, 0)).toString()), "K00251");
    EXPECT_EQ(notices, 0);
    shop.Next();
    EXPECT_EQ(shop.FieldByName("ShopID").AsString(), "K01000");
    grid.scrollToTop();
    grid.grab();
    shop.Prior();
    shop.Prior();
    EXPECT_EQ(shop.FieldByName("ShopID").AsString(), "K00998");
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() / 3);
    grid.grab();
    shop.Edit();
    shop.FieldByName("StoreID").SetAsString("S3");
    shop.Post();
    std::vector<std::string> atCorner;
    ForEachRow("SELECT ShopID FROM shop WHERE StoreID = 'S3'",
               [&](TDataSet& row) { atCorner.push_back(row.FieldByName("ShopID").AsString()); });
    EXPECT_EQ(atCorner, std::vector<std::string>{"K00998"});
}

// The records the grid reads, counted by the table's calculated field, which the table works out
// for every record it reads. With record numbers (no filter) the grid reads the pages it paints;
// filtered, the table has none, and the grid reads it whole once and paints without reading.
TEST_F(EngineWidgetsTest, TheGridReadsWhatItPaintsOrNothingWhilePainting) {
    constexpr int kRows = 1000;
    FillShop(kRows);
    struct Case {
        const char* filter;
        bool sequenced;
        int rows;
    };
    for (const Case& c : {Case{"", true, kRows}, Case{"StoreID = 'S1'", false, kRows / 2}}) {
        SCOPED_TRACE(c.filter);
        TKORVELTable shop;
        Bind(shop, "shop");
        shop.CreateField<TStringField>("ShopID").SetSize(8);
        shop.CreateField<TStringField>("Tag", TFieldKind::fkCalculated).SetSize(16);
        int reads = 0;
        shop.OnCalcFields = [&](TDataSet& data) {
            ++reads;
            data.FieldByName("Tag").SetAsString("#" + data.FieldByName("ShopID").AsString());
        };
        shop.SetFilterText(c.filter);
        shop.SetFiltered(*c.filter != '\0');
        shop.Open();
        ASSERT_EQ(shop.IsSequenced(), c.sequenced);
        TDataSource source;
        source.SetDataSet(&shop);

        reads = 0;
        TDataGrid grid(&source);
        grid.resize(400, 300);
        grid.show();
        grid.grab();
        ASSERT_EQ(grid.Model().rowCount(), c.rows);
        const int pageRows = grid.height() / grid.rowHeight(0) + 1;
        if (c.sequenced) {
            EXPECT_LT(reads, 3 * std::max(pageRows, 64));
        } else {
            EXPECT_GE(reads, c.rows);
        }
        reads = 0;
        // The last page, then the first again.
        for (int value : {grid.verticalScrollBar()->maximum(), 0}) {
            grid.verticalScrollBar()->setValue(value);
            grid.grab();
        }
        EXPECT_EQ(FromQt(grid.Model().data(grid.Model().index(c.rows - 1, 1)).toString()), "#K01000");
        if (c.sequenced) {
            EXPECT_GT(reads, 0);
            EXPECT_LT(reads, 2 * std::max(pageRows, 64));
        } else {
            EXPECT_EQ(reads, 0);
        }
    }
}

}  // namespace
}  // namespace marketly::test
