/*
 * Writes the final grid's rows into the database in two steps that must run in order.
 * AddLookupValues first adds the names the lookup tables lack; WriteImportedRows then stores the
 * rows with the keys of those names, and leaves a key field unset when a name is not found. Both
 * work through TLookupTables, which reads each lookup table once on first use and updates its copy
 * with every row it adds. The row numbers passed in are rows of the final grid, whose row 0
 * supplies the field names.
 */
#include "app/import/import_tables.h"

#include <algorithm>
#include <cstdint>

#include "app/core/record_keys.h"
#include "app/core/string_helpers.h"
#include "app/import/import_rules.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/table/korvel_table.h"
#include "engine/components/transfer/typed_insert.h"
#include "platform/base/scope_exit.h"
#include "platform/data/currency.h"

namespace marketly {

using korvel::components::TKORVELDatabase;
using korvel::components::TKORVELTable;
using korvel::components::TTypedInsert;

namespace {

// A new key that no row of the table holds and that is taken into `keys`.
std::string NewKey(std::set<std::string>& keys) {
    // Candidates are checked against the set in memory, not the table, so the set has to hold all
    // stored keys beforehand. Adding the new key at once keeps two rows of one import from getting
    // the same one.
    std::string key = NewRecordID([&](const std::string& candidate) { return keys.count(candidate) != 0; });
    keys.insert(key);
    return key;
}

// Visits the rows of a table of the database in the table's own order,
// opened for reading only.
template <typename Visit>
void ForEachRow(TKORVELDatabase& database, const std::string& table, Visit visit) {
    TKORVELTable rows;
    rows.SetSessionName(database.SessionName());
    rows.SetDatabaseName(database.DatabaseName());
    rows.SetTableName(table);
    rows.SetReadOnly(true);
    rows.Open();
    for (rows.First(); !rows.Eof(); rows.Next()) visit(rows);
}

// The field's text; nothing when it is null.
std::optional<std::string> StringOf(const platform::TDataSet& row, const std::string& field) {
    const platform::TField& value = row.FieldByName(field);
    if (value.IsNull()) return std::nullopt;
    return value.AsString();
}

std::set<std::string> ReadKeys(TKORVELDatabase& database, const std::string& table,
                               const std::string& keyColumn) {
    std::set<std::string> keys;
    ForEachRow(database, table, [&](const platform::TDataSet& row) {
        if (std::optional<std::string> key = StringOf(row, keyColumn)) keys.insert(*key);
    });
    return keys;
}

// One transaction over the tables, so that their rows reach the disk
// together, unless the database already runs one; the commit then ends
// that one.
void StartImportTransaction(TKORVELDatabase& database, const std::vector<std::string>& tables) {
    // When the caller already runs a transaction, these tables are not added to it here.
    if (!database.InTransaction()) database.StartTransaction(tables);
}

void CommitImport(TKORVELDatabase& database) {
    if (database.InTransaction()) database.Commit(true);
}

}  // namespace

TLookupTables::TLookupTables(TKORVELDatabase& database) : database_(database) {}

TLookupTables::TTable& TLookupTables::Load(const std::string& table) {
    auto found = tables_.find(table);
    // A table is read once per TLookupTables object; rows that others add to it afterwards are not
    // seen.
    if (found != tables_.end()) return found->second;
    TTable& loaded = tables_[table];
    // Sizes are matched by number, so there is no name whose length could matter.
    if (table != "Size") loaded.nameWidth = TTypedInsert(database_, table).TextWidth(table);
    const std::string keyColumn = table + "ID";
    ForEachRow(database_, table, [&](const platform::TDataSet& row) {
        const std::optional<std::string> key = StringOf(row, keyColumn);
        // The key is kept even when the row has no name or size, because a new key must differ
        // from it too.
        if (key) loaded.keys.insert(*key);
        if (table == "Size") {
            const platform::TField& size = row.FieldByName("Size");
            // Without both a size and a key there is nothing to look up.
            if (size.IsNull() || !key) return;
            loaded.bySize.emplace(size.AsFloat(), *key);
            loaded.sizeOfKey.emplace(*key, size.AsFloat());
        } else {
            const std::optional<std::string> name = StringOf(row, table);
            if (name && key) loaded.byName.emplace(*name, *key);
        }
    });
    return loaded;
}

// Names are cut to the column's width the same way for searching and for adding; otherwise a long
// name would be stored cut, not found again, and added once more. With a width of 6, "Fresh bread"
// is cut to "Fresh " and ends as "Fresh".
std::string TLookupTables::StoredName(const std::string& table, const std::string& name) {
    const std::string trimmed = TrimText(name);
    const size_t width = Load(table).nameWidth;
    if (table == "Size" || trimmed.size() <= width) return trimmed;
    // The blanks a cut may leave at the end would not be found again by a trimmed name.
    return TrimText(trimmed.substr(0, width));
}

std::optional<std::string> TLookupTables::FindKey(const std::string& table, const std::string& name) {
    TTable& rows = Load(table);
    const std::string stored = StoredName(table, name);
    if (table == "Size") {
        // A size that does not read as a number is looked up as 0, matching what AddLookupValue
        // stores for it.
        const auto found = rows.bySize.find(ImportFloat(stored).value_or(0));
        if (found != rows.bySize.end()) return found->second;
    } else {
        const auto found = rows.byName.find(stored);
        if (found != rows.byName.end()) return found->second;
    }
    return std::nullopt;
}

void TLookupTables::AddLookupValue(const std::string& table, const std::string& value) {
    // The search also covers names added earlier in this import, so a brand that stands in fifty
    // rows is inserted once.
    const std::string name = StoredName(table, value);
    // A blank name would be a row without name and key: nothing to look up.
    if (name.empty() || FindKey(table, name)) return;
    TTable& rows = Load(table);
    TTypedInsert writer(database_, table);
    writer.Begin();
    const std::string key = NewKey(rows.keys);
    writer.SetString(table + "ID", key);
    if (table == "Size") {
        const double size = ImportFloat(name).value_or(0);
        writer.SetFloat("Size", size);
        writer.Post();
        // The maps are filled after Post, so that a failed insert leaves no entry leading to a row
        // that does not exist.
        rows.bySize.emplace(size, key);
        rows.sizeOfKey.emplace(key, size);
    } else {
        writer.SetString(table, name);
        writer.Post();
        rows.byName.emplace(name, key);
    }
}

// The result is used as a divisor, so a missing key, an unknown key and a size of 0 all give 1.
double TLookupTables::SizeValue(const std::optional<std::string>& sizeId) {
    if (!sizeId) return 1;
    const TTable& rows = Load("Size");
    const auto found = rows.sizeOfKey.find(*sizeId);
    return found == rows.sizeOfKey.end() || found->second == 0 ? 1 : found->second;
}

void AddLookupValues(TKORVELDatabase& database, const TImportGrid& final, const std::vector<int>& rows) {
    TLookupTables lookups(database);
    std::vector<std::string> tables;
    for (int c = 0; c < final.ColCount(); ++c) {
        const std::string& header = final.Cell(c, 0);
        // Two columns may name the same lookup table; the transaction's list gets it once.
        if (IsLookupColumn(header) && std::find(tables.begin(), tables.end(), header) == tables.end())
            tables.push_back(header);
    }
    // Returning here avoids opening a transaction that has nothing to write.
    if (tables.empty() || rows.empty()) return;
    // One transaction over the lookup tables, so that the names reach the
    // disk together; each insert is whole, and after a failure the names
    // added before it are committed and stay.
    StartImportTransaction(database, tables);
    // Takes effect when an exception leaves the loop. A commit that fails in turn is caught and
    // rolled back, because a second exception during unwinding would end the program.
    platform::TOnExit commitAfterFailure([&] {
        try {
            CommitImport(database);
        } catch (const std::exception&) {
            if (database.InTransaction()) database.Rollback();
        }
    });
    for (int r : rows) {
        for (int c = 0; c < final.ColCount(); ++c) {
            const std::string& header = final.Cell(c, 0);
            if (IsLookupColumn(header)) lookups.AddLookupValue(header, final.Cell(c, r));
        }
    }
    // Dismissed before the regular commit, so that an error in that commit reaches the caller and
    // the guard does not commit again.
    commitAfterFailure.Dismiss();
    CommitImport(database);
}

int WriteImportedRows(TKORVELDatabase& database, TImportTarget target,
                      const std::optional<std::string>& tripId, const TImportGrid& final,
                      const std::vector<int>& rows) {
    if (rows.empty()) return 0;
    const std::string table = target == TImportTarget::List ? "shop" : "items";
    const std::string keyColumn = target == TImportTarget::List ? "ShopID" : "ItemID";
    TLookupTables lookups(database);
    // All keys in use are read before the first insert, so NewKey needs no query per row.
    std::set<std::string> keys = ReadKeys(database, table, keyColumn);
    TTypedInsert writer(database, table);
    // One transaction over the table: the rows reach the disk together. A
    // failed row was never inserted; the rows before it are committed.
    StartImportTransaction(database, {table});
    platform::TOnExit commitAfterFailure([&] {
        try {
            CommitImport(database);
        } catch (const std::exception&) {
            if (database.InTransaction()) database.Rollback();
        }
    });
    int written = 0;
    for (int r : rows) {
        writer.Begin();
        writer.SetString(keyColumn, NewKey(keys));
        // The trip belongs to rows of the list; for the other target a given tripId is ignored.
        if (target == TImportTarget::List && tripId) writer.SetString("TripID", *tripId);
        std::optional<std::string> sizeId;
        for (int c = 0; c < final.ColCount(); ++c) {
            const std::string& header = final.Cell(c, 0);
            const std::string& cell = final.Cell(c, r);
            if (header == kNotImported) continue;
            if (IsLookupColumn(header)) {
                const std::optional<std::string> key = lookups.FindKey(header, cell);
                if (key) writer.SetString(header + "ID", *key);
                // The key is remembered for the price per unit, which is worked out after all
                // columns are read because Price and Size may come in either order.
                if (header == "Size") sizeId = key;
            } else {
                // Blank or unreadable text is stored as 0. Quantity takes this path too, although
                // CheckImportNumbers does not ask about it.
                const platform::Currency amount =
                    ImportCurrency(TrimText(cell)).value_or(platform::Currency());
                writer.SetNumber(header == "Per Unit" ? "Per" : header, amount);
            }
        }
        // Runs after the columns, so it fills in 0 just where the import set no Discount.
        if (writer.IsNull("Discount")) writer.SetNumber("Discount", platform::Currency());
        const std::optional<platform::Currency> price = writer.Number("Price");
        // A price or a known size is enough to replace any imported Per Unit value: a price of
        // 4.50 with size 18 gives 0.25, and without a size it stays 4.50. With neither, the
        // imported value is kept.
        if (sizeId || price) {
            const double per = price.value_or(platform::Currency()).ToDouble() / lookups.SizeValue(sizeId);
            writer.SetNumber("Per", platform::Currency::FromDouble(per));
        }
        writer.Post();
        ++written;
    }
    // From here a failing commit is raised to the caller and no count is returned.
    commitAfterFailure.Dismiss();
    CommitImport(database);
    return written;
}

}  // namespace marketly
