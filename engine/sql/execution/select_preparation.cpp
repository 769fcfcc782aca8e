/*
 * Turns a bound statement tree into one ready to run, working depth-first and leaving its
 * decisions as flags and index numbers on each query object. A SELECT first looks for a driver
 * index that gives its order, then tests whether the driver's own cursor can serve as the result.
 * If it can, that cursor is reshaped to show the result columns; otherwise joins are built and a
 * separate result table is created. The order of calls matters, because the live test reads the
 * ORDER BY flags that the index search sets.
 */
#include "engine/sql/execution/select_preparation.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/binding/column_resolvers.h"
#include "engine/sql/execution/function_tables.h"
#include "engine/sql/execution/result_field_origins.h"
#include "engine/sql/execution/result_table.h"
#include "engine/sql/join/join_building.h"
#include "engine/sql/query/data_query.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

// True when the SELECT yields one grouped row provided there is no GROUP BY, which the callers
// test for themselves.
bool IsAggregateOnly(const TDataQuery& query) {
    return query.HasAggregates && !query.HasColumnsOutsideAggregates;
}

}  // namespace

void TStatementPreparer::PrepareStatement(TDataQuery& query) {
    // What this query reads from runs before it, so it is prepared first.
    for (const auto& subQuery : query.SubQueries) PrepareStatement(*subQuery);
    // Branches recurse through this same method, so a branch with sub-queries of its own has them
    // prepared before it.
    for (const auto& branch : query.SetQueries) PrepareStatement(*branch);
    switch (query.Kind) {
        case kStatementSelect:
            PrepareSelect(query);
            break;
        case kStatementInsert:
            PrepareInsert(query);
            break;
        case kStatementUpdate:
            PrepareUpdate(query);
            break;
        case kStatementDelete:
            PrepareDelete(query);
            break;
        case kStatementCreateTable:
            PrepareCreateTable(query);
            break;
        case kStatementAlterTable:
            PrepareAlterTable(query);
            break;
        case kStatementCreateIndex:
            PrepareCreateIndex(query);
            break;
        // Transaction statements need no preparation; listing them keeps them out of the default
        // case, which prepares a statement as one that names a table.
        case kStatementStartTransaction:
        case kStatementRollback:
        case kStatementCommit:
            break;
        default:
            PrepareTableStatement(query);
            break;
    }
}

void TStatementPreparer::PrepareSelect(TDataQuery& query) {
    // An identity SELECT needs only a place for its row, so it skips the order, live and join
    // steps.
    if (query.SelectIdentity) {
        OpenResultDatabase(query);
        CreateResultTable(query);
        return;
    }
    // Binding has refused HAVING without GROUP BY and dropped DISTINCT under GROUP BY.
    query.AggregateOnly = !query.GroupBy && IsAggregateOnly(query);
    // The && keeps the shortcut test from running for other queries, so AggregateShortcutIndex is
    // set only when AggregateOnly holds.
    query.AggregateShortcut = query.AggregateOnly && CanUseAggregateShortcut(query);
    // Must come before CanBeLive, which refuses an ORDER BY unless OrderByServed is already set.
    FindOrderIndex(query);
    if (CanBeLive(query)) {
        PrepareLive(query);
    } else {
        PrepareCanned(query);
    }
}

// Collects the ORDER BY columns as key items, then takes the first driver index whose leading key
// fields match them. Each early return leaves OrderByServed false, meaning the rows must be
// ordered some other way.
void TStatementPreparer::FindOrderIndex(TDataQuery& query) {
    // Cleared on entry because PrepareCanned runs this search again for a query with TOP, and an
    // earlier match must not survive.
    query.OrderByServed = false;
    query.OrderByIndex = 0;
    query.OrderByComputed = false;
    if (!query.OrderBy) return;
    const TSourceTable* driver = query.DriverTable();
    struct TKeyItem {
        int16_t FieldNumber;
        bool Descending;
        bool Text;
    };
    std::vector<TKeyItem> items;
    bool anyDescending = false;
    for (const auto& item : query.OrderByFields) {
        const TResultField* field = query.VisibleField(item->ColumnNumber);
        // An aggregate is made by the grouping: no index of the driver gives its order.
        if (field == nullptr || field->Computed || field->AggregateKind != kAggregateNone) {
            query.OrderByComputed = true;
            return;
        }
        // Only the driver's indexes can give the order, so a column of another table matches none.
        if (field->SourceTable != driver) return;
        items.push_back({field->FieldNumber, item->Descending, field->ResultType == kFieldTypeString});
        anyDescending = anyDescending || item->Descending;
    }
    // Merged branches add rows the driver index knows nothing of, so its order cannot be the
    // result's. The test follows the loop so that OrderByComputed is still set for such queries.
    if (!query.SetQueries.empty() || driver == nullptr) return;
    const TDataCursor& cursor = *driver->Cursor;
    // Index 0 is the primary index, so the secondary ones run from 1 up to and including
    // GetIndexCount().
    for (int32_t number = 0; number <= cursor.Navigation().GetIndexCount(); ++number) {
        const TIndexDescriptor& index = cursor.Table()->IndexFile().GetIndexDescriptor(number);
        // Extra trailing key fields do no harm: ORDER BY on fields 3 and 5 is served by an index
        // on 3, 5, 1, but not by one on 5, 3.
        if (index.KeyFieldCount() < items.size()) continue;
        // The index-wide flag must say whether any item descends, and the loop then compares each
        // field. For A DESC, B the index must be flagged descending, with field flags true and
        // false.
        bool match = query.ImplicitOrderBy || index.Descending() == anyDescending;
        for (size_t i = 0; i < items.size() && match; ++i) {
            // Key field positions count from 1, while items counts from 0.
            const uint32_t position = static_cast<uint32_t>(i + 1);
            match = index.FieldNumber(position) == items[i].FieldNumber &&
                    (!items[i].Text || index.CaseInsensitive() == query.OrderByNoCase) &&
                    (query.ImplicitOrderBy || index.FieldDescending(position) == items[i].Descending);
        }
        if (match) {
            query.OrderByServed = true;
            query.OrderByIndex = number;
            return;
        }
    }
}

// Accepts a lone COUNT(*), or MIN or MAX over a plain column that leads an index. The index number
// stays 0 for COUNT(*), which returns before any index is looked at.
bool TStatementPreparer::CanUseAggregateShortcut(TDataQuery& query) {
    query.AggregateShortcutIndex = 0;
    // A row limit makes the aggregate one of the first rows only, which the loop over them answers.
    if (!query.SubQueries.empty() || query.SourceTables.size() != 1 || query.ResultFields.size() != 1 ||
        query.MaxRowCount >= 0)
        return false;
    const TResultField& field = *query.ResultFields.front();
    if (field.CountStar) return true;
    if ((field.AggregateKind != kAggregateMin && field.AggregateKind != kAggregateMax) || field.Computed ||
        field.FieldNumber <= 0)
        return false;
    TDataCursor& cursor = *query.DriverTable()->Cursor;
    // A string index answers only when its order is the one MIN and MAX compare by: case-sensitive on
    // the query's locale.
    const bool text = field.SourceType == kFieldTypeString;
    if (text && cursor.GetTableLocale() != query.LocaleId) return false;
    for (int32_t number = 0; number <= cursor.Navigation().GetIndexCount(); ++number) {
        const TIndexDescriptor& index = cursor.Table()->IndexFile().GetIndexDescriptor(number);
        // Only the leading key field counts: an index on fields 3, 5 keeps the values of field 3
        // in order, while one on 5, 3 does not.
        if (index.KeyFieldCount() == 0 || index.FieldNumber(1) != field.FieldNumber) continue;
        if (text && index.CaseInsensitive()) continue;
        query.AggregateShortcutIndex = number;
        return true;
    }
    return false;
}

// Depends on the flags left by FindOrderIndex. The general exclusions come first, then the query's
// role adds its own limits.
bool TStatementPreparer::CanBeLive(const TDataQuery& query) {
    if (!query.LiveRequested) return false;
    if (!query.TargetTableName.empty() || query.Distinct || query.SourceTables.size() != 1 || query.Joins)
        return false;
    if (query.GroupBy || IsAggregateOnly(query) || query.HavingClause) return false;
    if (query.OrderBy && (!query.OrderByServed || query.OrderByComputed)) return false;
    if (query.ComputedBlobColumns || query.Top >= 0 || !query.SetQueries.empty() || !query.SubQueries.empty())
        return false;
    const bool computed = std::any_of(query.ResultFields.begin(), query.ResultFields.end(),
                                      [](const auto& field) { return field->Computed; });
    switch (query.Role) {
        case kRoleInSubQuery:
            return !computed;
        case kRoleInsertSelect: {
            // An INSERT that selects from its own target must not read it live, since the cursor
            // could meet rows the same statement has just added. Both names must match: a table of
            // the same name in another database can still be read live.
            const TSourceTable* target = query.Parent != nullptr ? query.Parent->DriverTable() : nullptr;
            const TSourceTable* source = query.DriverTable();
            return target == nullptr || !(SameNameIgnoringCase(target->DatabaseName, source->DatabaseName) &&
                                          SameNameIgnoringCase(target->Name, source->Name));
        }
        default:
            return true;
    }
}

void TStatementPreparer::VerifyWhere(TDataQuery& query) {
    if (!query.WhereCondition) return;
    // Declared before the scope that holds its address, so it is destroyed after that scope has
    // ended.
    TSourceColumnResolver resolver(query);
    TResolverScope scope(verifier_, &resolver);
    verifier_.VerifyExpression(*query.WhereCondition, true, true);
}

// Makes the driver's cursor the result: marks it when it belongs to the statement itself, replaces
// its field list where the SELECT differs from the table, then selects the reading order.
void TStatementPreparer::PrepareLive(TDataQuery& query) {
    query.LiveResult = true;
    VerifyWhere(query);
    TSourceTable& driver = *query.DriverTable();
    TDataCursor& cursor = *driver.Cursor;
    // Sub-queries, INSERT sources and set branches are read by another statement, so they neither
    // mark the cursor as a query result nor add a user.
    const bool ownResult = query.Role == kRoleStatement && !query.IsSetBranch();
    if (ownResult) {
        // The statement's result is the source's own cursor: its table counts one more user for it,
        // which the close of the source table gives back.
        cursor.Options().QueryResult = true;
        cursor.Table()->IncUserOpenCount();
    }
    OpenFunctionTables(query);
    // The cursor shows the result columns: plain columns over the table's own fields, computed
    // columns as calculated fields after the record.
    const bool tableFields = [&] {
        // True only when the SELECT lists the table's fields completely and in order. With three
        // fields, 1, 2, 3 passes; 2, 1, 3 fails on the field number and 1, 2 on the count.
        if (static_cast<int32_t>(query.ResultFields.size()) != cursor.GetFieldCount()) return false;
        for (size_t i = 0; i < query.ResultFields.size(); ++i) {
            const TResultField& field = *query.ResultFields[i];
            if (field.Computed || field.FieldNumber != static_cast<int16_t>(i + 1)) return false;
        }
        return true;
    }();
    if (!tableFields) {
        std::vector<TFieldDescriptorBlock> fields;
        for (const auto& field : query.ResultFields) {
            TFieldDescriptorBlock def;
            if (!field->Computed && field->FieldNumber > 0) {
                // A plain column starts from the table's own definition, so its type and size
                // carry over; the bytes from kReservedOffset on are zeroed, and number and name
                // are replaced below.
                def = cursor.Fields().GetTableFieldDef(field->FieldNumber);
                std::fill(def.bytes.begin() + TFieldDescriptorBlock::kReservedOffset, def.bytes.end(), 0);
            } else {
                def.SetType(field->ResultType);
                def.SetSubtype(field->ResultSubType);
                // ResultSize counts one byte more than the declared length of a string, so 21
                // gives a field size of 20; byte columns use the size unchanged.
                if (field->ResultType == kFieldTypeString)
                    def.SetSize(static_cast<uint16_t>(field->ResultSize - 1));
                if (field->ResultType == kFieldTypeBytes || field->ResultType == kFieldTypeVarBytes)
                    def.SetSize(field->ResultSize);
                if (field->ResultType == kFieldTypeBcd) def.SetDecimals(field->ResultScale);
                def.SetCalculated(true);
            }
            def.SetNumber(static_cast<int16_t>(field->Position));
            def.SetName(field->ResultName);
            fields.push_back(def);
        }
        // Set in one step after the loop, because the loop still reads the table's definitions
        // through this cursor.
        cursor.SetCursorFields(fields);
        // Expressions are attached by Position, the number given to the new definitions, so this
        // follows SetCursorFields. The condition picks the same columns that were marked
        // calculated, and ownership stays with the result field.
        for (const auto& field : query.ResultFields) {
            if (field->Computed || field->FieldNumber <= 0)
                cursor.Fields().SetCalculatedFieldExpression(field->Position, field->Expression.get());
        }
    }
    SetResultFieldOrigins(query, cursor, true);
    // These rows are consumed by the enclosing query, so they are read in record order rather than
    // through an index.
    if (query.Role == kRoleInSubQuery || query.IsSetBranch()) {
        cursor.SelectIndexNumber(kRecordOrder);
    } else {
        cursor.Navigation().SwitchIndex(query.OrderBy ? query.OrderByIndex : 0);
    }
    query.ResultIsDriverCursor = true;
}

// Builds the join tree before the WHERE clause is checked, and extracts joins from that clause
// only afterwards. The result database is opened before the table is created in it.
void TStatementPreparer::PrepareCanned(TDataQuery& query) {
    query.LiveResult = false;
    for (const auto& table : query.SourceTables) table->AllocRecordBuffer();
    TJoinBuilder joins(query);
    joins.BuildJoinTree();
    // Without TOP the result table's primary index does the ordering; with TOP an index of the
    // driver (as the joins left it) that gives the order lets generation stop after the first rows.
    if (query.Top < 0) {
        // PrepareSelect may have set this flag for the live test, and left standing it would claim
        // an order that the result's primary index is to give.
        query.OrderByServed = false;
    } else {
        FindOrderIndex(query);
    }
    VerifyWhere(query);
    joins.ExtractJoinsFromWhere();
    joins.OrderTables();
    joins.VerifyAndSplitJoinConditions();
    OpenResultDatabase(query);
    CreateResultTable(query);
    OpenFunctionTables(query);
}

}  // namespace korvel
