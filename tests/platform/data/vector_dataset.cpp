/*
 * Serves rows from a vector to TDataSet through the usual virtual calls: open, fetch, navigate,
 * edit, post. Fetching moves position_ and copies a row image into a caller's buffer; field access
 * works on that buffer, and posting copies the image back into rows_. Column offsets are fixed at
 * construction, but buffer sizes are known only once InternalOpen has bound the fields, so buffers
 * can't be allocated earlier. Bookmarks carry row ids, which are turned into positions through a
 * lazily rebuilt index that each insertion or erasure must invalidate.
 */
#include "vector_dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/base/exceptions.h"

namespace platform::test {

namespace {

constexpr int kBookmarkSize = 4;

// Values follow a one-byte null flag and so are often unaligned; copying bytes avoids a misaligned
// access through a cast pointer.
template <typename T>
void Put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

template <typename T>
T Get(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

// Columns are packed without padding. For an integer, a string of size 10 and a smallint the
// offsets are 0, 5 and 17, and the record size is 20.
TVectorDataSet::TVectorDataSet(std::vector<TColumn> columns) : columns_(std::move(columns)) {
    int offset = 0;
    for (const TColumn& column : columns_) {
        offsets_.push_back(offset);
        offset += 1 + StoredSize(column);
    }
    recordSize_ = offset;
}

// Closing has to happen here: once the base destructor runs, the overrides that free oldBuffer_
// can no longer be reached.
TVectorDataSet::~TVectorDataSet() { Close(); }

int TVectorDataSet::StoredSize(const TColumn& column) {
    switch (column.type) {
        case ftString:
        case ftFixedChar:
            // The extra byte keeps room for a terminating zero after a text of full length.
            return column.size + 1;
        case ftSmallint:
        case ftWord:
        case ftBoolean:
            return 2;
        case ftInteger:
        case ftAutoInc:
        case ftDate:
        case ftTime:
            return 4;
        case ftLargeint:
        case ftFloat:
        case ftCurrency:
        case ftDateTime:
            return 8;
        case ftBCD:
            return static_cast<int>(TBcd::kSize);
        case ftBytes:
            return column.size;
        default:
            throw EDatabaseError(std::string("No vector column of type ") + FieldTypeName(column.type));
    }
}

// Surplus values are ignored and columns without a value stay null, because the image starts
// zeroed. A throw on the way leaves rows_ unchanged, though the id is used up.
void TVectorDataSet::AddRow(const std::vector<Variant>& values) {
    TRow row{nextId_++, std::vector<uint8_t>(static_cast<size_t>(recordSize_), 0)};
    for (size_t i = 0; i < values.size() && i < columns_.size(); ++i) {
        const Variant& value = values[i];
        if (value.IsClear()) continue;
        uint8_t* at = row.image.data() + offsets_[i];
        at[0] = 1;
        switch (columns_[i].type) {
            case ftString:
            case ftFixedChar: {
                const std::string text = value.AsString();
                // Longer text is cut to the column size, and the zeroed image supplies the
                // terminator: "abcdefg" in a column of size 5 is stored as "abcde" and a zero.
                std::memcpy(at + 1, text.data(),
                            std::min(text.size(), static_cast<size_t>(columns_[i].size)));
                break;
            }
            case ftSmallint:
            case ftBoolean:
                Put<int16_t>(at + 1, static_cast<int16_t>(value.AsInteger()));
                break;
            case ftWord:
                Put<uint16_t>(at + 1, static_cast<uint16_t>(value.AsInteger()));
                break;
            case ftInteger:
            case ftAutoInc:
                Put<int32_t>(at + 1, value.AsInteger());
                break;
            case ftLargeint:
                Put<int64_t>(at + 1, value.AsInt64());
                break;
            case ftFloat:
            case ftCurrency:
                Put<double>(at + 1, value.AsDouble());
                break;
            case ftDate:
                // A date column keeps just the date half of the time stamp and a time column just
                // the time half; a date-time column folds both into one double of milliseconds.
                Put<int32_t>(at + 1, DateTimeToTimeStamp(value.AsDateTime()).date);
                break;
            case ftTime:
                Put<int32_t>(at + 1, DateTimeToTimeStamp(value.AsDateTime()).time);
                break;
            case ftDateTime:
                Put<double>(at + 1, TimeStampToMSecs(DateTimeToTimeStamp(value.AsDateTime())));
                break;
            case ftBCD: {
                // For BCD the column size is handed to the conversion; the stored width is
                // TBcd::kSize whatever that size is.
                const TBcd bcd = CurrencyToBcd(value.AsCurrency(), columns_[i].size);
                std::memcpy(at + 1, bcd.bytes.data(), TBcd::kSize);
                break;
            }
            default:
                throw EDatabaseError("No row value for this column type");
        }
    }
    rows_.push_back(std::move(row));
    indexOfIdValid_ = false;
}

// Reads four bytes, so the column must have a four-byte type. A row or column out of range throws
// from at().
int32_t TVectorDataSet::RowInteger(int row, int column) const {
    const uint8_t* at =
        rows_.at(static_cast<size_t>(row)).image.data() + offsets_.at(static_cast<size_t>(column));
    return at[0] != 0 ? Get<int32_t>(at + 1) : 0;
}

// Gives -1 for an id that no row has. Ids come from a counter and not from positions, so a deleted
// row's id is not taken over by its successor.
int TVectorDataSet::IndexOfId(uint32_t id) const {
    // Rebuilt after rows were inserted or erased, so that a bookmark is found in constant time
    // while the rows stay as they are (benchmarks over many rows go to bookmarks often).
    if (!indexOfIdValid_) {
        indexOfId_.clear();
        for (size_t i = 0; i < rows_.size(); ++i) indexOfId_.emplace(rows_[i].id, static_cast<int>(i));
        indexOfIdValid_ = true;
    }
    const auto found = indexOfId_.find(id);
    return found != indexOfId_.end() ? found->second : -1;
}

// ---- Opening

void TVectorDataSet::InternalInitFieldDefs() {
    for (const TColumn& column : columns_)
        FieldDefs().Add(column.name, column.type, column.size, column.required);
}

void TVectorDataSet::InternalOpen() {
    FieldDefs().Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(kBookmarkSize);
    recordInfoOffset_ = recordSize_ + CalcFieldsSize();
    // Four bytes of record number, one of flag, then the bookmark. With a 20-byte image and no
    // calculated fields the number is at 20, the flag at 24, the bookmark at 25, and the buffer
    // has 29 bytes.
    bufferSize_ = recordInfoOffset_ + 4 + 1 + kBookmarkSize;
    // Needs bufferSize_, so it must follow the size computation.
    oldBuffer_ = AllocRecordBuffer();
    position_ = -1;
    open_ = true;
}

void TVectorDataSet::InternalClose() {
    // Fields are unbound before the default ones are destroyed. The rows stay, so the dataset can
    // be opened again with its data.
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FreeRecordBuffer(oldBuffer_);
    open_ = false;
}

TRecordBuffer TVectorDataSet::AllocRecordBuffer() { return new uint8_t[static_cast<size_t>(bufferSize_)](); }

void TVectorDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    delete[] buffer;
    buffer = nullptr;
}

// ---- Fetching

TGetResult TVectorDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
    // Calls that end in grBOF or grEOF count as well.
    ++fetchCount_;
    const int count = RowCount();
    switch (mode) {
        case gmNext:
            if (position_ + 1 >= count) {
                // Parking the cursor just past the end lets a following gmPrior return the last
                // row: with 3 rows, position 2 goes to 3 on gmNext and back to 2 on gmPrior.
                position_ = count;
                return grEOF;
            }
            ++position_;
            break;
        case gmPrior:
            if (position_ - 1 < 0) {
                position_ = -1;
                return grBOF;
            }
            position_ = std::min(position_, count) - 1;
            break;
        case gmCurrent:
            if (position_ < 0) return grBOF;
            // Reached, for example, after the last row was deleted, when position_ equals the new
            // row count.
            if (position_ >= count) return grEOF;
            break;
    }
    const TRow& row = rows_[static_cast<size_t>(position_)];
    std::memcpy(buffer, row.image.data(), static_cast<size_t>(recordSize_));
    Put<int32_t>(buffer + recordInfoOffset_, position_ + 1);
    buffer[recordInfoOffset_ + 4] = bfCurrent;
    Put<uint32_t>(buffer + recordInfoOffset_ + 5, row.id);
    // Runs last because calculated values are worked out from the record image copied above.
    GetCalcFields(buffer);
    return grOK;
}

void TVectorDataSet::InternalInitRecord(TRecordBuffer buffer) {
    // Zero null bytes make every column null, and record number 0 marks a record that has no place
    // among the rows yet.
    std::memset(buffer, 0, static_cast<size_t>(recordSize_));
    Put<int32_t>(buffer + recordInfoOffset_, 0);
}

void TVectorDataSet::ClearCalcFields(TRecordBuffer buffer) {
    std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

// ---- Positions and bookmarks

void TVectorDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
    // The lookup comes before the assignment, so a bookmark whose row is gone leaves the cursor
    // where it was.
    const int index = IndexOfId(Get<uint32_t>(bookmark));
    if (index < 0) DatabaseError("Record not found");
    position_ = index;
}

void TVectorDataSet::InternalSetToRecord(TRecordBuffer buffer) {
    InternalGotoBookmark(buffer + recordInfoOffset_ + 5);
}

void TVectorDataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
    std::memcpy(data, buffer + recordInfoOffset_ + 5, kBookmarkSize);
}

void TVectorDataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
    std::memcpy(buffer + recordInfoOffset_ + 5, data, kBookmarkSize);
}

TBookmarkFlag TVectorDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
    return static_cast<TBookmarkFlag>(buffer[recordInfoOffset_ + 4]);
}

void TVectorDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
    buffer[recordInfoOffset_ + 4] = flag;
}

bool TVectorDataSet::BookmarkValid(const TBookmark& bookmark) {
    // The size is tested first because Get reads four bytes.
    return bookmark.size() == kBookmarkSize && IndexOfId(Get<uint32_t>(bookmark.data())) >= 0;
}

int TVectorDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
    const int x = IndexOfId(Get<uint32_t>(a.data()));
    const int y = IndexOfId(Get<uint32_t>(b.data()));
    // Positions are compared, not ids: a row inserted at the front has the highest id but sorts
    // first.
    return x < y ? -1 : (x > y ? 1 : 0);
}

int TVectorDataSet::GetRecNo() {
    CheckActive();
    // The number comes from the buffer rather than position_, since the cursor may stand on a
    // different record than the active one.
    const TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return buffer != nullptr ? Get<int32_t>(buffer + recordInfoOffset_) : 0;
}

void TVectorDataSet::SetRecNo(int value) {
    CheckBrowseMode();
    if (value == GetRecNo()) return;
    DoBeforeScroll();
    // Record numbers start at 1. With 3 rows, 9 becomes position 2; the inner max keeps the upper
    // bound from falling below 0 when there are no rows.
    position_ = std::clamp(value - 1, 0, std::max(RowCount() - 1, 0));
    Resync({rmCenter});
    DoAfterScroll();
}

// ---- Field data

TRecordBuffer TVectorDataSet::StateBuffer() const {
    switch (State()) {
        case dsBrowse:
        case dsBlockRead:
            return IsEmpty() ? nullptr : ActiveBuffer();
        case dsEdit:
        case dsInsert:
            return ActiveBuffer();
        case dsCalcFields:
            return CalcBuffer();
        case dsOldValue:
            return oldBuffer_;
        default:
            return nullptr;
    }
}

// False means null. A null buffer only asks whether there is a value.
bool TVectorDataSet::GetFieldData(TField& field, void* buffer) {
    const TRecordBuffer record = StateBuffer();
    if (record == nullptr) return false;
    const uint8_t* at;
    if (field.FieldNo() > 0) {
        at = record + offsets_[static_cast<size_t>(field.FieldNo() - 1)];
    } else {
        // oldBuffer_ receives just the record image, so calculated fields have no old value.
        if (State() == dsOldValue) return false;
        at = record + recordSize_ + field.Offset();
    }
    if (at[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, at + 1, static_cast<size_t>(field.DataSize()));
    return true;
}

void TVectorDataSet::SetFieldData(TField& field, const void* buffer) {
    const TDataSetState state = State();
    if (state != dsEdit && state != dsInsert && state != dsCalcFields) {
        DatabaseError("Dataset not in edit or insert mode");
    }
    const TRecordBuffer record = StateBuffer();
    uint8_t* at;
    if (field.FieldNo() > 0) {
        if (state == dsCalcFields) DatabaseError("Dataset not in edit or insert mode");
        if (field.ReadOnly()) DatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
        // Validation precedes the write, so a value refused by an exception leaves the record as
        // it was.
        field.Validate(buffer);
        at = record + offsets_[static_cast<size_t>(field.FieldNo() - 1)];
    } else {
        at = record + recordSize_ + field.Offset();
    }
    // Setting null clears only the flag; the old value bytes remain but are not read.
    at[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(at + 1, buffer, static_cast<size_t>(field.DataSize()));
    if (state != dsCalcFields) DataEvent(deFieldChange, &field);
}

// ---- Changes

void TVectorDataSet::InternalEdit() {
    // Keeps the image from before the edit, which StateBuffer hands out in dsOldValue.
    std::memcpy(oldBuffer_, ActiveBuffer(), static_cast<size_t>(recordSize_));
}

void TVectorDataSet::DoOnNewRecord() {
    // Cleared before the base call, so that old values already read as null while a new record is
    // being set up.
    std::memset(oldBuffer_, 0, static_cast<size_t>(recordSize_));
    TDataSet::DoOnNewRecord();
}

void TVectorDataSet::InsertRow(TRecordBuffer buffer, int at) {
    // A cursor before the first row (-1) inserts at 0.
    at = std::clamp(at, 0, RowCount());
    TRow row{nextId_++, std::vector<uint8_t>(buffer, buffer + recordSize_)};
    rows_.insert(rows_.begin() + at, std::move(row));
    indexOfIdValid_ = false;
    position_ = at;
}

void TVectorDataSet::InternalPost() {
    // Runs before rows_ is touched, so an exception from it stores nothing.
    TDataSet::InternalPost();
    if (State() == dsEdit) {
        // Only the image is replaced. The row keeps its id and place, so bookmarks and the index
        // stay valid.
        std::memcpy(rows_.at(static_cast<size_t>(position_)).image.data(), ActiveBuffer(),
                    static_cast<size_t>(recordSize_));
    } else {
        // The cursor stands on the record the new one was inserted before (after the last: append).
        InsertRow(ActiveBuffer(), position_);
    }
}

void TVectorDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
    InsertRow(buffer, append ? RowCount() : position_);
}

void TVectorDataSet::InternalDelete() {
    // The cursor must stand on a row here, as erase does not accept the end position.
    rows_.erase(rows_.begin() + position_);
    indexOfIdValid_ = false;
    // The cursor now stands on the record that followed.
}

}  // namespace platform::test
