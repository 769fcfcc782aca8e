#include "engine/sql/execution/result_field_origins.h"

#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/query/data_query.h"

namespace korvel {

bool GetsResultFieldOrigin(const TResultField& field) {
    // An aggregate is a value of many rows: like a computed column it comes from no one field.
    return !field.Computed && field.AggregateKind == kAggregateNone && field.SourceTable != nullptr;
}

std::string_view ResultFieldOrigin(const TResultField& field, std::string& name) {
    const TSourceTable& table = *field.SourceTable;
    // The source field's own name, whatever letter case the statement wrote it in.
    name.assign(field.TableName)
        .append(".")
        .append(table.Cursor->Fields().GetTableFieldDef(field.FieldNumber).NameView());
    return table.Directory != nullptr ? std::string_view(table.Directory->Folder()) : std::string_view();
}

void SetResultFieldOrigins(const TDataQuery& query, TDataCursor& cursor, bool tableFieldNumbers) {
    std::string origin;
    for (const auto& field : query.ResultFields) {
        if (!GetsResultFieldOrigin(*field)) continue;
        const int16_t number =
            tableFieldNumbers
                ? field->FieldNumber
                : static_cast<int16_t>(cursor.Fields().GetCursorField(field->Position).SourceFieldNumber);
        const std::string_view folder = ResultFieldOrigin(*field, origin);
        cursor.Fields().SetCursorFieldOrigin(field->Position, origin, number, folder);
    }
}

}  // namespace korvel
