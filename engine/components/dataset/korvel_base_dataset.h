// TKORVELBaseDataSet: the common parent of every dataset of the engine. It
// holds the cursor the dataset reads (none while closed), turns the cursor's
// field descriptors into field definitions, and names the record buffer of
// each dataset state, through which field values and BLOB streams work.
//
// BLOB streams made on a dataset register with it; when the dataset closes,
// the streams still alive are detached from the buffers about to go, so a
// stream that outlives its dataset's records reads nothing instead of
// freed memory.
#pragma once
#include <vector>

#include "engine/components/definitions/definition_descriptors.h"
#include "engine/cursor/core/data_cursor.h"
#include "platform/data/dataset.h"

namespace korvel::components {

class TKORVELBlobStream;

class TKORVELBaseDataSet : public platform::TDataSet {
public:
    ~TKORVELBaseDataSet() override;

    // The cursor; null while closed.
    TDataCursor* Cursor() const { return cursor_; }
    // The record buffer field access reads and writes in the present state;
    // null when the state has none.
    virtual platform::TRecordBuffer GetStateRecordBuffer() = 0;
    // Field numbers are the table's rather than the cursor's own list (BLOB
    // operations pass this on to the cursor).
    virtual bool TableNumbering() const { return false; }
    // A BCD value's 34-byte native form is zeroed before the conversion.
    void DataConvert(platform::TField& field, const void* source, void* dest, bool toNative) override;

protected:
    TKORVELBaseDataSet() = default;

    // One field definition from an engine descriptor's values: nothing for an
    // unknown type; an autoinc field is never required.
    virtual void AddFieldDefFromEngine(const TFieldDefValues& values);
    // Cuts every live BLOB stream off the dataset's buffers.
    void DetachBlobStreams();

    TDataCursor* cursor_ = nullptr;

private:
    friend class TKORVELBlobStream;
    std::vector<TKORVELBlobStream*> blobStreams_;
};

}  // namespace korvel::components
