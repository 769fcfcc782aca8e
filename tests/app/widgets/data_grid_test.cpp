#include "app/widgets/data_grid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "app/core/sort_titles.h"
#include "app/widgets/qt_text.h"
#include "app/widgets/title_images.h"
#include "differing_pixels.h"
#include "platform/base/exception_handler.h"
#include "platform/base/exceptions.h"
#include "shop_rows.h"

namespace marketly::test {
namespace {

using namespace platform;

class DataGridTest : public testing::Test {
protected:
    DataGridTest() : data_(MakeShopList(FiveEntries())) {
        source_.SetDataSet(data_.get());
        data_->Open();
        grid_ = std::make_unique<TDataGrid>(&source_);
        grid_->resize(700, 300);
        grid_->show();
    }

    QPoint RowPoint(int row, int column = 0) const {
        return grid_->visualRect(grid_->Model().index(row, column)).center();
    }
    void Click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(grid_->viewport(), Qt::LeftButton, modifiers, RowPoint(row));
    }
    std::string Id() const { return data_->FieldByName("ShopID").AsString(); }
    std::vector<std::string> SelectedIds() {
        std::vector<std::string> ids;
        for (const TBookmark& bookmark : grid_->SelectedBookmarks()) {
            data_->GotoBookmark(bookmark);
            ids.push_back(Id());
        }
        return ids;
    }
    std::vector<std::string> AllIds() {
        std::vector<std::string> ids;
        for (data_->First(); !data_->Eof(); data_->Next()) ids.push_back(Id());
        return ids;
    }

    std::unique_ptr<TVectorDataSet> data_;
    TDataSource source_;
    std::unique_ptr<TDataGrid> grid_;
};

TEST_F(DataGridTest, CurrentRecordAndCurrentRowFollowEachOther) {
    EXPECT_EQ(grid_->currentIndex().row(), 0);
    data_->MoveBy(3);
    EXPECT_EQ(grid_->currentIndex().row(), 3);
    data_->Locate("ShopID", Variant("A2"), {});
    EXPECT_EQ(grid_->currentIndex().row(), 1);
    data_->Last();
    EXPECT_EQ(grid_->currentIndex().row(), 4);
    // Moves from code leave the selection alone.
    EXPECT_TRUE(grid_->SelectedBookmarks().empty());

    Click(2);
    EXPECT_EQ(Id(), "A3");
    QTest::keyClick(grid_->viewport(), Qt::Key_Down);
    EXPECT_EQ(Id(), "A4");
    QTest::keyClick(grid_->viewport(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Id(), "A1");
}

TEST_F(DataGridTest, MoveThatCannotPostLeavesTheViewOnTheRecord) {
    std::vector<std::string> errors;
    const TExceptionHandler saved = SetExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const EDatabaseError& error) {
            errors.push_back(error.Message());
        }
    });
    data_->FieldByName("Product").SetRequired(true);
    data_->Edit();
    data_->FieldByName("Product").Clear();
    Click(3);
    SetExceptionHandler(saved);
    EXPECT_EQ(errors, std::vector<std::string>{"Field 'Product' must have a value"});
    EXPECT_EQ(data_->State(), dsEdit);
    EXPECT_EQ(grid_->currentIndex().row(), 0);
    data_->Cancel();
    Click(3);
    EXPECT_EQ(Id(), "A4");
}

TEST_F(DataGridTest, SelectionIsKeptAsBookmarksInSelectionOrder) {
    Click(3);
    Click(4, Qt::ShiftModifier);
    Click(1, Qt::ControlModifier);
    EXPECT_EQ(SelectedIds(), (std::vector<std::string>{"A4", "A5", "A2"}));
    // Ctrl on a selected row takes it out; the others keep their order.
    Click(4, Qt::ControlModifier);
    Click(0, Qt::ControlModifier);
    EXPECT_EQ(SelectedIds(), (std::vector<std::string>{"A4", "A2", "A1"}));

    // Deleting through the bookmarks deletes exactly those records.
    const std::vector<TBookmark> chosen = grid_->SelectedBookmarks();
    for (const TBookmark& bookmark : chosen) {
        data_->GotoBookmark(bookmark);
        data_->Delete();
    }
    EXPECT_EQ(AllIds(), (std::vector<std::string>{"A3", "A5"}));
    EXPECT_EQ(grid_->Model().rowCount(), 2);

    grid_->selectAll();
    EXPECT_EQ(SelectedIds(), (std::vector<std::string>{"A3", "A5"}));
    grid_->ClearSelection();
    EXPECT_TRUE(grid_->SelectedBookmarks().empty());
    data_->Last();
    grid_->SelectCurrentRow();
    EXPECT_EQ(SelectedIds(), (std::vector<std::string>{"A5"}));
}

// The current record's row is selected with the dataset's own bookmark: no page of a list just read
// is read for it, and the row, read later by a paint, leaves the selection by the same bookmark.
TEST(DataGridPagedTest, SelectingTheCurrentRowReadsNoPage) {
    auto data = MakeLongShopList(20000);
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    TDataGrid grid(&source);
    data->MoveBy(5000);
    const int row = grid.Model().CurrentRow();
    ASSERT_EQ(row, 5000);
    const int64_t before = data->FetchCount();
    grid.SelectCurrentRow();
    EXPECT_EQ(data->FetchCount(), before);
    ASSERT_EQ(grid.SelectedBookmarks().size(), 1u);
    EXPECT_EQ(grid.SelectedBookmarks()[0], data->GetBookmark());

    EXPECT_EQ(FromQt(grid.Model().data(grid.Model().index(row, 0)).toString()), "K05001");
    EXPECT_GT(data->FetchCount(), before);
    grid.selectionModel()->select(grid.Model().index(row, 0),
                                  QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    EXPECT_TRUE(grid.SelectedBookmarks().empty());
    EXPECT_EQ(data->FieldByName("ShopID").AsString(), "K05001");
}

// A dataset read whole is read again after any change; moves and edits keep the selection, a
// record more or less starts it afresh.
TEST(DataGridUnsequencedTest, SelectionSurvivesMovesAndEdits) {
    auto data = MakeShopList<TUnsequencedDataSet>(FiveEntries());
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    TDataGrid grid(&source);
    grid.resize(700, 300);
    grid.show();
    for (int row : {3, 1}) {
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ControlModifier,
                          grid.visualRect(grid.Model().index(row, 0)).center());
    }
    const std::vector<TBookmark> chosen = grid.SelectedBookmarks();
    ASSERT_EQ(chosen.size(), 2u);

    data->Locate("ShopID", Variant("A5"), {});
    EXPECT_EQ(grid.currentIndex().row(), 4);
    data->First();
    data->Edit();
    data->FieldByName("Product").SetAsString("Oat milk");
    data->Post();
    EXPECT_EQ(FromQt(grid.Model().data(grid.Model().index(0, 2)).toString()), "Oat milk");
    EXPECT_EQ(grid.SelectedBookmarks(), chosen);
    EXPECT_TRUE(grid.selectionModel()->isRowSelected(3, QModelIndex()));

    data->AppendRecord({"A6", "SA", "Alma", "Tea", 2.0, 1});
    EXPECT_EQ(grid.Model().rowCount(), 6);
    EXPECT_EQ(grid.currentIndex().row(), 5);
    EXPECT_TRUE(grid.SelectedBookmarks().empty());
}

TEST_F(DataGridTest, TitleClickReportsItsField) {
    QSignalSpy clicked(grid_.get(), &TDataGrid::titleClicked);
    QHeaderView* header = grid_->horizontalHeader();
    const int column = grid_->Model().ColumnOf(&data_->FieldByName("Product"));
    const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<TField*>(), &data_->FieldByName("Product"));
}

TEST_F(DataGridTest, LayoutIsSavedIntoItsSectionAndRestored) {
    grid_->SetColumnWidth("Product", 150);
    grid_->SetColumnWidth("Price", 61);
    // The user drags Product to the front; the fields follow the header.
    QHeaderView* header = grid_->horizontalHeader();
    header->moveSection(header->visualIndex(grid_->Model().ColumnOf(&data_->FieldByName("Product"))), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(grid_->Model().ColumnField(0), &data_->FieldByName("Product"));

    QTemporaryDir folder;
    const std::string file = FromQt(folder.filePath("marketly.ini"));
    {
        TMemIniFile ini(file);
        ini.WriteString("Grid Shop", "Obsolete", "9;;9");
        grid_->SaveLayout(ini, "Grid Shop");
        EXPECT_EQ(ini.ReadString("Grid Shop", "Product", ""), "0;;150");
        EXPECT_EQ(ini.ReadString("Grid Shop", "Price", ""), "3;;61");
        // Hidden fields have no column and no key.
        EXPECT_FALSE(ini.ValueExists("Grid Shop", "TaxRate"));
        ini.UpdateFile();
    }

    // A fresh list and grid take the same order and widths from the file.
    auto data = MakeShopList(FiveEntries());
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    TDataGrid grid(&source);
    TMemIniFile ini(file);
    ini.WriteString("Grid Shop", "Store", "not a layout");
    grid.RestoreLayout(ini, "Grid Shop");
    std::vector<std::string> order;
    for (int c = 0; c < grid.Model().columnCount(); ++c)
        order.push_back(grid.Model().ColumnField(c)->FieldName());
    // Store's value is no layout: it follows the columns placed by the section.
    EXPECT_EQ(order, (std::vector<std::string>{"Product", "ShopID", "Price", "Quantity", "Total", "Store"}));
    for (const char* name : {"Product", "ShopID", "Store", "Price", "Quantity", "Total"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(grid.ColumnWidth(name), grid_->ColumnWidth(name));
    }
    EXPECT_EQ(grid.ColumnWidth("Product"), 150);
    // The hidden fields kept their places.
    EXPECT_EQ(data->FieldByName("StoreID").Index(), data_->FieldByName("StoreID").Index());
    EXPECT_EQ(data->FieldByName("TaxRate").Index(), data_->FieldByName("TaxRate").Index());
}

TEST_F(DataGridTest, SelectedRowsAndRowColoursArePainted) {
    const QColor highlight(166, 202, 240);
    grid_->SetHighlightColor(highlight);
    grid_->SetRowColors([](TDataSet& d, QColor& background, QColor&) {
        if (d.FieldByName("Store").AsString() == "Corner") background = QColor(Qt::yellow);
    });
    Click(1);
    Click(2, Qt::ControlModifier);
    const QImage image = grid_->viewport()->grab().toImage();
    // A point in the first column clear of the text, which is left-aligned.
    auto colour = [&](int row) {
        const QRect cell = grid_->visualRect(grid_->Model().index(row, 0));
        return image.pixelColor(cell.right() - 3, cell.center().y());
    };
    EXPECT_EQ(colour(1), highlight);
    EXPECT_EQ(colour(2), highlight);
    EXPECT_EQ(colour(3), QColor(Qt::yellow));
    EXPECT_NE(colour(0), highlight);
    EXPECT_NE(colour(4), highlight);
}

// The grid fills its lines in where the table view draws them with its pen: pixel for pixel the
// picture of a grid whose view draws them itself, also with a row or a column hidden, rows selected,
// scrolled sideways, and below the last row of a list shorter than the window; grabbed (into a
// pixmap, through the painter) and painted into an image (whose pixels it writes).
TEST_F(DataGridTest, GridLinesLieWhereTheTableViewDrawsThem) {
    const std::vector<std::pair<const char*, std::function<void(TDataGrid&)>>> cases = {
        {"as opened", [](TDataGrid&) {}},
        {"column hidden", [](TDataGrid& grid) { grid.setColumnHidden(1, true); }},
        {"rows hidden",
         [](TDataGrid& grid) {
             grid.setRowHidden(2, true);
             grid.setRowHidden(4, true);
         }},
        {"rows selected",
         [](TDataGrid& grid) {
             grid.selectRow(1);
             grid.SetHighlightColor(QColor(166, 202, 240));
         }},
        {"scrolled",
         [](TDataGrid& grid) {
             grid.resize(260, 120);
             grid.horizontalScrollBar()->setValue(37);
             grid.verticalScrollBar()->setValue(1);
         }},
    };
    // Another window holds the focus, so that both grids show the current row alike.
    QWidget other;
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        QImage pictures[2];
        QImage painted;
        for (const bool viewDrawsLines : {false, true}) {
            TDataGrid grid(&source_);
            grid.resize(700, 300);
            if (viewDrawsLines) grid.setGridStyle(Qt::SolidLine);
            grid.show();
            QApplication::processEvents();
            other.show();
            QApplication::setActiveWindow(&other);
            change(grid);
            QApplication::processEvents();
            pictures[viewDrawsLines ? 1 : 0] = grid.grab().toImage();
            if (!viewDrawsLines) {
                painted = QImage(grid.size(), QImage::Format_ARGB32_Premultiplied);
                painted.fill(Qt::transparent);
                grid.render(&painted);
            }
        }
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        EXPECT_EQ(DifferingPixels(pictures[0], pictures[1]), 0);
        ASSERT_EQ(painted.size(), pictures[1].size());
        EXPECT_EQ(DifferingPixels(painted, pictures[1]), 0);
    }
}

// The grid fills its viewport's background itself and tells its cells the pixels they are painted
// on: painted into an image (where the cells keep pictures and are painted from them the second
// time) the grid looks exactly as grabbed (into a pixmap, where they keep none), also after its
// background colour changed between two paints, and with a row selected.
TEST_F(DataGridTest, CellsPaintedOnTheBackgroundTheGridFillsLookAsGrabbed) {
    const std::vector<std::pair<const char*, std::function<void(TDataGrid&)>>> cases = {
        {"as opened", [](TDataGrid&) {}},
        {"another background",
         [](TDataGrid& grid) {
             QPalette palette = grid.palette();
             palette.setColor(QPalette::Base, QColor(255, 250, 205));
             grid.setPalette(palette);
         }},
        {"a row selected", [](TDataGrid& grid) { grid.selectRow(1); }},
    };
    QWidget other;
    TDataGrid grid(&source_);
    grid.resize(700, 300);
    grid.show();
    QApplication::processEvents();
    other.show();
    QApplication::setActiveWindow(&other);
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        change(grid);
        QApplication::processEvents();
        const QImage grabbed = grid.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage rendered(grid.size(), QImage::Format_ARGB32_Premultiplied);
        for (int time = 0; time < 2; ++time) {
            rendered.fill(Qt::black);
            grid.render(&rendered);
            ASSERT_EQ(rendered.size(), grabbed.size());
            EXPECT_EQ(DifferingPixels(rendered, grabbed), 0) << "paint " << time;
        }
    }
}

TEST_F(DataGridTest, TitleImageIsDrawnAtTheRightOfItsTitle) {
    QPixmap image(8, 8);
    image.fill(Qt::green);
    grid_->SetTitleImage("Price", image);
    QHeaderView* header = grid_->horizontalHeader();
    const int column = grid_->Model().ColumnOf(&data_->FieldByName("Price"));
    const QImage shot = header->grab().toImage();
    const int left = header->sectionViewportPosition(column);
    const int right = left + header->sectionSize(column) - 1;
    const int middle = header->height() / 2;
    EXPECT_EQ(shot.pixelColor(right - 2 - 4, middle), QColor(Qt::green));
    EXPECT_NE(shot.pixelColor(left + 4, middle), QColor(Qt::green));
    grid_->SetTitleImage("Price", QPixmap());
    EXPECT_NE(header->grab().toImage().pixelColor(right - 2 - 4, middle), QColor(Qt::green));
}

// Title images given again as they are (the same pixmaps, as every sort gives them) do not tell the
// header, which would measure every title again; a removed image does, once. An image exchanged for
// another of the same size tells no view either: the grid paints its section again itself (see
// ASortMarkOfTheSameSizePaintsOnlyItsTitleAgain).
TEST_F(DataGridTest, TitleImagesGivenAgainAsTheyAreLeaveTheHeaderAlone) {
    QSignalSpy told(&grid_->Model(), &QAbstractItemModel::headerDataChanged);
    const auto show = [&](const std::string& sortString) {
        ShowTitleImages(*grid_, sortString, "ORDER BY Store ASC, Product ASC");
    };
    const struct {
        const char* step;
        std::function<void()> change;
        int told;
    } steps[] = {
        {"first images", [&] { show("Product"); }, 1},
        {"the same sort again", [&] { show("Product"); }, 1},
        {"another image of the same size by itself", [&] { grid_->SetTitleImage("Price", TitleImage(4)); },
         1},
        {"that image again", [&] { grid_->SetTitleImage("Price", TitleImage(4)); }, 1},
        {"removed", [&] { grid_->SetTitleImage("Price", QPixmap()); }, 2},
        {"removed again", [&] { grid_->SetTitleImage("Price", QPixmap()); }, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        EXPECT_EQ(told.count(), step.told);
    }
}

// Collects the region its widget is painted in, over every paint.
class TPaintedRegion : public QObject {
public:
    QRegion painted;
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        return false;
    }
};

// A sort turned round exchanges the sort mark of one title for another of the same size: only that
// title's section is painted again, the other titles and the row numbers not at all, and the titles
// then look as those of a grid given the new marks at once.
TEST_F(DataGridTest, ASortMarkOfTheSameSizePaintsOnlyItsTitleAgain) {
    const TTitleSort ascending = TitleClickSort("ORDER BY Store ASC, Product ASC", "Product");
    const TTitleSort descending = TitleClickSort(ascending.orderByLine, "Product");
    ShowTitleImages(*grid_, ascending.sortString, ascending.orderByLine);
    QApplication::processEvents();
    QHeaderView* titles = grid_->horizontalHeader();
    TPaintedRegion titlesPainted;
    TPaintedRegion rowsPainted;
    titles->viewport()->installEventFilter(&titlesPainted);
    grid_->verticalHeader()->viewport()->installEventFilter(&rowsPainted);
    ShowTitleImages(*grid_, descending.sortString, descending.orderByLine);
    QApplication::processEvents();
    const int column = grid_->Model().ColumnOf(&data_->FieldByName("Product"));
    const QRect section(titles->sectionViewportPosition(column), 0, titles->sectionSize(column),
                        titles->viewport()->height());
    EXPECT_GT(titlesPainted.paints, 0);
    EXPECT_TRUE(titlesPainted.painted.intersects(section));
    EXPECT_TRUE((titlesPainted.painted - QRegion(section)).isEmpty());
    EXPECT_EQ(rowsPainted.paints, 0);

    TDataGrid fresh(&source_);
    fresh.resize(grid_->size());
    fresh.show();
    ShowTitleImages(fresh, descending.sortString, descending.orderByLine);
    QApplication::processEvents();
    const QImage shown = titles->grab().toImage();
    const QImage expected = fresh.horizontalHeader()->grab().toImage();
    ASSERT_EQ(shown.size(), expected.size());
    EXPECT_EQ(DifferingPixels(shown, expected), 0);
}

// The column titles do not show the selection: selecting other rows paints none of them again.
TEST_F(DataGridTest, SelectingRowsPaintsNoColumnTitleAgain) {
    QApplication::processEvents();
    TPaintedRegion titlesPainted;
    grid_->horizontalHeader()->viewport()->installEventFilter(&titlesPainted);
    Click(1);
    QApplication::processEvents();
    Click(3, Qt::ControlModifier);
    QApplication::processEvents();
    ASSERT_EQ(SelectedIds().size(), 2u);
    EXPECT_EQ(titlesPainted.paints, 0);
}

// A column the user has not sized follows the size of its title image: wider for a wide image,
// as it was for another image of the same size (a sort turned round), back for none.
TEST_F(DataGridTest, ColumnWidthsFollowTheSizeOfTheirTitleImages) {
    const auto image = [](int width, Qt::GlobalColor colour) {
        QPixmap pixmap(width, 8);
        pixmap.fill(colour);
        return pixmap;
    };
    const int plain = grid_->ColumnWidth("Price");
    grid_->SetTitleImage("Price", image(200, Qt::green));
    const int wide = grid_->ColumnWidth("Price");
    EXPECT_GT(wide, plain + 150);
    grid_->SetTitleImage("Price", image(200, Qt::red));
    EXPECT_EQ(grid_->ColumnWidth("Price"), wide);
    grid_->SetTitleImage("Price", image(260, Qt::red));
    EXPECT_EQ(grid_->ColumnWidth("Price"), wide + 60);
    grid_->SetTitleImages({{"Price", image(200, Qt::green)}, {"Store", image(200, Qt::green)}});
    EXPECT_EQ(grid_->ColumnWidth("Price"), wide);
    EXPECT_GT(grid_->ColumnWidth("Store"), 200);
    grid_->SetTitleImage("Price", QPixmap());
    EXPECT_EQ(grid_->ColumnWidth("Price"), plain);
}

// A grid that fills its width measures the same rows wherever it is scrolled: scrolled down to a
// name far longer than the others and resized there, its columns take the widths they had at the
// top at that size, and scrolling back changes nothing.
TEST(DataGridFillTest, AColumnsWidthDoesNotFollowTheRowsScrolledIntoView) {
    std::vector<TEntry> entries;
    for (int i = 1; i <= 400; ++i) entries.push_back({"K" + std::to_string(i), "Alma", "Milk", 1.0, 1});
    entries.back().product = std::string(30, 'W');
    auto data = MakeShopList(entries);
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    TDataGrid grid(&source);
    grid.SetFillsWidth(true);
    grid.resize(1000, 300);
    grid.show();
    QCoreApplication::processEvents();
    const auto widths = [&grid] {
        std::vector<int> all;
        for (int column = 0; column < grid.Model().columnCount(); ++column)
            all.push_back(grid.columnWidth(column));
        return all;
    };
    const std::vector<int> top = widths();
    // The long name does not fit the width the first rows leave its column: measured, it would widen it.
    const int product = grid.Model().ColumnOf(data->FindField("Product"));
    ASSERT_LT(top[static_cast<size_t>(product)],
              grid.fontMetrics().horizontalAdvance(QString(30, QLatin1Char('W'))));

    grid.scrollToBottom();
    QCoreApplication::processEvents();
    ASSERT_GT(grid.rowAt(0), 300);
    grid.resize(1001, 300);
    QCoreApplication::processEvents();
    grid.resize(1000, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(widths(), top);
    grid.scrollToTop();
    QCoreApplication::processEvents();
    EXPECT_EQ(widths(), top);
}

TEST_F(DataGridTest, EditedCellsPostThroughTheirFieldsUnlessReadOnly) {
    TDataSetModel& model = grid_->Model();
    const QModelIndex price = model.index(1, model.ColumnOf(&data_->FieldByName("Price")));
    EXPECT_FALSE(model.flags(price) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(price, "9"));

    grid_->SetReadOnly(false);
    EXPECT_TRUE(model.flags(price) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(1, model.ColumnOf(&data_->FieldByName("Total")))) &
                 Qt::ItemIsEditable);
    EXPECT_TRUE(model.setData(price, "2.75"));
    EXPECT_EQ(data_->State(), dsBrowse);
    EXPECT_EQ(Id(), "A2");
    EXPECT_DOUBLE_EQ(data_->FieldByName("Price").AsFloat(), 2.75);
    EXPECT_EQ(FromQt(model.data(price).toString()), "$2.75");

    // A text the field refuses: the conversion error goes to the handler, the value stays.
    std::vector<std::string> errors;
    const TExceptionHandler saved = SetExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const EConvertError& error) {
            errors.push_back(error.Message());
        }
    });
    EXPECT_FALSE(model.setData(price, "abc"));
    SetExceptionHandler(saved);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(data_->State(), dsBrowse);
    EXPECT_DOUBLE_EQ(data_->FieldByName("Price").AsFloat(), 2.75);
}

}  // namespace
}  // namespace marketly::test
