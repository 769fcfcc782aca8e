// The print dialog as the windows run it: every print dialog goes through
// here, so that a test can give the next answer instead of a person.
#pragma once

#include <QString>
#include <optional>

class QPrinter;
class QWidget;

namespace marketly {

// Shows the print dialog for the printer (pages 1 to pageCount to choose from); true when the
// user chose to print, with the printer set up as chosen. Printing to a file is one of the
// dialog's printers.
bool RunPrintDialog(QPrinter& printer, int pageCount, QWidget* parent);

// The answer of the next dialog, without showing it: print into this PDF file, or cancel when
// the file name is empty.
void SetNextPrintDialogAnswer(const QString& pdfFileName);

}  // namespace marketly
