// TSourceTable: the rows of one table and the joined rows of the tree below it. The tables of a join
// tree step together like an odometer: the last join turns fastest, and a table's row counts only
// while every join below it has a row (a LEFT join always has one: its table's buffer is then all
// zeros, which reads as NULL in every column).
#include <algorithm>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_utilities.h"
#include "engine/sql/join/condition_tables.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/inner_rows.h"
#include "engine/sql/query/row_stepping.h"
#include "engine/sql/query/source_table.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"

namespace korvel {

void TSourceTable::AllocRecordBuffer() { RecordBuffer = Cursor->CreateRecordBuffer(); }

int32_t TSourceTable::CurrentRecordNumber() const {
    return InnerRows ? InnerRows->CurrentRecord() : Cursor->GetCurrentPhysicalRecord();
}

void TSourceTable::SetJoinLevels() {
    for (const auto& join : Joins) {
        if (join->Kind == kJoinNone) continue;
        join->Inner->JoinOrder = static_cast<uint16_t>(JoinOrder + 1);
        join->Inner->SetJoinLevels();
    }
}

size_t TSourceTable::FindJoinPosition(const TJoin& join) const {
    size_t position = 0;
    for (size_t i = 0; i < Joins.size(); ++i) {
        if (join.ReferencesTable(*Joins[i]->Inner)) position = i + 1;
    }
    return position;
}

void TSourceTable::AddOwnCondition(std::unique_ptr<TExpToken> condition) {
    AddAndCondition(OwnCondition, std::move(condition));
}

bool TSourceTable::EvaluateOwnCondition() {
    EvaluateToken(*OwnCondition, nullptr, &Query, &FetchSourceColumn, Query.LocaleId);
    return !OwnCondition->IsNull && GetU16(OwnCondition->Value()) != 0;
}

bool TSourceTable::FirstRow() {
    if (InnerRows) {
        InnerRows->Rewind(true);
    } else {
        Cursor->Navigation().GotoFirst();
    }
    return ScanForward();
}

bool TSourceTable::LastRow() {
    if (InnerRows) {
        InnerRows->Rewind(false);
    } else {
        Cursor->Navigation().GotoLast();
    }
    return ScanBackward();
}

bool TSourceTable::ScanForward() { return Scan(true); }

bool TSourceTable::ScanBackward() { return Scan(false); }

bool TSourceTable::Scan(bool forward) {
    uint8_t* record = RecordBuffer.data();
    if (InnerRows) {
        for (;;) {
            const bool found = InnerRows->Step(forward);
            (forward ? AtEOF : AtBOF) = !found;
            if (!found) {
                std::fill(RecordBuffer.begin(), RecordBuffer.end(), 0);
                return false;
            }
            if (!OwnCondition || EvaluateOwnCondition()) return true;
        }
    }
    for (;;) {
        const uint16_t result = forward ? Cursor->Navigation().GetNextRecord(record)
                                        : Cursor->Navigation().GetPriorRecord(record);
        (forward ? AtEOF : AtBOF) = result == (forward ? kErrEndOfTable : kErrBeginningOfTable);
        if (result != 0) {
            std::fill(RecordBuffer.begin(), RecordBuffer.end(), 0);
            return false;
        }
        if (record[0] != 0) continue;
        if (!OwnCondition || EvaluateOwnCondition()) return true;
    }
}

bool TJoin::Step() {
    // After the first outer row of an execution the filter stands, and where the inner rows are found
    // without it only their probe for the new outer row is left of ApplyJoinFilter.
    if (Condition && Filter != nullptr && Inner->InnerRows) {
        Inner->InnerRows->Probe();
    } else {
        ApplyJoinFilter();
    }
    if (Inner->OwnCondition && !OwnConditionPlanWritten) WriteOwnConditionPlan();
    const bool found = Inner->Joins.empty() ? Inner->FirstRow() : Inner->FirstJoinedRow();
    return found || Kind == kJoinLeft;
}

bool TSourceTable::FirstJoinedRow() { return EndJoinedRow(true); }

bool TSourceTable::LastJoinedRow() { return EndJoinedRow(false); }

bool TSourceTable::EndJoinedRow(bool first) {
    // A table without joins of its own (every inner table of a chain of lookups) is its own row.
    if (Joins.empty()) return first ? FirstRow() : LastRow();
    const bool checked = first && !rowChecks_.empty();
    if (!(first ? FirstRow() : LastRow())) {
        // The tables below still follow this one, so that they hold no stale row of an earlier outer row.
        if (!first || Query.DriverTable() != this) {
            for (const auto& join : Joins) join->Step();
        }
        return false;
    }
    if (checked) return SettleCheckedRow(RestartCheckedJoins(0));
    for (;;) {
        // Every join is stepped, also after one has failed.
        bool all = true;
        for (const auto& join : Joins) all = join->Step() && all;
        if (all) return true;
        if (!Scan(first)) return false;
    }
}

bool TSourceTable::RestartJoin(TJoin& join, bool forward) {
    if (forward) return join.Step();
    return join.Step() && (join.Inner->LastJoinedRow() || join.Kind == kJoinLeft);
}

bool TSourceTable::AdvanceJoin(TJoin& join, bool forward) {
    TSourceTable& inner = *join.Inner;
    return inner.Joins.empty() ? inner.Scan(forward) : inner.MoveJoinedRow(forward);
}

bool TSourceTable::ChildRows(size_t last, bool forward) {
    // The last join that has a further row moves on, and every join after it up to the given one starts
    // again from its end for the new row; one that has no row then (an INNER join without a match) makes
    // the join before it move on again.
    size_t level = last;
    for (;;) {
        if (AdvanceJoin(*Joins[level], forward)) {
            size_t restarted = level + 1;
            while (restarted <= last && RestartJoin(*Joins[restarted], forward)) ++restarted;
            if (restarted > last) return true;
            level = restarted - 1;
            continue;
        }
        if (level == 0) return false;
        --level;
    }
}

bool TSourceTable::JoinsSpent(bool forward) const {
    for (const auto& join : Joins) {
        const TSourceTable& inner = *join->Inner;
        if (!inner.Joins.empty() || !inner.InnerRows || !inner.InnerRows->Exhausted(forward)) return false;
    }
    return true;
}

bool TSourceTable::NextJoinedRow() { return MoveJoinedRow(true); }

bool TSourceTable::PriorJoinedRow() { return MoveJoinedRow(false); }

bool TSourceTable::MoveJoinedRow(bool forward) {
    if (Joins.empty()) return Scan(forward);
    if (forward && !rowChecks_.empty()) {
        if (!ChildRows(Joins.size() - 1, forward)) {
            if (!Scan(forward)) return false;
            return SettleCheckedRow(RestartCheckedJoins(0));
        }
        // Some join moved: every level is tested again.
        for (size_t level = 0; level < Joins.size(); ++level) {
            if (!RowChecksHold(level)) return SettleCheckedRow(level);
        }
        return true;
    }
    // Where no join has a further row for this row (the lookups of single rows a list mostly makes),
    // the odometer would only move each of them past its end before this table's next row: the next row
    // comes first, and the joins are moved past their ends only when there is none, which leaves every
    // table as the odometer would. Not with a condition of this table's own, which the move of the
    // joins would precede.
    const bool spent = !OwnCondition && JoinsSpent(forward);
    bool found = !spent && ChildRows(Joins.size() - 1, forward);
    while (!found) {
        if (!Scan(forward)) {
            if (spent) ChildRows(Joins.size() - 1, forward);
            return false;
        }
        found = true;
        for (const auto& join : Joins) {
            if (!RestartJoin(*join, forward)) {
                found = false;
                break;
            }
        }
    }
    return true;
}

void TSourceTable::PlaceRowChecks(TExpToken* rowCondition) {
    rowChecks_.clear();
    if (rowCondition == nullptr || Joins.empty()) return;
    // LEFT joins of single tables: every row of the tables up to a join extends to at least one
    // candidate row whose values there are the same, so a part tested early sees what the row condition
    // would see, on no row it would not see.
    for (const auto& join : Joins) {
        if (join->Kind != kJoinLeft || !join->Inner->Joins.empty()) return;
    }
    // The parts in the order the AND tests them, which stops at the first that fails: each is tested no
    // earlier than the one before it, so that none is tested on a row where the row condition would not
    // reach it.
    std::vector<TExpToken*> parts;
    const auto collect = [&parts](auto& self, TExpToken* node) -> void {
        if (node->TokenClass == kTokenBinary && node->Code == kOpAnd && node->FirstOperand() != nullptr &&
            node->SecondOperand() != nullptr) {
            self(self, node->FirstOperand());
            self(self, node->SecondOperand());
            return;
        }
        parts.push_back(node);
    };
    collect(collect, rowCondition);
    size_t level = 0;
    for (TExpToken* part : parts) {
        TTableSet tables;
        if (ConditionTables(part, tables)) return;
        for (const TSourceTable* table : tables) {
            if (table == this) continue;
            size_t at = 0;
            while (at < Joins.size() && Joins[at]->Inner != table) ++at;
            if (at == Joins.size()) return;
            level = std::max(level, at);
        }
        rowChecks_.push_back({part, level});
    }
}

bool TSourceTable::RowChecksHold(size_t level) {
    for (const TRowCheck& check : rowChecks_) {
        if (check.level != level) continue;
        TExpToken& condition = *check.condition;
        EvaluateToken(condition, nullptr, &Query, &FetchSourceColumn, Query.LocaleId);
        if (condition.IsNull || GetU16(condition.Value()) == 0) return false;
    }
    return true;
}

size_t TSourceTable::RestartCheckedJoins(size_t from) {
    for (size_t level = from; level < Joins.size(); ++level) {
        // A LEFT join always has a row, NULLs when nothing matches.
        RestartJoin(*Joins[level], true);
        if (!RowChecksHold(level)) return level;
    }
    return Joins.size();
}

bool TSourceTable::SettleCheckedRow(size_t failed) {
    while (failed < Joins.size()) {
        if (!ChildRows(failed, true)) {
            // No further row of the joins up to the failed one: the next row of this table.
            if (!Scan(true)) return false;
            failed = RestartCheckedJoins(0);
            continue;
        }
        // The joins up to the failed one moved, any of them: their levels are tested again, then the
        // joins after them start again.
        size_t level = 0;
        while (level <= failed && RowChecksHold(level)) ++level;
        failed = level <= failed ? level : RestartCheckedJoins(failed + 1);
    }
    return true;
}

bool TSourceTable::ResyncJoinedRow() {
    if (!ScanForward()) {
        for (const auto& join : Joins) join->Step();
        return false;
    }
    if (Joins.empty()) return true;
    for (;;) {
        bool all = true;
        for (const auto& join : Joins) {
            if (!join->Step()) {
                all = false;
                break;
            }
        }
        if (all) return true;
        if (!ScanForward()) return false;
    }
}

}  // namespace korvel
