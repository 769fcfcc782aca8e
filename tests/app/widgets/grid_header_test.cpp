#include "app/widgets/grid_header.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <memory>

#include "app/core/sort_titles.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/title_images.h"
#include "platform/settings/ini_file.h"
#include "vector_dataset.h"

namespace marketly::test {
namespace {

using namespace platform;

// The narrow columns of the shopping list at the display widths the main window gives them, each
// with a sort mark. At first each column is wide enough for its whole title beside its mark; dragged
// by the user to its display width, the title is cut left of the mark. Either way nothing of the
// title is drawn where the mark goes.
TEST(GridHeaderTest, TitlesOfNarrowColumnsKeepClearOfTheirSortMarks) {
    struct Column {
        const char* field;
        const char* label;
        TFieldType type;
        int displayWidth;
        int titleImage;
    };
    const Column columns[] = {{"Product", "Product", ftString, 14, 6},
                              {"Size", "Size", ftFloat, 5, 10},
                              {"Per", "Per Unit", ftCurrency, 7, 17},
                              {"Discount", "Discount", ftCurrency, 7, 18},
                              {"Quantity", "Qty", ftInteger, 10, kUnsortedTitleImage}};
    std::vector<platform::test::TColumn> definitions;
    for (const Column& column : columns)
        definitions.push_back({column.field, column.type, column.type == ftString ? 30 : 0});
    platform::test::TVectorDataSet data(definitions);
    data.AddRow({"Milk", 2.0, 3.49, 0.5, 2});
    data.Open();
    for (const Column& column : columns) {
        TField& field = data.FieldByName(column.field);
        field.SetDisplayLabel(column.label);
        field.SetDisplayWidth(column.displayWidth);
    }
    TDataSource source;
    source.SetDataSet(&data);
    TDataGrid grid(&source);
    grid.resize(600, 120);
    grid.show();
    auto* header = static_cast<TGridHeader*>(grid.horizontalHeader());
    const int digit = grid.fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const auto displayWidth = [&](const Column& column) { return column.displayWidth * digit + 8; };
    EXPECT_EQ(grid.ColumnWidth("Size"), displayWidth(columns[1]));  // no mark yet
    for (const Column& column : columns) grid.SetTitleImage(column.field, TitleImage(column.titleImage));

    for (const bool narrowed : {false, true}) {
        SCOPED_TRACE(narrowed ? "narrowed to the display widths" : "default widths");
        if (narrowed) {
            for (const Column& column : columns)
                header->resizeSection(grid.Model().ColumnOf(&data.FieldByName(column.field)),
                                      displayWidth(column));
        }
        if (const QString folder = qEnvironmentVariable("MARKETLY_SCREENSHOTS"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            header->grab().save(folder + (narrowed ? QStringLiteral("/grid-header-marks-narrowed.png")
                                                   : QStringLiteral("/grid-header-marks.png")));
        }
        for (const Column& column : columns) {
            SCOPED_TRACE(column.label);
            const int logical = grid.Model().ColumnOf(&data.FieldByName(column.field));
            const QRect section(header->sectionViewportPosition(logical), 0, header->sectionSize(logical),
                                header->height());
            const QRect image = header->TitleImageRect(logical);
            const QRect text = header->TitleTextRect(logical);
            ASSERT_FALSE(image.isEmpty());
            ASSERT_FALSE(text.isEmpty());
            EXPECT_TRUE(section.contains(image));
            EXPECT_TRUE(section.contains(text));
            EXPECT_GE(section.width(), displayWidth(column));
            if (!narrowed) {
                EXPECT_GE(text.width(), header->fontMetrics().horizontalAdvance(column.label));
            }
            // With a transparent mark of the same size, the section's background shows where the
            // mark goes, the same across each line: no pixel of the title is drawn there.
            QPixmap clear(image.size());
            clear.fill(Qt::transparent);
            grid.SetTitleImage(column.field, clear);
            const QImage shot = header->grab().toImage();
            grid.SetTitleImage(column.field, TitleImage(column.titleImage));
            for (int y = image.top(); y <= image.bottom(); ++y) {
                for (int x = image.left(); x <= image.right(); ++x) {
                    ASSERT_EQ(shot.pixel(x, y), shot.pixel(image.left(), y))
                        << "title drawn under the mark at " << x << "," << y;
                }
            }
            // The title is drawn in its own space: its middle line is not all background.
            const int y = text.center().y();
            bool drawn = false;
            for (int x = text.left(); x <= text.right() && !drawn; ++x)
                drawn = shot.pixel(x, y) != shot.pixel(text.left(), y);
            EXPECT_TRUE(drawn);
        }
    }
}

// Widths from the settings or from code never cut a title: a column grows to hold its whole title
// beside its mark. Only the user's drag narrows it further, and then the title keeps its first
// letters, drawn from the left edge of its space.
TEST(GridHeaderTest, StoredWidthsGrowToTheWholeTitleAndACutTitleKeepsItsFirstLetters) {
    platform::test::TVectorDataSet data(
        {{"Size", ftFloat, 0}, {"Discount", ftCurrency, 0}, {"Product", ftString, 30}});
    data.AddRow({2.0, 0.5, "Milk"});
    data.Open();
    TDataSource source;
    source.SetDataSet(&data);
    TDataGrid grid(&source);
    grid.resize(600, 120);
    grid.show();
    auto* header = static_cast<TGridHeader*>(grid.horizontalHeader());
    const char* const fields[] = {"Size", "Discount"};
    for (const char* field : fields) grid.SetTitleImage(field, TitleImage(0));
    const auto wholeTitle = [&](const char* field) {
        const int logical = grid.Model().ColumnOf(&data.FieldByName(field));
        return header->TitleTextRect(logical).width() >= header->fontMetrics().horizontalAdvance(field);
    };

    // The widths a settings file of an earlier layout holds: each far too narrow for its title.
    platform::TMemIniFile ini("");
    ini.WriteString("Grid", "Size", "0;;20");
    ini.WriteString("Grid", "Discount", "1;;30");
    ini.WriteString("Grid", "Product", "2;;10");
    grid.RestoreLayout(ini, "Grid");
    for (const char* field : fields) EXPECT_TRUE(wholeTitle(field)) << field;
    const int product = grid.Model().ColumnOf(&data.FieldByName("Product"));
    EXPECT_GE(grid.columnWidth(product), header->sectionSizeHint(product));
    grid.SetColumnWidth("Size", 5);
    EXPECT_TRUE(wholeTitle("Size"));
    // A larger title font: the columns grow with it.
    QFont larger = header->font();
    larger.setPointSize(larger.pointSize() * 2);
    header->setFont(larger);
    for (const char* field : fields) EXPECT_TRUE(wholeTitle(field)) << field << " in the larger font";

    // Dragged narrower than "S…": the first letters stay, from the left edge of the title's space.
    const int size = grid.Model().ColumnOf(&data.FieldByName("Size"));
    const QFontMetrics metrics = header->fontMetrics();
    const QRect before = header->TitleTextRect(size);
    const int narrower = header->sectionSize(size) - before.width() +
                         metrics.horizontalAdvance(QStringLiteral("S")) +
                         metrics.horizontalAdvance(QChar(0x2026)) / 2;
    header->resizeSection(size, narrower);
    const QRect text = header->TitleTextRect(size);
    ASSERT_LT(text.width(), metrics.horizontalAdvance(QStringLiteral("S") + QChar(0x2026)));
    const QImage shot = header->grab().toImage();
    int leftmostInk = -1;
    for (int x = text.left(); x <= text.right() && leftmostInk < 0; ++x) {
        for (int y = text.top(); y <= text.bottom(); ++y) {
            if (qGray(shot.pixel(x, y)) < qGray(shot.pixel(text.left(), text.top())) - 60) {
                leftmostInk = x;
                break;
            }
        }
    }
    ASSERT_GE(leftmostInk, 0) << "nothing of the title drawn";
    EXPECT_LE(leftmostInk - text.left(), 2);
    // The drag is kept while the grid lives: the list's next reload does not widen it back.
    data.Close();
    data.Open();
    EXPECT_EQ(header->sectionSize(size), narrower);
}

}  // namespace
}  // namespace marketly::test
