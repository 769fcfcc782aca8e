// The "Print Preview" window of a print job: a toolbar (print, first,
// previous, next and last page, whole page, page width, zoom out, zoom in,
// close), the pages at the page's width, and a status bar with the page
// shown. Print asks the print dialog and prints the job's pages as chosen.
// The window is sizeable; its size comes from the settings section
// [Preview] (Height 600, Width 800 by default) and goes back there when it
// closes. The job is refreshed when the window is made and stays the
// caller's.
#pragma once

#include <QDialog>
#include <memory>

#include "app/printing/list_print_job.h"
#include "platform/settings/ini_file.h"

class QLabel;
class QPrinter;
class QPrintPreviewWidget;

namespace marketly {

class TPrintPreview : public QDialog {
    Q_OBJECT
public:
    // Refreshes the job (raising as TListPrintJob::Refresh does).
    TPrintPreview(TListPrintJob& job, platform::TCustomIniFile& settings, QWidget* parent = nullptr);
    ~TPrintPreview() override;

    QPrintPreviewWidget& Preview() const { return *preview_; }
    // Shows the print dialog and prints; a failure to print is reported as any other failure.
    void Print();

    void done(int result) override;

private:
    void UpdateStatus();

    TListPrintJob& job_;
    platform::TCustomIniFile& settings_;
    std::unique_ptr<QPrinter> printer_;
    QPrintPreviewWidget* preview_;
    QLabel* status_;
};

}  // namespace marketly
