// The staged copies that make an in-place change of a table all or nothing.

#include "engine/cursor/restructure/in_place_change.h"

#include <exception>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

namespace {

// The table's open files with the bit that names each in a file set.
template <typename Visit>
void ForEachOpenFile(TDataTable& table, Visit visit) {
    visit(TTableSwitch::kDataFile, static_cast<TEngineFile&>(table.DataFile()),
          table.Engine().Settings().TableDataExtension);
    visit(TTableSwitch::kIndexFile, static_cast<TEngineFile&>(table.IndexFile()),
          table.Engine().Settings().TableIndexExtension);
    if (table.BlobFile().IsOpen()) {
        visit(TTableSwitch::kBlobFile, static_cast<TEngineFile&>(table.BlobFile()),
              table.Engine().Settings().TableBlobExtension);
    }
}

}  // namespace

TInPlaceChange::TInPlaceChange(TDataCursor& cursor)
    : cursor_(cursor), switch_(cursor.Directory(), cursor.TableName()) {
    TDataTable& table = *cursor_.Table();
    TDataDirectory& directory = cursor_.Directory();
    // Only what is pending is written: the copies must match the files.
    table.FlushBuffers();
    stagedName_ =
        StripFileExtension(directory.MakeTempTableName(), table.Engine().Settings().TableDataExtension);
    // Claimed before the first copy exists: a failure or a kill while
    // copying leaves a record that removes the copies.
    switch_.Stage(stagedName_);
    ForEachOpenFile(table, [&](uint8_t bit, TEngineFile& file, const std::string& extension) {
        file.CopyToFile(directory.Folder() + stagedName_ + extension, 0);
        files_ |= bit;
    });
    switch_.Commit(files_, false);
}

TInPlaceChange::~TInPlaceChange() {
    if (finished_) return;
    try {
        Undo();
    } catch (const std::exception&) {
        // The error that ended the change is on its way; the journal and the
        // copies stay, and the next open of the table puts the copies back.
    }
}

void TInPlaceChange::Complete(bool keepIndexBackup) {
    // Everything pending reaches the files before the copies go; a file
    // the change did not touch keeps its header as it was.
    cursor_.Table()->FlushBuffers();
    finished_ = true;
    const TDataDirectory& directory = cursor_.Directory();
    switch_.Discard(keepIndexBackup ? directory.Folder() + cursor_.TableName() +
                                          directory.Engine().Settings().TableIndexBackupExtension
                                    : std::string());
}

void TInPlaceChange::Undo() {
    if (finished_) return;
    TDataTable& table = *cursor_.Table();
    TDataDirectory& directory = cursor_.Directory();
    // Nothing changed may reach the files after they were put back.
    table.DiscardBuffers(true, false, false);
    ForEachOpenFile(table, [&](uint8_t, TEngineFile& file, const std::string& extension) {
        file.CopyFromFile(directory.Folder() + stagedName_ + extension);
    });
    table.DiscardBuffers(true, true, true);
    finished_ = true;
    switch_.Discard();
}

}  // namespace korvel
