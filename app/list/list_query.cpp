/*
 * Edits a list's SQL as plain text, relying on its layout of one clause a line with the ORDER BY
 * last. The text is cut at its last line break: a sort swaps the part after it, a filter puts a
 * line between the two parts. ReplaceQuerySQL hands a finished text to a query and goes back to
 * the old one on failure. Nothing parses the SQL, so a design text must not end in a line break,
 * or its last line would be empty.
 */
#include "app/list/list_query.h"

#include "app/core/string_helpers.h"
#include "app/widgets/guarded_call.h"
#include "platform/base/scope_exit.h"

namespace marketly {

namespace {

// Where the last line begins: just past the last line break, 0 for a text of one line.
size_t LastLineStart(std::string_view sql) {
    const size_t lineBreak = sql.rfind('\n');
    // In "SELECT *\nORDER BY X" the break is at 8 and the last line starts at 9.
    return lineBreak == std::string_view::npos ? 0 : lineBreak + 1;
}

// Whether a line of the text (all but the last) is a WHERE clause.
bool HasWhereLine(std::string_view head) {
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        if (end == std::string_view::npos) end = head.size();
        const std::string line = TrimText(head.substr(start, end - start));
        // The word must end the line or be followed by a blank or control character, so a line
        // starting with WHEREVER does not count. The cast keeps bytes above 127 from turning
        // negative and passing as blanks.
        if (line.size() >= 5 && (line.size() == 5 || static_cast<unsigned char>(line[5]) <= ' ')) {
            if (AsciiUpper(line.substr(0, 5)) == "WHERE") return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

// The outer joins keep an item whose lookup ID is null or matches no row. There is no WHERE line,
// so a filter brings its own.
std::string CatalogueSQL() {
    return "SELECT *\n"
           "FROM ITEMS LEFT OUTER JOIN STORE ON (ITEMS.StoreID = STORE.StoreID)\n"
           "LEFT OUTER JOIN AISLE ON (ITEMS.AisleID = AISLE.AisleID)\n"
           "LEFT OUTER JOIN PRODUCT ON (ITEMS.ProductID = PRODUCT.ProductID)\n"
           "LEFT OUTER JOIN CATEGORY ON (ITEMS.CategoryID = CATEGORY.CategoryID)\n"
           "LEFT OUTER JOIN BRAND ON (ITEMS.BrandID = BRAND.BrandID)\n"
           "LEFT OUTER JOIN SIZE ON (ITEMS.SizeID = SIZE.SizeID)\n"
           "LEFT OUTER JOIN UNIT ON (ITEMS.UnitID = UNIT.UnitID)\n"
           "ORDER BY Store ASC, Aisle ASC, Category ASC, Product ASC, Brand ASC, Size ASC, Unit ASC, Price "
           "ASC, Per ASC, Discount ASC";
}

// The TripID parameter needs its value before the query opens. The WHERE clause stands directly
// before the ORDER BY, where a filter's AND line can continue it.
std::string ShopSQL() {
    return "SELECT *\n"
           "FROM SHOP LEFT OUTER JOIN STORE ON (SHOP.StoreID = STORE.StoreID)\n"
           "LEFT OUTER JOIN AISLE ON (SHOP.AisleID = AISLE.AisleID)\n"
           "LEFT OUTER JOIN PRODUCT ON (SHOP.ProductID = PRODUCT.ProductID)\n"
           "LEFT OUTER JOIN CATEGORY ON (SHOP.CategoryID = CATEGORY.CategoryID)\n"
           "LEFT OUTER JOIN BRAND ON (SHOP.BrandID = BRAND.BrandID)\n"
           "LEFT OUTER JOIN SIZE ON (SHOP.SizeID = SIZE.SizeID)\n"
           "LEFT OUTER JOIN UNIT ON (SHOP.UnitID = UNIT.UnitID)\n"
           "WHERE SHOP.TripID =:TripID\n"
           "ORDER BY Store ASC, Aisle ASC, Category ASC, Product ASC, Brand ASC, Size ASC, Unit ASC, Price "
           "ASC, Per ASC, Discount ASC";
}

std::string WithLastLine(std::string_view sql, std::string_view line) {
    std::string text(sql.substr(0, LastLineStart(sql)));
    text += line;
    return text;
}

std::string LastLine(std::string_view sql) {
    std::string line(sql.substr(LastLineStart(sql)));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string WithConditions(std::string_view sql, const std::vector<std::string>& conditions) {
    if (conditions.empty()) return std::string(sql);
    const size_t lastLine = LastLineStart(sql);
    std::string all;
    for (const std::string& condition : conditions) {
        if (!all.empty()) all += " AND ";
        // The brackets keep an OR inside its condition: "A = 1 OR B = 2" and "C = 3" become "(A =
        // 1 OR B = 2) AND (C = 3)".
        all += "(" + condition + ")";
    }
    // A text of one line has no line before its ORDER BY: the WHERE line opens it.
    std::string text(sql.substr(0, lastLine));
    if (lastLine == 0) {
        text = "WHERE " + all + "\n";
    } else {
        // With the condition Price > 2, the shopping list's text gets the line "AND (Price > 2)"
        // and the catalogue's "WHERE (Price > 2)".
        text += (HasWhereLine(sql.substr(0, lastLine)) ? "AND " : "WHERE ") + all + "\n";
    }
    text += sql.substr(lastLine);
    return text;
}

std::string FilteredSQL(std::string_view designSql, std::string_view orderByLine,
                        const std::string& conditions) {
    const std::string sql = WithLastLine(designSql, orderByLine);
    // An empty expression has to stop here; passed on as a condition it would become an empty pair
    // of brackets.
    if (conditions.empty()) return sql;
    return WithConditions(sql, {conditions});
}

void ReplaceQuerySQL(korvel::components::TKORVELQuery& query, const std::string& sql, bool open) {
    const std::string previous = query.SQL();
    const bool wasOpen = query.Active();
    // Covers a failure in closing, setting the text or opening, until it is dismissed as the last
    // step. The way back is guarded so that its own error does not displace the one already
    // passing.
    platform::TOnExit restore([&] {
        RunGuarded([&] {
            query.Close();
            query.SetSQL(previous);
            if (wasOpen) query.Open();
        });
    });
    // The rows are read again also when the text stays the same.
    query.Close();
    query.SetSQL(sql);
    if (open) query.Open();
    restore.Dismiss();
}

}  // namespace marketly
