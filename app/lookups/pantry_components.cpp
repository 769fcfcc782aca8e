/*
 * Makes the components the windows work with and gives them a common setup. The table and query
 * makers set names and text only and hand the component to the caller, who owns it and opens it.
 * The field makers share one template and return the new field for further settings.
 * PantryDatabase makes nothing: it looks up the existing component and insists that it is open.
 */
#include "app/lookups/pantry_components.h"

#include <QHeaderView>

#include "app/core/shared_list_settings.h"
#include "app/widgets/data_grid.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/session/korvel_session.h"
#include "platform/base/exceptions.h"

namespace marketly {

using korvel::components::TKORVELQuery;
using korvel::components::TKORVELTable;

std::unique_ptr<TKORVELTable> PantryTable(const std::string& tableName, const std::string& indexName) {
    auto table = std::make_unique<TKORVELTable>();
    table->SetDatabaseName(kPantryDatabase);
    table->SetTableName(tableName);
    if (!indexName.empty()) table->SetIndexName(indexName);
    return table;
}

std::unique_ptr<TKORVELQuery> PantryQuery(const std::string& sql) {
    auto query = std::make_unique<TKORVELQuery>();
    query->SetDatabaseName(kPantryDatabase);
    query->SetSQL(sql);
    return query;
}

korvel::components::TKORVELDatabase& PantryDatabase() {
    korvel::components::TKORVELEngine* engine = korvel::components::EngineComponent();
    // Each lookup passes a null on, so a missing engine, session or database all end in the one
    // error below.
    korvel::components::TKORVELSession* session = engine != nullptr ? engine->DefaultSession() : nullptr;
    korvel::components::TKORVELDatabase* database =
        session != nullptr ? session->FindDatabase(kPantryDatabase) : nullptr;
    if (database == nullptr)
        throw platform::EDatabaseError(std::string("Database '") + kPantryDatabase + "' is not set up");
    database->CheckOpen();
    return *database;
}

namespace {

template <typename F>
F& AddField(platform::TDataSet& dataSet, const std::string& name, int displayWidth,
            platform::TFieldKind kind = platform::TFieldKind::fkData) {
    F& field = dataSet.CreateField<F>(name, kind);
    // A width of 0 means that none was asked for, and the field keeps its own.
    if (displayWidth > 0) field.SetDisplayWidth(displayWidth);
    return field;
}

}  // namespace

platform::TStringField& AddStringField(platform::TDataSet& dataSet, const std::string& name, int size,
                                       int displayWidth) {
    auto& field = AddField<platform::TStringField>(dataSet, name, displayWidth);
    // The size concerns what the field holds, the display width only how much of it is shown, so
    // the two are given separately.
    field.SetSize(size);
    return field;
}

platform::TFloatField& AddFloatField(platform::TDataSet& dataSet, const std::string& name, int displayWidth) {
    return AddField<platform::TFloatField>(dataSet, name, displayWidth);
}

platform::TCurrencyField& AddCurrencyField(platform::TDataSet& dataSet, const std::string& name,
                                           int displayWidth, platform::TFieldKind kind) {
    return AddField<platform::TCurrencyField>(dataSet, name, displayWidth, kind);
}

platform::TIntegerField& AddIntegerField(platform::TDataSet& dataSet, const std::string& name,
                                         int displayWidth) {
    return AddField<platform::TIntegerField>(dataSet, name, displayWidth);
}

QColor ToQColor(TColor color) {
    // Red is the lowest byte: 0xFF8040 gives red 0x40 (64), green 0x80 (128) and blue 0xFF (255).
    // Whatever stands above the third byte is dropped.
    const auto value = static_cast<uint32_t>(color);
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

void UseHighlightColor(TDataGrid& grid) {
    // The setting is read at the moment of the call, so after the user changes the colour this has
    // to be called again for a grid that is already there.
    grid.SetHighlightColor(ToQColor(SharedListSettings().HighlightColor));
}

void CopyGridFonts(TDataGrid& grid, const QFont& titleFont, const QFont& font) {
    grid.setFont(font);
    // The header is a child widget and could otherwise take over the font just given to the grid.
    grid.horizontalHeader()->setFont(titleFont);
}

}  // namespace marketly
