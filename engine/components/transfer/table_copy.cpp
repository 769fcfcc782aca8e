/*
 * Copies the records of one table into another existing table, possibly in another database,
 * matching fields by name. The constructor opens both databases in a session of its own, and Copy
 * may then run for one table pair after another until Close. Within Copy, MapFieldsByName settles
 * once which fields go where and under which rule, and the record loop applies that list to every
 * record. All inserts fall into one transaction, which a guard rolls back unless the commit
 * succeeds.
 */
#include "engine/components/transfer/table_copy.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/components/engine/korvel_engine.h"
#include "engine/components/transfer/field_name_fold.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/scope_exit.h"

namespace korvel::components {

namespace {

// Wide and GUID strings are kept out because CutString cuts at a byte count and a zero byte, which
// suits single-byte text alone.
bool IsPlainString(const TFieldDescriptorBlock& field) {
    return field.Type() == kFieldTypeString && field.Subtype() != kSubtypeWideChar &&
           field.Subtype() != kSubtypeGuid;
}

}  // namespace

// Plain strings of different widths are caught first; other pairs must agree in type, subtype and
// size. The auto-increment rule works one way: such a field may fill a plain integer, but a plain
// integer does not fill an auto-increment field.
TFieldCopy FieldCopyRule(const TFieldDescriptorBlock& from, const TFieldDescriptorBlock& to) {
    if (IsPlainString(from) && IsPlainString(to) && from.PhysicalSize() != to.PhysicalSize())
        return TFieldCopy::CutString;
    if (from.Type() == to.Type() && from.Subtype() == to.Subtype() &&
        from.PhysicalSize() == to.PhysicalSize())
        return TFieldCopy::Same;
    if (from.Type() == kFieldTypeInteger && from.Subtype() == kSubtypeAutoInc &&
        to.Type() == kFieldTypeInteger && to.Subtype() == kSubtypeNone)
        return TFieldCopy::AutoIncToInteger;
    return TFieldCopy::None;
}

std::vector<TFieldPair> MapFieldsByName(const TDataCursor& source, const TDataCursor& target) {
    std::vector<TFieldPair> pairs;
    for (int32_t n = 1; n <= source.GetCursorFieldCount(); ++n) {
        const TFieldDescriptorBlock& from = source.Fields().GetCursorFieldDef(n);
        for (int32_t m = 1; m <= target.GetCursorFieldCount(); ++m) {
            const TFieldDescriptorBlock& to = target.Fields().GetCursorFieldDef(m);
            if (FoldFieldName(to.Name()) != FoldFieldName(from.Name())) continue;
            const TFieldCopy rule = FieldCopyRule(from, to);
            if (rule != TFieldCopy::None) pairs.push_back({n, m, rule});
            // The first target field of that name decides. If its type does not fit, the source
            // field is left out without an error and the target keeps its new-record value.
            break;
        }
    }
    return pairs;
}

TTableCopy::TTableCopy(TKORVELEngine& engine, const std::string& fromFolder, const std::string& fromName,
                       const std::string& toFolder, const std::string& toName)
    : session_(std::make_unique<TDataSession>(engine.Engine())) {
    // Both pointers are borrowed from session_, which owns the databases.
    from_ = &session_->OpenDatabase(fromName, fromFolder, false);
    to_ = &session_->OpenDatabase(toName, toFolder, false);
}

TTableCopy::~TTableCopy() = default;

void TTableCopy::Close() {
    // Each pointer is cleared before its database is closed, so a second Close does nothing, even
    // after a close that raised.
    if (to_ != nullptr) session_->CloseDatabase(*std::exchange(to_, nullptr));
    if (from_ != nullptr) session_->CloseDatabase(*std::exchange(from_, nullptr));
}

void TTableCopy::Copy(const std::string& sourceTable, const std::string& targetTable,
                      const std::function<void()>& step, int recordsPerStep) {
    TDataCursor source(*from_);
    source.SetTableName(sourceTable);
    source.Options().ReadOnly = true;
    source.OpenCursor();
    TDataCursor dest(*to_);
    dest.SetTableName(targetTable);
    // The target must be free of other users, since it is emptied and refilled.
    dest.Options().Exclusive = true;
    dest.OpenCursor();
    // This runs before the transaction starts, so a later rollback takes back the inserts but not
    // the emptying.
    dest.EmptyTable();
    // One transaction over the new table: its records are written together
    // at the commit, and a kill before it leaves the table as the journal
    // had it.
    to_->StartTransaction({dest.TableName()});
    // Declared after the cursors, so on an error it runs while they still exist. It swallows
    // exceptions because it may run during unwinding, where a second one would end the program.
    platform::TOnExit rollback([&] {
        try {
            to_->Rollback();
        } catch (const std::exception&) {
        }
    });

    const std::vector<TFieldPair> pairs = MapFieldsByName(source, dest);
    std::vector<uint8_t> record = source.CreateRecordBuffer();
    std::vector<uint8_t> image = dest.CreateRecordBuffer();
    std::vector<uint8_t> value;
    std::vector<uint8_t> blob;
    source.Navigation().GotoFirst();
    int copied = 0;
    while (source.Navigation().GetNextRecord(record.data()) == 0) {
        dest.InitNewRecord(image.data());
        bool openBlobs = false;
        for (const TFieldPair& pair : pairs) {
            const TFieldDescriptorBlock& from = source.Fields().GetCursorFieldDef(pair.From);
            const TFieldDescriptorBlock& to = dest.Fields().GetCursorFieldDef(pair.To);
            // Sized for the wider of the two fields and zeroed for each value: sizes 21 and 41
            // give 49 bytes. PutField can thus read the full target width without meeting bytes of
            // an earlier field.
            value.assign(std::max<size_t>(from.PhysicalSize(), to.PhysicalSize()) + 8u, 0);
            bool isNull = false;
            source.Fields().GetField(pair.From, record.data(), isNull, value.data());
            if (isNull) {
                dest.Fields().PutField(pair.To, image.data(), false, false, nullptr);
                continue;
            }
            switch (pair.Rule) {
                case TFieldCopy::CutString: {
                    // The text, cut to the new width, zero-terminated.
                    const size_t width = to.PhysicalSize() > 0 ? to.PhysicalSize() - 1u : 0u;
                    // One byte is kept for the closing zero: a target size of 11 gives a width of
                    // 10, so "Constantinople" becomes "Constantin". A wider target takes the whole
                    // text.
                    const size_t length = strnlen(reinterpret_cast<const char*>(value.data()), width);
                    // Clears the rest of the cut text, which would otherwise follow the closing
                    // zero into the record.
                    std::fill(value.begin() + static_cast<ptrdiff_t>(length), value.end(), 0);
                    dest.Fields().PutField(pair.To, image.data(), false, false, value.data());
                    break;
                }
                case TFieldCopy::Same:
                    // A blob's content lies outside the record buffer, so it is read whole and
                    // written through the blob calls instead of PutField.
                    if (from.Type() == kFieldTypeBlob) {
                        const int32_t size =
                            source.Blobs().OpenBlob(pair.From, record.data(), false, true, 1);
                        blob.assign(static_cast<size_t>(std::max(size, 0)), 0);
                        if (size > 0)
                            source.Blobs().ReadBlob(pair.From, record.data(), false, size, blob.data(), 0);
                        source.Blobs().FreeBlob(pair.From, record.data(), false);
                        // An empty blob is not opened in the target, whose field stays as
                        // InitNewRecord left it.
                        if (!blob.empty()) {
                            dest.Blobs().OpenBlob(pair.To, image.data(), false, false, 2);
                            dest.Blobs().WriteBlob(pair.To, image.data(), false,
                                                   static_cast<uint32_t>(blob.size()), blob.data(), 0);
                            openBlobs = true;
                        }
                    } else {
                        dest.Fields().PutField(pair.To, image.data(), false, false, value.data());
                    }
                    break;
                case TFieldCopy::AutoIncToInteger:
                    dest.Fields().PutField(pair.To, image.data(), false, false, value.data());
                    break;
                case TFieldCopy::None:
                    break;
            }
        }
        // Keeps the source's auto-increment values instead of drawing new ones, so references from
        // other tables still match.
        dest.InsertRecord(image.data(), {.KeepAutoInc = true});
        // The target blobs stay open until the insert has taken the record image, and are closed
        // for that record here.
        if (openBlobs) dest.Blobs().CloseRecordBlobs(image.data(), false);
        // With 100 records per step, 250 records call step after 100 and 200, not at the end. The
        // remainder is computed even without a step, so recordsPerStep must not be zero.
        if (++copied % recordsPerStep == 0 && step) step();
    }
    to_->Commit(false, true);  // flushed to the disk with every file
    // Dismissed after the commit has returned, so a commit that raises is still rolled back.
    rollback.Dismiss();
    dest.CloseCursor(false);
    source.CloseCursor(false);
}

}  // namespace korvel::components
