/*
 * Forwards each question of an expression to the cursor it was built on, text searches going on to
 * the text index of that cursor's filters; it keeps only a reference, so the cursor must outlive
 * it.
 */
#include "engine/cursor/handle/cursor_expression_source.h"

#include "engine/cursor/changes/text_index.h"
#include "engine/cursor/handle/data_cursor.h"

namespace korvel {

// The field number is ignored: the column is identified to the text index by name alone.
bool TCursorExpressionSource::TextSearch(uint16_t, std::string_view columnName, std::string_view value,
                                         std::string_view searchText) {
    return cursor_.Filters().TextIndex().TextSearch(columnName, value, searchText);
}

int32_t TCursorExpressionSource::TextOccurs(uint16_t, std::string_view columnName, std::string_view value,
                                            std::string_view searchText) {
    return cursor_.Filters().TextIndex().TextOccurs(columnName, value, searchText);
}

int32_t TCursorExpressionSource::GetAutoIncCounter() { return cursor_.GetAutoIncCounter(); }

std::string TCursorExpressionSource::TableName() const { return cursor_.TableName(); }

}  // namespace korvel
