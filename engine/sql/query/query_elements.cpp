/*
 * Copies names and column types between result fields and column nodes, cutting stored names to
 * the short-string limit.
 */
#include "engine/sql/query/query_elements.h"

#include "engine/expr/expression_tree.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

void TResultField::SetColumnName(std::string_view name) {
    if (name == ColumnName) return;
    ColumnName = std::string(name.substr(0, kShortStringLength));
    // A star leaves the result name empty, so a real name can still fill it.
    if (ResultName.empty() && name != "*") ResultName = ColumnName;
}

void TResultField::TypeColumn(TExpToken& column) const {
    column.Type = ResultType;
    column.SubType = ResultSubType;
    column.SetValueSize(ResultSize);
    column.Scale = ResultScale;
}

}  // namespace korvel
