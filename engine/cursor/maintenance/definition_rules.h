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

}  // namespace korvel
