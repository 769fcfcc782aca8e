// The rules a table's definition keeps: the table-level limits, then the
// field rules with record offsets, then the index rules. Each raises the
// engine error of the first failure with the cursor's table and database
// names as context; descriptors are completed in place (names trimmed,
// record offsets, key lengths).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/storage/formats/data_file.h"
#include "engine/storage/formats/index_file.h"

namespace korvel {

class TDataCursor;

void ValidateTableDefinition(const TDataCursor& cursor, uint32_t localeId, bool encrypted,
                             std::string_view password, bool calculatedAllowed,
                             std::array<TIndexDescriptor, kIndexDescriptorCount>& indexes,
                             uint32_t secondaryCount, std::vector<TFieldDescriptorBlock>& fields,
                             int32_t blobBlockSize, int32_t indexPageSize);
void ValidateFieldDefinitions(const TDataCursor& cursor, bool assignOffsets,
                              std::vector<TFieldDescriptorBlock>& fields, bool calculatedAllowed);
void ValidateIndexDefinitions(const TDataCursor& cursor, int32_t indexPageSize,
                              std::array<TIndexDescriptor, kIndexDescriptorCount>& indexes,
                              uint32_t secondaryCount, std::vector<TFieldDescriptorBlock>& fields);

// The index page size of a result table: 4096, 8192 or 16384 by its widest
// key. Completes the primary index like the index rules.
int32_t IndexPageSizeForKeys(std::vector<TFieldDescriptorBlock>& fields,
                             std::array<TIndexDescriptor, kIndexDescriptorCount>& indexes,
                             uint32_t secondaryCount);

// ---- Comparisons and changes of a restructure --------------------------------
// Whether the field's stored form or rules differ.
bool FieldDefChanged(const TFieldDescriptorBlock& oldField, const TFieldDescriptorBlock& newField);
// Whether the index must be rebuilt for the new field list. Needs an open
// cursor: the old key fields are the table's. 9985 for a key field the new
// list lacks.
bool IndexDefChanged(const TDataCursor& cursor, const TIndexDescriptor& oldIndex,
                     const TIndexDescriptor& newIndex, const std::vector<TFieldDescriptorBlock>& newFields);
// Copies name, description and the default, minimum and maximum texts of
// the descriptor into the table's descriptor of field n (table numbering),
// which is written again; the table's number, type and flags stay. 9985 for
// a system field.
void UpdateTableFieldDef(TDataCursor& cursor, int32_t fieldNumber, const TFieldDescriptorBlock& descriptor);

}  // namespace korvel
