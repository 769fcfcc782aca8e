// The grids of the import wizard without their widgets: a table of texts
// whose row 0 holds the column headers and whose later rows hold the data,
// every row as wide as the grid. Texts are Windows-1252, as the tables hold
// them. A grid has at least one row and one column.
#pragma once

#include <string>
#include <vector>

namespace marketly {

class TImportGrid {
public:
    TImportGrid(int rowCount = 1, int colCount = 1);

    int RowCount() const { return static_cast<int>(rows_.size()); }
    int ColCount() const { return colCount_; }
    // Cells outside the grid read empty; writing one grows the grid.
    const std::string& Cell(int col, int row) const;
    void SetCell(int col, int row, std::string text);
    const std::vector<std::string>& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }

    void SetSize(int rowCount, int colCount);
    // An empty row before `row` (0: a new header row).
    void InsertRow(int row);
    void AddRow() { InsertRow(RowCount()); }
    void AddColumn() { SetSize(RowCount(), ColCount() + 1); }
    // A removal of the last row or column empties it instead.
    void RemoveRow(int row);
    void RemoveColumn(int col);
    void ClearRow(int row);
    void ClearColumn(int col);

    bool operator==(const TImportGrid&) const = default;

private:
    std::vector<std::vector<std::string>> rows_;
    int colCount_;
};

}  // namespace marketly
