/*
 * Builds a whole export in memory as text, HTML or SYLK, then writes it to a file.
 * ExportGridCommand asks for the name and format, and ExportGrid picks the builder and saves its
 * result. Each builder calls ShownColumns before it counts rows, since that call also loads them;
 * a count taken earlier could miss records.
 */
#include "app/widgets/grid_export.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QSaveFile>
#include <vector>

#include "app/widgets/data_grid.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_text.h"
#include "platform/base/exceptions.h"

namespace marketly {

namespace {

// The grid's shown columns as model columns, in the order shown. Every row is read first, so that
// an export never holds blank rows for records it could not read.
std::vector<int> ShownColumns(TDataGrid& grid) {
    grid.Model().LoadAllRows();
    std::vector<int> columns;
    const QHeaderView* header = grid.horizontalHeader();
    // The walk goes by position on screen, since a moved column keeps its logical index. Columns
    // without a field are dropped, which lets the callers use ColumnField unchecked.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical) && grid.Model().ColumnField(logical) != nullptr)
            columns.push_back(logical);
    }
    return columns;
}

bool RightAligned(TDataGrid& grid, int column) {
    const platform::TField* field = grid.Model().ColumnField(column);
    return field->Calculated() || field->Alignment() == platform::taRightJustify;
}

// Replaces characters below a blank (tabs, line breaks) with blanks.
std::string Flattened(std::string text) {
    for (char& c : text) {
        // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 letters, would
        // be negative there and be blanked.
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return text;
}

// A text cell as the import reads it back: a value whose first character after blanks is a quote
// would be taken for a quoted one, so it goes in double quotes with its own doubled.
std::string TextCell(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    // A quote further in needs nothing: 5" pipe stays as it is, while "A" b becomes """A"" b".
    if (first == std::string::npos || (text[first] != '"' && text[first] != '\'')) return text;
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') quoted += c;
    }
    return quoted + '"';
}

std::string HtmlEscaped(const QString& text) {
    // The apostrophe is replaced last, or the ampersand of its own entity would be escaped too.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;")).toStdString();
}

std::string SylkText(const std::string& text) {
    std::string out;
    for (char c : Flattened(text)) {
        out += c;
        // A semicolon separates the fields of a SYLK record and a quote closes the string, so both
        // are doubled: a;b becomes a;;b.
        if (c == ';' || c == '"') out += c;
    }
    return out;
}

}  // namespace

std::string ExportText(TDataGrid& grid) {
    TDataSetModel& model = grid.Model();
    const std::vector<int> columns = ShownColumns(grid);
    std::string out;
    auto line = [&](auto&& cell) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out += '\t';
            // Flattening comes first, so a tab or line break inside a value cannot split the cell
            // or the row.
            out += TextCell(ToQt(Flattened(cell(columns[i]))).toStdString());
        }
        out += '\n';
    };
    line([&](int column) { return model.ColumnField(column)->DisplayLabel(); });
    for (int row = 0; row < model.rowCount(); ++row)
        line([&](int column) { return model.CellText(row, column); });
    return out;
}

std::string ExportHtml(TDataGrid& grid) {
    TDataSetModel& model = grid.Model();
    const std::vector<int> columns = ShownColumns(grid);
    std::string out =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n<table "
        "border=\"1\">\n<tr>";
    for (int column : columns)
        out += "<th>" + HtmlEscaped(ToQt(model.ColumnField(column)->DisplayLabel())) + "</th>";
    out += "</tr>\n";
    for (int row = 0; row < model.rowCount(); ++row) {
        out += "<tr>";
        for (int column : columns) {
            out += RightAligned(grid, column) ? "<td align=\"right\">" : "<td>";
            out += HtmlEscaped(ToQt(model.CellText(row, column))) + "</td>";
        }
        out += "</tr>\n";
    }
    out += "</table>\n</body>\n</html>\n";
    return out;
}

std::string ExportSylk(TDataGrid& grid) {
    TDataSetModel& model = grid.Model();
    const std::vector<int> columns = ShownColumns(grid);
    std::string out = "ID;PMARKETLY\r\n";
    // The header takes row 1, hence one row more than the model has: 3 records in 2 columns give
    // B;Y4;X2, and model row 0 goes to Y2.
    out += "B;Y" + std::to_string(model.rowCount() + 1) + ";X" + std::to_string(columns.size()) + "\r\n";
    auto cell = [&](int y, size_t x, const std::string& text) {
        // An empty cell can be left out because each record carries its own position.
        if (text.empty()) return;
        out += "C;Y" + std::to_string(y) + ";X" + std::to_string(x + 1) + ";K\"" + SylkText(text) + "\"\r\n";
    };
    for (size_t i = 0; i < columns.size(); ++i) cell(1, i, model.ColumnField(columns[i])->DisplayLabel());
    for (int row = 0; row < model.rowCount(); ++row) {
        for (size_t i = 0; i < columns.size(); ++i) cell(row + 2, i, model.CellText(row, columns[i]));
    }
    out += "E\r\n";
    return out;
}

void ExportGrid(TDataGrid& grid, const QString& fileName, TExportFormat format) {
    const std::string bytes = format == TExportFormat::kText   ? ExportText(grid)
                              : format == TExportFormat::kHtml ? ExportHtml(grid)
                                                               : ExportSylk(grid);
    QSaveFile file(fileName);
    // QSaveFile replaces the target only in commit; a failed open or a short write skips that
    // step, so an existing file keeps its contents.
    const bool ok =
        file.open(QIODevice::WriteOnly) &&
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) &&
        file.commit();
    if (!ok)
        throw platform::Exception("Cannot write " + FromQt(fileName) + ": " + FromQt(file.errorString()));
}

// ExportGridCommand relies on this order: index 1 is HTML, 2 is SYLK and any other is text.
const char* const kExportFilter = "TXT Files (*.txt)|*.txt|HTML Files (*.htm)|*.htm|SYLK Files (*.slk)|*.slk";

void ExportGridCommand(TDataGrid& grid, QWidget* parent) {
    const QString filter = QString::fromLatin1(kExportFilter);
    const TPrompter::TSaveChoice choice =
        Prompter().SaveFile(parent, QStringLiteral("Export"), filter, QString());
    if (choice.fileName.isEmpty()) return;
    const TExportFormat format = choice.filterIndex == 1   ? TExportFormat::kHtml
                                 : choice.filterIndex == 2 ? TExportFormat::kSylk
                                                           : TExportFormat::kText;
    QString fileName = choice.fileName;
    // Only a name with no suffix gets one, so list.v2 stays as typed. The format's number serves
    // as the filter index here, so TExportFormat must keep the order of kExportFilter.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QLatin1Char('.') + FilterSuffix(filter, static_cast<int>(format));
    ExportGrid(grid, fileName, format);
}

}  // namespace marketly
