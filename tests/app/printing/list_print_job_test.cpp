#include "app/printing/list_print_job.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPrinter>
#include <QTemporaryDir>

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

}  // namespace
}  // namespace marketly::test
