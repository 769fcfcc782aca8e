// The new structure a CREATE TABLE, CREATE INDEX or ALTER TABLE hands to the cursor's table
// maintenance: field descriptors, index descriptors and whether an ALTER TABLE changes anything.
// Preparation fills it; execution only reads it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/storage/formats/data_file.h"
#include "engine/storage/formats/index_file.h"

namespace korvel {

struct TTableDefinitions {
    // In table order. CREATE TABLE numbers them 1 to n; ALTER TABLE keeps the stored number of each
    // existing field and gives a new one the highest number plus one.
    std::vector<TFieldDescriptorBlock> Fields;
    // Slot 0 the primary index, 1 to SecondaryIndexCount the secondary ones, 31 the text index (no key
    // fields: none). Key fields name fields by the numbers above; CREATE INDEX keeps its one
    // definition in slot 1.
    std::array<TIndexDescriptor, kIndexDescriptorCount> Indexes{};
    uint8_t SecondaryIndexCount = 0;
    // ALTER TABLE: some item or option changes the table.
    bool StructureChanged = false;
};

}  // namespace korvel
