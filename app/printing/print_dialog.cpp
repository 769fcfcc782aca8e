/*
 * Runs the print dialog on a printer, or applies an answer set beforehand in a function-local
 * static instead of showing it.
 */
#include "app/printing/print_dialog.h"

#include <QPrintDialog>
#include <QPrinter>

namespace marketly {

namespace {
std::optional<QString>& NextAnswer() {
    static std::optional<QString> answer;
    return answer;
}
}  // namespace

bool RunPrintDialog(QPrinter& printer, int pageCount, QWidget* parent) {
    // The exchange empties the slot as it reads it, so one stored answer serves one call and the
    // next call shows the dialog.
    if (std::optional<QString> answer = std::exchange(NextAnswer(), std::nullopt)) {
        if (answer->isEmpty()) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(*answer);
        printer.setPrintRange(QPrinter::AllPages);
        return true;
    }
    QPrintDialog dialog(&printer, parent);
    dialog.setMinMax(1, pageCount);
    return dialog.exec() == QDialog::Accepted;
}

void SetNextPrintDialogAnswer(const QString& pdfFileName) { NextAnswer() = pdfFileName; }

}  // namespace marketly
