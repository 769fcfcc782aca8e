// Reading the files the import wizard offers into its first grid:
//   delimited text (".txt", ".csv"): every line a row, the first line row 0,
//     values split at the delimiter by the engine's import tokenizer, so that
//     a value in double (or single) quotes may hold the delimiter and a
//     doubled quote stands for one; line ends CR LF, LF or CR; empty lines
//     are skipped. The text is UTF-8 (with or without its byte-order mark),
//     UTF-16 with its mark, or else Windows-1252;
//   the earlier version's workbooks (".lrx", Excel workbooks up to BIFF8,
//     read with FreeXL): the text and number cells of every sheet, in row
//     order, each sheet row that holds one a grid row, every cell at its
//     column; a number in the regional settings' form. Dates, times and
//     empty cells are not read; a sheet row without text or number cells
//     gives no row.
// A value longer than kMaxImportCellLength characters is cut there.
#pragma once

#include <optional>
#include <string>

#include "app/import/import_grid.h"
#include "platform/base/exceptions.h"

namespace marketly {

// A file that cannot be read as asked: not there, too large, binary, not a
// workbook. Nothing was loaded.
class EImportFileError : public platform::Exception {
public:
    using Exception::Exception;
};

inline constexpr int kMaxImportCellLength = 512;
inline constexpr int kMaxImportFileColumns = 1023;
inline constexpr long long kMaxImportFileSize = 256LL * 1024 * 1024;

// The grid of a delimited text file: row 0 the first line; when the file
// holds one line, an empty data row is added. Without a delimiter every line
// is one cell. Raises EImportFileError, or the tokenizer's engine error
// (11309, with its line and column) for a quote that is not closed.
TImportGrid LoadDelimitedText(const std::string& fileName, std::optional<char> delimiter);

// The grid of a workbook: an empty header row with "Product", "Brand",
// "Size", "Unit", "Price", "Quantity", then the rows of cells, with the
// seventh to ninth columns removed. Raises EImportFileError.
TImportGrid LoadWorkbook(const std::string& fileName);

// Whether the first line of the text file holds a tab and not the delimiter
// (when one is given): a file the list's export wrote, or another
// tab-separated one. False for a file that cannot be read.
bool FirstLineAsksForTabs(const std::string& fileName, std::optional<char> delimiter);

// Whether the file is read as a workbook: its extension is ".lrx" (in any
// case); every other file is read as delimited text.
bool IsWorkbookFile(const std::string& fileName);

}  // namespace marketly
