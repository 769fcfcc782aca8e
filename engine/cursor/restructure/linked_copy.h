// The linked copy: a private copy of the records a cursor shows, kept beside it in an in-memory
// table of a session of its own, and read and changed through a cursor of its own with the
// linked-copy option. The copy's records keep the numbers of the records they copy, and its changes
// go back to the source table as a record-slot stream. Nothing of it reaches the source's database,
// its lock file or its transactions; it goes with the source cursor's close.
#pragma once

#include <memory>

namespace korvel {

class TDataCursor;
class TDataDirectory;
class TDataSession;

class TLinkedCopy {
public:
    // Makes the copy's table for the open source cursor: every field the stream carries (calculated
    // ones as stored fields) and the source table's indexes; then opens the copy's cursor. A failed
    // open leaves no table behind.
    explicit TLinkedCopy(TDataCursor& source);
    ~TLinkedCopy();
    TLinkedCopy(const TLinkedCopy&) = delete;
    TLinkedCopy& operator=(const TLinkedCopy&) = delete;

    // Empties the copy and loads the source's records in a stream that keeps their numbers,
    // RecordIDs and hashes, then resynchronises the copy. Its linked-copy option is off while it
    // loads, so the loaded records are written as unchanged ones, and on again afterwards, also after
    // a failure. Errors of the save and the load pass through.
    void Refresh(TDataCursor& source);
    TDataCursor& Cursor() const { return *cursor_; }
    // Closes the copy's cursor and deletes its table, closes its database and frees its session. The
    // copy is gone afterwards even when a step raises.
    static void Release(std::unique_ptr<TLinkedCopy> copy);

private:
    // The session owns the database, which holds the copy's table; the cursor is declared after the
    // session so that it goes first.
    std::unique_ptr<TDataSession> session_;
    TDataDirectory* database_ = nullptr;
    std::unique_ptr<TDataCursor> cursor_;
};

}  // namespace korvel
