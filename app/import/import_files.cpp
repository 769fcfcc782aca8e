/*
 * Reads a file to import into a TImportGrid of Windows-1252 cells, from delimited text or from a
 * workbook. LoadDelimitedText has ReadText turn the bytes into text with LF line ends, then feeds
 * cells to a TRowCollector, which holds the rows until the greatest width is known and the grid
 * can be made. LoadWorkbook writes straight into a grid that it lengthens row by row, goes through
 * the sheets in order and puts its own heading row on top. Both cut long cells and throw
 * EImportFileError for a file they cannot take.
 */
#include "app/import/import_files.h"

#include <freexl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "app/core/string_helpers.h"
#include "app/transfer/file_mask.h"
#include "engine/components/transfer/delimited_cells.h"
#include "platform/data/number_text.h"
#include "platform/text/cp1252.h"

namespace marketly {

namespace {

std::string Cut(std::string text) {
    // The text is Windows-1252 by now, one byte per character, so the cut cannot split a
    // character.
    if (text.size() > static_cast<size_t>(kMaxImportCellLength)) text.resize(kMaxImportCellLength);
    return text;
}

// Tells UTF-8 from Windows-1252 by its byte patterns; plain ASCII passes as UTF-8, which makes no
// difference to the result. "Café" in Windows-1252 ends in E9, which announces two more bytes that
// are not there, so the answer is false.
bool IsUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        size_t more = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
        } else {
            return false;
        }
        if (i + more >= bytes.size()) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        }
        i += more + 1;
    }
    return true;
}

// The file's text as Windows-1252 bytes.
std::string ReadText(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EImportFileError("The file '" + fileName + "' cannot be opened");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // Checked before the buffer is allocated, so a huge file costs no memory.
    if (size > kMaxImportFileSize) {
        throw EImportFileError("The file '" + fileName + "' is too large to import (more than " +
                               std::to_string(kMaxImportFileSize / (1024 * 1024)) + " MB)");
    }
    in.seekg(0);
    std::string bytes(static_cast<size_t>(std::max<std::streamoff>(size, 0)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in && !bytes.empty()) throw EImportFileError("The file '" + fileName + "' cannot be read");

    std::string text;
    const auto starts = [&](std::string_view mark) { return bytes.compare(0, mark.size(), mark) == 0; };
    // Byte order marks are tested before the guess by content, because a marked file states its
    // encoding.
    if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        std::u16string wide;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
            // The bytes FF FE 41 00 and FE FF 00 41 both give 0x0041, "A". An odd last byte is
            // dropped by the loop's condition.
            wide.push_back(static_cast<char16_t>(little ? (a | b << 8) : (a << 8 | b)));
        }
        text = platform::Utf16ToCp1252(wide);
    } else if (starts("\xEF\xBB\xBF")) {
        text = platform::Utf8ToCp1252(std::string_view(bytes).substr(3));
    } else if (IsUtf8(bytes)) {
        text = platform::Utf8ToCp1252(bytes);
    } else {
        text = std::move(bytes);
    }
    // This has to come after the conversion: in UTF-16 every plain letter has a zero byte beside
    // it, so a test on the raw bytes would refuse such files.
    if (text.find('\0') != std::string::npos)
        throw EImportFileError("The file '" + fileName + "' is not a text file");
    // One line end for all: CR LF and a lone CR become LF.
    std::string lines;
    lines.reserve(text.size());
    // "a", CR LF, "b", CR, "c" becomes three lines; skipping the LF after a CR keeps the pair from
    // counting as two line ends.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lines += text[i];
        }
    }
    return lines;
}

// Rows of cells, made as wide as the widest.
class TRowCollector {
public:
    explicit TRowCollector(const std::string& fileName) : fileName_(fileName) {}
    void Add(std::string cell) {
        // Too many columns end the import with an error, whereas a cell that is too long is merely
        // shortened.
        if (row_.size() >= static_cast<size_t>(kMaxImportFileColumns)) {
            throw EImportFileError("The file '" + fileName_ + "' has more than " +
                                   std::to_string(kMaxImportFileColumns) + " columns");
        }
        row_.push_back(Cut(std::move(cell)));
        hasValue_ = true;
    }
    void EndLine() {
        // A line without cells makes no row, but a line with one empty cell does, since Add was
        // called for it.
        if (hasValue_) {
            width_ = std::max(width_, row_.size());
            rows_.push_back(std::move(row_));
        }
        row_.clear();
        hasValue_ = false;
    }
    // Ends the pending line first, so a last line without a line end is not lost. The cells are
    // moved out, so this is to be called once, at the end. Rows of 3 and 1 cells give a grid 3
    // wide; no rows at all still give one column.
    TImportGrid Grid() {
        EndLine();
        TImportGrid grid(static_cast<int>(std::max<size_t>(rows_.size(), 1)),
                         static_cast<int>(std::max<size_t>(width_, 1)));
        for (size_t r = 0; r < rows_.size(); ++r) {
            for (size_t c = 0; c < rows_[r].size(); ++c)
                grid.SetCell(static_cast<int>(c), static_cast<int>(r), std::move(rows_[r][c]));
        }
        // Keeps the grid at two rows or more, also for a file with a single line or none.
        if (grid.RowCount() == 1) grid.AddRow();
        return grid;
    }

private:
    // A reference, so the name passed in must outlive the collector.
    const std::string& fileName_;
    std::vector<std::vector<std::string>> rows_;
    std::vector<std::string> row_;
    size_t width_ = 0;
    bool hasValue_ = false;
};

// A workbook cell as the grid takes it: a text trimmed, a number in the
// regional settings' form ("2.5", "12"), as the user would type it on the
// second page; nothing for empty cells, dates and times.
std::optional<std::string> CellText(const FreeXL_CellValue& cell) {
    switch (cell.type) {
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
            // A text of blanks alone comes back as an empty string, not as nothing, so it still
            // starts a grid row in LoadWorkbook.
            return TrimText(platform::Utf8ToCp1252(cell.value.text_value));
        case FREEXL_CELL_INT:
            return std::to_string(cell.value.int_value);
        case FREEXL_CELL_DOUBLE:
            return platform::FloatToStr(cell.value.double_value);
        default:
            return std::nullopt;
    }
}

}  // namespace

// True when the first line holds a tab and lacks the given delimiter. With a comma, "Milk", tab,
// "2" gives true, but "Milk, fresh", tab, "2" gives false; with no delimiter the tab alone
// decides. A file that cannot be opened gives false.
bool FirstLineAsksForTabs(const std::string& fileName, std::optional<char> delimiter) {
    // The first line's bytes are enough: a tab and the usual delimiters are
    // single bytes in UTF-8 and Windows-1252, and bytes beside a zero in
    // UTF-16.
    constexpr size_t kLookedAt = 64 * 1024;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    std::string head(kLookedAt, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    const std::string line = head.substr(0, head.find_first_of("\r\n"));
    if (line.find('\t') == std::string::npos) return false;
    return !delimiter || line.find(*delimiter) == std::string::npos;
}

bool IsWorkbookFile(const std::string& fileName) { return MatchesMask(fileName, "*.lrx"); }

TImportGrid LoadDelimitedText(const std::string& fileName, std::optional<char> delimiter) {
    const std::string text = ReadText(fileName);
    TRowCollector rows(fileName);
    // Without a delimiter each line becomes one cell, and blank lines are left out.
    if (!delimiter) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) rows.Add(line);
            rows.EndLine();
        }
        return rows.Grid();
    }
    // Line ends already part the rows, and ReadText leaves no CR or zero byte in the text to split
    // at.
    if (*delimiter == '"' || *delimiter == '\n' || *delimiter == '\r' || *delimiter == '\0') {
        throw EImportFileError("The delimiter cannot be a double quote or a line break");
    }
    // A name without a slash is passed whole: find_last_of then gives npos, and adding 1 wraps to
    // 0.
    korvel::components::SplitDelimitedText(
        text, *delimiter, std::string_view(fileName).substr(fileName.find_last_of('/') + 1),
        [&](std::string cell) { rows.Add(std::move(cell)); }, [&] { rows.EndLine(); });
    return rows.Grid();
}

TImportGrid LoadWorkbook(const std::string& fileName) {
    const void* handle = nullptr;
    const int opened = freexl_open(fileName.c_str(), &handle);
    // Closes the workbook on each way out, the throws below included; a null handle is left alone.
    std::unique_ptr<const void, int (*)(const void*)> workbook(handle, freexl_close);
    if (opened != FREEXL_OK) {
        throw EImportFileError("The file '" + fileName + "' is not a workbook this program reads (error " +
                               std::to_string(opened) + ")");
    }
    unsigned int sheets = 0;
    // An unknown sheet count is treated as none, which leaves the headings over an empty row.
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK) sheets = 0;
    TImportGrid grid(1, 1);
    int lastRow = 0;
    bool anyRow = false;
    for (unsigned int sheet = 0; sheet < sheets; ++sheet) {
        if (freexl_select_active_worksheet(handle, static_cast<unsigned short>(sheet)) != FREEXL_OK) continue;
        unsigned int rowCount = 0;
        unsigned short colCount = 0;
        if (freexl_worksheet_dimensions(handle, &rowCount, &colCount) != FREEXL_OK) continue;
        for (unsigned int r = 0; r < rowCount; ++r) {
            // Each sheet row with a text cell is one grid row, also when its
            // only cell stands in the column of the row before.
            bool rowStarted = false;
            for (unsigned short c = 0; c < colCount; ++c) {
                FreeXL_CellValue cell;
                if (freexl_get_cell_value(handle, r, c, &cell) != FREEXL_OK) continue;
                const std::optional<std::string> value = CellText(cell);
                if (!value) continue;
                // The grid starts with one empty row, which the first value found fills; each
                // later sheet row with a value adds its own. Filled sheet rows 0 and 3 thus become
                // grid rows 0 and 1, and the next sheet goes on below them.
                if (!rowStarted && anyRow) {
                    grid.AddRow();
                    ++lastRow;
                }
                rowStarted = anyRow = true;
                // Tested after the value, so empty cells beyond the limit do not refuse the file.
                if (c >= kMaxImportFileColumns) {
                    throw EImportFileError("The file '" + fileName + "' has more than " +
                                           std::to_string(kMaxImportFileColumns) + " columns");
                }
                grid.SetCell(c, lastRow, Cut(*value));
            }
        }
    }
    // Comes after the loading, as lastRow counts from the first data row; the insertion moves the
    // data down to row 1.
    grid.InsertRow(0);
    const char* const headers[] = {"Product", "Brand", "Size", "Unit", "Price", "Quantity"};
    for (int c = 0; c < 6; ++c) grid.SetCell(c, 0, headers[c]);
    // The earlier version's seventh to ninth columns hold nothing to import.
    for (int c = 8; c >= 6; --c) {
        // Goes from right to left, since a removal shifts the columns after it: taking 6 first
        // would turn 7 into 6. What stood at index 9 ends up at 6.
        if (c < grid.ColCount()) grid.RemoveColumn(c);
    }
    return grid;
}

}  // namespace marketly
