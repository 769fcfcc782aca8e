#include "app/import/import_rules.h"

#include <optional>
#include <set>

#include "app/core/number_text.h"
#include "app/core/string_helpers.h"
#include "app/transfer/file_mask.h"
#include "platform/base/exceptions.h"
#include "platform/data/currency.h"
#include "platform/data/number_text.h"

namespace marketly {

const char* const kTooManyColumnsMessage =
    "There can only be 10 or less columns to Import.  Right-click the grid and choose to Delete.";
const char* const kDuplicateColumnsMessage = "Duplicate Column Names are not allowed";
const char* const kGoingBackMessage =
    "Going back will erase any changes you have made on this page.  Continue?";

const std::vector<std::string>& ImportFieldNames() {
    static const std::vector<std::string> names = {"Aisle",    "Brand",    "Category", "Discount",
                                                   "N/A",      "Per Unit", "Price",    "Product",
                                                   "Quantity", "Size",     "Store",    "Unit"};
    return names;
}

std::optional<double> ImportFloat(const std::string& text) {
    try {
        return platform::StrToFloat(text);
    } catch (const platform::EConvertError&) {
    }
    platform::TFormatSettings points = platform::FormatSettings();
    points.DecimalSeparator = '.';
    try {
        return platform::StrToFloat(text, points);
    } catch (const platform::EConvertError&) {
    }
    return std::nullopt;
}

std::optional<platform::Currency> ImportCurrency(const std::string& text) {
    try {
        return platform::Currency::FromString(text);
    } catch (const platform::EConvertError&) {
    }
    platform::TFormatSettings points = platform::FormatSettings();
    points.DecimalSeparator = '.';
    try {
        return platform::Currency::FromString(text, points);
    } catch (const platform::EConvertError&) {
    }
    return std::nullopt;
}

bool IsLookupColumn(const std::string& name) {
    static const std::set<std::string> lookups = {"Aisle", "Brand", "Category", "Product",
                                                  "Size",  "Store", "Unit"};
    return lookups.count(name) != 0;
}

TImportGrid BuildFinalGrid(const TImportGrid& import) {
    TImportGrid final(import.RowCount(), kFinalColumns);
    for (int r = 1; r < import.RowCount(); ++r) {
        for (int c = 0; c < import.ColCount() && c < kFinalColumns; ++c) {
            const std::string& header = import.Cell(c, 0);
            const std::string& cell = import.Cell(c, r);
            const bool blank = TrimText(cell).empty();
            std::string value = cell;
            if ((header == "Size" || header == "Quantity") && blank) {
                value = "1";
            } else if (header == "Price" && blank) {
                value = "0.00";
            } else if (header == "Size") {
                const std::optional<double> size = ImportFloat(TrimText(cell));
                if (!size || *size == 0) value = CleanNumberText(cell);
            }
            final.SetCell(c, r, std::move(value));
        }
    }
    for (int c = 0; c < kFinalColumns; ++c) {
        const std::string header = TrimText(import.Cell(c, 0));
        std::string name = kNotImported;
        for (const std::string& offered : ImportFieldNames()) {
            if (SameFileName(header, offered)) name = header;
        }
        final.SetCell(c, 0, name);
    }
    return final;
}

bool HasDuplicateColumns(const TImportGrid& final) {
    std::set<std::string> seen;
    for (int c = 0; c < final.ColCount(); ++c) {
        const std::string& name = final.Cell(c, 0);
        if (name == kNotImported) continue;
        if (!seen.insert(FoldFileName(name)).second) return true;
    }
    return false;
}

bool CheckImportNumbers(TImportGrid& final, const std::vector<int>& rows,
                        const std::function<bool(const std::string& message)>& useZero) {
    for (int c = 0; c < final.ColCount(); ++c) {
        const std::string header = final.Cell(c, 0);
        if (header != "Size" && header != "Price" && header != "Per Unit" && header != "Discount") continue;
        for (int r : rows) {
            const std::string& text = final.Cell(c, r);
            const bool converts =
                header == "Size" ? ImportFloat(text).has_value() : ImportCurrency(text).has_value();
            if (converts) continue;
            if (!useZero(
                    "The " + header + " of " + text +
                    " cannot be converted to a number.  Click Yes to use 0 and Continue or No to correct."))
                return false;
            final.SetCell(c, r, "0");
        }
    }
    return true;
}

}  // namespace marketly
