// Exports of a grid's visible columns (in the order shown) and all its rows:
// the column titles first, then one line or row per record, each cell the
// field's display text. While the dataset edits, rows the grid has not read
// yet cannot be read: the export raises EDatabaseError then.
//
//   text   cells separated by a tab, lines ending LF, UTF-8 (what the
//          import reads back); a tab or line break inside a value becomes a
//          blank, and a value that begins with a quote goes in double quotes
//          with its own doubled, so that the import does not take it for a
//          quoted one
//   HTML   a UTF-8 page with one table: <th> titles, <td> cells (numbers
//          right-aligned); &, <, >, " and ' in values are escaped
//   SYLK   "ID;PMARKETLY", a "B;Y<rows>;X<columns>" bounds record, one
//          C;Y<row>;X<column>;K"<text>" record per non-empty cell (from 1),
//          then "E"; a ';' in a text is doubled, a '"' doubled, control
//          characters become blanks; Windows-1252
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace marketly {

class TDataGrid;

enum class TExportFormat { kText, kHtml, kSylk };

std::string ExportText(TDataGrid& grid);
std::string ExportHtml(TDataGrid& grid);
std::string ExportSylk(TDataGrid& grid);

// Writes the export into the file whole or not at all: a failure leaves an existing file as it
// was and raises platform::Exception "Cannot write <file>: <reason>".
void ExportGrid(TDataGrid& grid, const QString& fileName, TExportFormat format);

// The file dialog's filter of an export: text, HTML and SYLK, in the order of TExportFormat.
extern const char* const kExportFilter;

// The Export command of a list window: the file dialog "Export" through the prompter; the
// filter chosen there decides the kind of file, and a name given without a suffix gets the
// filter's (".txt", ".htm", ".slk"). Nothing happens when the dialog is cancelled; raises as
// ExportGrid.
void ExportGridCommand(TDataGrid& grid, QWidget* parent);

}  // namespace marketly
