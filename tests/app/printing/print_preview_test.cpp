/*
 * Drives the print preview window over a list of 120 rows by triggering its named actions, as a
 * user would from the toolbar. The fixture builds the data set and the print job, and each test
 * opens its own settings file and window on them. What the tests check is the stored window size,
 * the page and zoom state of the preview widget, and the PDF that printing writes.
 */
#include "app/printing/print_preview.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QPrintPreviewWidget>
#include <QTemporaryDir>

#include "app/core/settings_file.h"
#include "app/help/help_contexts.h"
#include "app/printing/print_dialog.h"
#include "pdf_tools.h"
#include "print_test_list.h"

namespace marketly::test {
namespace {

using namespace platform;

class PrintPreviewTest : public testing::Test {
protected:
    // The 120 rows fill three pages, the count that the paging and printing tests expect.
    PrintPreviewTest() {
        data_ = MakePrintList(120);
        data_->Open();
        job_ = std::make_unique<TListPrintJob>(*data_, DataSetPrintColumns(*data_));
        job_->SetFooterText(kWeeklyFooter);
    }
    std::string Settings() const {
        return QDir(dir_.path()).filePath(QStringLiteral("marketly.ini")).toStdString();
    }
    // A failed ASSERT returns from this helper only, so a missing action is reported without a
    // null call and the test itself goes on.
    static void Trigger(QWidget& window, const char* name) {
        QAction* action = window.findChild<QAction*>(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }

    // Members are destroyed in reverse order, so the job goes before the data set it was built on,
    // and the folder goes last.
    QTemporaryDir dir_;
    std::unique_ptr<TVectorDataSet> data_;
    std::unique_ptr<TListPrintJob> job_;
};

TEST_F(PrintPreviewTest, TheSizeIsKeptInTheSettingsAcrossARestart) {
    {
        // The inner scope ends the first window and its settings object before the file is opened
        // again, which stands for the restart.
        TSettingsFile ini(Settings());
        TPrintPreview preview(*job_, ini);
        EXPECT_EQ(preview.windowTitle(), "Print Preview");
        EXPECT_EQ(preview.property("helpContext").toInt(), kHelpPrintPreview);
        EXPECT_EQ(preview.size(), QSize(800, 600));
        preview.resize(900, 480);
        Trigger(preview, "actionClose");
    }
    TSettingsFile ini(Settings());
    EXPECT_EQ(ini.ReadInteger("Preview", "Height", 0), 480);
    EXPECT_EQ(ini.ReadInteger("Preview", "Width", 0), 900);
    {
        TPrintPreview preview(*job_, ini);
        EXPECT_EQ(preview.size(), QSize(900, 480));
    }
    // A stored width too narrow for the toolbar's buttons gives way to it.
    ini.WriteInteger("Preview", "Width", 200);
    TPrintPreview narrow(*job_, ini);
    EXPECT_GT(narrow.minimumWidth(), 200);
    EXPECT_EQ(narrow.width(), narrow.minimumWidth());
}

TEST_F(PrintPreviewTest, ShowsThePagesAndMovesBetweenThem) {
    TSettingsFile ini(Settings());
    TPrintPreview preview(*job_, ini);
    preview.show();
    QPrintPreviewWidget& pages = preview.Preview();
    EXPECT_EQ(pages.pageCount(), 3);
    // Each step starts from the page the one before left: Next on page 3 stays at 3, and Previous
    // on page 1 stays at 1.
    struct TStep {
        const char* action;
        int page;
    } steps[] = {{"actionLastPage", 3},  {"actionNextPage", 3},     {"actionPreviousPage", 2},
                 {"actionFirstPage", 1}, {"actionPreviousPage", 1}, {"actionNextPage", 2}};
    for (const TStep& step : steps) {
        Trigger(preview, step.action);
        EXPECT_EQ(pages.currentPage(), step.page) << step.action;
    }
    Trigger(preview, "actionWholePage");
    EXPECT_EQ(pages.zoomMode(), QPrintPreviewWidget::FitInView);
    const qreal whole = pages.zoomFactor();
    Trigger(preview, "actionZoomIn");
    EXPECT_GT(pages.zoomFactor(), whole);
    Trigger(preview, "actionPageWidth");
    EXPECT_EQ(pages.zoomMode(), QPrintPreviewWidget::FitToWidth);
}

// Print asks the print dialog; printing to a file writes every page, and a cancelled dialog
// prints nothing.
TEST_F(PrintPreviewTest, PrintGoesThroughThePrintDialog) {
    SKIP_WITHOUT_PDF_TOOLS();
    TSettingsFile ini(Settings());
    TPrintPreview preview(*job_, ini);
    const QString pdf = QDir(dir_.path()).filePath(QStringLiteral("printed.pdf"));
    // The answer has to be set before the action is triggered; the empty one plays a cancelled
    // dialog.
    SetNextPrintDialogAnswer(QString());
    Trigger(preview, "actionPrint");
    EXPECT_FALSE(QFile::exists(pdf));

    SetNextPrintDialogAnswer(pdf);
    Trigger(preview, "actionPrint");
    ASSERT_EQ(PdfPageCount(pdf), 3);
    // HoldsLine accepts blank runs of other lengths, since the text layout need not keep the
    // footer's five blanks.
    EXPECT_TRUE(HoldsLine(PdfPageText(pdf, 3), QLatin1String(kWeeklyFooter)));
    // Printing to the file must leave the preview's own pages as they were.
    EXPECT_EQ(preview.Preview().pageCount(), 3);
}

}  // namespace
}  // namespace marketly::test
