/*
 * Binds column nodes while an expression is type-checked, writing the field number, type, size and
 * scale into the node itself, where later steps read them. Source columns are sought among the
 * query's tables, result columns among its result fields. The HAVING variant climbs the parent
 * links first to decide whether a column is sought at all. When nothing matches, a resolver
 * returns false and raises nothing itself.
 */
#include "engine/sql/binding/column_resolvers.h"

#include <memory>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_utilities.h"
#include "engine/sql/binding/sub_query_column.h"
#include "engine/sql/query/data_query.h"

namespace korvel {

bool TSourceColumnResolver::ResolveColumn(TExpToken& column) {
    // Nodes made bound (the fields of an expanded star) and nodes checked before keep their binding.
    if (column.Source != nullptr && column.FieldNumber != 0) return true;
    // The sub-query of an IN stands for its first result column.
    if (IsSubQueryColumn(column, query_)) return ResolveSubQueryColumn(column);
    int32_t fieldNumber = 0;
    TSourceTable* table = query_.FindColumnTable(column.TableName, column.ColumnName, fieldNumber, false);
    // The field's description comes from the table's cursor, so a table that is not open cannot
    // bind a column.
    if (table == nullptr || fieldNumber == 0 || !table->IsOpen()) return false;
    const TFieldDescriptorBlock& field = table->Cursor->Fields().GetTableFieldDef(fieldNumber);
    column.Source = table;
    column.TableName = table->CorrelationName;
    column.FieldNumber = static_cast<uint16_t>(fieldNumber);
    column.Type = field.Type();
    column.SubType = field.Subtype();
    column.SetValueSize(field.PhysicalSize());
    column.Scale = field.Scale();
    return true;
}

IExpressionSource* TSourceColumnResolver::CreateAutoIncSource(std::string_view tableName) {
    auto table = std::make_unique<TSourceTable>(query_);
    table->SetTableName(tableName);
    query_.FunctionTables.push_back(std::move(table));
    // The query's list owns the table; the pointer stays good when the list grows.
    return query_.FunctionTables.back().get();
}

bool THavingSourceColumnResolver::ResolveColumn(TExpToken& column) {
    // In SUM(A + 1) the column A reaches SUM through the + node.
    for (const TExpToken* node = column.Parent; node != nullptr; node = node->Parent) {
        if (IsAggregateFunction(*node)) {
            return TSourceColumnResolver::ResolveColumn(column);
        }
    }
    return true;
}

bool TResultColumnResolver::ResolveColumn(TExpToken& column) {
    uint16_t position = 0;
    const TResultField* field = query_.FindResultField(false, column.ColumnName, position, column.TableName);
    if (field == nullptr) return false;
    column.FieldNumber = position;
    field->TypeColumn(column);
    return true;
}

}  // namespace korvel
