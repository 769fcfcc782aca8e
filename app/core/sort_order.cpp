/*
 * Writes the default sort order as text and turns a stored sort order into an ORDER BY line, with
 * the string helpers doing the cutting.
 */
#include "app/core/sort_order.h"

#include "app/core/string_helpers.h"

namespace marketly {

std::string DefaultSortString() {
    static const char* const kFields[] = {"Store", "Aisle", "Category", "Product",  "Brand",   "Size",
                                          "Unit",  "Price", "Per",      "Discount", "Quantity"};
    std::string result;
    for (const char* field : kFields) {
        if (!result.empty()) result += ';';
        result += '"';
        result += field;
        result += "= ASC\"";
    }
    return result;
}

std::string SortOrderByLine(std::string_view sortString) {
    if (sortString.empty()) return {};
    // Entries are counted as separators plus one: two ";" make three entries.
    const int entries = CountOf(sortString, ";") + 1;
    std::string line = "ORDER BY ";
    for (int i = 1; i <= entries; ++i) {
        // The quotes go first, so that "Store= ASC" in quotes splits at "=" into Store and " ASC",
        // which the trim cuts to ASC.
        const std::string entry = ReplaceAll(Piece(sortString, ";", i), "\"", "");
        line += TrimText(Piece(entry, "=", 1));
        line += ' ';
        line += TrimText(Piece(entry, "=", 2));
        if (i < entries) line += ", ";
    }
    return line;
}

}  // namespace marketly
