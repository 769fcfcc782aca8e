#include "engine/sql/execution/result_field_origins.h"

#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/query/data_query.h"

namespace korvel {

bool GetsResultFieldOrigin(const TResultField& field) {
    // An aggregate is a value of many rows: like a computed column it comes from no one field.
    return !field.Computed && field.AggregateKind == kAggregateNone && field.SourceTable != nullptr;
}

void TResultFieldOrigin::AppendName(std::string& name) const {
    name.append(Table).append(".").append(Field);
}

bool TResultFieldOrigin::NameIs(std::string_view text) const {
    return text.size() == Table.size() + 1 + Field.size() && text.starts_with(Table) &&
           text[Table.size()] == '.' && text.ends_with(Field);
}

TResultFieldOrigin ResultFieldOrigin(const TResultField& field) {
    const TSourceTable& table = *field.SourceTable;
    // The source field's own name, whatever letter case the statement wrote it in.
    return {field.TableName, table.Cursor->Fields().GetTableFieldDef(field.FieldNumber).NameView(),
            table.Directory != nullptr ? std::string_view(table.Directory->Folder()) : std::string_view()};
}

void SetResultFieldOrigins(const TDataQuery& query, TDataCursor& cursor, bool tableFieldNumbers) {
    std::string origin;
    for (const auto& field : query.ResultFields) {
        if (!GetsResultFieldOrigin(*field)) continue;
        const int16_t number =
            tableFieldNumbers
                ? field->FieldNumber
                : static_cast<int16_t>(cursor.Fields().GetCursorField(field->Position).SourceFieldNumber);
        const TResultFieldOrigin parts = ResultFieldOrigin(*field);
        origin.clear();
        parts.AppendName(origin);
        cursor.Fields().SetCursorFieldOrigin(field->Position, origin, number, parts.Folder);
    }
}

}  // namespace korvel
