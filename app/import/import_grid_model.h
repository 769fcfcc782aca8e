// A TImportGrid shown and edited in a Qt view: every row of the grid is a
// row of the view, row 0 (the headers) in bold; texts converted between the
// grid's Windows-1252 and the view's Unicode at this edge.
#pragma once

#include <QAbstractTableModel>

#include "app/import/import_grid.h"

namespace marketly {

class TImportGridModel : public QAbstractTableModel {
public:
    // The grid stays the caller's; Reset() tells the views it changed whole.
    explicit TImportGridModel(TImportGrid& grid, QObject* parent = nullptr);

    void Reset();
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    TImportGrid& grid_;
};

}  // namespace marketly
