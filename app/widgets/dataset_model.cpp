/*
 * Presents the records of a dataset to Qt's views as a table: the columns are its visible fields,
 * the rows cached texts and colours. Signals from the data link keep the cache in step, by a
 * reload, by marking rows as unread or by announcing a new current row. A sequenced dataset gives
 * one unread row per record, and LoadedRow reads a page when a row is first needed; any other
 * dataset is read whole and its bookmarks are indexed. While a read runs, reading_ is set, and the
 * handlers of moves, data changes and record changes ignore what the link signals.
 */
#include "app/widgets/dataset_model.h"

#include <algorithm>
#include <limits>

#include "app/widgets/guarded_call.h"
#include "app/widgets/qt_text.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"

namespace marketly {

using platform::TBookmark;
using platform::TDataSet;
using platform::TField;

namespace {

// Copies the bookmark's bytes into a type QHash can use as a key. Two bookmarks meet here only
// when they are equal byte for byte; for sequenced datasets RowOfBookmark asks the dataset to
// compare instead.
QByteArray Key(const TBookmark& bookmark) {
    return QByteArray(reinterpret_cast<const char*>(bookmark.data()),
                      static_cast<qsizetype>(bookmark.size()));
}

// ReadAll and ReadPage return false in any other state, and GotoRow uses this to tell a plain move
// from one that must first end an edit.
bool Browsing(const TDataSet& dataSet) { return dataSet.State() == platform::dsBrowse; }

// A field's cells: calculated and right-justified fields at the right, centred ones in the middle.
Qt::Alignment CellAlignment(const TField& field) {
    // Being calculated outweighs the field's own alignment: a calculated field set to taCenter
    // still goes to the right.
    const bool right = field.Calculated() || field.Alignment() == platform::taRightJustify;
    const Qt::Alignment horizontal = right                                     ? Qt::AlignRight
                                     : field.Alignment() == platform::taCenter ? Qt::AlignHCenter
                                                                               : Qt::AlignLeft;
    return horizontal | Qt::AlignVCenter;
}

}  // namespace

// The handlers are connected before the source is set, so that signals raised by attaching reach
// them. The Reload at the end fills the model whether or not attaching raised any.
TDataSetModel::TDataSetModel(platform::TDataSource* dataSource, QObject* parent)
    : QAbstractTableModel(parent) {
    connect(&link_, &TQtDataLink::activeChanged, this, [this] { Reload(); });
    connect(&link_, &TQtDataLink::layoutChanged, this, [this] { Reload(); });
    connect(&link_, &TQtDataLink::dataSetChanged, this, &TDataSetModel::OnDataSetChanged);
    connect(&link_, &TQtDataLink::scrolled, this, [this] {
        // A move signalled during a read is not passed on, so the view does not run after the
        // records the read passes.
        if (!reading_) emit currentRowChanged(CurrentRow());
    });
    connect(&link_, &TQtDataLink::recordChanged, this, &TDataSetModel::OnRecordChanged);
    link_.SetDataSource(dataSource);
    Reload();
}

TDataSetModel::~TDataSetModel() {
    // Leaving the source is no reason to reload.
    link_.disconnect(this);
    link_.SetDataSource(nullptr);
}

// ---- Columns

void TDataSetModel::RebuildColumns() {
    columns_.clear();
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr || !link_.Active()) return;
    for (const auto& field : dataSet->Fields()) {
        // The pointers are borrowed from the dataset's field list. OnDataSetChanged compares them
        // with the fields visible then to notice a change of columns.
        if (field->Visible()) columns_.push_back(field.get());
    }
}

TField* TDataSetModel::ColumnField(int column) const {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return nullptr;
    return columns_[static_cast<size_t>(column)];
}

int TDataSetModel::ColumnOf(const TField* field) const {
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i] == field) return static_cast<int>(i);
    }
    return -1;
}

// ---- Loading

int TDataSetModel::CountRecords() {
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr || !link_.Active()) return 0;
    // Asked of the dataset afresh, so it can differ from rows_.size(); OnDataSetChanged takes that
    // difference as the sign that a reset is needed. A negative count becomes 0.
    if (sequenced_) return std::max(0, dataSet->RecordCount());
    return static_cast<int>(rows_.size());
}

void TDataSetModel::ClearRows() {
    rows_.clear();
    rowOfBookmark_.clear();
}

void TDataSetModel::Reload() {
    beginResetModel();
    RunGuarded([this] {
        RebuildColumns();
        ClearRows();
        TDataSet* dataSet = DataSet();
        // This leaves only the lambda: endResetModel and the signal after it still follow, and the
        // model is then empty.
        if (dataSet == nullptr || !link_.Active()) return;
        sequenced_ = dataSet->IsSequenced();
        if (sequenced_) {
            // Only the number of rows is settled here; no record is read until LoadedRow needs
            // one.
            rows_.resize(static_cast<size_t>(std::max(0, dataSet->RecordCount())));
        } else {
            ReadAll(rows_);
            IndexBookmarks();
        }
    });
    endResetModel();
    // A reset makes a view forget its current index, so the current row is announced again once
    // the reset is over.
    emit currentRowChanged(CurrentRow());
}

// Takes the texts from the record the dataset stands on at the moment of the call; the bookmark is
// only stored, not gone to. The texts follow columns_, so an index into them is a column number.
void TDataSetModel::ReadFields(TRow& row, const TBookmark& bookmark) {
    TDataSet& dataSet = *DataSet();
    row.bookmark = bookmark;
    row.texts.clear();
    for (TField* field : columns_) row.texts.push_back(field->DisplayText());
    // Cleared first because the callback may leave either colour alone, and one from an earlier
    // read would otherwise remain.
    row.background = QColor();
    row.foreground = QColor();
    if (rowColors_) rowColors_(dataSet, row.background, row.foreground);
    // Set last: if a text or the callback raises, a row that was unread stays unread and is tried
    // again when next needed.
    row.loaded = true;
}

// Appends to the caller's list rather than to rows_, so that OnDataSetChanged can read the new
// rows beside the old ones and compare their number before it swaps them.
bool TDataSetModel::ReadAll(std::vector<TRow>& rows) {
    TDataSet& dataSet = *DataSet();
    if (!Browsing(dataSet)) return false;
    reading_ = true;
    // Clears the flag on every way out, exceptions included. Left set, it would stop LoadedRow
    // from reading pages and keep the handlers ignoring the link.
    platform::TOnExit done([this] { reading_ = false; });
    dataSet.ReadRecords({}, true, std::numeric_limits<int>::max(), [&](const TBookmark& bookmark) {
        rows.emplace_back();
        ReadFields(rows.back(), bookmark);
        return true;
    });
    return true;
}

// Serves datasets that are not sequenced, where no record number leads to a row. It is rebuilt
// whole, since one record added or removed shifts the rows after it.
void TDataSetModel::IndexBookmarks() {
    rowOfBookmark_.clear();
    for (size_t i = 0; i < rows_.size(); ++i)
        rowOfBookmark_.insert(Key(rows_[i].bookmark), static_cast<int>(i));
}

bool TDataSetModel::ReadPage(int row) {
    TDataSet& dataSet = *DataSet();
    if (!Browsing(dataSet)) return false;
    const int count = static_cast<int>(rows_.size());
    // Integer division rounds down to the start of the page. If kPageRows were 50, row 110 of 120
    // would give first 100 and last min(150, 120) - 1 = 119.
    const int first = row / kPageRows * kPageRows;
    const int last = std::min(first + kPageRows, count) - 1;
    // The read starts from the nearest row whose record is known: a row read before, or either end
    // of the dataset (position -1 before the first record, count after the last). Paging through the
    // rows in order therefore reads each record once, whatever their number.
    int below = first - 1;
    while (below >= 0 && !rows_[static_cast<size_t>(below)].loaded) --below;
    int above = last + 1;
    while (above < count && !rows_[static_cast<size_t>(above)].loaded) ++above;
    // Picks the direction that passes fewer records. With pages of 50 and 1000 rows, none loaded,
    // row 920 gives first 900, last 949, below -1 and above 1000: 901 <= 51 fails, so the read
    // goes back from the end over 1000 - 900 = 100 records instead of forward over 950.
    const bool forward = first - below <= above - last;
    const int start = forward ? below : above;
    // Beyond either end there is no record to start from, so the bookmark is empty and the
    // direction alone tells which end is meant.
    const TBookmark from =
        start >= 0 && start < count ? rows_[static_cast<size_t>(start)].bookmark : TBookmark();
    reading_ = true;
    platform::TOnExit done([this] { reading_ = false; });
    int at = start;
    dataSet.ReadRecords(from, forward, forward ? last - start : start - first,
                        [&](const TBookmark& bookmark) {
                            // Stepped before use, because the start row is not delivered itself:
                            // reading forward from row 49, the first record belongs to row 50.
                            at += forward ? 1 : -1;
                            // Ends the read if the dataset delivers more records than there are
                            // rows, before the index can leave rows_.
                            if (at < 0 || at >= count) return false;
                            // Records between the start and the page are only counted, to keep the
                            // position right; their texts are not fetched.
                            if (at >= first && at <= last)
                                ReadFields(rows_[static_cast<size_t>(at)], bookmark);
                            return true;
                        });
    // The read may end before it reaches the row, so the answer comes from the row itself.
    return rows_[static_cast<size_t>(row)].loaded;
}

// Gives a pointer into rows_, good only until the rows are rebuilt, or null when the row is out of
// range or cannot be read now. Callers must test it.
TDataSetModel::TRow* TDataSetModel::LoadedRow(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    TRow& entry = rows_[static_cast<size_t>(row)];
    if (entry.loaded) return &entry;
    // Without a sequence there are no pages to read. During a read, null is the answer too, so
    // that a row colour callback asking for another row cannot start a second read inside the
    // first.
    if (!sequenced_ || reading_) return nullptr;
    bool loaded = false;
    RunGuarded([&] { loaded = ReadPage(row); });
    return loaded ? &entry : nullptr;
}

// ---- Following the dataset

void TDataSetModel::OnDataSetChanged() {
    // Answering a change in the middle of a read could replace rows_ while ReadPage or ReadAll is
    // still filling rows.
    if (reading_) return;
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr) return;
    if (moving_) {
        // The model's own move to a row: only the current row changed.
        emit currentRowChanged(CurrentRow());
        return;
    }
    // Records may have changed, come or gone; fields may have been moved, shown or hidden while
    // controls were disabled.
    std::vector<TField*> columns;
    for (const auto& field : dataSet->Fields()) {
        if (field->Visible()) columns.push_back(field.get());
    }
    // The order counts as well as the members, so a field moved among the visible ones also leads
    // to a reload.
    if (columns != columns_) {
        Reload();
        return;
    }
    if (!sequenced_) {
        // Read whole again; the same number of rows keeps the view's selection.
        std::vector<TRow> rows;
        bool read = false;
        RunGuarded([&] { read = ReadAll(rows); });
        if (!read) return;  // editing: the rows read before stay
        const bool sameCount = rows.size() == rows_.size();
        // The number of rows may change only inside a reset, so it opens before the swap and
        // closes once the bookmark index fits the new rows and views may ask again.
        if (!sameCount) beginResetModel();
        rows_.swap(rows);
        IndexBookmarks();
        if (sameCount) {
            if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
        } else {
            endResetModel();
        }
        emit currentRowChanged(CurrentRow());
        return;
    }
    if (CountRecords() == static_cast<int>(rows_.size())) {
        // Marks the rows as unread without reading them: the repaint asks for the rows on view,
        // and only their pages are fetched. ReadPage starts from loaded rows only, so bookmarks
        // from before the change are not used as starting points.
        for (TRow& row : rows_) row.loaded = false;
        if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
        emit currentRowChanged(CurrentRow());
        return;
    }
    Reload();
}

// Reads the whole row again whichever field changed, since calculated texts and the row's colours
// may depend on it. A record being inserted has no row yet and is passed over.
void TDataSetModel::OnRecordChanged(TField* field) {
    if (reading_) return;
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr || dataSet->State() == platform::dsInsert) return;
    const int row = CurrentRow();
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    // This works during an edit too, when ReadPage would refuse: the dataset already stands on the
    // record, so its fields can be asked directly.
    RunGuarded([&] { ReadFields(rows_[static_cast<size_t>(row)], dataSet->GetBookmark()); });
    emit dataChanged(index(row, 0), index(row, std::max(0, columnCount() - 1)));
}

// ---- Rows and bookmarks

TBookmark TDataSetModel::RowBookmark(int row) {
    if (row >= 0 && row < static_cast<int>(rows_.size()) && !rows_[static_cast<size_t>(row)].loaded) {
        // The current record's bookmark is the dataset's own: selecting the current row of a list
        // just read needs no page of it.
        TDataSet* dataSet = DataSet();
        if (sequenced_ && !reading_ && Browsing(*dataSet) && row == CurrentRow())
            return dataSet->GetBookmark();
    }
    const TRow* entry = LoadedRow(row);
    // An empty bookmark means the row could not be read; GotoRow then stays where it is.
    return entry != nullptr ? entry->bookmark : TBookmark();
}

int TDataSetModel::RowOfBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return -1;
    if (!sequenced_) return rowOfBookmark_.value(Key(bookmark), -1);
    TDataSet& dataSet = *DataSet();
    // Tries the rows from the first one, loading pages on the way, so a record far down costs the
    // pages before it, and one that is not there costs them all. Rows that cannot be loaded are
    // skipped.
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
        const TRow* entry = LoadedRow(row);
        if (entry != nullptr && dataSet.CompareBookmarks(entry->bookmark, bookmark) == 0) return row;
    }
    return -1;
}

int TDataSetModel::CurrentRow() {
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr || !link_.Active() || dataSet->IsEmpty()) return -1;
    if (dataSet->State() == platform::dsInsert) return -1;
    if (sequenced_) {
        // RecNo counts from 1, so record 1 is row 0. A RecNo of 0, or one beyond the rows held,
        // gives -1.
        const int row = dataSet->RecNo() - 1;
        return row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
    }
    return rowOfBookmark_.value(Key(dataSet->GetBookmark()), -1);
}

void TDataSetModel::GotoRow(int row) {
    TDataSet* dataSet = DataSet();
    // Tested before the browse check, so that going to the row already current leaves an edit in
    // it open instead of posting it.
    if (dataSet == nullptr || row == CurrentRow()) return;
    // Leaving an edit posts it (or raises), before the row's page can be read; a posted record is
    // a change of data, not a move.
    const bool wasBrowsing = Browsing(*dataSet);
    if (!wasBrowsing) dataSet->CheckBrowseMode();
    const TBookmark bookmark = RowBookmark(row);
    if (bookmark.empty()) return;
    moving_ = wasBrowsing;
    // While moving_ is set, OnDataSetChanged announces the current row and rereads nothing. It
    // must be cleared even if GotoBookmark raises, or later changes of data would pass for moves.
    platform::TOnExit done([this] { moving_ = false; });
    dataSet->GotoBookmark(bookmark);
}

void TDataSetModel::LoadAllRows() {
    for (int row = 0; row < static_cast<int>(rows_.size()); row += kPageRows) {
        if (rows_[static_cast<size_t>(row)].loaded) continue;
        // Called outside RunGuarded, unlike in LoadedRow, so an exception from the dataset reaches
        // the caller, and a plain false is turned into one below.
        if (!ReadPage(row)) {
            const TDataSet* dataSet = DataSet();
            throw platform::EDatabaseError("Cannot read the records of " +
                                           (dataSet != nullptr ? dataSet->Name() : std::string()) +
                                           " while it is being edited");
        }
    }
}

std::string TDataSetModel::CellText(int row, int column) {
    const TRow* entry = LoadedRow(row);
    if (entry == nullptr || column < 0 || column >= static_cast<int>(entry->texts.size())) return {};
    return entry->texts[static_cast<size_t>(column)];
}

void TDataSetModel::SetRowColors(TRowColors colors) {
    rowColors_ = std::move(colors);
    // The colours are cached with each row by ReadFields, so a new callback takes effect only when
    // the rows are read again.
    Reload();
}

// Names are matched in upper case, and a null pixmap removes an image. The result tells whether an
// image changed, even one whose field has no visible column; changedColumns lists visible columns
// only.
bool TDataSetModel::SetTitleImages(const std::vector<std::pair<std::string, QPixmap>>& images,
                                   std::vector<int>* changedColumns) {
    std::vector<QString> changedKeys;
    for (const auto& [fieldName, image] : images) {
        const QString key = ToQt(fieldName).toUpper();
        const auto found = titleImages_.constFind(key);
        if (image.isNull()) {
            if (found == titleImages_.constEnd()) continue;
            titleImages_.erase(found);
        } else {
            // The same pixmap (one cache key) again changes nothing.
            if (found != titleImages_.constEnd() && found->cacheKey() == image.cacheKey()) continue;
            titleImages_.insert(key, image);
        }
        changedKeys.push_back(key);
    }
    // A caller that passes a list gets the columns and no signal, so it has to refresh the header
    // itself; without a list, headerDataChanged covers all columns.
    if (changedColumns != nullptr) {
        changedColumns->clear();
        for (int column = 0; column < static_cast<int>(columns_.size()); ++column) {
            const QString key = ToQt(columns_[static_cast<size_t>(column)]->FieldName()).toUpper();
            if (std::find(changedKeys.begin(), changedKeys.end(), key) != changedKeys.end())
                changedColumns->push_back(column);
        }
    } else if (!changedKeys.empty() && !columns_.empty()) {
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    }
    return !changedKeys.empty();
}

QSizeF TDataSetModel::TitleImageSize(const std::string& fieldName) const {
    const auto found = titleImages_.constFind(ToQt(fieldName).toUpper());
    // Measured in layout units, not in the pixmap's own pixels: a 32 by 32 pixmap with a device
    // pixel ratio of 2 counts as 16 by 16. Without an image the size is invalid.
    return found != titleImages_.constEnd() ? found->deviceIndependentSize() : QSizeF();
}

void TDataSetModel::SetTitleImage(const std::string& fieldName, const QPixmap& image) {
    SetTitleImages({{fieldName, image}});
}

// ---- The model's interface

int TDataSetModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows; columnCount follows the
    // same rule.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const TField* field = ColumnField(index.column());
    if (field == nullptr) return {};
    // Answered from the field alone, before any row is looked up, so asking for the alignment
    // never reads a page.
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(CellAlignment(*field));
    if (role == Qt::EditRole) {
        // The editing text of the record under edit, which the grid moved to before editing.
        auto* self = const_cast<TDataSetModel*>(this);
        if (index.row() == self->CurrentRow()) return ToQt(field->Text());
        return data(index, Qt::DisplayRole);
    }
    // Roles without an answer are turned away before LoadedRow, so a view asking for fonts or tool
    // tips does not cause a read.
    if (role != Qt::DisplayRole && role != Qt::BackgroundRole && role != Qt::ForegroundRole) return {};
    // Reading a page fills the cache; the model's visible state does not change.
    const TRow* row = const_cast<TDataSetModel*>(this)->LoadedRow(index.row());
    if (row == nullptr) return {};
    switch (role) {
        case Qt::DisplayRole:
            return static_cast<size_t>(index.column()) < row->texts.size()
                       ? ToQt(row->texts[static_cast<size_t>(index.column())])
                       : QString();
        case Qt::BackgroundRole:
            // An empty variant, not an invalid colour, tells the view to keep its own background.
            return row->background.isValid() ? QVariant(row->background) : QVariant();
        default:
            return row->foreground.isValid() ? QVariant(row->foreground) : QVariant();
    }
}

// Gathers in one row lookup what data() gives role by role, and has to agree with it. On false,
// look is left untouched.
bool TDataSetModel::CellLook(const QModelIndex& index, TCellLook& look) const {
    if (!index.isValid()) return false;
    const TField* field = ColumnField(index.column());
    if (field == nullptr) return false;
    const TRow* row = const_cast<TDataSetModel*>(this)->LoadedRow(index.row());
    if (row == nullptr) return false;
    look.text = static_cast<size_t>(index.column()) < row->texts.size()
                    ? ToQt(row->texts[static_cast<size_t>(index.column())])
                    : QString();
    look.alignment = CellAlignment(*field);
    look.background = row->background;
    look.foreground = row->foreground;
    return true;
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
    const TField* field = ColumnField(section);
    if (field == nullptr) return {};
    switch (role) {
        case Qt::DisplayRole:
            return ToQt(field->DisplayLabel());
        case kTitleImageRole: {
            const auto found = titleImages_.constFind(ToQt(field->FieldName()).toUpper());
            return found != titleImages_.constEnd() ? QVariant(*found) : QVariant();
        }
        default:
            return {};
    }
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TField* field = ColumnField(index.column());
    // setData tests this flag as well, so the rule for what may be edited stands only here.
    if (!readOnly_ && field != nullptr && field->CanModify()) flags |= Qt::ItemIsEditable;
    return flags;
}

bool TDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    TField* field = ColumnField(index.column());
    TDataSet& dataSet = *DataSet();
    const bool ok = RunGuarded([&] {
        // Comes before Edit, since the edit applies to the dataset's current record. Posting an
        // edit left open in another row may raise, hence its place inside the guarded call.
        GotoRow(index.row());
        dataSet.Edit();
        field->SetText(FromQt(value.toString()));
        dataSet.Post();
    });
    // If SetText or Post fails, the record can be left in edit, and pages cannot be read until
    // that ends, so the edit is cancelled. A failure that left the dataset browsing has nothing to
    // cancel.
    if (!ok && (dataSet.State() == platform::dsEdit || dataSet.State() == platform::dsInsert)) {
        RunGuarded([&] { dataSet.Cancel(); });
    }
    return ok;
}

}  // namespace marketly
