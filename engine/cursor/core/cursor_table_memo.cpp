/*
 * Keeps one built field list with its table object and hands it out only while it still matches
 * the table. Of finds or makes the memo, KeepFieldList replaces the list held there, and FieldList
 * compares that list with the request and the live descriptors.
 */
#include "engine/cursor/core/cursor_table_memo.h"

#include <algorithm>

#include "engine/storage/formats/data_file.h"

namespace korvel {

TCursorTableMemo& TCursorTableMemo::Of(TDataTable& table) {
    std::unique_ptr<TTableMemo>& slot = table.Memo();
    if (!slot) slot = std::make_unique<TCursorTableMemo>();
    // The cast is unchecked and relies on the slot holding no other memo type.
    return static_cast<TCursorTableMemo&>(*slot);
}

const TCursorTableMemo::TKeptFieldList* TCursorTableMemo::FieldList(const TDataTable& table,
                                                                    std::string_view tableName,
                                                                    std::string_view folder, bool queryResult,
                                                                    bool querySource) const {
    const TKeptFieldList* kept = fieldList_.get();
    if (kept == nullptr || kept->QueryResult != queryResult || kept->QuerySource != querySource ||
        kept->Fields.size() != table.GetFieldCount() || kept->RecordLength != table.GetRecordLength() ||
        kept->TableName != tableName || kept->Folder != folder) {
        return nullptr;
    }
    // The copies' reserved areas are zero; what comes before them is the table's descriptor as read.
    for (size_t i = 0; i < kept->Fields.size(); ++i) {
        // Descriptors are numbered from 1: entry 0 is compared with descriptor 1.
        const TFieldDescriptorBlock* source =
            table.DataFile().GetFieldDescriptor(static_cast<int32_t>(i + 1));
        if (source == nullptr ||
            !std::equal(source->bytes.begin(), source->bytes.begin() + TFieldDescriptorBlock::kReservedOffset,
                        kept->Fields[i].Descriptor.bytes.begin())) {
            return nullptr;
        }
    }
    // The memo still owns the list; the next KeepFieldList call invalidates this pointer.
    return kept;
}

void TCursorTableMemo::KeepFieldList(TKeptFieldList list) {
    // 256 fields are still kept; 257 also drop the earlier list.
    if (list.Fields.size() > kMaxKeptFields) {
        fieldList_.reset();
        return;
    }
    fieldList_ = std::make_unique<TKeptFieldList>(std::move(list));
}

}  // namespace korvel
