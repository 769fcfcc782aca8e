// What the sort dialogs show of a stored sort order and what they store back,
// without a widget. The dialog lists the chosen fields as items of the form
//   Store= Ascending      Per Unit= Descending
// (the field's name, "= " and the direction, with "Per Unit" for the
// per-unit price Per); the stored order holds the same entries as
//   "Store= ASC";"Per= DESC"
// A list sorted by no field is stored as a marker, the one entry of the
// list's key ("ShopID= ASC" for the shopping list, "ItemID= ASC" for the
// catalogue), and shown as an empty order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marketly {

// The fields a list can be sorted by, as the dialog names them, in order.
extern const std::vector<std::string> kSortDialogFields;

struct TSortDialogLists {
    std::vector<std::string> available;  // fields not in the order, in kSortDialogFields order
    std::vector<std::string> order;      // the order's items, first sort field first
};

// The two lists of the dialog for a stored sort order.
TSortDialogLists SortDialogLists(std::string_view sortString, std::string_view noFieldsMarker);

// The item the Add button appends for a field.
std::string SortItem(std::string_view field, bool ascending);

// The field of an item: the item without its first "= Ascending" (or, when
// it has none, its first "= Descending"), trimmed.
std::string SortItemField(std::string_view item);

// The stored sort order of the dialog's items, in their order; the marker
// when there are none.
std::string SortStringOfItems(const std::vector<std::string>& items, std::string_view noFieldsMarker);

// Where an item dragged from `source` goes when it is dropped on the item at
// `target` (the item count for a drop below the last item): before that
// item, or at the end.
int SortItemDropPosition(int source, int target);

}  // namespace marketly
