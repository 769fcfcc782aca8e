#include "engine/sql/execution/change_execution.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/changes/new_records.h"
#include "engine/cursor/core/column_copy.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/filter_optimizer.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/filter_preparation.h"
#include "engine/sql/execution/select_execution.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/row_stepping.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_conversion.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

// The bytes of a non-BLOB value a column receives at most: a 512-character string and its terminator.
constexpr size_t kMaxValueBytes = kMaxResultFieldSize;

// The transaction a statement that changes many rows runs in: its own, restricted to the target
// table, when the application runs none on the target's database; otherwise the application's.
class TImplicitTransaction {
public:
    TImplicitTransaction(TDataQuery& query, TSourceTable& target)
        : query_(query), target_(target), database_(*target.Directory) {
        const TEngineSettings& settings = database_.Engine().Settings();
        if (query.CommitIntervalGiven) {
            interval_ = query.CommitInterval;
        } else {
            const uint32_t length = std::max<uint32_t>(target.Cursor->Table()->GetRecordLength(), 1u);
            interval_ = static_cast<int32_t>(std::min<uint32_t>(2u * settings.MaxTableDataBufferSize / length,
                                                                settings.MaxTableDataBufferCount));
        }
        // The interval divides the row count: an interval of 0 (written, or from buffer settings smaller
        // than a record) commits after every row.
        interval_ = std::max(interval_, 1);
        if (!database_.InTransaction()) {
            query.TransactionTables = std::vector<std::string>{target.Name};
            database_.StartTransaction(*query.TransactionTables);
            own_ = database_.InTransaction();
        }
    }

    // A statement that leaves by an exception takes its own transaction's uncommitted rows with it.
    ~TImplicitTransaction() {
        if (!own_ || !active_) return;
        try {
            database_.Rollback();
        } catch (const std::exception&) {
            // The failure that brought the statement here is the one to report.
        }
    }

    TImplicitTransaction(const TImplicitTransaction&) = delete;
    TImplicitTransaction& operator=(const TImplicitTransaction&) = delete;

    // Whether the statement runs in a transaction of its own: no other writer reaches the table until
    // it ends, and a failure takes the statement back to its last interval commit.
    bool Own() const { return own_; }

    // Counts one changed row; commits at every interval of the statement's own transaction, and of the
    // application's when the statement gave COMMIT INTERVAL.
    void RowChanged() {
        ++count_;
        const bool commit = (own_ || query_.CommitIntervalGiven) && count_ % interval_ == 0;
        if (commit) {
            database_.Commit(query_.Flush, false);
            target_.Cursor->ChangeDetection().SaveChangeCounters();
        }
        // With a transaction of its own, only committed rows count as affected.
        if (!own_ || commit) query_.RowsAffected = count_;
    }

    // How many more changed rows reach the next interval commit; 0 when none comes.
    int32_t RowsToCommit() const {
        if (!own_ && !query_.CommitIntervalGiven) return 0;
        return interval_ - count_ % interval_;
    }

    // The end of the walk: the own transaction committed and ended, or after an abort rolled back to
    // its last interval commit.
    void Finish(bool aborted) {
        if (!own_) return;
        active_ = false;
        if (aborted) {
            database_.Rollback();
            return;
        }
        database_.Commit(query_.Flush, true);
        query_.RowsAffected = count_;
    }

private:
    TDataQuery& query_;
    TSourceTable& target_;
    TDataDirectory& database_;
    int32_t interval_ = 1;
    int32_t count_ = 0;
    bool own_ = false;
    bool active_ = true;
};

bool ConditionHolds(TDataQuery& query, TExpToken* condition) {
    if (condition == nullptr) return true;
    EvaluateToken(*condition, nullptr, &query, &FetchSourceColumn, query.LocaleId);
    return !condition->IsNull && GetU16(condition->Value()) != 0;
}

// Whether the current joined row passes the scan expression and the row condition.
bool RowQualifies(TDataQuery& query) {
    return ConditionHolds(query, query.ScanCondition.get()) &&
           ConditionHolds(query, query.RowCondition.get());
}

// The result field of a live SELECT at the position a value node names; null when none is there.
TResultField* ResultFieldAt(TDataQuery& select, uint16_t position) {
    const auto field = std::find_if(select.ResultFields.begin(), select.ResultFields.end(),
                                    [position](const auto& f) { return f->Position == position; });
    return field != select.ResultFields.end() ? field->get() : nullptr;
}

// The current row of an INSERT's SELECT, as the value callback reads it.
struct TSelectRow {
    TDataQuery* Select = nullptr;
    TDataCursor* Cursor = nullptr;
    const uint8_t* Row = nullptr;
};

// The value callback of INSERT ... SELECT: a value is the SELECT's result column at the node's field
// number. A canned result holds it in its row; a live result (the source's own cursor) computes it
// from the source row, which stands in the SELECT's driver buffer.
bool FetchSelectColumn(void* context, const uint8_t* recordBuffer, TExpToken& column) {
    (void)recordBuffer;
    const auto& row = *static_cast<TSelectRow*>(context);
    TDataQuery& select = *row.Select;
    if (!select.LiveResult) return TCursorFilters::FetchColumnValue(&row.Cursor->Filters(), row.Row, column);
    TResultField* field = ResultFieldAt(select, column.FieldNumber);
    if (field == nullptr) {
        select.RaiseExecutionError("Internal error: no result column " + std::to_string(column.FieldNumber) +
                                   " in the SELECT of an INSERT statement");
    }
    TExpToken& expression = *field->Expression;
    EvaluateToken(expression, nullptr, &select, &FetchSourceColumn, select.LocaleId);
    column.IsNull = expression.IsNull;
    column.SetValueSize(expression.Size);
    const int32_t size = std::min(expression.Size, expression.BufferSize());
    if (size > 0) std::memcpy(column.Value(), expression.Value(), static_cast<size_t>(size));
    return true;
}

// The stored field an INSERT's value reads unchanged from the SELECT's row, or null when the value is
// computed: a canned result's column is a field of the result table; a live result's is the field of
// its driver that the select item names bare (the system fields have no null byte and stay computed).
const TFieldDescriptorBlock* SourceFieldOf(TDataQuery& select, TDataCursor& rows, const TExpToken& value) {
    if (value.TokenClass != kTokenColumn) return nullptr;
    if (!select.LiveResult) {
        const auto number = static_cast<int16_t>(value.FieldNumber);
        return number >= 1 ? &rows.Fields().GetTableFieldDef(number) : nullptr;
    }
    const TResultField* field = ResultFieldAt(select, value.FieldNumber);
    if (field == nullptr || field->Expression == nullptr) return nullptr;
    const TExpToken& expression = *field->Expression;
    if (expression.TokenClass != kTokenColumn) return nullptr;
    TSourceTable* driver = select.DriverTable();
    const auto* table = dynamic_cast<const TSourceTable*>(expression.Source);
    if (table != nullptr && table != driver) return nullptr;
    const auto number = static_cast<int16_t>(expression.FieldNumber);
    return number >= 1 ? &driver->Cursor->Fields().GetTableFieldDef(number) : nullptr;
}

// Whether writing the source field's stored bytes through the target's field writer stores what
// reading the value and writing it through WriteValue stores: the writer takes the stored bytes as they
// stand (TakesStoredValue), the value needs no conversion (for BCD the same scale), and its bytes lie
// within the 513 a value carries. The field writer still applies the target's own rules (trailing
// blanks, character case, booleans, an empty text as NULL).
bool StoresUnchanged(const TFieldDescriptorBlock& source, const TExpToken& value,
                     const TFieldDescriptorBlock& target) {
    if (value.Type != target.Type()) return false;
    if (target.Type() == kFieldTypeBcd && value.Scale != target.Scale()) return false;
    return target.PhysicalSize() <= kMaxValueBytes && TakesStoredValue(source, target);
}

// How each target column of INSERT ... SELECT is filled, worked out once per execution.
enum class TFillKind {
    kEvaluate,  // the value evaluated and written through WriteValue
    kWrite,     // the source field's stored bytes written through the target's field writer
    kCopy,      // the source field's stored bytes copied as the field writer would store them
};

struct TColumnFill {
    size_t Index = 0;  // of the column in UpdateFields and of its value in UpdateValues
    TFillKind Kind = TFillKind::kEvaluate;
    uint16_t SourceOffset = 0;  // of the source field's null byte in the row
    std::optional<TColumnCopy> Copy;
    TFieldDescriptorBlock Target;
};

std::vector<TColumnFill> PlanColumnFills(TDataQuery& query, TDataQuery& select, TDataCursor& rows) {
    TDataCursor& cursor = *query.DriverTable()->Cursor;
    std::vector<TColumnFill> fills;
    for (size_t i = 0; i < query.UpdateFields.size() && i < query.UpdateValues.size(); ++i) {
        TColumnFill fill;
        fill.Index = i;
        const TExpToken& value = *query.UpdateValues[i]->Value;
        const TFieldDescriptorBlock* source = SourceFieldOf(select, rows, value);
        if (source != nullptr) {
            fill.Target = cursor.Fields().GetTableFieldDef(query.UpdateFields[i]->FieldNumber);
            if (StoresUnchanged(*source, value, fill.Target)) {
                fill.Copy = TColumnCopy::Plan(*source, fill.Target, cursor);
                fill.Kind = fill.Copy ? TFillKind::kCopy : TFillKind::kWrite;
            }
            fill.SourceOffset = source->Offset();
        }
        fills.push_back(fill);
    }
    return fills;
}

// The copies of every column together, where each column is a copy.
std::optional<TRecordCopy> RecordCopyOf(const std::vector<TColumnFill>& fills) {
    TRecordCopy copy;
    for (const TColumnFill& fill : fills) {
        if (fill.Kind != TFillKind::kCopy) return std::nullopt;
        copy.Add(*fill.Copy);
    }
    return copy;
}

// The value as text for an error message: its conversion to a string, or nothing when it has none.
std::string ValueText(const TExpToken& value) {
    if (value.IsNull) return "NULL";
    std::vector<uint8_t> text(kValueBufferSize, 0);
    const size_t size = std::min<size_t>({static_cast<size_t>(std::max(value.Size, 0)),
                                          static_cast<size_t>(value.BufferSize()), kMaxValueBytes});
    std::memcpy(text.data(), value.Value(), size);
    text[kMaxValueBytes - 1] = 0;
    if (value.Type != kFieldTypeString &&
        !ConvertFieldValue(value.Type, static_cast<uint16_t>(size), value.Scale, kFieldTypeString,
                           static_cast<uint16_t>(kMaxValueBytes), 0, std::span<uint8_t>(text))) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text.data()),
                       strnlen(reinterpret_cast<const char*>(text.data()), kMaxValueBytes));
}

// Whether the source table reads the target's table: the same database and table name, without
// regard to case.
bool ReadsTable(const TSourceTable& table, const TSourceTable& target) {
    return SameNameIgnoringCase(table.DatabaseName, target.DatabaseName) &&
           SameNameIgnoringCase(table.Name, target.Name);
}

// Fills a target column whose value is the source field's stored bytes.
void FillColumn(TDataCursor& cursor, const TColumnFill& fill, const uint8_t* row, uint8_t* record) {
    const uint8_t* source = row + fill.SourceOffset;
    if (fill.Kind == TFillKind::kCopy) {
        fill.Copy->Apply(row, record);
    } else {
        cursor.Fields().WriteFieldValue(fill.Target, record, false, false,
                                        source[0] != 0 ? source + 1 : nullptr);
    }
}

// What INSERT ... SELECT may leave out per row.
struct TInsertSelectPlan {
    // The per-row search for an equal key before the insert. A unique index refuses the equal key as
    // the insert adds it all the same, and the failed change drops what the row touched; in the
    // statement's own transaction, with no hook that could catch the error and go on, the statement
    // then ends as the check would have ended it: back to its last interval commit.
    bool SkipUniqueCheck = false;
    // Rows read ahead and hashed several at a time (see TPendingRows): where the insert changes no
    // byte the hash covers (no autoinc field, no BLOB), every column is the source's stored bytes (no
    // value that can fail or differ for being computed early), and the SELECT does not read the target.
    bool Batched = false;
};

TInsertSelectPlan PlanInsertSelect(TDataQuery& query, TDataQuery& select, bool ownTransaction,
                                   const std::vector<TColumnFill>& fills) {
    TDataCursor& cursor = *query.DriverTable()->Cursor;
    const bool hooks = !cursor.Options().SkipTriggers && cursor.Directory().Engine().HasRecordHooks();
    TInsertSelectPlan plan;
    plan.SkipUniqueCheck = ownTransaction && !hooks;
    const bool computed = std::any_of(fills.begin(), fills.end(), [](const TColumnFill& fill) {
        return fill.Kind == TFillKind::kEvaluate;
    });
    const TSourceTable& target = *query.DriverTable();
    const bool readsTarget =
        select.LiveResult && std::any_of(select.SourceTables.begin(), select.SourceTables.end(),
                                         [&target](const auto& table) { return ReadsTable(*table, target); });
    plan.Batched = plan.SkipUniqueCheck && !computed && !readsTarget && !cursor.HasAutoInc() &&
                   cursor.Table()->GetBlobFieldCount() == 0;
    return plan;
}

// The rows of INSERT ... SELECT read ahead of their inserts: their images, and the source row numbers
// the progress reports count (a deleted source row has a number and no image). The record hashes of
// a run are computed together, which costs less than one at a time; the insert keeps them.
class TPendingRows {
public:
    static constexpr size_t kRun = 64;

    TPendingRows(TDataCursor& cursor, bool used)
        : cursor_(cursor), length_(cursor.CreateRecordBuffer().size()) {
        if (used) images_.resize(kRun * length_);
    }

    size_t Count() const { return numbers_.size(); }
    bool Full() const { return numbers_.size() >= kRun; }
    // How many more rows the run takes.
    size_t Room() const { return kRun - numbers_.size(); }
    int32_t Number(size_t i) const { return numbers_[i]; }
    bool Deleted(size_t i) const { return imageOf_[i] < 0; }
    uint8_t* Image(size_t i) { return images_.data() + static_cast<size_t>(imageOf_[i]) * length_; }

    uint8_t* Add(int32_t number) {
        numbers_.push_back(number);
        imageOf_.push_back(static_cast<int32_t>(imagesUsed_));
        return images_.data() + imagesUsed_++ * length_;
    }
    void AddDeleted(int32_t number) {
        numbers_.push_back(number);
        imageOf_.push_back(-1);
    }
    // Gives each image its record hash.
    void Hash() {
        if (imagesUsed_ == 0) return;
        std::array<const uint8_t*, kRun> run{};
        std::array<TMd5Digest, kRun> hashes{};
        for (size_t i = 0; i < imagesUsed_; ++i) run[i] = images_.data() + i * length_;
        ComputeRecordHashes(cursor_, run.data(), hashes.data(), imagesUsed_);
        for (size_t i = 0; i < imagesUsed_; ++i)
            TDataCursor::SetRecordBufferHash(images_.data() + i * length_, hashes[i]);
    }
    // Forgets the row added last (one that could not be read whole).
    void DropLast() {
        if (numbers_.empty()) return;
        if (imageOf_.back() >= 0) --imagesUsed_;
        numbers_.pop_back();
        imageOf_.pop_back();
    }
    void Clear() {
        numbers_.clear();
        imageOf_.clear();
        imagesUsed_ = 0;
    }

private:
    TDataCursor& cursor_;
    size_t length_;
    std::vector<uint8_t> images_;
    size_t imagesUsed_ = 0;
    std::vector<int32_t> numbers_;
    std::vector<int32_t> imageOf_;
};

}  // namespace

bool TChangeExecutor::Execute(TDataQuery& query) {
    query.RowsAffected = 0;
    bool completed = true;
    switch (query.Kind) {
        case kStatementInsert: {
            const auto select = std::find_if(query.SubQueries.begin(), query.SubQueries.end(),
                                             [](const auto& s) { return s->Role == kRoleInsertSelect; });
            completed = select != query.SubQueries.end() ? ExecuteInsertSelect(query, **select)
                                                         : ExecuteInsertValues(query);
            break;
        }
        case kStatementUpdate:
            completed = ExecuteUpdate(query);
            break;
        case kStatementDelete:
            completed = ExecuteDelete(query);
            break;
        default:
            query.RaiseExecutionError(TDataQuery::GetStatementName(query.Kind) +
                                      " statements are not executed here");
    }
    query.Executed = true;
    return completed;
}

void TChangeExecutor::MarkTargetCursors(TDataQuery& query, bool mark) {
    const TSourceTable& target = *query.DriverTable();
    for (const auto& table : query.SourceTables) {
        if (ReadsTable(*table, target)) table->Cursor->SetSkipChangeCheck(mark);
    }
}

bool TChangeExecutor::ExecuteInsertValues(TDataQuery& query) {
    TSourceTable& target = *query.DriverTable();
    TDataCursor& cursor = *target.Cursor;
    uint8_t* record = target.RecordBuffer.data();
    // BLOB values are written with the record; the buffers holding them go after it in any case.
    platform::TOnExit releaseBlobs([&cursor] { cursor.Blobs().FreeAllBlobs(false); });
    cursor.InitNewRecord(record);
    // The values read no column.
    WriteValues(query, record, &query, &FetchSourceColumn);
    // FLUSH forces the record to the device as it is written; inside a transaction over the table the
    // commit writes it, and flushes as that commit asks.
    TDataTable& table = *cursor.Table();
    const bool flush = query.Flush && !table.InTransaction();
    table.SetForceFlush(flush);
    platform::TOnExit unforce([&table] { table.SetForceFlush(false); });
    cursor.InsertRecord(record, {.Reposition = true});
    // A cursor holding the table exclusively keeps its changes cached: they are written now.
    if (flush) table.FlushBuffers({.ForceDevice = true});
    query.RowsAffected = 1;
    return true;
}

bool TChangeExecutor::ExecuteInsertSelect(TDataQuery& query, TDataQuery& select) {
    TDataCursor& rows = *select.ResultOutput;
    TSourceTable& target = *query.DriverTable();
    TDataCursor& cursor = *target.Cursor;
    uint8_t* record = target.RecordBuffer.data();

    // A live SELECT's rows are its driver's records, read where its column nodes look for them.
    std::vector<uint8_t> canned;
    uint8_t* row = nullptr;
    if (select.LiveResult) {
        TSourceTable& source = *select.DriverTable();
        if (source.RecordBuffer.empty()) source.AllocRecordBuffer();
        row = source.RecordBuffer.data();
    } else {
        canned = rows.CreateRecordBuffer();
        row = canned.data();
    }
    TSelectRow current{&select, &rows, row};
    const std::vector<TColumnFill> fills = PlanColumnFills(query, select, rows);
    const std::optional<TRecordCopy> copyAll = RecordCopyOf(fills);

    TImplicitTransaction transaction(query, target);
    const TInsertSelectPlan plan = PlanInsertSelect(query, select, transaction.Own(), fills);
    platform::TOnExit releaseBlobs([&cursor] { cursor.Blobs().FreeAllBlobs(false); });
    TRowProgress progress(statement_, rows.Navigation().GetRecordCount());
    bool abort = false;
    TPendingRows pending(cursor, plan.Batched);
    // Batched rows are the statement's only change of a table it holds to itself: the target's index
    // blocks, checked once, are taken as they stand for every row after. A progress report runs the
    // application's code in between: every block is checked once again after it.
    if (plan.Batched) cursor.BeginIndexTrust();
    platform::TOnExit endTrust([&cursor] { cursor.EndIndexTrust(); });
    // Inserts the rows read ahead, each after the progress report its turn would have given. The rows
    // between two reports or interval commits go in as one batch: nothing of the application runs
    // among them, and a commit comes after the last of them as after that row alone.
    std::array<uint8_t*, TPendingRows::kRun> batch{};
    size_t batched = 0;
    const auto insertBatch = [&] {
        if (batched == 0) return;
        cursor.InsertRecordBatch(batch.data(), batched);
        for (size_t i = 0; i < batched; ++i) transaction.RowChanged();
        batched = 0;
    };
    const auto insertPending = [&] {
        pending.Hash();
        for (size_t i = 0; i < pending.Count() && !abort; ++i) {
            // The rows before a report are in the table when the application's code runs.
            if (progress.ReportsAt(pending.Number(i))) insertBatch();
            const int32_t reports = progress.Reports();
            progress.Step(pending.Number(i), abort);
            if (progress.Reports() != reports) cursor.BeginIndexTrust();
            if (abort || pending.Deleted(i)) continue;
            batch[batched++] = pending.Image(i);
            if (static_cast<int32_t>(batched) == transaction.RowsToCommit()) insertBatch();
        }
        insertBatch();
        pending.Clear();
    };
    int32_t number = 0;
    // A run of rows is read in one operation on the source, each row's image made from the source's
    // record as it is read. The rows read ahead go in before a failure of the reads passes on, as they
    // would have gone in one by one: an interval commit among them keeps them.
    const std::function<void(const uint8_t*)> readAhead = [&](const uint8_t* source) {
        ++number;
        if (TDataCursor::GetRecordBufferStatus(source) == 1) {
            pending.AddDeleted(number);
            return;
        }
        uint8_t* image = pending.Add(number);
        try {
            cursor.InitNewRecord(image);
            if (copyAll) {
                copyAll->Apply(source, image);
            } else {
                for (const TColumnFill& fill : fills) FillColumn(cursor, fill, source, image);
            }
        } catch (...) {
            pending.DropLast();
            throw;
        }
    };
    rows.Navigation().GotoFirst();
    while (plan.Batched && !abort) {
        const size_t room = pending.Room();
        size_t read = 0;
        try {
            read = rows.Navigation().TakeNextRecords(room, readAhead);
        } catch (...) {
            insertPending();
            throw;
        }
        if (pending.Full()) insertPending();
        if (read < room) break;
    }
    while (!plan.Batched && !abort) {
        uint16_t read = 0;
        try {
            read = rows.Navigation().GetNextRecord(row);
        } catch (...) {
            insertPending();
            throw;
        }
        if (read != 0) break;
        ++number;
        progress.Step(number, abort);
        if (abort) break;
        if (TDataCursor::GetRecordBufferStatus(row) == 1) continue;
        cursor.InitNewRecord(record);
        if (copyAll) {
            copyAll->Apply(row, record);
        } else {
            for (const TColumnFill& fill : fills) {
                if (fill.Kind != TFillKind::kEvaluate) {
                    FillColumn(cursor, fill, row, record);
                    continue;
                }
                TExpToken& value = *query.UpdateValues[fill.Index]->Value;
                EvaluateToken(value, nullptr, &current, &FetchSelectColumn, query.LocaleId);
                WriteValue(query, *query.UpdateFields[fill.Index], value, record);
            }
        }
        // Nothing reads the target cursor's position during the walk: a seek to each new row would
        // only cost a search of the index per row.
        cursor.InsertRecord(record, {.SkipUniqueCheck = plan.SkipUniqueCheck});
        cursor.Blobs().FreeAllBlobs(false);
        transaction.RowChanged();
    }
    if (!abort) insertPending();
    transaction.Finish(abort);
    // The committed rows stay: a last report cannot take them back.
    bool ignored = abort;
    progress.Finish(ignored);
    return !abort;
}

bool TChangeExecutor::ChangeTargetRows(TDataQuery& query, bool deleting,
                                       const std::function<bool(const TQualifyingRows&, size_t)>& change) {
    TSourceTable* const target = query.DriverTable();
    TFieldEquality equality;
    const std::unique_ptr<TExpToken> keyed = PrepareKeyedWhere(query, equality);
    if (keyed == nullptr) {
        select_.PlaceWhereConditions(query, true);
        // The rows changed are the driver's: a join order that moved another table into its place would
        // write that table's rows into the target's record.
        if (query.DriverTable() != target)
            query.RaiseExecutionError("Internal error: join optimization error");
    }
    TDataCursor& cursor = *target->Cursor;

    TImplicitTransaction transaction(query, *target);
    platform::TOnExit releaseBlobs([&cursor] { cursor.Blobs().FreeAllBlobs(false); });
    // The keys are read inside the transaction, where no other process changes the table any more, and
    // before the target's cursors stop checking for changes.
    std::optional<TQualifyingRows> keyedRows;
    if (keyed != nullptr) keyedRows = CollectKeyedRows(query, *keyed, equality);
    MarkTargetCursors(query, true);
    platform::TOnExit unmark([&query] { MarkTargetCursors(query, false); });
    if (keyed == nullptr) cursor.Navigation().SwitchIndex(kRecordOrder);
    const TQualifyingRows rows =
        keyed != nullptr ? std::move(*keyedRows) : CollectQualifyingRows(query, deleting);

    TRowProgress progress(statement_, rows.DriverRecords);
    bool abort = false;
    for (size_t row = 0; row < rows.Count(); ++row) {
        progress.Step(rows.Driver(row), abort);
        if (abort) break;
        if (LoadQualifyingRow(query, rows, row) && change(rows, row)) transaction.RowChanged();
    }
    transaction.Finish(abort);
    // The committed rows stay: a last report cannot take them back.
    bool ignored = abort;
    progress.Finish(ignored);
    return !abort;
}

TChangeExecutor::TQualifyingRows TChangeExecutor::CollectQualifyingRows(TDataQuery& query, bool deleting) {
    TQualifyingRows rows;
    // UPDATE through a join changes its driver record once for every joined row, and evaluates its
    // values over that row: the row's record of every source table is kept. Otherwise the driver's
    // record alone.
    const bool everyTable = query.Joins && !deleting;
    rows.Stride = everyTable ? query.SourceTables.size() : 1;
    TDataCursor& driver = *query.DriverTable()->Cursor;
    bool imaging = false;
    if (everyTable) {
        const TSourceTable& target = *query.DriverTable();
        rows.Imaged.assign(rows.Stride, false);
        for (size_t i = 1; i < rows.Stride; ++i) {
            rows.Imaged[i] = ReadsTable(*query.SourceTables[i], target);
            imaging = imaging || rows.Imaged[i];
        }
        rows.ImageLength = target.RecordBuffer.size();
        if (imaging) rows.KeptColumns = KeptBlobColumns(query, rows.Imaged);
    }
    TExpToken keptRead;
    for (bool more = FirstRow(query); more;) {
        if (!RowQualifies(query)) {
            more = NextRow(query);
            continue;
        }
        ++rows.DriverRecords;
        if (!everyTable) {
            rows.Records.push_back(driver.GetCurrentPhysicalRecord());
            // The record's other joined rows would name it again.
            more = ResyncRow(query);
            continue;
        }
        const int32_t record = driver.GetCurrentPhysicalRecord();
        if (rows.Count() > 0 && rows.Driver(rows.Count() - 1) == record) --rows.DriverRecords;
        for (size_t i = 0; i < rows.Stride; ++i) {
            const TSourceTable& table = *query.SourceTables[i];
            const auto& buffer = table.RecordBuffer;
            // A table without a row for this joined row (LEFT join) holds all zeros.
            const bool none = std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; });
            rows.Records.push_back(none ? 0 : table.CurrentRecordNumber());
            if (imaging && rows.Imaged[i]) {
                const size_t length = std::min(buffer.size(), rows.ImageLength);
                rows.Images.insert(rows.Images.end(), buffer.begin(), buffer.begin() + length);
                rows.Images.resize(rows.Images.size() + rows.ImageLength - length, 0);
            }
        }
        for (const TQualifyingRows::TKeptColumn& kept : rows.KeptColumns) {
            TSourceTable& table = *query.SourceTables[kept.Table];
            TQualifyingRows::TKeptValue value;
            value.Offset = rows.KeptBytes.size();
            // A table without a row for this joined row reads as NULL.
            if (rows.Records[rows.Records.size() - rows.Stride + kept.Table] == 0) {
                value.IsNull = true;
            } else {
                keptRead.FieldNumber = static_cast<uint16_t>(kept.Field);
                keptRead.Source = &table;
                table.Cursor->Filters().ReadColumnValue(table.RecordBuffer.data(), keptRead);
                value.IsNull = keptRead.IsNull;
                value.Size = keptRead.Size;
                if (!value.IsNull && value.Size > 0)
                    rows.KeptBytes.insert(rows.KeptBytes.end(), keptRead.Value(),
                                          keptRead.Value() + value.Size);
            }
            rows.KeptValues.push_back(value);
        }
        more = NextRow(query);
    }
    return rows;
}

std::unique_ptr<TExpToken> TChangeExecutor::PrepareKeyedWhere(TDataQuery& query, TFieldEquality& equality) {
    // One table read through its own filters alone: a join, a sub-query or a scan expression takes the
    // general way, and so does a plan, which reports the filter's estimates.
    if (!query.WhereClause || query.WhereCondition == nullptr || query.Joins ||
        query.SourceTables.size() != 1 || !query.SubQueries.empty() || query.ScanCondition != nullptr ||
        query.LiveResult || query.GeneratePlan())
        return nullptr;
    // The distribution makes a filter of the whole condition only from such a node.
    const TExpToken& where = *query.WhereCondition;
    if (where.TokenClass != kTokenBinary && where.TokenClass != kTokenCompare) return nullptr;
    // Only a condition with an equality of a column and a value is prepared for the look.
    const auto mayHoldEquality = [](const auto& self, const TExpToken& node) -> bool {
        const uint8_t code = node.Code % 128;
        if (node.TokenClass != kTokenBinary && node.TokenClass != kTokenCompare) return false;
        if (code == kOpAnd) {
            return (node.FirstOperand() != nullptr && self(self, *node.FirstOperand())) ||
                   (node.SecondOperand() != nullptr && self(self, *node.SecondOperand()));
        }
        return code == kOpEqual && node.FirstOperand() != nullptr &&
               node.FirstOperand()->TokenClass == kTokenColumn && node.SecondOperand() != nullptr &&
               !ReferencesColumn(node.SecondOperand());
    };
    if (!mayHoldEquality(mayHoldEquality, where)) return nullptr;

    std::unique_ptr<TExpToken> prepared =
        PrepareFilter(*query.WhereCondition, &query, &FetchSourceColumn, true, false, query.LocaleId);
    if (prepared == nullptr) return nullptr;
    TDataCursor& cursor = *query.DriverTable()->Cursor;
    // The first equality of the AND chain that an index answers, as the filter's optimiser sees it.
    const auto findEquality = [&](const auto& self, TExpToken& node) -> bool {
        const uint8_t code = node.Code % 128;
        if ((node.TokenClass == kTokenBinary || node.TokenClass == kTokenCompare) && code == kOpAnd) {
            return (node.FirstOperand() != nullptr && self(self, *node.FirstOperand())) ||
                   (node.SecondOperand() != nullptr && self(self, *node.SecondOperand()));
        }
        return AsFieldEquality(node, equality) &&
               TFilterOptimizer(cursor.Filters()).Optimize(node, false) == 2;
    };
    if (findEquality(findEquality, *prepared)) return prepared;
    query.PreparedWhere = std::move(prepared);
    return nullptr;
}

TChangeExecutor::TQualifyingRows TChangeExecutor::CollectKeyedRows(TDataQuery& query, TExpToken& condition,
                                                                   const TFieldEquality& equality) {
    TSourceTable& target = *query.DriverTable();
    if (target.RecordBuffer.empty()) target.AllocRecordBuffer();
    TQualifyingRows rows;
    // Every record for which the equality holds carries its key; the others of the condition are
    // tested on the records.
    if (!target.Cursor->Filters().FieldEqualityRecords(equality, rows.Records))
        query.RaiseExecutionError("Internal error: table filter error");
    target.Cursor->Filters().KeepPassingRecords(condition, rows.Records);
    rows.DriverRecords = static_cast<int32_t>(rows.Records.size());
    return rows;
}

bool TChangeExecutor::LoadQualifyingRow(TDataQuery& query, const TQualifyingRows& rows, size_t row) {
    const uint8_t* image = nullptr;
    if (!rows.Images.empty()) {
        const size_t imagedPerRow =
            static_cast<size_t>(std::count(rows.Imaged.begin(), rows.Imaged.end(), true));
        image = rows.Images.data() + row * imagedPerRow * rows.ImageLength;
    }
    for (size_t i = 0; i < rows.Stride; ++i) {
        TSourceTable& table = *query.SourceTables[i];
        const int32_t record = rows.Records[row * rows.Stride + i];
        const bool imaged = image != nullptr && rows.Imaged[i];
        const uint8_t* rowImage = image;
        if (imaged) image += rows.ImageLength;
        if (record == 0) {
            std::fill(table.RecordBuffer.begin(), table.RecordBuffer.end(), 0);
            continue;
        }
        TDataCursor& cursor = *table.Cursor;
        if (imaged) {
            // The target's record under another name is read as it was when the row qualified: the
            // statement may have changed it since, and a row's values must not depend on the order in
            // which the records are changed.
            std::copy(rowImage, rowImage + std::min(rows.ImageLength, table.RecordBuffer.size()),
                      table.RecordBuffer.begin());
            if (cursor.Table()->GetBlobFieldCount() == 0) continue;
            // A BLOB the statement rewrote no longer lies where the image's reference points: the
            // buffer takes the references as they stand now, and the SET values read the BLOB values
            // kept when the row qualified (FetchRowColumn).
            cursor.Navigation().LoadRecordByNumber(record);
            const uint8_t* data = cursor.GetCurrentRecordData();
            for (int32_t number = 1; number <= cursor.GetFieldCount(); ++number) {
                const TFieldDescriptorBlock& field = cursor.Fields().GetTableFieldDef(number);
                if (field.Type() != kFieldTypeBlob) continue;
                std::copy(data + field.Offset(), data + field.Offset() + 1 + field.PhysicalSize(),
                          table.RecordBuffer.begin() + field.Offset());
            }
            continue;
        }
        // Read by number, so that the record is read as it stands now, also when the statement has
        // taken it out of the cursor's filters.
        cursor.Navigation().LoadRecordByNumber(record);
        const uint8_t* data = cursor.GetCurrentRecordData();
        std::copy(data, data + table.RecordBuffer.size(), table.RecordBuffer.begin());
        // The driver's record went while the statement ran (a trigger deleted it): nothing to change.
        if (i == 0 && TDataCursor::GetRecordBufferStatus(data) == kRecordDeleted) return false;
    }
    return true;
}

std::vector<TChangeExecutor::TQualifyingRows::TKeptColumn> TChangeExecutor::KeptBlobColumns(
    TDataQuery& query, const std::vector<bool>& imaged) {
    std::vector<TQualifyingRows::TKeptColumn> kept;
    const auto visit = [&](const auto& self, const TExpToken* node) -> void {
        if (node == nullptr) return;
        if (node->TokenClass == kTokenColumn) {
            for (size_t i = 0; i < imaged.size(); ++i) {
                TSourceTable& table = *query.SourceTables[i];
                if (!imaged[i] || dynamic_cast<TSourceTable*>(node->Source) != &table) continue;
                const int32_t field = node->FieldNumber;
                if (field < 1 || field > table.Cursor->GetFieldCount() ||
                    table.Cursor->Fields().GetTableFieldDef(field).Type() != kFieldTypeBlob)
                    continue;
                const bool known = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
                    return k.Table == i && k.Field == field;
                });
                if (!known) kept.push_back({i, field});
            }
        }
        self(self, node->FirstOperand());
        self(self, node->SecondOperand());
        for (int32_t a = 0; a < node->ArgumentCount(); ++a) self(self, node->GetArgument(a));
        self(self, node->SourceExpression());
    };
    for (const auto& value : query.UpdateValues) visit(visit, value->Value.get());
    return kept;
}

bool TChangeExecutor::FetchRowColumn(void* rowSource, const uint8_t* recordBuffer, TExpToken& column) {
    const TRowSource& source = *static_cast<const TRowSource*>(rowSource);
    const TQualifyingRows& rows = *source.Rows;
    const auto* table = dynamic_cast<const TSourceTable*>(column.Source);
    for (size_t k = 0; table != nullptr && k < rows.KeptColumns.size(); ++k) {
        const TQualifyingRows::TKeptColumn& kept = rows.KeptColumns[k];
        if (source.Query->SourceTables[kept.Table].get() != table || kept.Field != column.FieldNumber)
            continue;
        const TQualifyingRows::TKeptValue& value = rows.KeptValues[source.Row * rows.KeptColumns.size() + k];
        column.IsNull = value.IsNull;
        column.SetValueSize(value.IsNull ? 0 : value.Size);
        if (!value.IsNull && value.Size > 0) {
            std::copy(rows.KeptBytes.begin() + static_cast<std::ptrdiff_t>(value.Offset),
                      rows.KeptBytes.begin() + static_cast<std::ptrdiff_t>(value.Offset + value.Size),
                      column.Value());
        }
        return true;
    }
    return FetchSourceColumn(source.Query, recordBuffer, column);
}

bool TChangeExecutor::ExecuteUpdate(TDataQuery& query) {
    TSourceTable& target = *query.DriverTable();
    TDataCursor& cursor = *target.Cursor;
    std::vector<uint8_t> edit = cursor.CreateRecordBuffer();
    return ChangeTargetRows(query, false, [&](const TQualifyingRows& rows, size_t row) {
        std::copy(target.RecordBuffer.begin(), target.RecordBuffer.end(), edit.begin());
        if (cursor.Navigation().GetCurrentRecord(edit.data(), true) != 0) return false;
        try {
            // The values read the rows as they were before this modification.
            TRowSource source{&query, &rows, row};
            if (rows.KeptColumns.empty()) {
                WriteValues(query, edit.data(), &query, &FetchSourceColumn);
            } else {
                WriteValues(query, edit.data(), &source, &FetchRowColumn);
            }
            cursor.ModifyRecord(edit.data(), true, false, false);
        } catch (...) {
            cursor.CancelRecord();
            throw;
        }
        cursor.Blobs().FreeAllBlobs(false);
        return true;
    });
}

bool TChangeExecutor::ExecuteDelete(TDataQuery& query) {
    TSourceTable& target = *query.DriverTable();
    return ChangeTargetRows(query, true, [&](const TQualifyingRows&, size_t) {
        target.Cursor->DeleteRecord(target.RecordBuffer.data(), false);
        return true;
    });
}

void TChangeExecutor::WriteValues(TDataQuery& query, uint8_t* record, void* rows,
                                  TColumnValueCallback fetch) {
    for (size_t i = 0; i < query.UpdateFields.size() && i < query.UpdateValues.size(); ++i) {
        TExpToken& value = *query.UpdateValues[i]->Value;
        EvaluateToken(value, nullptr, rows, fetch, query.LocaleId);
        WriteValue(query, *query.UpdateFields[i], value, record);
    }
}

void TChangeExecutor::WriteValue(TDataQuery& query, const TUpdateField& field, const TExpToken& value,
                                 uint8_t* record) {
    TDataCursor& cursor = *query.DriverTable()->Cursor;
    const int32_t number = field.FieldNumber;
    const TFieldDescriptorBlock& column = cursor.Fields().GetTableFieldDef(number);
    const bool update = query.Kind == kStatementUpdate;

    if (column.Type() == kFieldTypeBlob) {
        if (value.IsNull && !update) {
            cursor.Fields().PutTableField(number, record, false, nullptr);
            return;
        }
        // UPDATE replaces the whole value: the BLOB is emptied first, and NULL leaves it empty.
        cursor.Blobs().OpenBlob(number, record, true, true, 2);
        cursor.Blobs().TruncateBlob(number, record, true, 0);
        if (value.IsNull) return;
        size_t size = std::min<size_t>(static_cast<size_t>(std::max(value.Size, 0)),
                                       static_cast<size_t>(value.BufferSize()));
        const char* bytes = reinterpret_cast<const char*>(value.Value());
        // Text reaches the BLOB without its terminating zero.
        if (value.Type == kFieldTypeString) {
            size = strnlen(bytes, size);
        } else if (value.Type == kFieldTypeBlob && value.SubType == kSubtypeMemo && size > 0 &&
                   bytes[size - 1] == 0) {
            --size;
        }
        if (size > 0) cursor.Blobs().WriteBlob(number, record, true, static_cast<uint32_t>(size), bytes, 0);
        return;
    }
    if (value.IsNull) {
        cursor.Fields().PutTableField(number, record, false, nullptr);
        return;
    }
    // A value that fits (all but the widest columns') is built on the stack: this runs for every value of
    // every row a statement writes.
    std::array<uint8_t, kValueBufferSize> small{};
    std::vector<uint8_t> large;
    const size_t bufferSize = std::max<size_t>(kValueBufferSize, column.PhysicalSize() + 2u);
    if (bufferSize > small.size()) large.assign(bufferSize, 0);
    const std::span<uint8_t> buffer = large.empty() ? std::span<uint8_t>(small) : std::span<uint8_t>(large);
    const size_t size = std::min<size_t>({static_cast<size_t>(std::max(value.Size, 0)),
                                          static_cast<size_t>(value.BufferSize()), kMaxValueBytes});
    std::memcpy(buffer.data(), value.Value(), size);
    // A longer text is cut to the 512 characters a value carries.
    if (value.Type == kFieldTypeString) buffer[kMaxValueBytes - 1] = 0;
    const bool convert =
        value.Type != column.Type() || (column.Type() == kFieldTypeBcd && value.Scale != column.Scale());
    // A number the column's integer type cannot hold is refused, not stored with its low bits.
    const auto sourceSize = static_cast<uint16_t>(std::max<size_t>(size, 1));
    if (convert &&
        (!FitsIntegerType(value.Type, sourceSize, column.Type(), std::span<const uint8_t>(buffer)) ||
         !ConvertFieldValue(value.Type, sourceSize, value.Scale, column.Type(), column.PhysicalSize(),
                            column.Scale(), buffer))) {
        query.RaiseExecutionError("Internal error: type mismatch between column " + field.ColumnName +
                                  " and constant value " + ValueText(value) + " in " +
                                  (update ? "UPDATE" : "INSERT") + " statement");
    }
    // A string column keeps as many characters as it holds.
    if (column.Type() == kFieldTypeString) buffer[column.PhysicalSize() - 1u] = 0;
    cursor.Fields().PutTableField(number, record, false, buffer.data());
}

}  // namespace korvel
