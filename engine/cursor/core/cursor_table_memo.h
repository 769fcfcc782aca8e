#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/core/cursor_types.h"
#include "engine/storage/database/data_table.h"

namespace korvel {

// What the cursors keep with one table object between their opens (the table's TTableMemo, freed with
// the table): the field list the last open built, and the slot of the SQL engine's own memo of the
// table. Every user of the table's memo goes through here, so the table's one slot holds this object.
class TCursorTableMemo final : public TTableMemo {
public:
    // The table's memo, made (empty) when it has none.
    static TCursorTableMemo& Of(TDataTable& table);
    // The SQL engine's memo of the table, null while there is none; no memo is made.
    static TTableMemo* Upper(TDataTable& table) {
        auto* memo = static_cast<TCursorTableMemo*>(table.Memo().get());
        return memo != nullptr ? memo->upper_.get() : nullptr;
    }
    std::unique_ptr<TTableMemo>& UpperSlot() { return upper_; }

    // The field list built for the same cursor name, folder text and kind of open from descriptors
    // whose bytes up to the reserved area are those the table holds now, and the record length of
    // that time: null when any of these differs, so that a field list is never taken from headers
    // another process or a restructure has replaced since.
    struct TKeptFieldList {
        std::string TableName;
        std::string Folder;
        bool QueryResult = false;
        bool QuerySource = false;
        uint16_t RecordLength = 0;
        bool HasConstraints = false;
        bool HasDefaults = false;
        bool HasAutoInc = false;
        std::vector<TCursorField> Fields;
    };
    const TKeptFieldList* FieldList(const TDataTable& table, std::string_view tableName,
                                    std::string_view folder, bool queryResult, bool querySource) const;
    // Keeps the list just built from the table's descriptors; a table of very many fields keeps none.
    void KeepFieldList(TKeptFieldList list);

private:
    static constexpr size_t kMaxKeptFields = 256;
    std::unique_ptr<TKeptFieldList> fieldList_;
    std::unique_ptr<TTableMemo> upper_;
};

}  // namespace korvel
