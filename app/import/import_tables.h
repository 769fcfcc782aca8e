// What an import writes into the tables: the names of the lookup columns
// added to their tables (the wizard's Finish), and the selected rows of the
// wizard's second grid written as entries of a trip's list (table shop) or
// as catalogue items (table items).
//
// A row is built whole before it is written, and written in one insert: a
// row whose filling fails (a column that names no field of the table, a
// value the engine refuses) is not written at all; the import ends there
// and the rows before it stay.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/import/import_grid.h"

namespace korvel::components {
class TKORVELDatabase;
}

namespace marketly {

// The rows of the seven lookup tables, read once, with the rows an import
// adds. A name is found exactly (with case); a size by its value. A name is
// trimmed and cut to its column's width before it is looked up or stored,
// so that a name longer than the column finds the row it was stored as.
class TLookupTables {
public:
    explicit TLookupTables(korvel::components::TKORVELDatabase& database);

    // The key of the row whose name is `name` trimmed and cut; nothing when none.
    std::optional<std::string> FindKey(const std::string& table, const std::string& name);
    // Adds the name, trimmed and cut, to the table unless a row has it: a
    // name with a new key, a size with its value (0 when the text is no
    // number). A blank name adds nothing.
    void AddLookupValue(const std::string& table, const std::string& value);
    // The Size of the size row as the divisor of a per-unit price: 1 when no
    // row has the key or its Size is 0.
    double SizeValue(const std::optional<std::string>& sizeId);

private:
    struct TTable {
        size_t nameWidth = 0;                       // characters the name column holds
        std::map<std::string, std::string> byName;  // first row of each name
        std::map<double, std::string> bySize;
        std::map<std::string, double> sizeOfKey;
        std::set<std::string> keys;
    };
    TTable& Load(const std::string& table);
    // The name as the table stores it: trimmed, cut to the column, trimmed again.
    std::string StoredName(const std::string& table, const std::string& name);

    korvel::components::TKORVELDatabase& database_;
    std::map<std::string, TTable> tables_;
};

// Adds the names of every lookup column (named exactly) of the rows to
// their tables.
void AddLookupValues(korvel::components::TKORVELDatabase& database, const TImportGrid& final,
                     const std::vector<int>& rows);

enum class TImportTarget { List, Catalogue };

// Writes the rows (numbers of the grid's data rows, in order) into shop,
// with `tripId` as their TripID (null without a trip), or into items.
// Returns the rows written; raises the error of a failed row after the rows
// before it were written.
int WriteImportedRows(korvel::components::TKORVELDatabase& database, TImportTarget target,
                      const std::optional<std::string>& tripId, const TImportGrid& final,
                      const std::vector<int>& rows);

}  // namespace marketly
