// The new structure AlterTableStructure gives a table: the complete set
// of fields, indexes and table-level settings, as a create takes them.
//
// The alter chooses the cheapest way: when the record layout or a
// table-level setting of the files changes (encryption, password, page or
// block size, locale, the field list or any field's stored form or rules),
// every record is copied into a table of the new structure that then takes
// the old one's place; when only indexes or text-index parameters change,
// the changed indexes are rebuilt in place; otherwise only descriptors and
// header values are written. Every way is all or nothing: the old table is
// kept whole (and as the backup files unless NoBackup) until the new form
// is complete, and a stop asked by the data-lost handler, an error or a
// killed process leaves it exactly as it was.
//
// Losses reported to the data-lost handler, with the name they concern:
// 0 another error (no name), 1 a duplicate key (the index), 2 a required,
// minimum or maximum rule broken (the field), 3 a field the new structure
// drops (the field; once), 4 a value that does not convert to the new type
// (the field; once per field). Without a handler a dropped field goes ahead
// and any other loss stops the alter, which raises the error of the loss.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor_types.h"

namespace korvel {

struct TAlterTableParams {
    // The field number of each field names the existing field it continues;
    // a number no field has makes a new field. Index key fields name fields
    // by these numbers. Checked and completed in place as a create does.
    std::vector<TFieldDescriptorBlock> Fields;
    uint8_t SecondaryIndexCount = 0;
    // Slot 0 the primary index, 1 to SecondaryIndexCount the secondary
    // ones, 31 the text index.
    std::array<TIndexDescriptor, kIndexDescriptorCount> Indexes{};
    uint32_t LocaleId = 0;
    // Both rounded up to a multiple of 8.
    int32_t IndexPageSize = 4096;
    int32_t BlobBlockSize = 512;
    std::string Description;
    bool Encrypted = false;
    std::string Password;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    // The autoinc counter goes on from the larger of this and its own
    // value; -1 keeps its own.
    int32_t LastAutoIncValue = -1;
    // nullptr keeps the stop words; an empty set keeps the character set.
    const TLocaleStringList* StopWords = nullptr;
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
    // The old table's files are deleted instead of kept as the backup.
    bool NoBackup = false;
};

class TDataCursor;

// Gives the cursor's closed table the new structure.
void AlterTableStructure(TDataCursor& cursor, TAlterTableParams& params);

// The structure of the open cursor's table as an alter takes it unchanged.
TAlterTableParams DescribeTableForAlter(TDataCursor& cursor);

}  // namespace korvel
