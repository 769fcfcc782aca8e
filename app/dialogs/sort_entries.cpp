#include "app/dialogs/sort_entries.h"

#include <algorithm>

#include "app/core/separator_parser.h"
#include "app/core/sort_order.h"
#include "app/core/string_helpers.h"

namespace marketly {

const std::vector<std::string> kSortDialogFields = {"Aisle",    "Brand", "Category", "Discount",
                                                    "Per Unit", "Price", "Product",  "Quantity",
                                                    "Size",     "Store", "Unit"};

namespace {

// The first occurrence of `oldText` replaced; the text as it is without one.
std::string ReplaceFirst(std::string_view text, std::string_view oldText, std::string_view newText) {
    std::string result(text);
    const size_t at = result.find(oldText);
    if (at != std::string::npos) result.replace(at, oldText.size(), newText);
    return result;
}

// An item of a list in the comma-separated text of a string list: in double
// quotes (inner ones doubled) when it holds a blank, a control character, a
// comma or a double quote.
std::string QuotedItem(const std::string& item) {
    const bool quote = item.empty() || std::any_of(item.begin(), item.end(), [](char c) {
                           return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"';
                       });
    if (!quote) return item;
    return '"' + ReplaceAll(item, "\"", "\"\"") + '"';
}

}  // namespace

TSortDialogLists SortDialogLists(std::string_view sortString, std::string_view noFieldsMarker) {
    TSortDialogLists lists;
    const std::string stored = sortString == noFieldsMarker ? std::string() : std::string(sortString);
    TParser parser;
    parser.DividingString = ";";
    parser.CaseSensitive = false;
    parser.SplitText(ReplaceAll(stored, "\"", ""));
    for (const std::string& entry : parser.Items()) {
        std::string item = ReplaceAll(ReplaceAll(entry, "ASC", "Ascending"), "DESC", "Descending");
        if (item.find("Per") != std::string::npos) item = ReplaceAll(item, "Per", "Per Unit");
        lists.order.push_back(item);
    }
    for (const std::string& field : kSortDialogFields) {
        const bool chosen = std::any_of(lists.order.begin(), lists.order.end(), [&](const std::string& item) {
            return item.substr(0, item.find('=')) == field;
        });
        if (!chosen) lists.available.push_back(field);
    }
    return lists;
}

std::string SortItem(std::string_view field, bool ascending) {
    return std::string(field) + (ascending ? "= Ascending" : "= Descending");
}

std::string SortItemField(std::string_view item) {
    if (item.find("= Ascending") != std::string_view::npos)
        return TrimText(ReplaceFirst(item, "= Ascending", ""));
    return TrimText(ReplaceFirst(item, "= Descending", ""));
}

std::string SortStringOfItems(const std::vector<std::string>& items, std::string_view noFieldsMarker) {
    if (items.empty()) return std::string(noFieldsMarker);
    std::string result;
    for (const std::string& shown : items) {
        std::string entry = ReplaceAll(ReplaceAll(shown, "Ascending", "ASC"), "Descending", "DESC");
        if (entry.find("Per Unit") != std::string::npos) entry = ReplaceAll(entry, "Per Unit", "Per");
        if (!result.empty()) result += ';';
        // A field name holding a comma would be cut in two by the ";" that
        // replaces the list's commas; no field of the lists has one.
        result += ReplaceAll(QuotedItem(entry), ",", ";");
    }
    return result;
}

int SortItemDropPosition(int source, int target) { return source < target ? target - 1 : target; }

}  // namespace marketly
