// The seven lookup tables the entries and items name their store, aisle,
// category, product, brand, size and unit by, and the texts of their list
// and edit windows. Each table has a key column (its name + "ID", 8
// characters) and a name column named after the table; the store table also
// carries the store's tax rate in percent.
#pragma once

#include <array>
#include <string>

namespace marketly {

enum class TLookupKind { Store, Aisle, Category, Product, Brand, Size, Unit };

struct TLookupMember {
    TLookupKind Kind;
    const char* TableName;   // the table's file name, "store"
    const char* NameColumn;  // "Store"; the SQL names the table the same way in capitals
    const char* KeyColumn;   // "StoreID"
    int NameWidth;           // characters shown in the list's grid
    const char* ListCaption;
    const char* AddButton;
    const char* EditMenu;
    const char* DeleteMenu;
    const char* DeleteQuestion;
    const char* EditCaption;

    // "SELECT * FROM STORE" and "ORDER BY STORE", one per line.
    std::string ListSQL() const;
    bool HasTaxRate() const { return Kind == TLookupKind::Store; }
};

// The members in the order of the main window's lookup menu: stores, aisles,
// categories, products, brands, sizes, units.
const std::array<TLookupMember, 7>& LookupMembers();
const TLookupMember& LookupMember(TLookupKind kind);

}  // namespace marketly
