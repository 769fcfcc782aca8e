// Verify and repair of a whole table: the pass over headers, records,
// BLOB references, indexes and counters, with one log line per finding.
//
// A verify pass works on copies of everything it reads and never marks a
// buffer or header changed, so the files stay byte for byte as they were.
// A repair pass changes the table in place, but only after copies of its
// files were taken: when it fails part-way the copies are put back, so the
// table opens as it did before.

#include "engine/cursor/repair/table_repair.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/changes/blob_chains.h"
#include "engine/cursor/changes/new_records.h"
#include "engine/cursor/changes/text_index.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/repair/blob_chain_repair.h"
#include "engine/cursor/repair/maintenance_report.h"
#include "engine/cursor/repair/table_file_snapshot.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/table_use_lock.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

// A BLOB field's bytes: null byte, first block, stamp.
constexpr size_t kBlobReferenceOffset = 1;
constexpr size_t kBlobStampOffset = 5;

// The running RecordID counter of a verify pass moves like the header's:
// from the largest integer it wraps to 1.
int32_t NextCounterValue(int32_t value) { return value == INT32_MAX ? 1 : value + 1; }

// Whether a stored field's bytes can be what a writer left: a null byte of 0
// or 1, a value in the binary form of the field's type, and a value at all
// in a required field. Writers check all of this, so anything else is
// damage that a fresh checksum must not make look sound.
// BLOB fields are judged with their chains (CheckRecordBlobs): an empty
// value is a null one there, required or not.
bool StoredValueValid(const TFieldDescriptorBlock& field, const uint8_t* slot) {
    if (field.Type() == kFieldTypeBlob) return true;
    if (slot[0] > 1) return false;
    if (slot[0] == 0) return !field.Required();
    const uint8_t* value = slot + 1;
    switch (field.Type()) {
        case kFieldTypeString:
            // A string ends within its place.
            return std::memchr(value, 0, field.PhysicalSize()) != nullptr;
        case kFieldTypeDate: {
            const int32_t day = GetI32(value);
            return day >= kMinDate && day <= kMaxDate;
        }
        case kFieldTypeBoolean:
            return GetU16(value) <= 1;
        case kFieldTypeFloat:
            return std::isfinite(GetF64(value));
        case kFieldTypeBcd: {
            TBcd bcd;
            std::memcpy(bcd.bytes.data(), value, kBcdSize);
            return IsValidBcd(bcd);
        }
        case kFieldTypeTime: {
            const int32_t time = GetI32(value);
            return time >= 0 && time < kMSecsPerDay;
        }
        case kFieldTypeTimestamp: {
            const double stamp = GetF64(value);
            return std::isfinite(stamp) && stamp >= 0 && stamp == std::floor(stamp) &&
                   SplitTimestamp(stamp).has_value();
        }
        default:
            return true;
    }
}

// The state of one pass.
struct TRepairPass {
    bool VerifyOnly = false;
    bool Restamp = false;
    bool Recover = false;
    bool ForceRebuild = false;
    bool Result = true;
    bool IndexesValid = true;
    int32_t ActiveCount = 0;
    uint32_t LargestId = 0;
    int32_t LargestAutoInc = 0;
    // Verify: the counter temporary RecordIDs are drawn from.
    int32_t RunningCounter = 0;
    int32_t CounterAtStart = 0;

    // The line of a finding: the verify form, or the repair form.
    void Finding(TDataCursor& cursor, const std::string& verifyLine, const std::string& repairLine) {
        Result = false;
        cursor.DoLog(VerifyOnly ? verifyLine : repairLine);
    }
    void Fixable(TDataCursor& cursor, const std::string& line) {
        Finding(cursor, line, line + ", error fixed");
    }
};

// One verify or repair pass over the table of a closed cursor, which it
// opens and closes itself.
class TTableRepair {
public:
    explicit TTableRepair(TDataCursor& cursor) : cursor_(cursor), chains_(cursor) {}
    bool Run(const TRepairOptions& options);

private:
    void RepairOneRecord(TRepairPass& pass, int32_t number);
    // Logs the first field whose stored bytes no writer could have left and
    // answers true: the record is to be dropped (repair also clears its BLOB
    // references in the image).
    bool DropInvalidRecord(TRepairPass& pass, uint8_t* image, int32_t number, uint32_t recordId);
    void CheckRecordBlobs(TRepairPass& pass, uint8_t* image, int32_t number, uint32_t recordId);
    bool IndexKeysPresent(const uint8_t* image, int32_t number);
    void RebuildIndexesForRepair(TRepairPass& pass);
    void RepairCounters(TRepairPass& pass);
    // Binary search in the pass's sorted RecordIDs: whether the id is
    // present; position is where it is or would be inserted.
    bool FindRecordID(uint32_t id, size_t& position) const;
    // The header checks of the three files with their own log lines.
    void RepairHeaders(bool verifyOnly, bool& dataSound, bool& blobSound, bool& indexSound);

    TDataCursor& cursor_;
    // The RecordIDs met by the pass, ascending.
    std::vector<uint32_t> recordIds_;
    // The BLOB chains the pass checked so far.
    TBlobChainRepair chains_;
};

}  // namespace

bool TTableRepair::FindRecordID(uint32_t id, size_t& position) const {
    const auto it = std::lower_bound(recordIds_.begin(), recordIds_.end(), id);
    position = static_cast<size_t>(it - recordIds_.begin());
    return it != recordIds_.end() && *it == id;
}

void TTableRepair::RepairHeaders(bool verifyOnly, bool& dataSound, bool& blobSound, bool& indexSound) {
    const TRepairLog log = [this](const std::string& line) { cursor_.DoLog(line); };
    const TDataTable::TRepairResults results = cursor_.Table()->RepairHeaders(log, !verifyOnly);
    dataSound = results.Data;
    blobSound = results.Blob;
    indexSound = results.Index;
}

bool TTableRepair::Run(const TRepairOptions& options) {
    // Recovering records and forcing a rebuild are changes: a verify reports.
    assert(!options.VerifyOnly || (!options.RecoverDeleted && !options.ForceIndexRebuild));
    const bool verifyOnly = options.VerifyOnly;
    cursor_.CommitBeforeChange();
    cursor_.CheckNotInUse();
    cursor_.CheckExclusive();
    if (!verifyOnly) cursor_.CheckNotReadOnly();

    TRepairPass pass;
    pass.VerifyOnly = verifyOnly;
    pass.Restamp = options.RestampBlobs;
    // Bringing records back is a change: a verify pass only reports.
    pass.Recover = options.RecoverDeleted && !verifyOnly;
    pass.ForceRebuild = options.ForceIndexRebuild || pass.Recover;
    const std::string mode = verifyOnly ? "Verification of table " : "Repair of table ";
    const std::string name = cursor_.GetMessageTableName();

    // The table is held exclusively from here to the end: a refusal (11013)
    // comes before anything is copied or changed, and no other process
    // changes the table after the copies are taken.
    // A switch record that cannot be read refuses the table to every other
    // use; a repair settles it (TTableSwitch::Recover) and says so.
    const TTableUseLock hold(cursor_.Directory(), cursor_.TableName(), !cursor_.Options().TemporaryTable,
                             !verifyOnly);
    // A repair works on the files in place; copies taken first are put back
    // when it fails, so the table stays as it was. The copies are taken
    // before the open, from the files as they lie on disk.
    std::unique_ptr<TTableFileSnapshot> snapshot;
    if (!verifyOnly) {
        snapshot = std::make_unique<TTableFileSnapshot>(cursor_.Directory(), cursor_.TableName(),
                                                        cursor_.Options().TemporaryTable);
    }

    // An open makes a missing or cut-short index file anew, which a verify
    // may not do: without a readable index file the indexes are reported
    // as they stand, and nothing is opened.
    if (verifyOnly) {
        const TEngineSettings& settings = cursor_.Directory().Engine().Settings();
        const std::string indexFile =
            TableFilePath(settings, cursor_.Directory().Folder(), cursor_.TableName(),
                          cursor_.Options().TemporaryTable ? settings.TableIndexTempExtension
                                                           : settings.TableIndexExtension);
        bool readable =
            cursor_.Directory().Engine().FileExists(indexFile, cursor_.Directory().IsMemoryDatabase());
        if (readable) {
            TEngineFile file(cursor_.Directory().Engine());
            file.SetFileName(indexFile);
            file.SetInMemory(cursor_.Directory().IsMemoryDatabase());
            file.SetReadOnly(true);
            file.OpenFile();
            readable = file.GetSize() >= kIndexFileHeaderSize;
        }
        if (!readable) {
            cursor_.DoLog(mode + name + " started at " + CurrentDateTimeText());
            cursor_.DoLog("Indexes do not match record data and are invalid");
            cursor_.DoLog(mode + name + " completed at " + CurrentDateTimeText());
            return false;
        }
    }

    const bool savedRepairOpen = cursor_.Options().RepairOpen;
    cursor_.Options().RepairOpen = true;
    platform::TOnExit restoreOption(
        [this, savedRepairOpen] { cursor_.Options().RepairOpen = savedRepairOpen; });
    // The caller's handlers serve the whole pass; the close at its end
    // clears them, as every close does.
    cursor_.OpenCursor();
    platform::TOnExit closeOnFailure([this] { cursor_.CloseAfterFailure(); });

    // String keys and texts depend on the table's locale; a table whose
    // locale this system lacks cannot be judged, nor mended.
    if (!cursor_.Directory().Engine().IsLocaleAvailable(cursor_.Table()->GetLocaleId()))
        cursor_.RaiseEngineError(kErrLocaleNotAvailable);

    cursor_.DoLog(mode + name + " started at " + CurrentDateTimeText());
    if (hold.SettledDamaged()) cursor_.DoLog("Damaged table switch record found, error fixed");

    // ---- Headers and text-index parameters
    {
        TStepMeter step(cursor_, verifyOnly ? "Verifying headers" : "Repairing headers");
        bool dataSound = true;
        bool blobSound = true;
        bool indexSound = true;
        RepairHeaders(verifyOnly, dataSound, blobSound, indexSound);
        pass.Result = dataSound && blobSound && indexSound && !hold.SettledDamaged();
        pass.IndexesValid = indexSound;
        if (!verifyOnly) {
            // A header the repair could not mend (a field of no known type)
            // is refused here, before any record is judged by its layout:
            // the copies taken first put the files back.
            cursor_.Table()->DataFile().CheckHeader();
            // The repaired descriptors may have moved fields: the cursor
            // takes them again, and the index file its field sizes.
            cursor_.Table()->CacheFieldSizes();
            cursor_.BuildCursorFieldList();
        }
        bool paramsRead = true;
        try {
            cursor_.TextParams().ReadTextIndexParams();
            cursor_.TextParams().MarkTextParamsLoaded();
        } catch (const EKORVELEngineError&) {
            paramsRead = false;
        }
        if (!paramsRead) {
            if (verifyOnly) {
                cursor_.DoLog("Invalid or corrupt text indexing parameters in index");
            } else {
                cursor_.DoLog("Invalid or corrupt text indexing parameters in index, error fixed");
                TLocaleStringList stopWords;
                TCharSet spaceChars{};
                TCharSet includeChars{};
                TDataEngine::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
                stopWords.SetLocaleId(cursor_.LocaleId());
                cursor_.TextParams().SetTextIndexParams(&stopWords, spaceChars, includeChars);
                cursor_.TextParams().MarkTextParamsLoaded();
            }
            pass.IndexesValid = false;
        }
        step.Finish();
    }

    // Records are read at the offsets of the descriptors; descriptors that
    // place a field outside the record (a verify pass keeps damaged ones as
    // they are) leave nothing that could be read safely.
    bool layoutFits = true;
    for (const TCursorField& field : cursor_.CursorFields()) {
        const TFieldDescriptorBlock& d = field.Descriptor;
        // The stored size, and the size the type gives, must both fit.
        TFieldDescriptorBlock typed = d;
        typed.RecomputeSizes();
        const uint32_t size = std::max<uint32_t>(d.PhysicalSize(), typed.PhysicalSize());
        if (d.Offset() < kRecordHeaderSize || d.Offset() + size + 1u > cursor_.GetRecordBufferLength())
            layoutFits = false;
    }
    if (!layoutFits && !verifyOnly) cursor_.RaiseEngineError(kErrHeaderCorrupt);

    pass.CounterAtStart = cursor_.Slots().GetRecordIdCounter();
    pass.RunningCounter = pass.CounterAtStart;

    if (layoutFits) {
        // ---- Records, their BLOBs and their keys
        {
            TStepMeter step(cursor_, verifyOnly ? "Verifying record, index, and BLOB data"
                                                : "Repairing record, index, and BLOB data");
            cursor_.SelectIndexNumber(kRecordOrder);
            for (int32_t number = 1; number <= static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords());
                 ++number) {
                RepairOneRecord(pass, number);
                step.Report(number, cursor_.Table()->GetAllocatedRecords());
            }
            step.Finish();
        }

        // ---- The index trees
        if (pass.IndexesValid && !pass.ForceRebuild) {
            std::unique_ptr<TStepMeter> step;
            if (cursor_.Navigation().GetIndexCount() > 0) {
                step = std::make_unique<TStepMeter>(
                    cursor_, verifyOnly ? "Verifying index data" : "Repairing index data");
            }
            for (int32_t i = 0; i <= cursor_.Navigation().GetIndexCount() && pass.IndexesValid; ++i) {
                cursor_.ReloadIndex(i);
                bool valid = false;
                try {
                    const int32_t root = cursor_.Pages().GetRootPage();
                    // An index with keys but no records, or records but no
                    // keys, does not match them.
                    valid = pass.ActiveCount == 0
                                ? root == 0
                                : root != 0 && cursor_.Tree().VerifySubtree(root, nullptr, pass.ActiveCount);
                } catch (const EKORVELEngineError&) {
                    valid = false;
                }
                if (!valid) pass.IndexesValid = false;
                if (step && i > 0) step->Report(i, cursor_.Navigation().GetIndexCount());
            }
            if (step) step->Finish();
        }

        if (pass.ForceRebuild || !pass.IndexesValid) RebuildIndexesForRepair(pass);
        RepairCounters(pass);
    }

    cursor_.DoLog(mode + name + " completed at " + CurrentDateTimeText());

    closeOnFailure.Dismiss();
    if (verifyOnly) {
        // Nothing was changed; whatever a read cached goes unwritten.
        cursor_.Table()->DiscardBuffers(false, false, false);
        cursor_.CloseCursor(true);
    } else {
        cursor_.CloseCursor(false);
        snapshot->Commit();
    }
    return pass.Result;
}

void TTableRepair::RepairOneRecord(TRepairPass& pass, int32_t number) {
    TRecord* record = nullptr;
    if (!cursor_.Slots().ReadRecord(number, true, false, record, 1))
        cursor_.RaiseEngineError(kErrDataBuffersCorrupt);
    platform::TOnExit release([this, &record] { cursor_.Slots().ReleaseRecord(record); });
    // Every check works on a copy; a repair writes the copy back.
    std::vector<uint8_t> image(cursor_.GetRecordBufferLength(), 0);
    std::memcpy(image.data(), record->Data(), std::min<size_t>(record->DataSize(), image.size()));
    const uint8_t status = cursor_.GetRecordBufferStatus(image.data());
    // Any status but those of a live record counts as deleted: reads take a
    // damaged one for live, so it is a finding, and the repair frees the slot.
    const bool deleted = status != 0 && status != kRecordLinkedCopy;
    uint32_t id = cursor_.GetRecordBufferID(image.data());
    bool freeSlot = false;

    try {
        if (deleted && status != kRecordDeleted) {
            const std::string line = "Invalid status " + std::to_string(status) + " for physical record # " +
                                     RecordText(number, id);
            pass.Finding(
                cursor_, line,
                line + (pass.Recover ? ", error fixed" : ", error fixed but physical record deleted"));
        }
        // A record whose values no writer could have left is dropped, not
        // kept under a fresh checksum: the checksum cannot tell which of its
        // bytes are sound.
        if ((!deleted || pass.Recover) && DropInvalidRecord(pass, image.data(), number, id)) {
            freeSlot = !pass.VerifyOnly;
        } else {
            // A deleted record's RecordID means nothing until it is brought back.
            const bool live = !deleted || pass.Recover;
            if (live) {
                size_t position = 0;
                // The counter hands out 1 to 2147483647; anything else is no RecordID.
                if (id == 0 || id > static_cast<uint32_t>(INT32_MAX) || FindRecordID(id, position)) {
                    const std::string line = "Record ID " + std::to_string(id) + " for physical record # " +
                                             std::to_string(number) + " is invalid";
                    pass.Fixable(cursor_, line);
                    if (pass.VerifyOnly) {
                        pass.RunningCounter = NextCounterValue(pass.RunningCounter);
                        id = static_cast<uint32_t>(pass.RunningCounter);
                    } else {
                        id = static_cast<uint32_t>(cursor_.Slots().IncRecordIdCounter());
                        cursor_.SetRecordBufferID(image.data(), id);
                    }
                    FindRecordID(id, position);
                }
                if (position >= recordIds_.size() || recordIds_[position] != id) {
                    recordIds_.insert(recordIds_.begin() + static_cast<ptrdiff_t>(position), id);
                }
                pass.LargestId = std::max(pass.LargestId, id);
            }

            if (deleted && pass.Recover) {
                image[kRecordStatusOffset] = 0;
                cursor_.SetRecordBufferLink(image.data(), 0);
                for (const TCursorField& field : cursor_.CursorFields()) {
                    const TFieldDescriptorBlock& d = field.Descriptor;
                    if (d.Type() != kFieldTypeBlob) continue;
                    uint8_t* slot = image.data() + d.Offset();
                    const int32_t stamp = GetI32(slot + kBlobStampOffset);
                    if (stamp == 0) continue;
                    int32_t first = 0;
                    if (chains_.RecoverChain(first, stamp)) {
                        slot[0] = 1;
                        PutI32(slot + kBlobReferenceOffset, first);
                    } else {
                        slot[0] = 0;
                        PutI32(slot + kBlobReferenceOffset, 0);
                        cursor_.DoLog("Could not recover BLOB data for field " + d.Name() +
                                      " in physical record # " + RecordText(number, id));
                    }
                }
            } else if (deleted) {
                for (const TCursorField& field : cursor_.CursorFields()) {
                    const TFieldDescriptorBlock& d = field.Descriptor;
                    if (d.Type() != kFieldTypeBlob) continue;
                    uint8_t* slot = image.data() + d.Offset();
                    if (GetI32(slot + kBlobReferenceOffset) == 0) continue;
                    pass.Fixable(cursor_, "Invalid BLOB offset into BLOB file for physical record # " +
                                              RecordText(number, id));
                    if (!pass.VerifyOnly) {
                        slot[0] = 0;
                        PutI32(slot + kBlobReferenceOffset, 0);
                    }
                }
                freeSlot = !pass.VerifyOnly;
            }

            if (!deleted || pass.Recover) {
                ++pass.ActiveCount;
                const TMd5Digest hash = ComputeRecordHash(cursor_, image.data());
                if (!Md5DigestsEqual(hash, cursor_.GetRecordBufferHash(image.data()))) {
                    const std::string line = "Checksum for physical record # " + RecordText(number, id) +
                                             " is invalid and the data is most likely corrupted";
                    pass.Fixable(cursor_, line);
                    if (!pass.VerifyOnly) cursor_.SetRecordBufferHash(image.data(), hash);
                }
                if (pass.IndexesValid && !pass.ForceRebuild) {
                    // A verify pass checks the keys with the temporary RecordID.
                    std::vector<uint8_t> keyed = image;
                    cursor_.SetRecordBufferID(keyed.data(), id);
                    if (!IndexKeysPresent(keyed.data(), number)) pass.IndexesValid = false;
                }
                for (const TCursorField& field : cursor_.CursorFields()) {
                    const TFieldDescriptorBlock& d = field.Descriptor;
                    if (d.Type() != kFieldTypeInteger || d.Subtype() != kSubtypeAutoInc) continue;
                    const uint8_t* slot = image.data() + d.Offset();
                    const int32_t value = GetI32(slot + 1);
                    if (slot[0] != 0 && value != 0)
                        pass.LargestAutoInc = std::max(pass.LargestAutoInc, value);
                }
                CheckRecordBlobs(pass, image.data(), number, id);
                if (pass.IndexesValid && !pass.ForceRebuild) {
                    // The record's words must be in the text index, under its RecordID.
                    std::vector<uint8_t> keyed = image;
                    cursor_.SetRecordBufferID(keyed.data(), id);
                    bool present = false;
                    try {
                        present = cursor_.Filters().TextIndex().CheckTextIndexEntries(keyed.data(), number);
                    } catch (const EKORVELEngineError&) {
                        present = false;
                    }
                    if (!present) pass.IndexesValid = false;
                }
            }
        }
    } catch (const EKORVELEngineError& error) {
        pass.Result = false;
        const std::string during = pass.VerifyOnly ? " during verification" : " during repair";
        const std::string going = pass.VerifyOnly ? "continuing with verification" : "continuing with repair";
        cursor_.DoLog("Unexpected error '" + std::string(error.what()) + "'" + during +
                      " for physical record # " + RecordText(number, id) + ", " + going);
    }

    if (pass.VerifyOnly) return;
    if (std::memcmp(image.data(), record->Data(), std::min<size_t>(record->DataSize(), image.size())) != 0) {
        std::memcpy(record->Data(), image.data(), std::min<size_t>(record->DataSize(), image.size()));
        record->SetModified(true);
    }
    // The header's free chain was emptied by the header repair; every
    // deleted record goes back on it.
    if (freeSlot) cursor_.Slots().FreeRecord(*record);
}

bool TTableRepair::DropInvalidRecord(TRepairPass& pass, uint8_t* image, int32_t number, uint32_t recordId) {
    for (const TCursorField& field : cursor_.CursorFields()) {
        const TFieldDescriptorBlock& d = field.Descriptor;
        if (d.Calculated() || StoredValueValid(d, image + d.Offset())) continue;
        const std::string line =
            "Invalid value for field " + d.Name() + " in physical record # " + RecordText(number, recordId);
        pass.Finding(cursor_, line, line + ", error fixed but physical record deleted");
        if (pass.VerifyOnly) return true;
        // Its BLOB chains are not followed: their blocks stay unused rather
        // than join the free chain unchecked.
        for (const TCursorField& other : cursor_.CursorFields()) {
            if (other.Descriptor.Type() != kFieldTypeBlob) continue;
            uint8_t* slot = image + other.Descriptor.Offset();
            slot[0] = 0;
            PutI32(slot + kBlobReferenceOffset, 0);
        }
        return true;
    }
    return false;
}

void TTableRepair::CheckRecordBlobs(TRepairPass& pass, uint8_t* image, int32_t number, uint32_t recordId) {
    for (const TCursorField& field : cursor_.CursorFields()) {
        const TFieldDescriptorBlock& d = field.Descriptor;
        if (d.Type() != kFieldTypeBlob) continue;
        uint8_t* slot = image + d.Offset();
        int32_t reference = GetI32(slot + kBlobReferenceOffset);
        if (slot[0] > 1) {
            // Reads take any null byte but 0 for a value: so does the repair,
            // which writes the 1 a writer leaves.
            pass.Fixable(cursor_, "Invalid BLOB offset into BLOB file for physical record # " +
                                      RecordText(number, recordId));
            if (!pass.VerifyOnly) slot[0] = 1;
        }
        if (slot[0] == 0) {
            if (reference == 0) continue;
            pass.Fixable(cursor_, "Invalid BLOB offset into BLOB file for physical record # " +
                                      RecordText(number, recordId));
            if (!pass.VerifyOnly) PutI32(slot + kBlobReferenceOffset, 0);
            continue;
        }
        if (reference < 0 || static_cast<int64_t>(reference) > cursor_.Slots().GetAllocatedBlocks()) {
            pass.Fixable(cursor_, "Invalid BLOB offset into BLOB file for physical record # " +
                                      RecordText(number, recordId));
            reference = 0;
        } else if (reference != 0) {
            const int32_t stamp = GetI32(slot + kBlobStampOffset);
            if (!chains_.VerifyChain(pass.VerifyOnly, reference, pass.Restamp, recordId, number, stamp)) {
                pass.Result = false;
            }
        }
        if (pass.VerifyOnly) continue;
        PutI32(slot + kBlobReferenceOffset, reference);
        // A value without blocks is an empty, that is null, value.
        if (reference == 0) slot[0] = 0;
    }
}

bool TTableRepair::IndexKeysPresent(const uint8_t* image, int32_t number) {
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    try {
        for (int32_t i = 0; i <= cursor_.Navigation().GetIndexCount(); ++i) {
            cursor_.ReloadIndex(i);
            cursor_.BuildKey(image, key.data());
            if (!cursor_.Tree().KeyExistsForRecord(key.data(), number)) return false;
        }
    } catch (const EKORVELEngineError&) {
        return false;
    }
    return true;
}

void TTableRepair::RebuildIndexesForRepair(TRepairPass& pass) {
    // A rebuild that was asked for is no finding; indexes that do not match are.
    if (!pass.ForceRebuild) pass.Result = false;
    if (pass.VerifyOnly) {
        cursor_.DoLog("Indexes do not match record data and are invalid");
        return;
    }
    if (!pass.ForceRebuild)
        cursor_.DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
    TStepMeter step(cursor_, pass.ForceRebuild ? "Rebuilding indexes" : "Repairing indexes");
    // The parameter pages go with the index file's pages: written again at close.
    cursor_.TextParams().MarkTextParamsChanged();
    cursor_.Table()->ResetIndexFile();
    const int32_t indexes = cursor_.Navigation().GetIndexCount();
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    const auto slots = static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords());
    for (int32_t number = 1; number <= slots; ++number) {
        TRecord* record = nullptr;
        if (!cursor_.Slots().ReadRecord(number, true, false, record, 1))
            cursor_.RaiseEngineError(kErrDataBuffersCorrupt);
        platform::TOnExit release([this, &record] { cursor_.Slots().ReleaseRecord(record); });
        if (record->GetStatus() == kRecordDeleted) continue;
        std::vector<uint8_t> image(cursor_.GetRecordBufferLength(), 0);
        std::memcpy(image.data(), record->Data(), std::min<size_t>(record->DataSize(), image.size()));
        const uint32_t id = cursor_.GetRecordBufferID(image.data());
        try {
            for (int32_t i = 0; i <= indexes; ++i) {
                if (!cursor_.Tree().IsIndexUnique(i)) continue;
                cursor_.ReloadIndex(i);
                cursor_.BuildKey(image.data(), key.data());
                if (cursor_.Tree().KeyExists(key.data())) cursor_.Tree().RaiseDuplicateKey();
            }
            for (int32_t i = 0; i <= indexes; ++i) {
                cursor_.ReloadIndex(i);
                cursor_.BuildKey(image.data(), key.data());
                cursor_.Tree().InsertKey(key.data(), number);
            }
            cursor_.Filters().TextIndex().AddTextIndexEntriesFromFile(image.data(), number);
        } catch (const EKORVELEngineError& error) {
            if (error.ErrorCode() != kErrDuplicateKey) {
                cursor_.DoLog("Unexpected error '" + std::string(error.what()) +
                              "' during rebuild of index keys for physical record # " +
                              RecordText(number, id) + ", continuing with repair");
            } else {
                cursor_.DoLog("Error rebuilding index keys for physical record # " + RecordText(number, id) +
                              ", error fixed but physical record deleted");
                // Its chains were checked by the record pass.
                if (TruncateRecordBlobs(cursor_, image.data())) {
                    std::memcpy(record->Data(), image.data(),
                                std::min<size_t>(record->DataSize(), image.size()));
                    record->SetModified(true);
                }
                cursor_.Slots().FreeRecord(*record);
                --pass.ActiveCount;
            }
        }
        step.Report(number, slots);
    }
    step.Finish();
    if (!pass.ForceRebuild) cursor_.DoLog("Invalid indexes fixed");
}

void TTableRepair::RepairCounters(TRepairPass& pass) {
    const int32_t counter = pass.VerifyOnly ? pass.RunningCounter : cursor_.Slots().GetRecordIdCounter();
    const int32_t atStart = pass.VerifyOnly ? pass.RunningCounter : pass.CounterAtStart;
    if (static_cast<int64_t>(counter) < static_cast<int64_t>(pass.LargestId) || atStart == INT32_MAX) {
        pass.Fixable(cursor_, "Invalid next available record ID of " + std::to_string(counter));
        if (!pass.VerifyOnly) cursor_.Slots().SetRecordIdCounter(static_cast<int32_t>(pass.LargestId));
    }
    const int32_t autoInc = cursor_.GetAutoIncCounter();
    if (autoInc < pass.LargestAutoInc || autoInc == INT32_MAX) {
        pass.Fixable(cursor_, "Invalid next available auto-increment value of " + std::to_string(autoInc));
        if (!pass.VerifyOnly) cursor_.Slots().SetAutoIncCounter(pass.LargestAutoInc);
    }
    const int32_t count = cursor_.Table()->GetRecordCount();
    if (count != pass.ActiveCount) {
        if (pass.Recover) {
            cursor_.DoLog("Record count adjusted to reflect undeleted records");
        } else {
            pass.Fixable(cursor_, "Invalid total record count of " + std::to_string(count));
        }
        if (!pass.VerifyOnly) cursor_.Slots().SetRecordCount(pass.ActiveCount);
    }
}

bool VerifyAndRepairTable(TDataCursor& cursor, const TRepairOptions& options) {
    return TTableRepair(cursor).Run(options);
}

}  // namespace korvel
