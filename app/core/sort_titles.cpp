/*
 * Turns a title click into a new ORDER BY line and stored sort order, and reads the same two texts
 * back to choose each title's image. The texts are compared byte by byte, so the spelling written
 * by the click must match the one the image choice looks for.
 */
#include "app/core/sort_titles.h"

#include <algorithm>

#include "app/core/string_helpers.h"

namespace marketly {

const std::array<const char*, 11> kTitleSortFields = {
    "Store", "Aisle", "Category", "Product", "Brand", "Size", "Unit", "Price", "Per", "Discount", "Quantity"};

bool IsTitleSortField(std::string_view fieldName) {
    return std::any_of(kTitleSortFields.begin(), kTitleSortFields.end(),
                       [&](const char* field) { return fieldName == field; });
}

TTitleSort TitleClickSort(std::string_view orderByLine, std::string_view fieldName) {
    const std::string field(fieldName);
    const std::string ascending = "ORDER BY " + field + " ASC";
    // After "ORDER BY Price ASC" a click on Price gives DESC; the next click finds a different
    // line and gives ASC again.
    if (orderByLine != ascending) return {ascending, "\"" + field + "= ASC\""};
    return {"ORDER BY " + field + " DESC", "\"" + field + "= DESC\""};
}

int TitleImageIndex(std::string_view sortString, std::string_view orderByLine, std::string_view fieldName) {
    const std::string sort = DeleteNth(sortString, "ORDER BY", 1);
    if (sort.find(';') != std::string::npos) {
        // The limit of 11 keeps the highest image at 2 × 10 + 1 = 21, below kUnsortedTitleImage.
        const int entries = std::min(CountOf(sort, ";") + 1, 11);
        int image = -1;
        for (int i = 1; i <= entries; ++i) {
            const std::string entry = Piece(sort, ";", i);
            // An empty name would be found in every entry, so it is skipped.
            if (fieldName.empty() || entry.find(fieldName) == std::string::npos) continue;
            // In "Store= ASC";"Aisle= DESC" the field Aisle is entry 2 and gets 2 × 1 + 1 = 3. An
            // entry without "ASC" counts as descending.
            image = 2 * (i - 1) + (entry.find("ASC") != std::string::npos ? 0 : 1);
        }
        return image;
    }
    if (!IsTitleSortField(fieldName)) return -1;
    const std::string field(fieldName);
    if (orderByLine == "ORDER BY " + field + " ASC") return 0;
    if (orderByLine == "ORDER BY " + field + " DESC") return 1;
    return kUnsortedTitleImage;
}

}  // namespace marketly
