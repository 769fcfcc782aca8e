// Turns the parsed column and index definitions of CREATE TABLE, CREATE INDEX and ALTER TABLE into
// the field and index descriptors the cursor's table maintenance takes. Names are compared without
// regard to case; an index column that names no field raises the type checker's 11949 "Expected
// column name" at that column.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/query/table_definitions.h"

namespace korvel {

class TCreateField;
class TCreateIndex;
class TCreateIndexField;
class TDataCursor;
class TDataQuery;
class TExpressionVerifier;

class TTableDefinitionBuilder {
public:
    // The cursor names the target table; errors that belong to the table (too many key fields) are
    // raised through it.
    TTableDefinitionBuilder(TExpressionVerifier& verifier, TDataCursor& target)
        : verifier_(verifier), target_(target) {}

    // CREATE TABLE: one field per column numbered from 1, the primary index of the PRIMARY KEY (the
    // built-in RecordID index without one), one secondary index per UNIQUE column, the text index.
    void BuildCreateTable(const TDataQuery& query, TTableDefinitions& definitions);
    // CREATE INDEX over the fields of the open target table: the definition in slot 1.
    void BuildCreateIndex(const TDataQuery& query, TTableDefinitions& definitions);
    // ALTER TABLE over the open target table: its fields and indexes with the statement's column,
    // primary-key and text-index items applied; sets StructureChanged when an item changes
    // something. Raises 11949 for an ADD of an existing column (without IF NOT EXISTS), a REDEFINE
    // or DROP of a missing one (without IF EXISTS), and an ADD PRIMARY KEY over a primary index
    // the statement has not dropped.
    void BuildAlterTable(const TDataQuery& query, TTableDefinitions& definitions);

    // The field a column definition describes, with every attribute of the definition.
    static TFieldDescriptorBlock FieldDefinition(const TCreateField& column, int16_t number);

private:
    // Applies one ADD, REDEFINE or DROP column item to the field list; returns whether it changed it.
    bool ApplyColumnItem(const TCreateField& item, std::vector<TFieldDescriptorBlock>& fields,
                         int16_t& highestNumber);
    // An index over the fields (key fields by their numbers); the descending flag of any DESC column
    // makes the whole index descending.
    TIndexDescriptor IndexDefinition(const TCreateIndex& index,
                                     const std::vector<TFieldDescriptorBlock>& fields);
    // "Sys Text" over the TEXT INDEX columns; without TEXT INDEX, or with no column, no text index.
    TIndexDescriptor TextIndexDefinition(const TCreateIndex* index,
                                         const std::vector<TFieldDescriptorBlock>& fields);
    int16_t KeyFieldNumber(const TCreateIndex& index, const TCreateIndexField& column,
                           const std::vector<TFieldDescriptorBlock>& fields);
    [[noreturn]] void ErrorNoColumn(const TCreateIndex& index, const TCreateIndexField& column);
    [[noreturn]] void ErrorNoColumn(const TCreateField& item);

    TExpressionVerifier& verifier_;
    TDataCursor& target_;
};

}  // namespace korvel
