// TKORVELBlobStream: the stream through which controls and the program read
// and write the value of a BLOB field of a dataset's present record. It
// works on the engine's BLOB buffer of the field in the record buffer of the
// dataset's present state, through the cursor's BLOB operations.
//
// A write leaves the field marked modified and its BLOB buffer open: the
// value reaches the BLOB file when the record is posted and is dropped when
// it is cancelled. A stream made where the state has no record buffer, or
// whose dataset has closed since, reads nothing and writes nothing.
#pragma once
#include <cstdint>

#include "platform/data/field_classes.h"
#include "platform/data/stream.h"

namespace korvel::components {

class TKORVELBaseDataSet;

// The cursor's BLOB open modes.
constexpr uint8_t kBlobModeRead = 1;
constexpr uint8_t kBlobModeWrite = 2;

class TKORVELBlobStream : public platform::TStream {
public:
    // EInvalidCast when the field's dataset is no engine dataset. Writing
    // (bmWrite, bmReadWrite) a read-only field raises "Field '%s' cannot be
    // modified"; writing outside edit, insert and key entry "Table is not in
    // edit or insert mode". bmWrite starts from an empty value.
    TKORVELBlobStream(platform::TBlobField& field, platform::TBlobStreamMode mode);
    // Marks the field modified after a change, frees the BLOB buffer unless it
    // holds that change, and tells the dataset the field changed; failures go
    // to the dataset's exception handling.
    ~TKORVELBlobStream() override;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    // Raises Exception "Invalid stream position" for a position before the
    // start or past the engine's largest value.
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    int64_t Size() override;

private:
    friend class TKORVELBaseDataSet;
    // The dataset's buffers are going: the stream no longer touches them.
    void Detach() { opened_ = false; }
    bool FilterOrOldValueState() const;

    platform::TBlobField& field_;
    TKORVELBaseDataSet* dataSet_;
    uint8_t* buffer_ = nullptr;
    int32_t fieldNo_;
    // The field number is the table's rather than the cursor's (a record view's).
    bool tableNumbering_;
    bool opened_ = false;
    bool modified_ = false;
    int64_t position_ = 0;
};

}  // namespace korvel::components
