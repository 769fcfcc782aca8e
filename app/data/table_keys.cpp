/*
 * Gives the key generator a test that looks a candidate up in the table's key column. The table is
 * open from construction to destruction of a source, and NewTableKey uses a source for a single
 * key.
 */
#include "app/data/table_keys.h"

namespace marketly {

TTableKeySource::TTableKeySource(korvel::components::TKORVELDatabase& database, std::string_view table,
                                 std::string_view keyColumn, TRecordKeyGenerator& generator)
    : keyColumn_(keyColumn), generator_(generator) {
    rows_.SetSessionName(database.SessionName());
    rows_.SetDatabaseName(database.DatabaseName());
    rows_.SetTableName(std::string(table));
    rows_.Open();
}

TTableKeySource::~TTableKeySource() { rows_.Close(); }

std::string TTableKeySource::Next() {
    // True means that a row already holds the key.
    return generator_.NewRecordID(
        [this](const std::string& key) { return rows_.Locate(keyColumn_, platform::Variant(key), {}); });
}

std::string NewTableKey(korvel::components::TKORVELDatabase& database, std::string_view table,
                        std::string_view keyColumn, TRecordKeyGenerator& generator) {
    return TTableKeySource(database, table, keyColumn, generator).Next();
}

}  // namespace marketly
