// What every window on the program's tables sets up the same way: table and
// query components on the database "Pantry" of the default session, their
// persistent fields, and the colour of a grid's selected rows.
#pragma once

#include <QColor>
#include <QFont>
#include <memory>
#include <string>

#include "app/core/font_string.h"
#include "engine/components/query/korvel_query.h"
#include "engine/components/table/korvel_table.h"
#include "platform/data/field_classes.h"

namespace marketly {

class TDataGrid;

// The database every window reads and writes through.
inline constexpr const char* kPantryDatabase = "Pantry";

// A table component on a table of "Pantry" in the order of the named index
// (empty: the primary index), not yet open.
std::unique_ptr<korvel::components::TKORVELTable> PantryTable(const std::string& tableName,
                                                              const std::string& indexName = {});
// A query component on "Pantry" with the text, not yet open.
std::unique_ptr<korvel::components::TKORVELQuery> PantryQuery(const std::string& sql);
// The database component "Pantry" (for what writes whole records, the
// import). Raises EDatabaseError when the default session has no such
// database and the database's own error when it is not connected.
korvel::components::TKORVELDatabase& PantryDatabase();

// Persistent fields, made before the dataset opens: the dataset then binds
// these and no others.
platform::TStringField& AddStringField(platform::TDataSet& dataSet, const std::string& name, int size,
                                       int displayWidth = 0);
platform::TFloatField& AddFloatField(platform::TDataSet& dataSet, const std::string& name,
                                     int displayWidth = 0);
platform::TCurrencyField& AddCurrencyField(platform::TDataSet& dataSet, const std::string& name,
                                           int displayWidth = 0,
                                           platform::TFieldKind kind = platform::TFieldKind::fkData);
platform::TIntegerField& AddIntegerField(platform::TDataSet& dataSet, const std::string& name,
                                         int displayWidth = 0);

// A colour as the settings store it (blue, green, red from the high byte down).
QColor ToQColor(TColor color);
// The grid paints its selected rows in the user's highlight colour with black text.
void UseHighlightColor(TDataGrid& grid);
// Gives a grid the fonts of another (the main window's list).
void CopyGridFonts(TDataGrid& grid, const QFont& titleFont, const QFont& font);

}  // namespace marketly
