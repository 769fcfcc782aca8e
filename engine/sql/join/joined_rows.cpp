// TSourceTable: the rows of one table and the joined rows of the tree below it. The tables of a join
// tree step together like an odometer: the last join turns fastest, and a table's row counts only
// while every join below it has a row (a LEFT join always has one: its table's buffer is then all
// zeros, which reads as NULL in every column).
#include <algorithm>

#include "engine/cursor/core/data_cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_utilities.h"
#include "engine/sql/execution/row_stepping.h"
#include "engine/sql/join/condition_tables.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/source_table.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"

namespace korvel {

void TSourceTable::AllocRecordBuffer() { RecordBuffer = Cursor->CreateRecordBuffer(); }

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
    Cursor->GotoFirst();
    return ScanForward();
}

bool TSourceTable::LastRow() {
    Cursor->GotoLast();
    return ScanBackward();
}

bool TSourceTable::ScanForward() {
    uint8_t* record = RecordBuffer.data();
    for (;;) {
        const uint16_t result = Cursor->GetNextRecord(record);
        AtEOF = result == kErrEndOfTable;
        if (result != 0) {
            std::fill(RecordBuffer.begin(), RecordBuffer.end(), 0);
            return false;
        }
        if (record[0] != 0) continue;
        if (!OwnCondition || EvaluateOwnCondition()) return true;
    }
}

bool TSourceTable::ScanBackward() {
    uint8_t* record = RecordBuffer.data();
    for (;;) {
        const uint16_t result = Cursor->GetPriorRecord(record);
        AtBOF = result == kErrBeginningOfTable;
        if (result != 0) {
            std::fill(RecordBuffer.begin(), RecordBuffer.end(), 0);
            return false;
        }
        if (record[0] != 0) continue;
        if (!OwnCondition || EvaluateOwnCondition()) return true;
    }
}

bool TSourceTable::FirstJoinedRow() {
    if (!FirstRow()) {
        // The tables below still follow this one, so that they hold no stale row of an earlier outer row.
        if (Query.DriverTable() != this) {
            for (const auto& join : Joins) join->Step();
        }
        return false;
    }
    if (Joins.empty()) return true;
    for (;;) {
        bool all = true;
        for (const auto& join : Joins) all = join->Step() && all;
        if (all) return true;
        if (!ScanForward()) return false;
    }
}

bool TSourceTable::LastJoinedRow() {
    if (!LastRow()) {
        for (const auto& join : Joins) join->Step();
        return false;
    }
    if (Joins.empty()) return true;
    for (;;) {
        bool all = true;
        for (const auto& join : Joins) all = join->Step() && all;
        if (all) return true;
        if (!ScanBackward()) return false;
    }
}

bool TSourceTable::NextChildRows(size_t last) {
    TJoin& join = *Joins[last];
    if (join.Inner->NextJoinedRow()) return true;
    // The earlier joins move on, and this one starts again from its first row for their new rows.
    while (last > 0 && NextChildRows(last - 1)) {
        if (join.Step()) return true;
    }
    return false;
}

bool TSourceTable::PriorChildRows(size_t last) {
    TJoin& join = *Joins[last];
    if (join.Inner->PriorJoinedRow()) return true;
    while (last > 0 && PriorChildRows(last - 1)) {
        if (join.Step() && (join.Inner->LastJoinedRow() || join.Kind == kJoinLeft)) return true;
    }
    return false;
}

bool TSourceTable::NextJoinedRow() {
    if (Joins.empty()) return ScanForward();
    bool found = NextChildRows(Joins.size() - 1);
    while (!found) {
        if (!ScanForward()) return false;
        found = true;
        for (const auto& join : Joins) {
            if (!join->Step()) {
                found = false;
                break;
            }
        }
    }
    return true;
}

bool TSourceTable::PriorJoinedRow() {
    if (Joins.empty()) return ScanBackward();
    bool found = PriorChildRows(Joins.size() - 1);
    while (!found) {
        if (!ScanBackward()) return false;
        found = true;
        for (const auto& join : Joins) {
            if (!join->Step() || !(join->Inner->LastJoinedRow() || join->Kind == kJoinLeft)) {
                found = false;
                break;
            }
        }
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
