/*
 * Holds a rectangular table of texts that keeps at least one row and one column. Every change of
 * shape leaves each row exactly colCount_ wide, and Cell and SetCell index the rows directly on
 * the strength of that. Writes outside the table grow it through SetSize, while reads outside it
 * yield a shared empty text.
 */
#include "app/import/import_grid.h"

#include <algorithm>

namespace marketly {

namespace {
// Cell returns a reference, so the text for outside cells has to outlive the call.
const std::string kEmpty;
}

TImportGrid::TImportGrid(int rowCount, int colCount) : colCount_(1) {
    rows_.assign(1, std::vector<std::string>(1));
    SetSize(rowCount, colCount);
}

const std::string& TImportGrid::Cell(int col, int row) const {
    if (row < 0 || row >= RowCount() || col < 0 || col >= colCount_) return kEmpty;
    return rows_[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

void TImportGrid::SetCell(int col, int row, std::string text) {
    // Negative positions are dropped; others grow the grid just far enough: writing column 4, row
    // 5 into 3 columns and 2 rows gives 5 columns and 6 rows.
    if (col < 0 || row < 0) return;
    if (row >= RowCount() || col >= colCount_)
        SetSize(std::max(RowCount(), row + 1), std::max(colCount_, col + 1));
    rows_[static_cast<size_t>(row)][static_cast<size_t>(col)] = std::move(text);
}

// Shrinking discards the cells past the new edge; sizes below 1 count as 1.
void TImportGrid::SetSize(int rowCount, int colCount) {
    colCount_ = std::max(colCount, 1);
    rows_.resize(static_cast<size_t>(std::max(rowCount, 1)));
    for (std::vector<std::string>& row : rows_) row.resize(static_cast<size_t>(colCount_));
}

void TImportGrid::InsertRow(int row) {
    row = std::clamp(row, 0, RowCount());
    rows_.insert(rows_.begin() + row, std::vector<std::string>(static_cast<size_t>(colCount_)));
}

void TImportGrid::RemoveRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    if (RowCount() == 1) {
        ClearRow(0);
        return;
    }
    rows_.erase(rows_.begin() + row);
}

void TImportGrid::RemoveColumn(int col) {
    if (col < 0 || col >= colCount_) return;
    if (colCount_ == 1) {
        ClearColumn(0);
        return;
    }
    for (std::vector<std::string>& cells : rows_) cells.erase(cells.begin() + col);
    --colCount_;
}

void TImportGrid::ClearRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    for (std::string& cell : rows_[static_cast<size_t>(row)]) cell.clear();
}

void TImportGrid::ClearColumn(int col) {
    if (col < 0 || col >= colCount_) return;
    for (std::vector<std::string>& cells : rows_) cells[static_cast<size_t>(col)].clear();
}

}  // namespace marketly
