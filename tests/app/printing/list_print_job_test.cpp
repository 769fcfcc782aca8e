#include "app/printing/list_print_job.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "app/widgets/data_grid.h"
#include "pdf_tools.h"
#include "platform/base/exceptions.h"
#include "platform/data/data_source.h"
#include "print_test_list.h"

namespace marketly::test {
namespace {

using namespace platform;

class ListPrintJobTest : public testing::Test {
protected:
    void Open(int entries) {
        data_ = MakePrintList(entries);
        source_.SetDataSet(data_.get());
        data_->Open();
    }
    QString Pdf(const char* name) const { return QDir(dir_.path()).filePath(QLatin1String(name)); }

    QTemporaryDir dir_;
    std::unique_ptr<TVectorDataSet> data_;
    TDataSource source_;
};

// 120 entries print 50, 50 and 20 rows, each page with the titles and the footer; the Aisle
// column is printed only while it shows, whether the columns come from the grid or the fields.
TEST_F(ListPrintJobTest, HundredTwentyEntriesOnThreePagesWithTitlesAndFooter) {
    SKIP_WITHOUT_PDF_TOOLS();
    struct TCase {
        bool fromGrid;
        bool hideAisle;
    } cases[] = {{true, false}, {true, true}, {false, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "grid " << c.fromGrid << ", Aisle hidden " << c.hideAisle);
        Open(120);
        data_->FieldByName("Aisle").SetVisible(!c.hideAisle);
        TDataGrid grid(&source_);
        TListPrintJob job(*data_, c.fromGrid ? GridPrintColumns(grid) : DataSetPrintColumns(*data_));
        job.SetFooterText(kWeeklyFooter);
        const QString pdf = Pdf("list.pdf");
        job.PrintToPdf(pdf);

        ASSERT_EQ(PdfPageCount(pdf), 3);
        const int lastItem[] = {50, 100, 120};
        for (int page = 1; page <= 3; ++page) {
            const QString text = PdfPageText(pdf, page);
            SCOPED_TRACE(text.toStdString());
            EXPECT_TRUE(HoldsLine(text, QLatin1String(kWeeklyFooter)));
            EXPECT_TRUE(text.contains(QRegularExpression(
                QStringLiteral("Store\\s+") + (c.hideAisle ? "" : "Aisle\\s+") + "Product\\s+Price\\s+Qty")));
            EXPECT_EQ(text.contains(QLatin1String("Aisle")), !c.hideAisle);
            EXPECT_EQ(text.contains(QLatin1String("Dairy")), !c.hideAisle);
            EXPECT_FALSE(text.contains(QLatin1Char('#')));
            // The first and last entry of the page, and none of the next page.
            const int first = lastItem[page - 1] - (page == 3 ? 19 : 49);
            EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Item %1\\s").arg(first))));
            EXPECT_TRUE(
                text.contains(QRegularExpression(QStringLiteral("Item %1\\s").arg(lastItem[page - 1]))));
            EXPECT_FALSE(
                text.contains(QRegularExpression(QStringLiteral("Item %1\\s").arg(lastItem[page - 1] + 1))));
        }
        const QString firstRow = PdfPageText(pdf, 1).section(QLatin1Char('\n'), 1, 1);
        EXPECT_TRUE(firstRow.contains(QRegularExpression(
            QStringLiteral("Bravo\\s+") + (c.hideAisle ? "" : "Bakery\\s+") + "Item 1\\s+\\$0\\.25\\s+2")))
            << firstRow.toStdString();
        data_->Close();
    }
}

TEST_F(ListPrintJobTest, AnEmptyListPrintsOnePageWithTitlesAndFooter) {
    SKIP_WITHOUT_PDF_TOOLS();
    Open(0);
    TListPrintJob job(*data_, DataSetPrintColumns(*data_));
    const char* footer =
        "Untitled - 3/14/2026     No. Items 0     Price $0.00     Tax $0.00     Discount $0.00     "
        "Total $0.00";
    job.SetFooterText(footer);
    job.PrintToPdf(Pdf("empty.pdf"));
    ASSERT_EQ(PdfPageCount(Pdf("empty.pdf")), 1);
    const QString text = PdfPageText(Pdf("empty.pdf"), 1);
    EXPECT_TRUE(HoldsLine(text, QLatin1String(footer))) << text.toStdString();
    EXPECT_TRUE(
        text.contains(QRegularExpression(QStringLiteral("Store\\s+Aisle\\s+Product\\s+Price\\s+Qty"))));
}

// The rows start with the tick square (black border, white inside, at the index column's left
// edge) and the columns share the width in proportion to their widths.
TEST_F(ListPrintJobTest, RowsStartWithASquareAndColumnsFollowTheirWidths) {
    SKIP_WITHOUT_PDF_TOOLS();
    Open(3);
    TField& store = data_->FieldByName("Store");
    TField& product = data_->FieldByName("Product");
    // Store gets three times the width of Product, so Product starts far to the right.
    TListPrintJob job(*data_, {{&store, 30}, {&product, 10}});
    job.PrintToPdf(Pdf("square.pdf"));
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"),
                                         QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                         QStringLiteral("1"), Pdf("square.pdf"), Pdf("square")});
    const QImage page(Pdf("square-1.png"));
    ASSERT_FALSE(page.isNull());
    ASSERT_EQ(page.width(), 612);  // Letter at 72 dots an inch

    // Margin 36, header band 21.6, rows about 13 high: the first row spans about 71 to 84. Its
    // square: dark border from the margin on, white inside, about 6.6 wide and high.
    int left = 612;
    int right = -1;
    int top = 792;
    int bottom = -1;
    for (int y = 73; y < 83; ++y) {
        for (int x = 30; x < 49; ++x) {
            if (qGray(page.pixel(x, y)) >= 128) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    EXPECT_EQ(left, 36);
    EXPECT_NEAR(right - left, 6, 1);
    EXPECT_NEAR(bottom - top, 6, 1);
    EXPECT_GE(qGray(page.pixel((left + right) / 2, (top + bottom) / 2)), 200);
    // The columns share 540 less the index column: Store takes three quarters, so Product's title
    // starts about 36 + 13 + 0.75 × 527 = 444 points from the left (plus the text's padding).
    EXPECT_NEAR(WordLeft(Pdf("square.pdf"), QStringLiteral("Store")), 52, 3);
    EXPECT_NEAR(WordLeft(Pdf("square.pdf"), QStringLiteral("Product")), 447, 3);
}

TEST_F(ListPrintJobTest, RefreshKeepsTheRecordAndRefusesAPendingEdit) {
    Open(5);
    data_->MoveBy(2);
    TListPrintJob job(*data_, DataSetPrintColumns(*data_));
    job.Refresh();
    EXPECT_EQ(job.RowCount(), 5);
    EXPECT_EQ(data_->FieldByName("Product").AsString(), "Item 3");

    data_->Edit();
    data_->FieldByName("Product").SetAsString("Changed");
    EXPECT_THROW(job.Refresh(), EDatabaseError);
    EXPECT_EQ(data_->State(), dsEdit);
    EXPECT_EQ(data_->FieldByName("Product").AsString(), "Changed");
    data_->Cancel();

    data_->Close();
    EXPECT_THROW(job.Refresh(), EDatabaseError);
}

TEST_F(ListPrintJobTest, APageRangeAndCopiesPrintThosePagesAndAnUnwritableFileIsAnError) {
    SKIP_WITHOUT_PDF_TOOLS();
    Open(120);
    TListPrintJob job(*data_, DataSetPrintColumns(*data_));
    job.Refresh();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(Pdf("range.pdf"));
    TListPrintJob::SetUpPrinter(printer);
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(2, 3);
    job.Print(printer);
    ASSERT_EQ(PdfPageCount(Pdf("range.pdf")), 2);
    EXPECT_TRUE(PdfPageText(Pdf("range.pdf"), 1).contains(QRegularExpression(QStringLiteral("Item 51\\s"))));

    // A PDF file makes no copies of its own: two copies are the pages twice.
    printer.setOutputFileName(Pdf("copies.pdf"));
    printer.setCopyCount(2);
    job.Print(printer);
    ASSERT_EQ(PdfPageCount(Pdf("copies.pdf")), 4);
    EXPECT_TRUE(PdfPageText(Pdf("copies.pdf"), 3).contains(QRegularExpression(QStringLiteral("Item 51\\s"))));

    const QString missing = QDir(dir_.path()).filePath(QStringLiteral("no/such/folder/list.pdf"));
    try {
        job.PrintToPdf(missing);
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write " + missing.toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// The column edges: the text columns in proportion to their widths; a column whose share is below its
// title gets the title while all the titles fit, the others sharing the rest; where they do not fit,
// the titles' proportions; the last edge is the right.
TEST(PrintColumnEdgesTest, ColumnsHoldTheirMinimumsWhereThePageHasRoom) {
    struct Case {
        std::vector<int> widths;
        std::vector<int> minimums;
        std::vector<int> edges;  // from 10 to 110
    };
    const Case cases[] = {
        {{30, 10}, {0, 0}, {10, 85, 110}},
        {{30, 10}, {20, 20}, {10, 85, 110}},
        {{30, 10}, {20, 40}, {10, 70, 110}},
        {{50, 10, 40}, {0, 30, 0}, {10, 49, 79, 110}},
        {{50, 10, 40}, {60, 30, 30}, {10, 60, 85, 110}},  // 120 do not fit: the titles' proportions
        {{0, 0}, {10, 10}, {10, 60, 110}},                // no widths: equal shares
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.widths) + " " + testing::PrintToString(c.minimums));
        std::vector<TColumnSpace> columns;
        for (size_t i = 0; i < c.widths.size(); ++i) {
            TColumnSpace column;
            column.least = c.minimums[i];
            column.weight = c.widths[i];
            column.text = true;
            columns.push_back(column);
        }
        EXPECT_EQ(PrintColumnEdges(columns, 10, 110), c.edges);
    }
}

// The list's twelve columns, each with the width the grid gives it in characters.
struct TListColumn {
    const char* field;
    const char* title;
    TFieldType type;
    int chars;
};
constexpr TListColumn kListColumns[] = {
    {"Store", "Store", ftString, 14},       {"Aisle", "Aisle", ftString, 10},
    {"Category", "Category", ftString, 12}, {"Product", "Product", ftString, 14},
    {"Brand", "Brand", ftString, 14},       {"Size", "Size", ftFloat, 5},
    {"Unit", "Unit", ftString, 10},         {"Price", "Price", ftCurrency, 7},
    {"Per", "Per Unit", ftCurrency, 7},     {"Discount", "Discount", ftCurrency, 7},
    {"Quantity", "Qty", ftInteger, 10},     {"Total", "Total", ftCurrency, 10}};

std::vector<platform::test::TColumn> ListColumnDefinitions(int textSize) {
    std::vector<platform::test::TColumn> definitions;
    for (const TListColumn& column : kListColumns)
        definitions.push_back({column.field, column.type, column.type == ftString ? textSize : 0});
    return definitions;
}

// Makes the fields of data (its rows added) with the list's titles, opens it, and gives the print
// columns at the grid's widths.
std::vector<TPrintColumn> OpenListColumns(TVectorDataSet& data) {
    data.FieldDefs().Update();
    for (int i = 0; i < data.FieldDefs().Count(); ++i) data.FieldDefs().Items(i).CreateField(data);
    std::vector<TPrintColumn> print;
    for (const TListColumn& column : kListColumns) {
        TField& field = data.FieldByName(column.field);
        field.SetDisplayLabel(column.title);
        print.push_back({&field, column.chars * 7 + 8});
    }
    data.Open();
    return print;
}

struct TPdfWord {
    double left, right, top;
    QString text;
};

// The words of a PDF by lines from the top of the page, each line from the left.
std::vector<std::vector<TPdfWord>> PdfLines(const QString& pdf) {
    const QString boxes =
        RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    const QRegularExpression box(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\"[^>]*>([^<]*)</word>"));
    std::vector<std::vector<TPdfWord>> lines;
    for (const QRegularExpressionMatch& m : box.globalMatch(boxes)) {
        const TPdfWord word{m.captured(1).toDouble(), m.captured(3).toDouble(), m.captured(2).toDouble(),
                            m.captured(4)};
        auto line = std::find_if(lines.begin(), lines.end(), [&](const std::vector<TPdfWord>& l) {
            return std::abs(l.front().top - word.top) < 1;
        });
        if (line == lines.end()) {
            lines.push_back({word});
        } else {
            line->push_back(word);
        }
    }
    std::sort(lines.begin(), lines.end(), [](const std::vector<TPdfWord>& a, const std::vector<TPdfWord>& b) {
        return a.front().top < b.front().top;
    });
    for (std::vector<TPdfWord>& line : lines)
        std::sort(line.begin(), line.end(),
                  [](const TPdfWord& a, const TPdfWord& b) { return a.left < b.left; });
    return lines;
}

QString LineText(const std::vector<TPdfWord>& line) {
    QStringList texts;
    for (const TPdfWord& word : line) texts << word.text;
    return texts.join(' ');
}

// The list's twelve columns at the widths the grid gives them: the narrow ones with long titles
// (Size, Discount, Per Unit) still print their whole titles, each inside its own column, none
// running into the one before.
TEST_F(ListPrintJobTest, EveryTitleOfTheListPrintsWholeInItsColumn) {
    SKIP_WITHOUT_PDF_TOOLS();
    TVectorDataSet data(ListColumnDefinitions(30));
    data.AddRow({"Corner", "Dairy", "Food", "Milk", "Acme", 1.0, "gal", 2.5, 2.5, 1.0, 2, 4.0});
    TListPrintJob job(data, OpenListColumns(data));
    job.PrintToPdf(Pdf("titles.pdf"));

    const std::vector<std::vector<TPdfWord>> lines = PdfLines(Pdf("titles.pdf"));
    ASSERT_FALSE(lines.empty());
    const std::vector<TPdfWord>& titleRow = lines.front();
    EXPECT_EQ(LineText(titleRow),
              "Store Aisle Category Product Brand Size Unit Price Per Unit Discount Qty Total");
    for (size_t i = 1; i < titleRow.size(); ++i)
        EXPECT_LE(titleRow[i - 1].right, titleRow[i].left) << titleRow[i].text.toStdString();
    EXPECT_LE(titleRow.back().right, 36 + 540 + 0.5);
}

// The list's twelve columns at the grid's widths, with a long product name and a longer one: the
// names take the room the numbers do not need, so the long name prints whole; the longer one ends
// in an ellipsis inside its column. No text runs into the next column (a cut through a letter
// leaves the whole word in the file, overlapping its neighbour), and every number prints whole.
TEST_F(ListPrintJobTest, NamesTakeTheRoomNumbersLeaveAndNoTextRunsIntoTheNextColumn) {
    SKIP_WITHOUT_PDF_TOOLS();
    TVectorDataSet data(ListColumnDefinitions(100));
    const char* longName = "Mild cheddar cheese, sharp";
    const char* longerName =
        "Extra virgin olive oil, cold pressed in small batches from olives picked by hand at dawn";
    data.AddRow({"Corner", "Dairy", "Food", longName, "Acme", 16.0, "oz", 1234.5, 77.16, 12.25, 12, 13962.0});
    data.AddRow({"Corner", "Oils", "Food", longerName, "Acme", 1.0, "l", 9.5, 9.5, 0.0, 1, 9.5});
    const std::vector<TPrintColumn> print = OpenListColumns(data);
    // The cells' texts, row by row, as the list shows them.
    std::vector<QStringList> cells;
    data.First();
    while (!data.Eof()) {
        QStringList row;
        for (const TListColumn& column : kListColumns)
            row << QString::fromStdString(data.FieldByName(column.field).DisplayText());
        cells.push_back(row);
        data.Next();
    }
    TListPrintJob job(data, print);
    job.PrintToPdf(Pdf("names.pdf"));

    // The lines of the page from the top: titles, the two rows.
    const std::vector<std::vector<TPdfWord>> lines = PdfLines(Pdf("names.pdf"));
    ASSERT_GE(lines.size(), 3u);
    for (size_t r = 1; r <= 2; ++r) {
        SCOPED_TRACE(r);
        const std::vector<TPdfWord>& line = lines[r];
        for (size_t i = 1; i < line.size(); ++i)
            EXPECT_LE(line[i - 1].right, line[i].left + 0.2)
                << line[i - 1].text.toStdString() << " | " << line[i].text.toStdString();
        EXPECT_LE(line.back().right, 36 + 540 + 0.5);
    }
    // The long name and every other cell whole, in order.
    EXPECT_EQ(LineText(lines[1]), cells[0].join(' '));
    // The longer name cut after whole letters, the cells after it whole.
    const QString cut = LineText(lines[2]);
    const QStringList after = cells[1].mid(4);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("Corner Oils Food Extra virgin olive oil")))
        << cut.toStdString();
    EXPECT_TRUE(cut.contains(QStringLiteral("\u2026 ") + after.join(' '))) << cut.toStdString();
}

}  // namespace
}  // namespace marketly::test
