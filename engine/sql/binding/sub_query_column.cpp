/*
 * Links an IN's column node to its sub-query's first visible result field, writing the field's
 * name, cursor number and type into the node.
 */
#include "engine/sql/binding/sub_query_column.h"

#include "engine/sql/query/data_query.h"

namespace korvel {

const TResultField* FirstVisibleField(const TDataQuery& query) { return query.VisibleField(1); }

int32_t ResultCursorFieldNumber(const TDataQuery& subQuery, const TResultField& field) {
    // A field at position 1 that shows table field 4 gives 4 on a live result and 1 otherwise.
    return subQuery.LiveResult ? field.FieldNumber : field.Position;
}

bool IsSubQueryColumn(const TExpToken& column, const TDataQuery& query) {
    const auto* subQuery = dynamic_cast<const TDataQuery*>(column.Query);
    // The parent test accepts direct children only, so a sub-query nested one level deeper does
    // not match here.
    return column.TokenClass == kTokenColumn && subQuery != nullptr && subQuery != &query &&
           subQuery->Role == kRoleInSubQuery && subQuery->Parent == &query;
}

bool ResolveSubQueryColumn(TExpToken& column) {
    const auto* subQuery = dynamic_cast<const TDataQuery*>(column.Query);
    if (subQuery == nullptr) return false;
    const TResultField* field = FirstVisibleField(*subQuery);
    if (field == nullptr) return false;
    // Both null checks come before the first write, so a false answer leaves the node unchanged.
    column.ColumnName = field->ResultName;
    column.FieldNumber = static_cast<uint16_t>(ResultCursorFieldNumber(*subQuery, *field));
    field->TypeColumn(column);
    return true;
}

}  // namespace korvel
