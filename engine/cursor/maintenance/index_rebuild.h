// Building indexes of a cursor's table again from its records. Each works
// on the table held exclusively or under the write lock.
//
// TDataCursor::RebuildIndexFile runs after the open found the index file
// missing and made it anew: the built-in primary index rebuilt from the
// records and an empty text index, under the table write lock and flushed.
// Secondary indexes are not restored.
#pragma once

#include <cstdint>
#include <functional>

namespace korvel {

class TDataCursor;
class TRecord;

// Calls visit(record, number) for every live record slot, in order; 8962
// when a record cannot be read.
void ForEachLiveRecord(TDataCursor& cursor,
                       const std::function<void(const TRecord& record, int32_t number)>& visit);
// Sets the record count to 0, then counts every live record and inserts
// its primary key: index 0 is made again from the records.
void RebuildPrimaryIndex(TDataCursor& cursor);
// Empties the text index and adds the words of every live record again.
// Nothing without text-index fields; the active index is kept.
void RebuildTextIndex(TDataCursor& cursor);

}  // namespace korvel
