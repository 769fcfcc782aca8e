/*
 * Shows a list print job page by page and prints it. The constructor refreshes the job, sets up
 * one printer and hands it to the preview widget, which asks for its pages through paintRequested;
 * the job then paints them. Toolbar actions act on the widget, and the status label follows both
 * the actions and previewChanged. The Print action runs the dialog on that same printer, so the
 * page range is set back to all pages after printing.
 */
#include "app/printing/print_preview.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/help/help_viewer.h"
#include "app/printing/print_dialog.h"
#include "app/widgets/guarded_call.h"

namespace marketly {

namespace {
constexpr char kSection[] = "Preview";
}

TPrintPreview::TPrintPreview(TListPrintJob& job, platform::TCustomIniFile& settings, QWidget* parent)
    : QDialog(parent),
      job_(job),
      settings_(settings),
      printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
    // Comes first because the page count and the painting read the rows stored here; when it
    // raises, no window comes into being.
    job_.Refresh();
    setWindowTitle(QStringLiteral("Print Preview"));
    InstallHelpKey(this, kHelpPrintPreview);
    setSizeGripEnabled(true);
    TListPrintJob::SetUpPrinter(*printer_);

    auto* toolBar = new QToolBar(this);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    preview_ = new QPrintPreviewWidget(printer_.get(), this);
    auto add = [&](const char* name, const QString& text, auto slot) {
        QAction* action = toolBar->addAction(text);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, slot);
        // Slots run in the order they were connected, so the status text is rebuilt after the
        // action's own slot has changed the page.
        connect(action, &QAction::triggered, this, &TPrintPreview::UpdateStatus);
        return action;
    };
    add("actionPrint", tr("Print"), [this] { RunGuarded([this] { Print(); }); });
    toolBar->addSeparator();
    add("actionFirstPage", tr("First Page"), [this] { preview_->setCurrentPage(1); });
    // Pages count from 1: on page 1 this gives max(1, 0) = 1, and Next Page on page 3 of 3 gives
    // min(3, 4) = 3.
    add("actionPreviousPage", tr("Previous Page"),
        [this] { preview_->setCurrentPage(std::max(1, preview_->currentPage() - 1)); });
    add("actionNextPage", tr("Next Page"),
        [this] { preview_->setCurrentPage(std::min(preview_->pageCount(), preview_->currentPage() + 1)); });
    add("actionLastPage", tr("Last Page"), [this] { preview_->setCurrentPage(preview_->pageCount()); });
    toolBar->addSeparator();
    add("actionWholePage", tr("Whole Page"), [this] { preview_->fitInView(); });
    add("actionPageWidth", tr("Page Width"), [this] { preview_->fitToWidth(); });
    add("actionZoomOut", tr("Zoom Out"), [this] { preview_->zoomOut(); });
    add("actionZoomIn", tr("Zoom In"), [this] { preview_->zoomIn(); });
    toolBar->addSeparator();
    add("actionClose", tr("Close"), [this] { reject(); });

    auto* statusBar = new QStatusBar(this);
    statusBar->setSizeGripEnabled(false);
    status_ = new QLabel(statusBar);
    statusBar->addWidget(status_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(preview_, 1);
    layout->addWidget(statusBar);
    // Wide enough for every toolbar button: a narrower window would draw
    // the last ones over each other.
    setMinimumWidth(toolBar->sizeHint().width());

    // Both connections precede updatePreview, whose request for pages would otherwise find no slot
    // to paint them.
    connect(preview_, &QPrintPreviewWidget::paintRequested, this,
            [this](QPrinter* printer) { RunGuarded([this, printer] { job_.Print(*printer); }); });
    connect(preview_, &QPrintPreviewWidget::previewChanged, this, &TPrintPreview::UpdateStatus);
    preview_->setViewMode(QPrintPreviewWidget::SinglePageView);
    preview_->fitToWidth();
    preview_->updatePreview();

    // Nothing stored gives 800 by 600; a stored width below the toolbar's minimum is raised to
    // that minimum by resize.
    resize(settings_.ReadInteger(kSection, "Width", 800), settings_.ReadInteger(kSection, "Height", 600));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TPrintPreview::~TPrintPreview() = default;

void TPrintPreview::Print() {
    if (!RunPrintDialog(*printer_, job_.PageCount(), this)) return;
    job_.Print(*printer_);
    // The pages chosen for this print are not the pages the preview shows.
    printer_->setPrintRange(QPrinter::AllPages);
}

// accept and reject both end in done, so the Close action, Escape and the window's close button
// all store the size.
void TPrintPreview::done(int result) {
    settings_.WriteInteger(kSection, "Height", height());
    settings_.WriteInteger(kSection, "Width", width());
    QDialog::done(result);
}

void TPrintPreview::UpdateStatus() {
    status_->setText(tr("Page %1 of %2").arg(preview_->currentPage()).arg(preview_->pageCount()));
}

}  // namespace marketly
