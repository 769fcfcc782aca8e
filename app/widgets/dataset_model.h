// The table model of a dataset for Qt's item views: one column per visible
// field in field order, headed by its display label; one row per record,
// showing the fields' display texts with their alignment.
//
// How rows are read depends on the dataset:
// - A sequenced dataset (record numbers exact) gives the row count at once
//   and its rows are read a page at a time when a view asks for them, so a
//   view over many records reads only what it paints.
// - Any other dataset is read whole when the model is (re)loaded; painting
//   then never touches the dataset.
// Rows are read without moving the dataset (TDataSet::ReadRecords): its
// current record, its window and its other controls are left alone, and
// neither its scroll events nor a detail's refresh run. A page is read from
// the nearest row already read, or from either end, so paging through the
// rows in order reads each record once. Nothing is read while the dataset
// edits or inserts: rows not yet read show blank until it browses again.
//
// The model follows the dataset through its own data link: a layout change
// or another record count reloads it (and so clears a view's selection); a
// move only reports the new current row; a changed record refreshes its
// row; any other change reads the rows again in place.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QPixmap>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/widgets/qt_data_link.h"
#include "platform/data/dataset.h"

namespace marketly {

class TDataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Called while the row is read, with the dataset's fields reading the row's record (the
    // dataset does not move there); sets the row's colours (an invalid colour keeps the view's own).
    // It must not move or search the dataset.
    using TRowColors = std::function<void(platform::TDataSet&, QColor& background, QColor& foreground)>;

    explicit TDataSetModel(platform::TDataSource* dataSource, QObject* parent = nullptr);
    ~TDataSetModel() override;

    platform::TDataSource* DataSource() const { return link_.DataSource(); }
    platform::TDataSet* DataSet() const { return link_.DataSet(); }

    // Field of a column, or null; column of a field, or -1 when it has none (hidden).
    platform::TField* ColumnField(int column) const;
    int ColumnOf(const platform::TField* field) const;

    // The bookmark of a row's record (reading its page when needed, except for the current record's
    // row, whose bookmark the dataset gives); empty outside the rows.
    platform::TBookmark RowBookmark(int row);
    // The row of a bookmark, or -1. Reads every page of a sequenced dataset not yet read.
    int RowOfBookmark(const platform::TBookmark& bookmark);
    // The row of the dataset's current record; -1 for none (closed, empty, a new record).
    int CurrentRow();
    // Moves the dataset to the row's record (posting a pending edit as any move does).
    void GotoRow(int row);
    // Reads every row not yet read. Raises EDatabaseError "Cannot read the records of <dataset>
    // while it is being edited" when rows are unread and the dataset does not browse.
    void LoadAllRows();
    // A cell's display text as the model holds it (Windows-1252), reading its page when needed.
    std::string CellText(int row, int column);
    // What data() gives a cell role by role, read at once: its display text, its alignment and its
    // row's colours (invalid where the row keeps the view's own). False, with nothing set, when the
    // row cannot be read now.
    struct TCellLook {
        QString text;
        Qt::Alignment alignment;
        QColor background;
        QColor foreground;
    };
    bool CellLook(const QModelIndex& index, TCellLook& look) const;

    void SetRowColors(TRowColors colors);
    // The header role of a column's title image (a QPixmap), drawn right-aligned by the grid's header.
    static constexpr int kTitleImageRole = Qt::UserRole + 1;
    // An image drawn at the right of the field's title; a null pixmap removes it.
    void SetTitleImage(const std::string& fieldName, const QPixmap& image);
    // The images of several fields at once, the header told once; false when every field already
    // had its image (the same pixmap), and the header is then not told. Given `changedColumns`, no
    // view is told: the columns whose image changed are put there for the caller to paint again.
    bool SetTitleImages(const std::vector<std::pair<std::string, QPixmap>>& images,
                        std::vector<int>* changedColumns = nullptr);
    // The size of the field's title image as the header lays it out (device independent); an
    // invalid size when it has none.
    QSizeF TitleImageSize(const std::string& fieldName) const;

    // Reads the dataset again from scratch.
    void Reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Writes the text into the row's field and posts: the dataset moves to the row, edits, sets
    // the field's text and posts. A text the field refuses goes to the exception handler, the edit
    // is cancelled and the old value stays; returns false then.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Cells cannot be edited (the default); editable cells also need a field that can be modified.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }

signals:
    // The dataset's current record is now on this row (-1: none).
    void currentRowChanged(int row);

private:
    struct TRow {
        bool loaded = false;
        platform::TBookmark bookmark;
        std::vector<std::string> texts;
        QColor background;
        QColor foreground;
    };
    // About the rows a list view shows at once: a page read beyond them costs each open or re-sort
    // of a list the texts of rows nobody sees yet; a view that shows more reads two pages.
    static constexpr int kPageRows = 32;

    void OnDataSetChanged();
    void OnRecordChanged(platform::TField* field);
    // Fills a row from the record the dataset's fields read now.
    void ReadFields(TRow& row, const platform::TBookmark& bookmark);
    // Reads the page around a row of a sequenced dataset; false when it cannot now.
    bool ReadPage(int row);
    // Appends every record of a dataset that is not sequenced; false (nothing read) while the
    // dataset is not browsing.
    bool ReadAll(std::vector<TRow>& rows);
    // The loaded row, or null when it cannot be read now.
    TRow* LoadedRow(int row);
    // Counts the dataset's records as the model shows them.
    int CountRecords();
    void RebuildColumns();
    void ClearRows();
    void IndexBookmarks();

    TQtDataLink link_;
    std::vector<platform::TField*> columns_;
    std::vector<TRow> rows_;
    bool sequenced_ = false;
    // Bookmark bytes to row, for datasets read whole.
    QHash<QByteArray, int> rowOfBookmark_;
    TRowColors rowColors_;
    QHash<QString, QPixmap> titleImages_;
    // The model itself moves the dataset: its notices are the model's own.
    bool readOnly_ = true;
    bool reading_ = false;
    bool moving_ = false;
};

}  // namespace marketly
