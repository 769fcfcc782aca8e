/*
 * Turns the grid as read from a file into the grid the import writes, and reads the numbers and
 * amounts in it. TakenColumns picks the source columns, and HasTooManyColumns and BuildFinalGrid
 * both start from its result, so they judge the same set. Titles pass through FieldOfTitle to
 * become headers, and the later checks go by those headers alone. Number texts are tried in the
 * regional form first and with a decimal point after that; amounts have a third reading for the
 * form the program displays.
 */
#include "app/import/import_rules.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "app/core/number_text.h"
#include "app/core/string_helpers.h"
#include "app/transfer/file_mask.h"
#include "platform/base/exceptions.h"
#include "platform/data/currency.h"
#include "platform/data/number_text.h"

namespace marketly {

// The 10 is written out in the text, so it has to be changed together with kFinalColumns.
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
    // Reached when the regional form refuses the text: with a decimal comma set, "2,5" is read
    // above and "2.5" here.
    platform::TFormatSettings points = platform::FormatSettings();
    points.DecimalSeparator = '.';
    try {
        return platform::StrToFloat(text, points);
    } catch (const platform::EConvertError&) {
    }
    return std::nullopt;
}

namespace {

// The blanks an amount may have around it and around its parts: blanks, tabs
// and the no-break space (0xA0) that currency layouts put between the number
// and its sign. This is not TrimText (string_helpers.h) on purpose: TrimText
// cuts every control byte but never a byte above 0x7F, so it would keep the
// no-break space and refuse "1.234,50\xA0\x80" as an amount.
bool IsAmountBlank(char c) { return c == ' ' || c == '\t' || c == '\xA0'; }

std::string_view TrimAmountBlanks(std::string_view text) {
    while (!text.empty() && IsAmountBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsAmountBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool AllDigits(std::string_view text) {
    // An empty text passes. ShownCurrency relies on this for amounts without decimals;
    // UngroupedDigits tests for empty text itself.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits of a whole part written with thousands separators: one to
// three digits, then groups of exactly three.
std::optional<std::string> UngroupedDigits(std::string_view whole, char separator) {
    std::string digits;
    size_t group = whole.find(separator);
    // Without a separator the digits may be of any length, but there must be at least one.
    if (group == std::string_view::npos) {
        if (whole.empty() || !AllDigits(whole)) return std::nullopt;
        return std::string(whole);
    }
    const std::string_view first = whole.substr(0, group);
    // With "," as separator, "1,234,567" starts with "1" and gains "234" and "567", giving
    // "1234567". "1234,567" fails here for its four leading digits, and "12,34" fails below for
    // its group of two.
    if (first.empty() || first.size() > 3 || !AllDigits(first)) return std::nullopt;
    digits = first;
    while (group != std::string_view::npos) {
        const size_t next = whole.find(separator, group + 1);
        const std::string_view part = whole.substr(
            group + 1, next == std::string_view::npos ? std::string_view::npos : next - group - 1);
        if (part.size() != 3 || !AllDigits(part)) return std::nullopt;
        digits += part;
        group = next;
    }
    return digits;
}

// An amount in the settings' display layout (FormatCurrency): the sign
// anywhere around the number, a minus sign before or after the number or
// the sign, or the whole in parentheses.
std::optional<platform::Currency> ShownCurrency(std::string_view text,
                                                const platform::TFormatSettings& settings) {
    // The text is stripped from the outside in: parentheses, currency sign, minus sign, then the
    // number is split at the decimal separator. With a "$" sign and a decimal point, "($9.69)"
    // becomes "$9.69" marked negative, then "9.69", and is handed on as "-9.69".
    std::string_view s = TrimAmountBlanks(text);
    bool negative = false;
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
        negative = true;
        s = TrimAmountBlanks(s.substr(1, s.size() - 2));
    }
    // Erasing needs a copy, because the sign may stand between the minus and the digits, as in
    // "-$9.69". From here on s is a view into rest, so rest must stay unchanged while s is in use.
    std::string rest(s);
    if (!settings.CurrencyString.empty()) {
        const size_t sign = rest.find(settings.CurrencyString);
        if (sign != std::string::npos) rest.erase(sign, settings.CurrencyString.size());
    }
    s = TrimAmountBlanks(rest);
    if (!s.empty() && (s.front() == '-' || s.back() == '-')) {
        // A minus inside parentheses is refused rather than taken as a double negation. A second
        // minus, as in "-9-", stays in the text and fails the digit checks.
        if (negative) return std::nullopt;
        negative = true;
        s = TrimAmountBlanks(s.front() == '-' ? s.substr(1) : s.substr(0, s.size() - 1));
    }
    // The split is at the first decimal separator, so a second one ends up in the fraction and is
    // refused there. When there is none, the whole text is the whole part.
    const size_t point = s.find(settings.DecimalSeparator);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    if (!AllDigits(fraction)) return std::nullopt;
    const std::optional<std::string> whole = UngroupedDigits(s.substr(0, point), settings.ThousandSeparator);
    if (!whole) return std::nullopt;
    // The number is put together again without thousands separators and with the same decimal
    // separator, so that it can be converted under the same settings.
    std::string plain = (negative ? "-" : "") + *whole;
    if (!fraction.empty()) plain += settings.DecimalSeparator + std::string(fraction);
    try {
        return platform::Currency::FromString(plain, settings);
    } catch (const platform::EConvertError&) {
    }
    return std::nullopt;
}

// Titles the list's export writes for fields in other words.
std::optional<std::string> ExportTitleField(std::string_view title) {
    if (SameFileName(title, "Qty")) return std::string("Quantity");
    return std::nullopt;
}

// Titles the list's export writes for values the program computes from the
// fields; no field takes them.
bool IsComputedTitle(std::string_view title) { return SameFileName(title, "Total"); }

}  // namespace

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
    // The displayed form comes last, so it decides only about texts that both plain readings
    // refused.
    return ShownCurrency(text, platform::FormatSettings());
}

bool IsLookupColumn(const std::string& name) {
    // These names also serve the writing code as table names and, with "ID" added, as key columns,
    // so they must match the database's names.
    static const std::set<std::string> lookups = {"Aisle", "Brand", "Category", "Product",
                                                  "Size",  "Store", "Unit"};
    return lookups.count(name) != 0;
}

std::optional<std::string> FieldOfTitle(const std::string& title) {
    const std::string trimmed = TrimText(title);
    for (const std::string& offered : ImportFieldNames()) {
        // "N/A" is among the offered names but stands for no field, so it is passed over and such
        // a title yields nothing.
        if (offered != kNotImported && SameFileName(trimmed, offered)) return trimmed;
    }
    return ExportTitleField(trimmed);
}

std::vector<int> TakenColumns(const TImportGrid& import) {
    std::vector<int> columns;
    // Width is judged before anything is left out. A grid of exactly 10 columns keeps its "Total"
    // column, which then gets the header "N/A"; a grid of 11 loses it.
    const bool wide = import.ColCount() > kFinalColumns;
    for (int c = 0; c < import.ColCount(); ++c) {
        if (!wide || !IsComputedTitle(TrimText(import.Cell(c, 0)))) columns.push_back(c);
    }
    return columns;
}

bool HasTooManyColumns(const TImportGrid& import) {
    const std::vector<int> columns = TakenColumns(import);
    // Up to 10 columns may have any titles, repeated or unknown ones included. Beyond that each
    // column needs its own field: a list with eleven different fields and "Total" has 11 columns
    // taken and passes, while "Qty" beside "Quantity" counts as the same field twice and is
    // refused.
    if (columns.size() <= static_cast<size_t>(kFinalColumns)) return false;
    std::set<std::string> fields;
    for (int c : columns) {
        const std::optional<std::string> field = FieldOfTitle(import.Cell(c, 0));
        if (!field || !fields.insert(FoldFileName(*field)).second) return true;
    }
    return false;
}

TImportGrid BuildFinalGrid(const TImportGrid& import) {
    const std::vector<int> columns = TakenColumns(import);
    // The grid is wider than kFinalColumns when more columns were taken, so none is cut off here.
    const int width = std::max(kFinalColumns, static_cast<int>(columns.size()));
    TImportGrid final(import.RowCount(), width);
    for (int r = 1; r < import.RowCount(); ++r) {
        for (int at = 0; at < static_cast<int>(columns.size()) && at < width; ++at) {
            const int c = columns[static_cast<size_t>(at)];
            const std::string& title = import.Cell(c, 0);
            // The rules below look at the source title, since the new header row is not filled
            // until the end. "Qty" is translated first, so a blank cell under it also becomes "1".
            const std::string header = ExportTitleField(TrimText(title)).value_or(title);
            const std::string& cell = import.Cell(c, r);
            const bool blank = TrimText(cell).empty();
            std::string value = cell;
            if ((header == "Size" || header == "Quantity") && blank) {
                value = "1";
            } else if (header == "Price" && blank) {
                value = "0.00";
            } else if (header == "Size") {
                const std::optional<double> size = ImportFloat(TrimText(cell));
                // A size that reads as a number other than 0 keeps its text, so "2.5" stays as it
                // is.
                if (!size || *size == 0) value = CleanNumberText(cell);
            }
            final.SetCell(at, r, std::move(value));
        }
    }
    // With three columns taken, headers 0 to 2 come from their titles and 3 to 9 become "N/A".
    for (int at = 0; at < width; ++at) {
        std::optional<std::string> field;
        if (at < static_cast<int>(columns.size()))
            field = FieldOfTitle(import.Cell(columns[static_cast<size_t>(at)], 0));
        final.SetCell(at, 0, field.value_or(kNotImported));
    }
    return final;
}

bool HasDuplicateColumns(const TImportGrid& final) {
    std::set<std::string> seen;
    for (int c = 0; c < final.ColCount(); ++c) {
        const std::string& name = final.Cell(c, 0);
        // Any number of columns may be left out of the import, so "N/A" does not count as a
        // repeat.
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
            // A blank cell holds no number to correct: it is written as no
            // amount, as the list's export writes an empty one.
            if (TrimText(text).empty()) continue;
            // The readings differ by field: an amount in parentheses passes as a Price but is
            // asked about as a Size.
            const bool converts =
                header == "Size" ? ImportFloat(text).has_value() : ImportCurrency(text).has_value();
            if (converts) continue;
            if (!useZero(
                    "The " + header + " of " + text +
                    " cannot be converted to a number.  Click Yes to use 0 and Continue or No to correct."))
                return false;
            // The zero is written at once, so cells already answered with Yes keep their "0" when
            // a later question is answered No.
            final.SetCell(c, r, "0");
        }
    }
    return true;
}

}  // namespace marketly
