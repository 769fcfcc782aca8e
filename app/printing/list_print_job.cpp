/*
 * Lays out and paints the rows of a dataset as printed pages. Refresh copies titles and display
 * texts out of the dataset, and Print works from that copy alone, so Refresh has to run first, as
 * it does in PrintToPdf. Print computes the page geometry and the column edges once, and PaintPage
 * draws each page from them. Lengths follow from the printer's resolution, so the proportions hold
 * on devices of different fineness.
 */
#include "app/printing/list_print_job.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <algorithm>

#include "app/widgets/data_grid.h"
#include "app/widgets/qt_text.h"
#include "app/widgets/quiet_move.h"
#include "platform/base/exceptions.h"

namespace marketly {

namespace {

constexpr double kMarginInches = 0.5;
constexpr double kBandInches = 0.3;
const QColor kBulletBorder = Qt::black;
const QColor kBulletFill = Qt::white;

// Measuring and drawing both get their fonts here. The widths ColumnEdges works out hold only as
// long as PaintPage draws with the same font.
QFont PrintFont(bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(8);
    font.setBold(bold);
    return font;
}

}  // namespace

// Where things go on a page, in device pixels from the top left corner of the print area.
struct TListPrintJob::TPageGeometry {
    int width = 0;
    int height = 0;
    int band = 0;       // height of the header and of the footer band
    int rowHeight = 0;  // h: of the title row and of each row
    int padding = 0;    // between a cell's edges and its text
    int lineWidth = 1;
    std::vector<int> edges;  // left edge of the index column, of each column, then the right edge
};

// Derives the sizes from the resolution. At 600 dpi and the page of SetUpPrinter (7.5 by 10 inches
// inside the margins) the area is 4500 by 6000 pixels, each band takes 180, and 5640 remain for
// the rows.
TListPrintJob::TPageGeometry TListPrintJob::Geometry(const QPrinter& printer) {
    TPageGeometry g;
    const int resolution = printer.resolution();
    const QRect area = printer.pageLayout().paintRectPixels(resolution);
    g.width = area.width();
    g.height = area.height();
    g.band = qRound(kBandInches * resolution);
    const int body = g.height - 2 * g.band;
    // The metrics are given the printer, so that 8 points are measured in its pixels and not in
    // those of the screen.
    const QFontMetrics titleMetrics(PrintFont(true), &printer);
    // The + 1 is the title row. The height is one and a half times that of the title font, or less
    // where the title row and a full page of rows would not fit between the bands; the division
    // rounds down, so they end at or above the footer.
    g.rowHeight = std::min(titleMetrics.height() * 3 / 2, body / (TListPrintJob::kRowsPerPage + 1));
    g.padding = g.rowHeight / 5;
    // At least one pixel: 600 dpi gives 4, while 96 dpi gives 0 and is raised to 1.
    g.lineWidth = std::max(1, resolution / 150);
    return g;
}

namespace {

// A text that does not fit the width loses its last letters to an ellipsis, so that no letter is
// cut through on paper.
QString Fitted(const QFontMetrics& metrics, const QString& text, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    // The width is negative when a cell is narrower than its two paddings; it then counts as 0.
    return metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
}

}  // namespace

// Turns widths into running positions, where the right edge of a column is the left edge of the
// next. From left 20, the widths 100 and 50 give 20, 120 and 170, one edge more than there are
// columns.
std::vector<int> PrintColumnEdges(const std::vector<TColumnSpace>& columns, int left, int right) {
    std::vector<int> edges{left};
    for (const int width : ShareColumnWidths(columns, right - left)) edges.push_back(edges.back() + width);
    return edges;
}

std::vector<TPrintColumn> GridPrintColumns(TDataGrid& grid) {
    std::vector<TPrintColumn> columns;
    const QHeaderView* header = grid.horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        // The loop goes by visual position, so columns the user has dragged are printed in the
        // order seen on screen. The model and the header's section calls want the logical index.
        const int logical = header->logicalIndex(visual);
        platform::TField* field = grid.Model().ColumnField(logical);
        if (header->isSectionHidden(logical) || field == nullptr) continue;
        columns.push_back({field, header->sectionSize(logical)});
    }
    return columns;
}

std::vector<TPrintColumn> DataSetPrintColumns(platform::TDataSet& data) {
    std::vector<TPrintColumn> columns;
    for (int i = 0; i < data.Fields().Count(); ++i) {
        platform::TField& field = data.Fields()[i];
        // These widths are in characters and those of GridPrintColumns in pixels. Either will do,
        // since ColumnEdges takes them only as weights against each other, but one list must not
        // mix them.
        if (field.Visible()) columns.push_back({&field, field.DisplayWidth()});
    }
    return columns;
}

TListPrintJob::TListPrintJob(platform::TDataSet& data, std::vector<TPrintColumn> columns)
    : data_(data), columns_(std::move(columns)) {}

void TListPrintJob::Refresh() {
    data_.CheckActive();
    // The walk below moves the dataset's cursor, which must not happen under a record that is
    // being edited.
    if (data_.State() == platform::dsEdit || data_.State() == platform::dsInsert)
        platform::DatabaseError("Cannot print the records of " + data_.Name() + " while it is being edited");
    std::vector<TColumnText> titles;
    // What Print needs of the fields is copied here, so it does not go back to them while
    // painting.
    for (const TPrintColumn& column : columns_) {
        const platform::TFieldType type = column.field->DataType();
        titles.push_back({ToQt(column.field->DisplayLabel()),
                          column.field->Alignment() == platform::taRightJustify, column.width,
                          type == platform::ftString || type == platform::ftWideString ||
                              type == platform::ftFixedChar || type == platform::ftMemo});
    }
    std::vector<std::vector<QString>> rows;
    bool moving = false;
    TQuietMove move(data_, moving);
    data_.First();
    while (!data_.Eof()) {
        std::vector<QString>& row = rows.emplace_back();
        for (const TPrintColumn& column : columns_) row.push_back(ToQt(column.field->DisplayText()));
        data_.Next();
    }
    move.Restore();
    // Both members are replaced only after the whole walk has gone through. An error before this
    // point leaves the previous titles and rows, which still match each other column for column.
    titles_ = std::move(titles);
    rows_ = std::move(rows);
}

// Rounds up: kRowsPerPage rows fill one page and one row more begins a second. An empty list still
// has one page, with titles and footer.
int TListPrintJob::PageCount() const { return std::max(1, (RowCount() + kRowsPerPage - 1) / kRowsPerPage); }

void TListPrintJob::SetUpPrinter(QPrinter& printer) {
    // With full page off, the painter's origin is the corner inside the margins, which is where
    // the geometry counts from.
    printer.setFullPage(false);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                                      QMarginsF(kMarginInches, kMarginInches, kMarginInches, kMarginInches),
                                      QPageLayout::Inch));
}

void TListPrintJob::Print(QPrinter& printer) const {
    int first = 1;
    int last = PageCount();
    // The range is cut to the pages there are: 2 to 9 of a list of four prints 2 to 4. A last page
    // below the first counts as the first, so 3 to 1 prints page 3.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = std::max(first, printer.fromPage());
        last = std::min(last, std::max(printer.toPage(), printer.fromPage()));
    }
    QPainter painter;
    // Without this test the painting calls would draw nothing and the job would seem to have
    // succeeded. The message names the output file or, where there is none, the printer.
    if (!painter.begin(&printer)) {
        const QString target =
            printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
        throw platform::Exception("Cannot print to " + FromQt(target));
    }
    // The columns are measured once for all pages, so that every page has the same columns.
    TPageGeometry g = Geometry(printer);
    g.edges = ColumnEdges(printer, g);
    // A printer that cannot make copies itself (a PDF file) gets the pages once per copy.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
    bool firstPage = true;
    for (int copy = 0; copy < copies; ++copy) {
        for (int page = first; page <= last; ++page) {
            // The painter already stands on a fresh page when it begins. A new one is therefore
            // asked for before each later page, also between copies; asking after each page would
            // leave a blank one at the end.
            if (!firstPage) printer.newPage();
            firstPage = false;
            PaintPage(painter, g, page);
        }
    }
    painter.end();
}

void TListPrintJob::PrintToPdf(const QString& fileName) {
    Refresh();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(fileName);
    SetUpPrinter(printer);
    // Only errors of Print are replaced by a message with the file name. Refresh runs outside the
    // try, so its refusal of a record in edit reaches the caller in its own words.
    try {
        Print(printer);
    } catch (const platform::Exception&) {
        throw platform::Exception("Cannot write " + FromQt(fileName));
    }
}

std::vector<int> TListPrintJob::ColumnEdges(const QPrinter& printer, const TPageGeometry& g) const {
    // Each column holds its whole title; numbers and amounts their whole texts; the names share
    // what is left, keeping the proportions of the grid's columns where they have room.
    const QFontMetrics titleMetrics(PrintFont(true), &printer);
    const QFontMetrics textMetrics(PrintFont(false), &printer);
    std::vector<TColumnSpace> spaces;
    for (size_t i = 0; i < titles_.size(); ++i) {
        TColumnSpace space;
        // The extra pixel leaves the text a little more room than it measures, so Fitted does not
        // shorten it: an advance of 200 with padding 12 gives 225, of which 201 remain for the
        // text.
        space.least = titleMetrics.horizontalAdvance(titles_[i].title) + 2 * g.padding + 1;
        int widest = 0;
        // Looks through the rows of all pages, not of one. The index is good because Refresh gives
        // each row one text per title.
        for (const std::vector<QString>& row : rows_)
            widest = std::max(widest, textMetrics.horizontalAdvance(row[i]));
        space.content = widest + 2 * g.padding + 1;
        space.weight = titles_[i].width;
        space.text = titles_[i].text;
        spaces.push_back(space);
    }
    // The index column is as wide as a row is high, which leaves room for the square to tick.
    const int left = std::min(g.rowHeight, g.width);
    // The index column's left edge goes in front of the others, so n columns give n + 2 edges and
    // column i lies between edges i + 1 and i + 2. PaintPage counts on this shift.
    std::vector<int> edges{0};
    const std::vector<int> columns = PrintColumnEdges(spaces, left, g.width);
    edges.insert(edges.end(), columns.begin(), columns.end());
    return edges;
}

void TListPrintJob::PaintPage(QPainter& painter, const TPageGeometry& g, int page) const {
    const int h = g.rowHeight;
    const QPen linePen(Qt::black, g.lineWidth);

    // Draws with the font and pen set by its caller. The clip keeps a text inside its own cell,
    // and save and restore lift it again, as the next cell would otherwise be clipped to this one.
    auto cellText = [&](int column, int top, const QString& text, bool right) {
        const QRect cell(g.edges[column + 1], top, g.edges[column + 2] - g.edges[column + 1], h);
        painter.save();
        painter.setClipRect(cell);
        const QRect space = cell.adjusted(g.padding, 0, -g.padding, 0);
        const QString shown = Fitted(painter.fontMetrics(), text, space.width());
        painter.drawText(space, Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft), shown);
        painter.restore();
    };
    auto underline = [&](int top) {
        painter.setPen(linePen);
        // The line lies on the last pixel row of the row, since the next one starts at top + h. It
        // runs across the index column too.
        painter.drawLine(g.edges.front(), top + h - 1, g.edges.back(), top + h - 1);
    };

    // Title row: the index column's title stays empty.
    int top = g.band;
    painter.setFont(PrintFont(true));
    painter.setPen(Qt::black);
    for (size_t i = 0; i < titles_.size(); ++i)
        cellText(static_cast<int>(i), top, titles_[i].title, titles_[i].rightAligned);
    underline(top);

    painter.setFont(PrintFont(false));
    // Pages count from 1, so page 1 begins at row 0 and page 2 at kRowsPerPage. The last page
    // stops at RowCount(), and on an empty list begin and end are both 0 and no row is drawn.
    const int begin = (page - 1) * kRowsPerPage;
    const int end = std::min(RowCount(), begin + kRowsPerPage);
    for (int r = begin; r < end; ++r) {
        top += h;
        // The square to tick: side h / 2 at the cell's left edge, centred vertically.
        painter.setPen(QPen(kBulletBorder, h / 16, Qt::SolidLine));
        painter.setBrush(QBrush(kBulletFill, Qt::SolidPattern));
        // With h = 40 the square runs from 10 to 30 below the row's top and 20 across.
        painter.drawRect(QRect(QPoint(g.edges[0], top + h / 4), QPoint(g.edges[0] + h / 2, top + h - h / 4)));
        // The fill was meant for the square alone, so the brush is cleared before the rest of the
        // row is drawn.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(Qt::black);
        const std::vector<QString>& row = rows_[static_cast<size_t>(r)];
        for (size_t i = 0; i < row.size(); ++i)
            cellText(static_cast<int>(i), top, row[i], titles_[i].rightAligned);
        underline(top);
    }

    // The footer across the whole print width, in the footer band.
    const QRect footer(0, g.height - g.band, g.width, g.band);
    painter.save();
    painter.setFont(PrintFont(true));
    painter.setPen(Qt::black);
    painter.setClipRect(footer);
    // The footer text gets the same padding and ellipsis as a cell. With a height of 6000 and a
    // band of 180 it stands centred between 5820 and 6000, on each page and also below an empty
    // list.
    const QRect footerSpace = footer.adjusted(g.padding, 0, -g.padding, 0);
    painter.drawText(footerSpace, Qt::AlignVCenter | Qt::AlignLeft,
                     Fitted(painter.fontMetrics(), ToQt(footerText_), footerSpace.width()));
    painter.restore();
}

}  // namespace marketly
