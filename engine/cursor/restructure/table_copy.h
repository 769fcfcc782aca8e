// Optimize and copy of a whole table, and the pieces they share with alter:
// the definition of a table as the create of a fresh copy takes it, the work
// cursor records are copied through, and the copy of one record. Losses and
// the journalled switch of the files: restructure/index_maintenance.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"

namespace korvel {

// Rewrites the cursor's closed table in the order of the named index (""
// the primary) into fresh files that take its place; the old files stay
// under the backup extensions unless noBackup. RecordIDs, hashes, BLOB values
// and both counters are kept. Returns the number of records.
int32_t OptimizeTableFiles(TDataCursor& cursor, std::string_view indexName, bool noBackup);
// Copies the records the open cursor shows (in its active index and range)
// into a table of the new name in the target: "" the cursor's own database,
// "Memory" the in-memory database, else a folder. An existing table of that
// name is replaced only when the copy is complete.
void CopyTableTo(TDataCursor& cursor, std::string_view target, std::string_view newName, bool copyIndexes);

// Everything of the open cursor's table a fresh table of the same structure
// is made from: settings, counters, text-index parameters (the stop words
// point into the cursor), fields and indexes. Overwrite is on.
TCreateTableParams DescribeTable(TDataCursor& cursor);

// A cursor for the work table of a restructuring: exclusive, keeping the
// RecordIDs it is given, without triggers. Open with Open.
class TWorkCursor {
public:
    TWorkCursor(TDataDirectory& directory, std::string_view tableName, std::string_view displayName);
    TDataCursor& Cursor() { return cursor_; }
    void Open();

private:
    TDataCursor cursor_;
};

// Reads the whole BLOB value of a source field and opens a BLOB of the work
// field holding it, written with the work record's insert. Fields are taken
// by table numbering when asked, else by cursor numbering.
void CopyBlobValue(TDataCursor& source, int32_t field, std::vector<uint8_t>& sourceRecord, TDataCursor& work,
                   int32_t target, std::vector<uint8_t>& image, bool tableNumbering);

// Copies one record into the work cursor's table and inserts it there with
// the source's RecordID and RecordHash: field n of the source (cursor
// numbering) goes to field targetOf[n] of the work table (0: left out),
// unchanged; BLOB values are read whole and written anew. The source record
// buffer receives handles of BLOBs while they are open.
void CopyRecord(TDataCursor& source, std::vector<uint8_t>& sourceRecord, TDataCursor& work,
                std::vector<uint8_t>& image, const std::vector<int32_t>& targetOf);

}  // namespace korvel
