// New keys for rows about to go into a table: keys the generator never
// handed out and that no row of the table holds in its key column. The
// table is read through a component of its own on the given database
// component (by its database and session names), so no dataset of the
// caller moves; engine errors pass.
#pragma once

#include <string>
#include <string_view>

#include "app/core/record_keys.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/table/korvel_table.h"

namespace marketly {

// Keys for one table, drawn while the table stays open: a command that adds
// many rows opens the table (and reads its definitions) once.
class TTableKeySource {
public:
    TTableKeySource(korvel::components::TKORVELDatabase& database, std::string_view table,
                    std::string_view keyColumn, TRecordKeyGenerator& generator = ProcessKeyGenerator());
    ~TTableKeySource();
    TTableKeySource(const TTableKeySource&) = delete;
    TTableKeySource& operator=(const TTableKeySource&) = delete;

    std::string Next();

private:
    korvel::components::TKORVELTable rows_;
    std::string keyColumn_;
    TRecordKeyGenerator& generator_;
};

// One key of a TTableKeySource on the table.
std::string NewTableKey(korvel::components::TKORVELDatabase& database, std::string_view table,
                        std::string_view keyColumn, TRecordKeyGenerator& generator = ProcessKeyGenerator());

}  // namespace marketly
