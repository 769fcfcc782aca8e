/*
 * Lets Qt views show and edit a grid owned by the caller, without keeping a copy of it. Reads go
 * straight to the grid's cells and edits are written back at once, so the grid is current after
 * each edit. Code that changes the grid directly has to call Reset afterwards, or the views keep
 * working with the old contents and size.
 */
#include "app/import/import_grid_model.h"

#include <QFont>

#include "platform/text/cp1252.h"

namespace marketly {

TImportGridModel::TImportGridModel(TImportGrid& grid, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid) {}

void TImportGridModel::Reset() {
    beginResetModel();
    endResetModel();
}

int TImportGridModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : grid_.RowCount();
}

int TImportGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : grid_.ColCount();
}

QVariant TImportGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return QString::fromStdU16String(platform::Cp1252ToUtf16(grid_.Cell(index.column(), index.row())));
    if (role == Qt::FontRole && index.row() == 0) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    return {};
}

bool TImportGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    // The grid is changed before the signal, since views read the cell again when they receive it.
    grid_.SetCell(index.column(), index.row(), platform::Utf16ToCp1252(value.toString().toStdU16String()));
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags TImportGridModel::flags(const QModelIndex& index) const {
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

QVariant TImportGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // The header row gets no number, so data rows count from 1 and the label equals the grid's row
    // index.
    if (orientation == Qt::Vertical) return section == 0 ? QString() : QString::number(section);
    return QString::number(section + 1);
}

}  // namespace marketly
