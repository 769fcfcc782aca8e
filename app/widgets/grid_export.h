// Exports of a grid's visible columns (in the order shown) and all its rows:
// the column titles first, then one line or row per record, each cell the
// field's display text. While the dataset edits, rows the grid has not read
// yet cannot be read: the export raises EDatabaseError then.
//
//   text   cells separated by a tab, lines ending CR LF, Windows-1252; a tab
//          or line break inside a value becomes a blank
//   HTML   a UTF-8 page with one table: <th> titles, <td> cells (numbers
//          right-aligned); &, <, >, " and ' in values are escaped
//   SYLK   "ID;PMARKETLY", a "B;Y<rows>;X<columns>" bounds record, one
//          C;Y<row>;X<column>;K"<text>" record per non-empty cell (from 1),
//          then "E"; a ';' in a text is doubled, a '"' doubled, control
//          characters become blanks; Windows-1252
#pragma once

#include <QString>
#include <string>

namespace marketly {

class TDataGrid;

enum class TExportFormat { kText, kHtml, kSylk };

std::string ExportText(TDataGrid& grid);
std::string ExportHtml(TDataGrid& grid);
std::string ExportSylk(TDataGrid& grid);

// Writes the export into the file whole or not at all: a failure leaves an existing file as it
// was and raises platform::Exception "Cannot write <file>: <reason>".
void ExportGrid(TDataGrid& grid, const QString& fileName, TExportFormat format);

}  // namespace marketly
