// TKORVELTable: the dataset over one table of a database: it opens its own
// cursor on the table, shared or exclusive, writable or read-only, in the
// order of the index it names.
#pragma once
#include <string>

#include "engine/components/dataset/korvel_db_dataset.h"

namespace korvel::components {

class TKORVELTable : public TKORVELDBDataSet {
public:
    TKORVELTable() = default;
    ~TKORVELTable() override;

    const std::string& TableName() const { return tableName_; }
    // Refused while open.
    void SetTableName(const std::string& value);
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value);
    // Also true after an open whose table files could only be read.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    // Empty: the primary index.
    const std::string& IndexName() const { return indexName_; }
    // Refused while open.
    void SetIndexName(const std::string& value);

protected:
    // Raises "Missing table name"; engine error 10022 for an index the table
    // lacks.
    TDataCursor* CreateCursor() override;

private:
    std::string tableName_;
    std::string indexName_;
    bool exclusive_ = false;
    bool readOnly_ = false;
};

}  // namespace korvel::components
