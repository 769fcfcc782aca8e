#include "engine/sql/execution/set_operations.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/restructure/index_maintenance.h"
#include "engine/sql/execution/row_image.h"
#include "engine/sql/execution/select_execution.h"
#include "engine/sql/query/data_query.h"
#include "engine/storage/formats/index_page.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_conversion.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

// Copies the whole BLOB value of column `number` of the branch's row into the same column of the result
// row, where the row's insert writes it; a NULL or empty value leaves the column NULL. The branch may be
// a live result, whose cursor numbers its columns apart from its table's fields: both sides are taken by
// cursor numbering. The branch's BLOB stays open until the caller frees it.
void CopyBranchBlob(TDataCursor& source, uint8_t* record, TDataCursor& result, uint8_t* row, int32_t number) {
    bool isNull = false;
    source.Fields().ReadFieldValue(source.Fields().GetCursorFieldDef(number), record, isNull, nullptr);
    if (isNull) return;
    const int32_t size = source.Blobs().OpenBlob(number, record, false, true, kBlobModeRead);
    if (size <= 0) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    source.Blobs().ReadBlob(number, record, false, static_cast<uint32_t>(size), bytes.data(), 0);
    result.Blobs().OpenBlob(number, row, false, true, kBlobModeWrite);
    result.Blobs().WriteBlob(number, row, false, static_cast<uint32_t>(size), bytes.data(), 0);
}

bool IsIntersect(uint8_t operation) { return operation == kSetIntersect || operation == kSetIntersectAll; }

size_t VisibleColumnCount(const TDataQuery& query) {
    return static_cast<size_t>(std::count_if(query.ResultFields.begin(), query.ResultFields.end(),
                                             [](const auto& field) { return !field->Hidden; }));
}

// Whether any row of the merge is looked up by its digest: then every row carries its digest, also the
// rows a UNION ALL adds before a later branch that compares them.
bool MergeUsesDigests(const TDataQuery& query) {
    return std::any_of(query.SetQueries.begin(), query.SetQueries.end(),
                       [](const auto& branch) { return branch->SetOperation != kSetUnionAll; });
}

}  // namespace

bool HasIntersectBranch(const TDataQuery& query) {
    return std::any_of(query.SetQueries.begin(), query.SetQueries.end(),
                       [](const auto& branch) { return IsIntersect(branch->SetOperation); });
}

TFieldDescriptorBlock IntersectMarkDef(size_t number) {
    TFieldDescriptorBlock def;
    def.SetNumber(static_cast<int16_t>(number));
    def.SetName("Sys__Intersect__Mark" + std::to_string(number));
    def.SetType(kFieldTypeBoolean);
    def.SetHidden(true);
    return def;
}

// ---- TSelectExecutor: the merge ----

void TSelectExecutor::FinishResultSet(TDataQuery& query) {
    if (query.SetQueries.empty()) return;
    TDataCursor& result = *query.ResultCursor;
    result.ChangeDetection().ResyncCursor();
    const bool digests = MergeUsesDigests(query);
    if (digests) DigestResultRows(query);
    const bool lastUnionAll = query.SetQueries.back()->SetOperation == kSetUnionAll;
    for (const auto& branch : query.SetQueries) {
        const uint8_t operation = branch->SetOperation;
        // Only a run of UNION ALL up to the end compares nothing.
        if (!(operation == kSetUnionAll && lastUnionAll)) AddMergeIndex(query, operation);
        MergeBranch(query, *branch, digests);
        if (IsIntersect(operation)) RemoveUnmarkedRows(query);
        DropMergeIndex(query);
    }
    if (query.Top >= 0) {
        result.Navigation().SwitchIndex(0);
        std::vector<uint8_t> row = result.CreateRecordBuffer();
        while (result.Navigation().GetRecordCount() > query.Top && result.Navigation().SeekLastKey()) {
            if (result.Navigation().GetCurrentRecord(row.data(), false) != 0) break;
            result.DeleteRecord(row.data(), true);
        }
    }
}

void TSelectExecutor::AddMergeIndex(TDataQuery& query, uint8_t operation) {
    TDataCursor& result = *query.ResultCursor;
    // An index left behind by a merge that an error stopped goes first.
    DropMergeIndex(query);
    const bool unique = operation == kSetUnion || operation == kSetIntersect || operation == kSetExcept;
    TIndexDescriptor merge;
    merge.SetName(kMergeIndexName);
    merge.SetFieldNumber(1, kRecordHashFieldNumber);
    merge.SetKeyFieldCount(1);
    merge.SetUnique(unique);
    merge.SetCompression(kKeyCompressionDupByte);
    merge.SetNoCounts(true);
    // A unique index over the rows already there drops the later of two equal rows.
    AddIndex(result, merge, true);
    result.Navigation().SetIndexByName(kMergeIndexName);
}

void TSelectExecutor::DropMergeIndex(TDataQuery& query) {
    TDataCursor& result = *query.ResultCursor;
    if (!result.Navigation().IndexExists(kMergeIndexName)) return;
    DeleteIndex(result, kMergeIndexName);
    result.Navigation().SwitchIndex(0);
}

void TSelectExecutor::DigestResultRows(TDataQuery& query) {
    // The rows the query made itself carry the cursor's RecordHash, which is their digest only when the
    // record image was canonical (a float -0 is not): such rows are written again with their digest.
    TDataCursor& result = *query.ResultCursor;
    std::vector<uint8_t> row = result.CreateRecordBuffer();
    std::vector<int32_t> stale;
    result.Navigation().GotoFirst();
    while (result.Navigation().GetNextRecord(row.data()) == 0) {
        const TMd5Digest stored = TDataCursor::GetRecordBufferHash(row.data());
        if (CanonicalRowDigest(result, row.data()) != stored)
            stale.push_back(result.GetCurrentPhysicalRecord());
    }
    if (stale.empty()) return;
    const bool keepRecordID = result.Options().KeepRecordID;
    platform::TOnExit restore([&] { result.Options().KeepRecordID = keepRecordID; });
    result.Options().KeepRecordID = true;
    std::vector<uint8_t> copy = result.CreateRecordBuffer();
    for (const int32_t number : stale) {
        result.Navigation().LoadRecordByNumber(number);
        if (result.Navigation().GetCurrentRecord(row.data(), false) != 0) continue;
        copy = row;
        TDataCursor::SetRecordBufferHash(copy.data(), CanonicalRowDigest(result, copy.data()));
        result.DeleteRecord(row.data(), false);
        result.InsertRecord(copy.data(), {.KeepAutoInc = true, .SkipUniqueCheck = true, .KeepHash = true});
    }
    result.ChangeDetection().ResyncCursor();
}

void TSelectExecutor::MergeBranch(TDataQuery& query, TDataQuery& branch, bool digests) {
    TDataCursor& result = *query.ResultCursor;
    TDataCursor& source = *branch.ResultOutput;
    const uint8_t operation = branch.SetOperation;
    const size_t columns = VisibleColumnCount(query);
    const int32_t markField = HasIntersectBranch(query) ? result.GetFieldCount() : 0;
    std::vector<uint8_t> record = source.CreateRecordBuffer();
    std::vector<uint8_t> row = result.CreateRecordBuffer();
    std::vector<uint8_t> found = result.CreateRecordBuffer();
    std::vector<uint8_t> value(kValueBufferSize, 0);
    uint8_t mark[2];
    PutU16(mark, 1);

    // Rows from a branch are new rows of the result: they take RecordIDs of their own.
    const bool keepRecordID = result.Options().KeepRecordID;
    platform::TOnExit restore([&] { result.Options().KeepRecordID = keepRecordID; });
    result.Options().KeepRecordID = false;

    auto insert = [&] {
        result.InsertRecord(
            row.data(),
            {.Reposition = true, .KeepAutoInc = true, .SkipUniqueCheck = true, .KeepHash = digests});
    };
    // Stands on the first row of the result with the row's digest and reads it into found.
    auto findDigest = [&] { return result.Navigation().FindRecordByKey(row.data(), found.data()); };

    source.Navigation().GotoFirst();
    while (source.Navigation().GetNextRecord(record.data()) == 0) {
        if (TDataCursor::GetRecordBufferStatus(record.data()) != 0) continue;
        result.InitNewRecord(row.data());
        // The branch's BLOBs read for the row, and the row's own BLOBs when it is not inserted, go with
        // the row (the next row is read into the buffer afresh).
        platform::TOnExit freeBlobs([&] {
            source.Blobs().FreeAllBlobs(true);
            result.Blobs().FreeAllBlobs(false);
        });
        for (size_t i = 1; i <= columns; ++i) {
            const int32_t number = static_cast<int32_t>(i);
            const TFieldDescriptorBlock& from = source.Fields().GetCursorFieldDef(number);
            const TFieldDescriptorBlock& to = result.Fields().GetCursorFieldDef(number);
            if (from.Type() == kFieldTypeBlob && to.Type() == kFieldTypeBlob) {
                // A BLOB is copied whole: the branch's reference names a block chain of the branch's own
                // table, which means nothing in this one.
                CopyBranchBlob(source, record.data(), result, row.data(), number);
                continue;
            }
            std::fill(value.begin(), value.end(), uint8_t{0});
            bool isNull = false;
            source.Fields().ReadFieldValue(from, record.data(), isNull, value.data());
            if (isNull) {
                result.Fields().WriteFieldValue(to, row.data(), false, false, nullptr);
                continue;
            }
            if ((from.Type() != to.Type() || from.PhysicalSize() != to.PhysicalSize()) &&
                !ConvertFieldValue(from.Type(), from.PhysicalSize(), from.Scale(), to.Type(),
                                   to.PhysicalSize(), to.Scale(), std::span<uint8_t>(value))) {
                query.RaiseExecutionError(
                    "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
            }
            if (to.Type() == kFieldTypeString) value[to.PhysicalSize() - 1u] = 0;
            result.Fields().WriteFieldValue(to, row.data(), false, false, value.data());
        }
        if (digests) TDataCursor::SetRecordBufferHash(row.data(), CanonicalRowDigest(result, row.data()));

        switch (operation) {
            case kSetUnionAll:
                insert();
                break;
            case kSetUnion:
                if (!findDigest()) insert();
                break;
            case kSetIntersect:
            case kSetIntersectAll: {
                if (!findDigest()) break;
                // A marked row has left the digest (its RecordHash now covers the mark), so the first row
                // with the digest is one this branch has not matched yet.
                if (result.Navigation().GetCurrentRecord(found.data(), true) != 0) break;
                bool unmarked = false;
                result.Fields().GetField(markField, found.data(), unmarked, nullptr);
                if (!unmarked) {
                    result.CancelRecord();
                    break;
                }
                result.Fields().PutField(markField, found.data(), false, false, mark);
                result.ModifyRecord(found.data(), true, false, true);
                break;
            }
            default:  // EXCEPT, EXCEPT ALL: one row of the result goes per row of the branch
                if (!findDigest() || result.Navigation().GetCurrentRecord(found.data(), false) != 0) break;
                result.DeleteRecord(found.data(), true);
                break;
        }
    }
}

void TSelectExecutor::RemoveUnmarkedRows(TDataQuery& query) {
    TDataCursor& result = *query.ResultCursor;
    const int32_t markField = result.GetFieldCount();
    std::vector<uint8_t> row = result.CreateRecordBuffer();
    std::vector<int32_t> unmarked;
    std::vector<int32_t> marked;
    result.Navigation().GotoFirst();
    while (result.Navigation().GetNextRecord(row.data()) == 0) {
        bool isNull = false;
        result.Fields().GetField(markField, row.data(), isNull, nullptr);
        (isNull ? unmarked : marked).push_back(result.GetCurrentPhysicalRecord());
    }
    for (const int32_t number : unmarked) {
        result.Navigation().LoadRecordByNumber(number);
        if (result.Navigation().GetCurrentRecord(row.data(), false) == 0)
            result.DeleteRecord(row.data(), false);
    }
    // The marks go again, so that a later INTERSECT judges only its own matches; with the mark NULL the
    // row's RecordHash is its digest again.
    for (const int32_t number : marked) {
        result.Navigation().LoadRecordByNumber(number);
        if (result.Navigation().GetCurrentRecord(row.data(), true) != 0) continue;
        result.Fields().PutField(markField, row.data(), false, false, nullptr);
        CanonicalizeRow(result, row.data());
        result.ModifyRecord(row.data(), true, false, false);
    }
    result.ChangeDetection().ResyncCursor();
}

}  // namespace korvel
