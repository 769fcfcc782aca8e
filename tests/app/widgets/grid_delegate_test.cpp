#include "app/widgets/grid_delegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/widgets/data_grid.h"
#include "differing_pixels.h"
#include "vector_dataset.h"

namespace marketly::test {
namespace {

// A cell of the pictures: its text, alignment and colours (an invalid colour keeps the view's own).
struct TCell {
    const char* text;
    Qt::Alignment alignment;
    QColor background;
    QColor foreground;
};

// Rows of cells as the grids show them: short texts left, right and centred, numbers, texts that
// fill, wrap or overflow their column, empty cells (a row of them, some coloured), rows with colours
// of their own.
std::unique_ptr<QStandardItemModel> PictureModel() {
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    const Qt::Alignment centre = Qt::AlignHCenter | Qt::AlignVCenter;
    const QColor none;
    const std::vector<std::vector<TCell>> rows = {
        {{"Store 12", left, none, none},
         {"$3.15", right, none, none},
         {"Qty", centre, none, none},
         {"Product 17928 with a name too long for its column", left, none, none},
         {"", left, none, none}},
        {{"Aisle 126", left, QColor(255, 255, 192), QColor(128, 0, 0)},
         {"-$0.02", right, QColor(255, 255, 192), QColor(128, 0, 0)},
         {"1", centre, QColor(255, 255, 192), none},
         {"Category Fruit", left, none, QColor(0, 0, 255)},
         {"Unit 20", left, none, none}},
        {{"gjpqy ÄÖÜ", left, none, none},
         {"$100.46", right, none, none},
         {"WWWWWWWWWWWWWWWWWW", centre, none, none},
         {"Brand 4500", right, none, none},
         {"Two words", Qt::AlignLeft | Qt::AlignTop, none, none}},
        {{"", left, QColor(255, 255, 192), none},
         {"", right, none, QColor(128, 0, 0)},
         {"", centre, none, none},
         {"Soap", left, none, none},
         {"", left, QColor(192, 255, 255), QColor(0, 0, 255)}},
    };
    auto model = std::make_unique<QStandardItemModel>(static_cast<int>(rows.size()), 5);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const TCell& cell = rows[r][c];
            auto* item = new QStandardItem(QString::fromUtf8(cell.text));
            item->setTextAlignment(cell.alignment);
            if (cell.background.isValid()) item->setBackground(cell.background);
            if (cell.foreground.isValid()) item->setForeground(cell.foreground);
            item->setEditable(false);
            model->setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    }
    return model;
}

// A view over the model as the data grid sets one up, with or without the grid's own delegate.
std::unique_ptr<QTableView> PictureView(QStandardItemModel& model, bool gridDelegate, bool wordWrap,
                                        bool alternate) {
    auto view = std::make_unique<QTableView>();
    if (gridDelegate) view->setItemDelegate(new TGridDelegate(view.get()));
    view->setModel(&model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setWordWrap(wordWrap);
    view->setAlternatingRowColors(alternate);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    for (int column = 0; column < model.columnCount(); ++column) view->setColumnWidth(column, 70);
    view->setColumnWidth(2, 40);
    view->resize(480, 160);
    return view;
}

// The view rendered into an image, whose cells the grid keeps pictures of (a grab paints into a
// pixmap, where it keeps none): rendered twice, the second time from the pictures the first kept.
QImage RenderedTwice(QTableView& view) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (int time = 0; time < 2; ++time) {
        image.fill(Qt::white);
        view.render(&image);
    }
    return image;
}

// The grid's cells look exactly as the style draws them: every pixel of the two pictures is the
// same, grabbed and rendered, with and without word wrap, with and without alternate row colours,
// for rows selected or not, in the active window with the current cell's focus frame or behind
// another window.
TEST(GridDelegateTest, CellsLookAsTheStyleDrawsThem) {
    for (const bool wordWrap : {false, true}) {
        for (const bool alternate : {false, true}) {
            for (const bool selected : {false, true}) {
                for (const bool focused : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "word wrap " << wordWrap << ", alternate " << alternate
                                                    << ", selected " << selected << ", focused " << focused);
                    std::unique_ptr<QStandardItemModel> model = PictureModel();
                    QWidget other;
                    QImage pictures[2];
                    QImage rendered[2];
                    for (const bool gridDelegate : {false, true}) {
                        std::unique_ptr<QTableView> view =
                            PictureView(*model, gridDelegate, wordWrap, alternate);
                        view->show();
                        // The window system's own activation of the new window comes first.
                        QApplication::processEvents();
                        view->setCurrentIndex(model->index(1, 1));
                        if (focused) {
                            // The current cell's frame shows in an active window reached by the keyboard.
                            QApplication::setActiveWindow(view.get());
                            view->setFocus();
                            view->setAttribute(Qt::WA_KeyboardFocusChange);
                        } else {
                            // Another window has the focus, as the Find dialog has over the list.
                            other.show();
                            QApplication::setActiveWindow(&other);
                        }
                        if (selected) {
                            view->selectRow(1);
                            // A row of empty cells too.
                            view->selectionModel()->select(
                                model->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
                        }
                        QApplication::processEvents();
                        pictures[gridDelegate ? 1 : 0] = view->grab().toImage();
                        rendered[gridDelegate ? 1 : 0] = RenderedTwice(*view);
                    }
                    ASSERT_EQ(pictures[0].size(), pictures[1].size());
                    EXPECT_EQ(DifferingPixels(pictures[0], pictures[1]), 0);
                    EXPECT_EQ(DifferingPixels(rendered[0], rendered[1]), 0);
                }
            }
        }
    }
}

// Cells drawn again from the glyphs and pictures the grid keeps still look as the style draws them
// once the same texts stand in other widths, in another font or with another alignment: the two
// views stay open through the changes and are photographed after each, grabbed and rendered.
TEST(GridDelegateTest, CellsDrawnAgainFollowTheirWidthFontAndAlignment) {
    std::unique_ptr<QStandardItemModel> model = PictureModel();
    std::unique_ptr<QTableView> views[2] = {PictureView(*model, false, false, false),
                                            PictureView(*model, true, false, false)};
    QWidget other;
    const std::vector<std::pair<const char*, std::function<void(QTableView&)>>> changes = {
        {"as made", [](QTableView&) {}},
        {"again", [](QTableView& view) { view.viewport()->update(); }},
        {"widths", [](QTableView& view) {
             view.setColumnWidth(0, 52);
             view.setColumnWidth(1, 110);
             view.setColumnWidth(3, 400);
         }},
        {"font", [](QTableView& view) {
             QFont font = view.font();
             font.setPointSize(font.pointSize() + 3);
             font.setBold(true);
             view.setFont(font);
         }},
        {"alignment", [&model](QTableView&) {
             for (int row = 0; row < model->rowCount(); ++row) {
                 for (int column = 0; column < model->columnCount(); ++column)
                     model->item(row, column)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
             }
         }},
        // The last columns and rows cut by the view's edge, then whole again: cells first drawn cut
        // (in the widths just set) are not put back whole, nor the other way round.
        {"cut at the edges", [](QTableView& view) {
             view.resize(200, 75);
             view.setColumnWidth(1, 90);
             view.setColumnWidth(2, 44);
         }},
        {"whole again", [](QTableView& view) { view.resize(480, 160); }},
    };
    for (const auto& view : views) view->show();
    QApplication::processEvents();
    other.show();
    QApplication::setActiveWindow(&other);
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        QImage pictures[2];
        QImage rendered[2];
        for (int i = 0; i < 2; ++i) {
            change(*views[i]);
            QApplication::processEvents();
            pictures[i] = views[i]->grab().toImage();
            rendered[i] = RenderedTwice(*views[i]);
        }
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        EXPECT_EQ(DifferingPixels(pictures[0], pictures[1]), 0);
        EXPECT_EQ(DifferingPixels(rendered[0], rendered[1]), 0);
    }
}

// The data grid's cells over a dataset, which the grid reads in one call per cell, look exactly as
// the style draws them from the model's roles: two grids on one dataset, one with the style's own
// delegate, photographed in each state of the table (rows coloured by a callback, numbers at the
// right, NULL cells, a title cut in a narrow column, centred texts).
TEST(GridDelegateTest, CellsOfADataSetLookAsTheStyleDrawsThem) {
    platform::test::TVectorDataSet data({{"Product", platform::ftString, 40},
                                         {"Price", platform::ftCurrency, 0},
                                         {"Quantity", platform::ftInteger, 0},
                                         {"Note", platform::ftString, 20},
                                         {"Aisle", platform::ftString, 10}});
    data.AddRow({"Milk", 3.49, 2, "fresh", "Aisle 1"});
    data.AddRow({"Product 17928 with a name too long for its column", 0.05, 12, {}, "Aisle 12"});
    data.AddRow({"gjpqy ÄÖÜ", 100.46, {}, "Two words", {}});
    data.AddRow({"Bread", -0.02, 1, "", "Aisle 126"});
    data.AddRow({"WWWWWWWWWWWW", 12.5, 7, "x", "Aisle 3"});
    data.Open();
    data.FieldByName("Aisle").SetAlignment(platform::taCenter);
    platform::TDataSource source;
    source.SetDataSet(&data);
    const auto colours = [](platform::TDataSet& d, QColor& background, QColor& foreground) {
        const std::string product = d.FieldByName("Product").AsString();
        // Two rows of a background colour each and nothing else.
        if (product == "Milk") background = QColor(255, 255, 192);
        if (product.starts_with("Product")) background = QColor(192, 224, 255);
        if (product == "Bread") foreground = QColor(128, 0, 0);
        if (product == "WWWWWWWWWWWW") {
            background = QColor(192, 255, 192);
            foreground = QColor(0, 0, 255);
        }
    };
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_NE(windows, nullptr);
    std::unique_ptr<TDataGrid> grids[2];
    for (int i = 0; i < 2; ++i) {
        grids[i] = std::make_unique<TDataGrid>(&source);
        if (i == 0) grids[i]->setItemDelegate(new QStyledItemDelegate(grids[i].get()));
        grids[i]->SetRowColors(colours);
        grids[i]->resize(520, 180);
        grids[i]->SetColumnWidth("Product", 90);
        grids[i]->show();
    }
    QApplication::processEvents();
    QWidget other;
    other.show();
    // Each state is set on both grids and photographed in an active window with the keyboard's focus
    // (the current cell framed) or behind another window.
    struct TState {
        const char* name;
        bool active;
        std::function<void(TDataGrid&)> set;
        // A change of the rows both grids show, made once before the grids are photographed.
        std::function<void(platform::TDataSet&)> changeData = nullptr;
    };
    // The record of the row gets the product's name, as a sort turned round shows it there.
    const auto rename = [](int row, const char* product) {
        return [row, product](platform::TDataSet& d) {
            d.First();
            d.MoveBy(row);
            d.Edit();
            d.FieldByName("Product").SetAsString(product);
            d.Post();
        };
    };
    const std::vector<TState> states = {
        {"as made", false, [](TDataGrid&) {}},
        {"painted again", false, [](TDataGrid& grid) { grid.viewport()->update(); }},
        {"a row selected", false, [](TDataGrid& grid) { grid.selectRow(1); }},
        {"another row selected, a highlight colour of the program's", false,
         [](TDataGrid& grid) {
             grid.SetHighlightColor(QColor(166, 202, 240));
             grid.selectRow(4);
         }},
        {"coloured rows selected", false,
         [](TDataGrid& grid) {
             grid.selectRow(0);
             grid.selectionModel()->select(grid.Model().index(3, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
         }},
        {"the current cell in the active window", true,
         [](TDataGrid& grid) { grid.setCurrentIndex(grid.Model().index(2, 1)); }},
        {"editable", true, [](TDataGrid& grid) { grid.SetReadOnly(false); }},
        {"alternate rows", true, [](TDataGrid& grid) { grid.setAlternatingRowColors(true); }},
        {"word wrap off", false, [](TDataGrid& grid) { grid.setWordWrap(false); }},
        {"alternate rows off", false, [](TDataGrid& grid) { grid.setAlternatingRowColors(false); }},
        {"the texts of two rows exchanged", false, [](TDataGrid&) {},
         [&rename](platform::TDataSet& d) {
             rename(0, "Bread")(d);
             rename(3, "Milk")(d);
         }},
        {"a text changed", false, [](TDataGrid&) {}, rename(4, "WWWWWWWWWWWM")},
        // Cells the grid drew before come back with something else changed under the same text.
        {"a text colour", false,
         [](TDataGrid& grid) {
             QPalette palette = grid.palette();
             palette.setColor(QPalette::Text, QColor(0, 128, 0));
             grid.setPalette(palette);
         }},
        {"a background colour", false,
         [](TDataGrid& grid) {
             QPalette palette = grid.palette();
             palette.setColor(QPalette::Base, QColor(255, 240, 220));
             grid.setPalette(palette);
         }},
        {"other row colours", false,
         [](TDataGrid& grid) {
             grid.SetRowColors([](platform::TDataSet& d, QColor& background, QColor& foreground) {
                 if (d.FieldByName("Product").AsString() == "Bread") background = QColor(255, 255, 192);
                 if (d.FieldByName("Product").AsString() == "Milk") foreground = QColor(0, 0, 255);
             });
         }},
        {"a larger font", false,
         [](TDataGrid& grid) {
             QFont font = grid.font();
             font.setPointSize(font.pointSize() + 2);
             grid.setFont(font);
         }},
        {"another style", false, [&windows](TDataGrid& grid) { grid.setStyle(windows.get()); }},
    };
    for (const TState& state : states) {
        SCOPED_TRACE(state.name);
        if (state.changeData) state.changeData(data);
        QImage pictures[2];
        for (int i = 0; i < 2; ++i) {
            TDataGrid& grid = *grids[i];
            state.set(grid);
            if (state.active) {
                QApplication::setActiveWindow(&grid);
                grid.setFocus();
                grid.setAttribute(Qt::WA_KeyboardFocusChange);
            } else {
                QApplication::setActiveWindow(&other);
            }
            QApplication::processEvents();
            pictures[i] = grid.viewport()->grab().toImage();
        }
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        EXPECT_EQ(DifferingPixels(pictures[0], pictures[1]), 0);
    }
}

}  // namespace
}  // namespace marketly::test
