// A change made to a table in place, through a cursor that holds it
// exclusively, guarded so that the table is either left exactly as it was
// or completely changed. Before the change the table's files are written
// out and copied under a staged name, and the switch record names the
// copies as the files to put back (storage/database/table_switch.h): a
// process killed during the change leaves the record, and the next user of
// the table puts the copies back. Complete writes the changed table out and
// then deletes the copies and the record; without it, leaving the scope
// copies the staged files back into the open table.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/database/table_switch.h"

namespace korvel {

class TDataCursor;

class TInPlaceChange {
public:
    // The cursor must hold its table exclusively.
    explicit TInPlaceChange(TDataCursor& cursor);
    // Undoes the change unless it was completed. Should the copies not go
    // back now, the journal stays and the next open puts them back.
    ~TInPlaceChange();
    TInPlaceChange(const TInPlaceChange&) = delete;
    TInPlaceChange& operator=(const TInPlaceChange&) = delete;

    // Writes the table's changed buffers and headers to its files and drops
    // the copies: the change is kept. With keepIndexBackup the copy of the
    // index file stays as the table's index backup.
    void Complete(bool keepIndexBackup = false);
    // Copies the staged files back over the open table's files and rereads
    // the headers: the change is gone. Raises when a copy fails (the journal
    // then stays).
    void Undo();
    // The staged copy of the table (a table name in the same folder).
    const std::string& StagedName() const { return stagedName_; }

private:
    TDataCursor& cursor_;
    TTableSwitch switch_;
    std::string stagedName_;
    uint8_t files_ = 0;
    bool finished_ = false;
};

}  // namespace korvel
