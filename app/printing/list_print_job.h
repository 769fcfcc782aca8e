// A list printed as a checklist: one row per record with an empty square to
// tick in front, the given columns with their display texts, and a footer
// line on every page.
//
// Page: Letter portrait, 0.5 inch margins; inside them a 0.3 inch header
// band (left empty) and a 0.3 inch footer band holding the footer text
// across the whole print width. Between them: the title row (Arial 8 bold,
// the index column's title empty) and up to 50 rows (Arial 8), each cell's
// text clipped to its cell, a line under every title and row cell. The
// index column is one row height wide; its square has the side h / 2 (h the
// row height), sits at the cell's left edge, centred, with a black border
// h / 16 wide and a white fill. The footer line carries no square: it is no
// entry to tick. The data columns share the rest of the width by their
// contents (ShareColumnWidths): each holds its whole title, numbers and
// amounts their whole texts, and the text columns the rest, in proportion to
// their widths where every text fits. A text still too long for its cell
// ends in an ellipsis after its last whole letter; no letter is cut.
//
// The job reads the rows when it is refreshed and prints what it read; the
// list must not change between the two (the preview is modal).
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "app/core/column_widths.h"
#include "platform/data/dataset.h"

class QPainter;
class QPrinter;

namespace marketly {

class TDataGrid;

struct TPrintColumn {
    platform::TField* field = nullptr;
    // Relative width: only the proportions between columns count.
    int width = 0;
};

// The columns a grid shows, in the order shown, with their widths.
std::vector<TPrintColumn> GridPrintColumns(TDataGrid& grid);
// The left edges of the columns sharing [left, right) as ShareColumnWidths shares it, then the right
// edge (exactly `right`).
std::vector<int> PrintColumnEdges(const std::vector<TColumnSpace>& columns, int left, int right);
// The dataset's visible fields in field order with their display widths.
std::vector<TPrintColumn> DataSetPrintColumns(platform::TDataSet& data);

class TListPrintJob {
public:
    static constexpr int kRowsPerPage = 50;

    TListPrintJob(platform::TDataSet& data, std::vector<TPrintColumn> columns);

    // Windows-1252 text of the footer line.
    void SetFooterText(std::string text) { footerText_ = std::move(text); }
    const std::string& FooterText() const { return footerText_; }

    // Reads every record's display texts, leaving the dataset on the record it stood on. Raises
    // EDatabaseError while the dataset edits or inserts (a print never posts a pending change) and
    // the dataset's own error when it is closed.
    void Refresh();
    int RowCount() const { return static_cast<int>(rows_.size()); }
    // At least one: an empty list prints its titles and footer.
    int PageCount() const;

    // Letter portrait with 0.5 inch margins.
    static void SetUpPrinter(QPrinter& printer);
    // Paints the pages of the printer's page range (every page when it has none) on the printer, as
    // many times as it asks for copies. Raises platform::Exception "Cannot print to <printer>".
    void Print(QPrinter& printer) const;
    // Refreshes and prints every page into a PDF file. Raises platform::Exception "Cannot write
    // <file>" when the file cannot be written.
    void PrintToPdf(const QString& fileName);

private:
    struct TColumnText {
        QString title;
        bool rightAligned = false;
        int width = 0;
        bool text = false;  // a column of names, which may be cut; others print whole
    };
    struct TPageGeometry;
    static TPageGeometry Geometry(const QPrinter& printer);
    // The left edge of the index column, of each column, then the right edge of the last.
    std::vector<int> ColumnEdges(const QPrinter& printer, const TPageGeometry& g) const;
    void PaintPage(QPainter& painter, const TPageGeometry& g, int page) const;

    platform::TDataSet& data_;
    std::vector<TPrintColumn> columns_;
    std::string footerText_;
    std::vector<TColumnText> titles_;
    std::vector<std::vector<QString>> rows_;
};

}  // namespace marketly
