// The data grid: a table view over a dataset (TDataSetModel) with the
// behaviour the windows rely on.
// - The dataset's current record and the view's current row follow each
//   other both ways; moving the record from code leaves the selection alone.
// - Rows are selected with clicks, Shift and Ctrl; the selection is kept as
//   the records' bookmarks in the order they were selected.
// - A click on a column's title is reported with its field; a column may
//   carry a title image (right-aligned); rows take colours from a callback;
//   the selection is painted in the highlight colour.
// - Columns are the visible fields in field order; moving a column moves its
//   field. Widths start from the fields' display widths (a column with a
//   title image at least as wide as its title and image) and can be saved into
//   and restored from a settings section: one key per visible column, named
//   after its field, with the value "position;;width" (position among the
//   visible columns from 0, width in pixels). A column is never narrower than
//   its whole title (with its image) unless the user dragged it so in this
//   session: widths of the design, of the settings and of code grow to it.
//   A grid that fills its width gives the room its columns leave at the
//   right to its text columns (those the user has not dragged), first to
//   those whose shown texts are cut; the saved layout keeps the widths
//   before that share.
// - Read-only by default; otherwise an edited cell is written into its field
//   and posted.
// - The grid fills its viewport's background itself when it paints, and its
//   cells are drawn knowing those pixels (grid_delegate.h).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QTableView>
#include <string>
#include <utility>
#include <vector>

#include "app/widgets/dataset_model.h"
#include "platform/settings/ini_file.h"

class QLabel;

namespace marketly {

class TDataGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDataGrid(platform::TDataSource* dataSource, QWidget* parent = nullptr);
    ~TDataGrid() override;

    TDataSetModel& Model() const { return *model_; }

    // Bookmarks of the selected records in the order they were selected.
    const std::vector<platform::TBookmark>& SelectedBookmarks() const { return selected_; }
    void ClearSelection();
    // Leaves the view without a current cell, so that the next current row shows in the first
    // column, as on a list read anew.
    void ClearCurrentCell();
    // Adds the current record's row to the selection.
    void SelectCurrentRow();

    bool ReadOnly() const { return model_->ReadOnly(); }
    void SetReadOnly(bool value);
    // The background of selected rows; their text is black.
    void SetHighlightColor(const QColor& color);
    void SetRowColors(TDataSetModel::TRowColors colors) { model_->SetRowColors(std::move(colors)); }
    // A column the user has not sized widens, where needed, to hold its title beside the image.
    void SetTitleImage(const std::string& fieldName, const QPixmap& image);
    // The images of several fields at once; the columns are sized once, and not at all when no
    // image changed.
    void SetTitleImages(const std::vector<std::pair<std::string, QPixmap>>& images);

    // Rich text shown in the middle of the view while it has no row (none by default): what a user
    // does to fill it.
    void SetEmptyText(const QString& text);
    // The text's label over the view; shown only while the view has no row.
    QLabel& EmptyTextLabel() const { return *emptyText_; }

    // Whether the columns fill the view's width (off by default).
    void SetFillsWidth(bool fills);
    bool FillsWidth() const { return fillsWidth_; }

    // Width in pixels of a field's column; -1 for a field without one.
    int ColumnWidth(const std::string& fieldName) const;
    void SetColumnWidth(const std::string& fieldName, int width);

    // Writes one key per visible column into the section (keys of other names stay).
    void SaveLayout(platform::TCustomIniFile& ini, std::string_view section) const;
    // Orders the visible fields and sizes their columns by the section's keys; columns without a
    // key keep their width and follow those with one in their present order. A value that does
    // not read as "position;;width" is passed over.
    void RestoreLayout(platform::TCustomIniFile& ini, std::string_view section);

signals:
    void titleClicked(platform::TField* field);

protected:
    // A new title font sizes the columns again, so that they still hold their whole titles.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The cells as the table view paints them, then the grid lines where it would draw them: each a
    // filled strip of one pixel, which costs a fraction of a line drawn with a pen. (The view's own
    // pen is none; a grid given another grid style has the view draw its lines with it.)
    void paintEvent(QPaintEvent* event) override;
    // A view that fills its width shares it again when its size changes.
    bool viewportEvent(QEvent* event) override;

private:
    void OnCurrentRowOfDataSet(int row);
    void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void OnSectionMoved();
    void ApplyWidths();
    void AlignSections();
    void PaintGridLines(QPaintEvent& event);
    int DefaultWidth(int column) const;
    // Shares the view's width among the columns (FillsWidth), from their widths before the share.
    void FillWidth();
    void UpdateEmptyText();
    // A column's width before the view's width was shared; its present width where none is known.
    int BaseWidth(int column) const;

    TDataSetModel* model_;
    std::vector<platform::TBookmark> selected_;
    // The bytes of the bookmarks in selected_, so that selecting or leaving many rows at once (select
    // all, a long Shift range) takes one pass, not one search of the list per row.
    QSet<QByteArray> selectedKeys_;
    // Pixel widths by upper-case field name, kept across reloads of the model.
    QHash<QString, int> widths_;
    // The keys of widths_ the user dragged: kept as they are even where they cut the title.
    QSet<QString> draggedWidths_;
    // The widths ApplyWidths gave, by column, before the view's width was shared.
    std::vector<int> baseWidths_;
    QLabel* emptyText_ = nullptr;
    bool fillsWidth_ = false;
    bool filling_ = false;
    bool syncing_ = false;
    bool applyingWidths_ = false;
    bool aligningSections_ = false;
};

}  // namespace marketly
