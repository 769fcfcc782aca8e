#include "engine/sql/execution/table_definition_builder.h"

#include <algorithm>
#include <string>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/restructure/alter_table.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/query/data_query.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

// The position (0-based) of the field of the name; the list's size when there is none.
size_t FindField(const std::vector<TFieldDescriptorBlock>& fields, std::string_view name) {
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const TFieldDescriptorBlock& field) {
        return SameNameIgnoringCase(field.Name(), name);
    });
    return static_cast<size_t>(found - fields.begin());
}

// Type, subtype and the size the type takes: characters of a string, bytes of BYTES and VARBYTES,
// decimals of a BCD value; the other sizes follow from the type.
void SetFieldType(TFieldDescriptorBlock& def, const TCreateField& column) {
    def.SetType(column.Type);
    def.SetSubtype(column.SubType);
    def.SetSize(0);
    def.SetDecimals(0);
    switch (column.Type) {
        case kFieldTypeString:
        case kFieldTypeBytes:
        case kFieldTypeVarBytes:
            def.SetSize(column.Size);
            break;
        case kFieldTypeBcd:
            def.SetDecimals(column.Scale);
            break;
        default:
            break;
    }
}

// Moves the field at from to the 1-based position, or to the end when the position is 0 or lies
// beyond the last field.
void MoveField(std::vector<TFieldDescriptorBlock>& fields, size_t from, uint16_t position) {
    TFieldDescriptorBlock field = fields[from];
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(from));
    const size_t to = position == 0 || position > fields.size() ? fields.size() : position - 1u;
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(to), field);
}

// Appends a secondary index. One more than the table holds only raises the count, which the
// definition rules then refuse: slot 31 is the text index's.
void AddSecondaryIndex(TTableDefinitions& definitions, const TIndexDescriptor& index) {
    if (definitions.SecondaryIndexCount > kMaxSecondaryIndexes) return;
    if (++definitions.SecondaryIndexCount <= kMaxSecondaryIndexes)
        definitions.Indexes[definitions.SecondaryIndexCount] = index;
}

}  // namespace

TFieldDescriptorBlock TTableDefinitionBuilder::FieldDefinition(const TCreateField& column, int16_t number) {
    TFieldDescriptorBlock def;
    def.SetNumber(number);
    def.SetName(column.ColumnName);
    SetFieldType(def, column);
    def.SetDescription(column.Description);
    def.SetCharCase(column.CharCase);
    def.SetRequired(column.Required);
    def.SetDefaultText(column.DefaultText);
    def.SetMinText(column.MinText);
    def.SetMaxText(column.MaxText);
    def.SetCompressionLevel(column.Compression);
    return def;
}

void TTableDefinitionBuilder::BuildCreateTable(const TDataQuery& query, TTableDefinitions& definitions) {
    definitions = TTableDefinitions{};
    int16_t number = 0;
    for (const auto& column : query.CreateFields) {
        definitions.Fields.push_back(FieldDefinition(*column, ++number));
    }
    definitions.Indexes[kPrimaryIndexNumber] = TIndexDescriptor::BuiltInPrimary();
    bool primaryGiven = false;
    for (const auto& index : query.CreateIndexes) {
        // The primary key has no name; a UNIQUE column's index is named after the column. A table has
        // one primary key, whether written on a column or after the columns.
        if (index->IndexName.empty()) {
            if (primaryGiven) target_.RaiseEngineError(kErrPrimaryIndexExists);
            primaryGiven = true;
            definitions.Indexes[kPrimaryIndexNumber] = IndexDefinition(*index, definitions.Fields);
            continue;
        }
        AddSecondaryIndex(definitions, IndexDefinition(*index, definitions.Fields));
    }
    definitions.Indexes[kTextIndexNumber] = TextIndexDefinition(query.TextIndex.get(), definitions.Fields);
}

void TTableDefinitionBuilder::BuildCreateIndex(const TDataQuery& query, TTableDefinitions& definitions) {
    definitions = TTableDefinitions{};
    for (int32_t position = 1; position <= target_.GetFieldCount(); ++position) {
        definitions.Fields.push_back(target_.Fields().GetTableFieldDef(position));
    }
    definitions.Indexes[1] = IndexDefinition(*query.CreateIndexes.front(), definitions.Fields);
    definitions.SecondaryIndexCount = 1;
}

void TTableDefinitionBuilder::BuildAlterTable(const TDataQuery& query, TTableDefinitions& definitions) {
    const TAlterTableParams table = DescribeTableForAlter(target_);
    definitions.Fields = table.Fields;
    definitions.Indexes = table.Indexes;
    definitions.SecondaryIndexCount = table.SecondaryIndexCount;

    int16_t highestNumber = 0;
    for (const TFieldDescriptorBlock& field : definitions.Fields)
        highestNumber = std::max(highestNumber, field.Number());
    for (const auto& item : query.CreateFields) {
        if (ApplyColumnItem(*item, definitions.Fields, highestNumber)) definitions.StructureChanged = true;
    }

    // ADD PRIMARY KEY may only replace the built-in index, or a primary index the statement dropped.
    const bool tableHasPrimaryKey = !table.Indexes[kPrimaryIndexNumber].IsBuiltInPrimary();
    bool primaryDropped = false;
    bool primaryAdded = false;
    for (const auto& index : query.CreateIndexes) {
        TIndexDescriptor& primary = definitions.Indexes[kPrimaryIndexNumber];
        if (index->Drop) {
            primary = TIndexDescriptor::BuiltInPrimary();
            primaryDropped = true;
            primaryAdded = false;
        } else if (index->Redefine) {
            primary = IndexDefinition(*index, definitions.Fields);
        } else if (!index->IndexName.empty()) {
            // The index of a UNIQUE written on an added or redefined column.
            AddSecondaryIndex(definitions, IndexDefinition(*index, definitions.Fields));
        } else {
            // ADD PRIMARY KEY, or a PRIMARY KEY written on a column.
            if (tableHasPrimaryKey && !primaryDropped) {
                verifier_.ErrorAtPosition(index->Line, index->Column,
                                          "Cannot REDEFINE an existing primary index using the ADD keyword");
            }
            // A second one in the same statement would silently replace the first.
            if (primaryAdded) target_.RaiseEngineError(kErrPrimaryIndexExists);
            primaryAdded = true;
            primary = IndexDefinition(*index, definitions.Fields);
        }
        definitions.StructureChanged = true;
    }

    if (query.TextIndex) {
        definitions.Indexes[kTextIndexNumber] =
            TextIndexDefinition(query.TextIndex.get(), definitions.Fields);
        definitions.StructureChanged = true;
    }
}

bool TTableDefinitionBuilder::ApplyColumnItem(const TCreateField& item,
                                              std::vector<TFieldDescriptorBlock>& fields,
                                              int16_t& highestNumber) {
    const size_t found = FindField(fields, item.ColumnName);
    const bool exists = found < fields.size();
    if (item.Add) {
        if (exists) {
            if (item.IfNotExists) return false;
            verifier_.ErrorAtPosition(item.NameNode->Line, item.NameNode->Column,
                                      "Duplicate " + item.ColumnName + " column not allowed");
        }
        fields.push_back(FieldDefinition(item, ++highestNumber));
        MoveField(fields, fields.size() - 1, item.AtPosition);
        return true;
    }
    if (!exists) {
        if (item.IfExists) return false;
        ErrorNoColumn(item);
    }
    if (item.Drop) {
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(found));
        return true;
    }
    // REDEFINE: the field keeps its number, so the alter carries its values over.
    TFieldDescriptorBlock& def = fields[found];
    bool changed = false;
    if (item.Type != 0) {
        SetFieldType(def, item);
        changed = true;
    }
    if (!item.NewColumnName.empty()) {
        def.SetName(item.NewColumnName);
        changed = true;
    }
    if (item.DescriptionGiven) def.SetDescription(item.Description);
    if (item.CharCaseGiven) def.SetCharCase(item.CharCase);
    if (item.RequiredGiven) def.SetRequired(item.Required);
    if (item.DefaultGiven) def.SetDefaultText(item.DefaultText);
    if (item.MinGiven) def.SetMinText(item.MinText);
    if (item.MaxGiven) def.SetMaxText(item.MaxText);
    if (item.CompressionGiven) def.SetCompressionLevel(item.Compression);
    changed = changed || item.DescriptionGiven || item.CharCaseGiven || item.RequiredGiven ||
              item.DefaultGiven || item.MinGiven || item.MaxGiven || item.CompressionGiven;
    // A new position is a change of its own: the alter writes the fields in the new order.
    if (item.AtPosition != 0) {
        MoveField(fields, found, item.AtPosition);
        changed = true;
    }
    return changed;
}

TIndexDescriptor TTableDefinitionBuilder::IndexDefinition(const TCreateIndex& index,
                                                          const std::vector<TFieldDescriptorBlock>& fields) {
    TIndexDescriptor def;
    def.SetName(index.IndexName);
    def.SetUnique(index.Unique);
    def.SetCaseInsensitive(index.NoCase);
    def.SetCompression(index.Compression);
    uint32_t position = 0;
    for (const auto& column : index.Fields) {
        if (position == kMaxIndexKeyFields) target_.RaiseEngineError(kErrIndexLimits);
        def.SetFieldNumber(++position, KeyFieldNumber(index, *column, fields));
        if (column->Descending) {
            def.SetFieldDescending(position, true);
            def.SetDescending(true);
        }
    }
    def.SetKeyFieldCount(static_cast<uint8_t>(position));
    return def;
}

TIndexDescriptor TTableDefinitionBuilder::TextIndexDefinition(
    const TCreateIndex* index, const std::vector<TFieldDescriptorBlock>& fields) {
    if (index == nullptr || index->Fields.empty()) return TIndexDescriptor{};
    TIndexDescriptor def = TIndexDescriptor::TextIndex();
    uint32_t position = 0;
    for (const auto& column : index->Fields) {
        if (position == kMaxIndexKeyFields) target_.RaiseEngineError(kErrIndexLimits);
        def.SetFieldNumber(++position, KeyFieldNumber(*index, *column, fields));
    }
    def.SetKeyFieldCount(static_cast<uint8_t>(position));
    return def;
}

int16_t TTableDefinitionBuilder::KeyFieldNumber(const TCreateIndex& index, const TCreateIndexField& column,
                                                const std::vector<TFieldDescriptorBlock>& fields) {
    if (SameNameIgnoringCase(column.ColumnName, "RecordID")) return kRecordIdFieldNumber;
    if (SameNameIgnoringCase(column.ColumnName, "RecordHash")) return kRecordHashFieldNumber;
    const size_t found = FindField(fields, column.ColumnName);
    if (found == fields.size()) ErrorNoColumn(index, column);
    return fields[found].Number();
}

void TTableDefinitionBuilder::ErrorNoColumn(const TCreateIndex& index, const TCreateIndexField& column) {
    if (column.Column) verifier_.ErrorExpectedKind(*column.Column, kKindColumnName);
    verifier_.ErrorAtPosition(index.Line, index.Column,
                              "Expected " + TExpressionVerifier::TokenKindsText(kKindColumnName) +
                                  " but instead found " + column.ColumnName);
}

void TTableDefinitionBuilder::ErrorNoColumn(const TCreateField& item) {
    verifier_.ErrorExpectedKind(*item.NameNode, kKindColumnName);
}

}  // namespace korvel
