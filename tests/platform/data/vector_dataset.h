// A dataset over rows held in memory, for the tests and benchmarks of the
// data-access model. Each row is a record image: per column a null byte (1 =
// has a value) and the value in its field class's stored form. A record
// buffer is [record image][calculated fields][record number int32][bookmark
// flag byte][bookmark: row id uint32]. The cursor is a row position: -1
// before the first row, RowCount() after the last.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/data/dataset.h"

namespace platform::test {

struct TColumn {
    std::string name;
    TFieldType type;
    int size = 0;
    bool required = false;
};

class TVectorDataSet : public TDataSet {
public:
    struct TRow {
        uint32_t id;
        std::vector<uint8_t> image;
    };

    explicit TVectorDataSet(std::vector<TColumn> columns);
    ~TVectorDataSet() override;

    // Appends a row; values go to the columns in order (an empty or null variant leaves the column
    // null). Allowed before opening and while browsing (the window does not follow).
    void AddRow(const std::vector<Variant>& values);
    const std::vector<TRow>& Rows() const { return rows_; }
    int RowCount() const { return static_cast<int>(rows_.size()); }
    // The integer value of a column of a row (0 for null), read from the image.
    int32_t RowInteger(int row, int column) const;
    // Cursor moves the dataset asked of its cursor (GetRecord calls): the window's bookkeeping cost.
    int64_t FetchCount() const { return fetchCount_; }

    bool IsSequenced() override { return true; }
    bool BookmarkValid(const TBookmark& bookmark) override;
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
    void SetRecNo(int value) override;

    bool GetFieldData(TField& field, void* buffer) override;
    using TDataSet::GetFieldData;
    void SetFieldData(TField& field, const void* buffer) override;
    using TDataSet::SetFieldData;

protected:
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& buffer) override;
    int GetRecordSize() override { return recordSize_; }
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
    void InternalInitRecord(TRecordBuffer buffer) override;
    void ClearCalcFields(TRecordBuffer buffer) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return open_; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override { position_ = -1; }
    void InternalLast() override { position_ = RowCount(); }
    void InternalGotoBookmark(const uint8_t* bookmark) override;
    void InternalSetToRecord(TRecordBuffer buffer) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override {}
    void InternalDelete() override;
    void InternalAddRecord(TRecordBuffer buffer, bool append) override;
    void DoOnNewRecord() override;
    void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
    void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
    int GetRecordCount() override { return RowCount(); }
    int GetRecNo() override;

private:
    static int StoredSize(const TColumn& column);
    // The buffer field access reads and writes in the present state; null when there is none.
    TRecordBuffer StateBuffer() const;
    int IndexOfId(uint32_t id) const;
    void InsertRow(TRecordBuffer buffer, int at);

    std::vector<TColumn> columns_;
    std::vector<int> offsets_;  // of each column's null byte in the record image
    int recordSize_ = 0;
    int recordInfoOffset_ = 0;  // record number, then flag, then bookmark
    int bufferSize_ = 0;
    std::vector<TRow> rows_;
    // Row position of each row id, valid until rows are inserted or erased.
    mutable std::unordered_map<uint32_t, int> indexOfId_;
    mutable bool indexOfIdValid_ = false;
    uint32_t nextId_ = 1;
    int position_ = -1;
    bool open_ = false;
    TRecordBuffer oldBuffer_ = nullptr;
    int64_t fetchCount_ = 0;
};

}  // namespace platform::test
