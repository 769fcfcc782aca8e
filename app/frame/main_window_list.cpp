// The main window's own commands on its list (the shared ones are those of
// its TListGrid): copying entries into the catalogue, fonts and the colour
// of selected rows, the trip's footer on the printed list, the calculator and the
// update check.
//
// Copying never edits the list, which is a copy: it writes ITEMS through a
// table component of its own inside one transaction, so that a failure
// part-way changes nothing, and then reopens the list and finds its entry
// again, also after an error (before its box shows).
#include <QAction>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QLabel>

#include "app/core/settings_file.h"
#include "app/core/shared_list_settings.h"
#include "app/data/open_table.h"
#include "app/data/pantry_database.h"
#include "app/data/scoped_transaction.h"
#include "app/data/table_keys.h"
#include "app/frame/calculator.h"
#include "app/frame/main_window.h"
#include "app/frame/update_check.h"
#include "app/list/list_grid.h"
#include "app/lookups/pantry_components.h"
#include "app/printing/print_footer.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_font.h"
#include "app/widgets/qt_text.h"
#include "platform/base/scope_exit.h"
#include "platform/data/date_time.h"

namespace marketly {

namespace {

// The chosen font; the colour, which the font dialog does not offer, stays.
TFontSpec FromQFont(const QFont& font, const TFontSpec& before) {
    TFontSpec spec = before;
    spec.name = FromQt(font.family());
    spec.size = font.pointSize() > 0 ? font.pointSize() : before.size;
    spec.bold = font.bold();
    spec.italic = font.italic();
    spec.underline = font.underline();
    spec.strikeOut = font.strikeOut();
    return spec;
}

TColor FromQColor(const QColor& color) { return color.red() | (color.green() << 8) | (color.blue() << 16); }

}  // namespace

void TMainWindow::AddSelectedToCatalogue() {
    if (!qryShop_.Active() || qryShop_.IsEmpty()) return;
    const std::vector<std::string> ids = list_->SelectedKeys();
    const std::optional<std::string> shopId = CurrentShopId();
    {
        platform::TOnExit reopen([this, &shopId] {
            RunGuarded([this, &shopId] { list_->Reopen(shopId); });
            Grid().ClearSelection();
        });
        TOpenTable shop(kPantryDatabase, "shop");
        TOpenTable items(kPantryDatabase, "items");
        TTableKeySource itemKeys(pantry_.Database(), "items", "ItemID");
        TScopedTransaction transaction(pantry_.Database());
        for (const std::string& id : ids) {
            if (!shop->Locate("ShopID", platform::Variant(id), {})) continue;
            const std::string itemId = itemKeys.Next();
            items->Append();
            items->FieldByName("ItemID").SetAsString(itemId);
            for (const char* key :
                 {"StoreID", "AisleID", "ProductID", "BrandID", "CategoryID", "SizeID", "UnitID"}) {
                const platform::TField& source = shop->FieldByName(key);
                if (!source.IsNull()) items->FieldByName(key).SetAsString(source.AsString());
            }
            // Amounts and the quantity: an empty one becomes 0.
            for (const char* money : {"Price", "Per", "Discount"}) {
                items->FieldByName(money).SetAsCurrency(shop->FieldByName(money).AsCurrency());
            }
            items->FieldByName("Quantity").SetAsInteger(shop->FieldByName("Quantity").AsInteger());
            items->Post();
        }
        transaction.Commit();
    }
    // Said only when the entries are in the catalogue; a failure shows its error instead.
    Prompter().Information(this, QStringLiteral("Selected Items added to Items Database"));
}

// ---- Fonts and colour

void TMainWindow::ChooseTitleFont() {
    const std::optional<QFont> font = Prompter().Font(this, ToQFont(titleFont_));
    if (!font) return;
    titleFont_ = FromQFont(*font, titleFont_);
    ApplyGridFonts();
}

void TMainWindow::ChooseFont() {
    const std::optional<QFont> font = Prompter().Font(this, ToQFont(font_));
    if (!font) return;
    font_ = FromQFont(*font, font_);
    ApplyGridFonts();
}

void TMainWindow::ChooseHighlightColor() {
    const std::optional<QColor> color = Prompter().Color(this, ToQColor(SharedListSettings().HighlightColor));
    if (!color) return;
    SharedListSettings().HighlightColor = FromQColor(*color);
    ApplyHighlightColor();
}

// ---- Print, calculator, update

std::optional<std::string> TMainWindow::TripFooterText() {
    std::optional<std::string> trip;
    std::optional<int32_t> tripDate;
    if (CurrentTripId()) {
        const platform::TField& name = tblTrip_.FieldByName("Trip");
        if (!name.IsNull()) trip = name.AsString();
        const platform::TField& date = tblTrip_.FieldByName("TripDate");
        if (!date.IsNull()) tripDate = platform::DateTimeToTimeStamp(date.AsDateTime()).date;
    }
    std::array<std::string, 5> texts;
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = FromQt(header_[i]->text());
    return PrintFooterText(trip, tripDate, texts, TodayDayNumber());
}

void TMainWindow::StartCalculator() {
    if (!marketly::StartCalculator()) Prompter().Error(this, CalculatorProblemText());
}

void TMainWindow::CheckForUpdate() { RunUpdateCheck(this, paths_.SettingsFile); }

}  // namespace marketly
