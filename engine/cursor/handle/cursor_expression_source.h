// The expression layer's view of a cursor (TDataCursor::ExpressionSource):
// TEXTSEARCH and TEXTOCCURS through the cursor's text index, its autoinc
// counter and its table name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/expression_host.h"

namespace korvel {

class TDataCursor;

class TCursorExpressionSource final : public IExpressionSource {
public:
    explicit TCursorExpressionSource(TDataCursor& cursor) : cursor_(cursor) {}
    bool TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view value,
                    std::string_view searchText) override;
    int32_t TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view value,
                       std::string_view searchText) override;
    int32_t GetAutoIncCounter() override;
    std::string TableName() const override;

private:
    TDataCursor& cursor_;
};

}  // namespace korvel
