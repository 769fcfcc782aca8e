/*
 * Gives a field's BLOB value a byte-stream interface by passing each call to the cursor's BLOB
 * operations, with the field number, record buffer and numbering fixed when the stream is made.
 * The constructor opens the BLOB and registers the stream with its dataset; only then is opened_
 * set, and the other methods check it before touching the cursor. Reads and writes advance one
 * shared position, while modified_ collects changes until the destructor hands them to the field.
 * The dataset must outlive the stream unless it has detached it first.
 */
#include "engine/components/dataset/korvel_blob_stream.h"

#include <algorithm>
#include <limits>
#include <string>

#include "engine/components/dataset/korvel_base_dataset.h"
#include "engine/components/dataset/korvel_dataset.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/exceptions.h"

namespace korvel::components {

namespace {

// A field without a dataset fails here too, because dynamic_cast turns a null pointer into null.
TKORVELBaseDataSet* EngineDataSet(platform::TBlobField& field) {
    auto* dataSet = dynamic_cast<TKORVELBaseDataSet*>(field.DataSet());
    if (dataSet == nullptr) {
        throw platform::EInvalidCast("Invalid class typecast: field '" + field.DisplayName() +
                                     "' is not of an engine dataset");
    }
    return dataSet;
}

// The engine keeps a BLOB value below 2 GB; positions stay within 32 bits.
constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

}  // namespace

// The initializers rely on the declaration order of the members: dataSet_ is checked and set
// before tableNumbering_ calls through it. Every refusal is raised before the BLOB is opened and
// the stream registered, so a refused stream leaves nothing behind in the dataset.
TKORVELBlobStream::TKORVELBlobStream(platform::TBlobField& field, platform::TBlobStreamMode mode)
    : field_(field),
      dataSet_(EngineDataSet(field)),
      fieldNo_(field.FieldNo()),
      tableNumbering_(dataSet_->TableNumbering()) {
    buffer_ = dataSet_->GetStateRecordBuffer();
    TDataCursor* cursor = dataSet_->Cursor();
    // The stream still exists but stays unopened, so reads and writes return 0 and Size answers 0.
    if (buffer_ == nullptr || cursor == nullptr) return;
    const platform::TDataSetState state = dataSet_->State();
    const bool editing =
        state == platform::dsEdit || state == platform::dsInsert || state == platform::dsSetKey;
    bool writing = mode != platform::bmRead;
    if (writing) {
        if (field.ReadOnly()) {
            platform::DatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
        }
        if (dynamic_cast<TKORVELDataSet*>(dataSet_) != nullptr) {
            if (!editing) platform::DatabaseError("Table is not in edit or insert mode");
        } else {
            // A record view outside editing reads.
            writing = editing;
        }
    }
    // A modified field's buffer is open already, left so by the stream that changed it.
    if (FilterOrOldValueState() || !field.Modified())
        cursor->Blobs().OpenBlob(fieldNo_, buffer_, tableNumbering_, false,
                                 writing ? kBlobModeWrite : kBlobModeRead);
    // Only plain write mode starts empty: read-write keeps the value to append to.
    if (writing && mode == platform::bmWrite) {
        // The truncation is itself a change, so a bmWrite stream closed without any Write leaves
        // the field modified with an empty value.
        cursor->Blobs().TruncateBlob(fieldNo_, buffer_, tableNumbering_, 0);
        modified_ = true;
    }
    opened_ = true;
    dataSet_->blobStreams_.push_back(this);
}

// A detached or never opened stream returns at once, since its buffer may be gone and it is no
// longer on the dataset's list.
TKORVELBlobStream::~TKORVELBlobStream() {
    if (!opened_) return;
    std::erase(dataSet_->blobStreams_, this);
    try {
        // Must come before the test below: marking the field first makes Modified() true, which
        // keeps the changed BLOB buffer open instead of freeing it.
        if (modified_) field_.SetModified(true);
        if (FilterOrOldValueState() || !field_.Modified())
            dataSet_->Cursor()->Blobs().FreeBlob(fieldNo_, buffer_, tableNumbering_);
        if (modified_) dataSet_->DataEvent(platform::deFieldChange, &field_);
    } catch (...) {
        // An exception leaving a destructor would end the program, so failures are handed to the
        // dataset here.
        dataSet_->InternalHandleException();
    }
}

// In these two states the buffer is the filter's or the old value's, not the record being edited.
// The field's Modified flag says nothing about such a buffer, so its BLOB is opened and freed
// regardless of the flag.
bool TKORVELBlobStream::FilterOrOldValueState() const {
    const platform::TDataSetState state = dataSet_->State();
    return state == platform::dsFilter || state == platform::dsOldValue;
}

size_t TKORVELBlobStream::Read(void* buffer, size_t count) {
    if (!opened_ || count == 0) return 0;
    // The engine takes 32-bit counts; a larger request is cut to the maximum, and the caller sees
    // the shorter count in the result.
    const uint32_t wanted =
        static_cast<uint32_t>(std::min<size_t>(count, std::numeric_limits<uint32_t>::max()));
    const uint32_t read = dataSet_->Cursor()->Blobs().ReadBlob(fieldNo_, buffer_, tableNumbering_, wanted,
                                                               buffer, static_cast<uint32_t>(position_));
    position_ += read;
    return read;
}

size_t TKORVELBlobStream::Write(const void* buffer, size_t count) {
    if (!opened_) return 0;
    // The end of the write counts, not its start: at position 2147483640, 7 bytes end exactly at
    // the limit and pass, while 8 are refused.
    if (static_cast<uint64_t>(position_) + count > static_cast<uint64_t>(kMaxPosition)) {
        dataSet_->Cursor()->RaiseEngineError(kErrInvalidBlobLength);
    }
    dataSet_->Cursor()->Blobs().WriteBlob(fieldNo_, buffer_, tableNumbering_, static_cast<uint32_t>(count),
                                          buffer, static_cast<uint32_t>(position_));
    position_ += static_cast<int64_t>(count);
    modified_ = true;
    return count;
}

// For soEnd the offset is added to the size, so -4 on a 10-byte value gives position 6. A refused
// seek leaves the old position in place, and a position past the present end is accepted up to the
// limit.
int64_t TKORVELBlobStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
    int64_t position = offset;
    if (origin == platform::soCurrent) position = position_ + offset;
    if (origin == platform::soEnd) position = Size() + offset;
    if (position < 0 || position > kMaxPosition) throw platform::Exception("Invalid stream position");
    position_ = position;
    return position_;
}

int64_t TKORVELBlobStream::Size() {
    if (!opened_) return 0;
    return dataSet_->Cursor()->Blobs().GetBlobSize(fieldNo_, buffer_, tableNumbering_);
}

void TKORVELBlobStream::SetSize(int64_t size) {
    if (!opened_) return;
    if (size < 0 || size > kMaxPosition) throw platform::Exception("Invalid stream position");
    const int64_t current = Size();
    if (size == current) return;
    TDataCursor* cursor = dataSet_->Cursor();
    // Growing is asked of the engine as a write of zero bytes at the new size; shrinking is a
    // truncation. An unchanged size returned earlier, so it doesn't mark the field modified.
    if (size > current) {
        cursor->Blobs().WriteBlob(fieldNo_, buffer_, tableNumbering_, 0, nullptr,
                                  static_cast<uint32_t>(size));
    } else {
        cursor->Blobs().TruncateBlob(fieldNo_, buffer_, tableNumbering_, static_cast<uint32_t>(size));
    }
    modified_ = true;
}

}  // namespace korvel::components
