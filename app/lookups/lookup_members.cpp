/*
 * Holds the fixed entries that describe the lookup tables and builds the SQL of their lists. The
 * entries live in a function-local static, made on the first call and kept until the program ends,
 * which is why a window may hold a reference to one. Both windows take their captions and column
 * names from the entry they are given.
 */
#include "app/lookups/lookup_members.h"

#include <QString>

namespace marketly {

std::string TLookupMember::ListSQL() const {
    // One word serves as table and as sort column, because the name column is named after its
    // table: "Brand" gives BRAND in both places.
    const std::string table = QString::fromLatin1(NameColumn).toUpper().toStdString();
    return "SELECT * FROM " + table + "\nORDER BY " + table;
}

const std::array<TLookupMember, 7>& LookupMembers() {
    static const std::array<TLookupMember, 7> members = {{
        {TLookupKind::Store, "store", "Store", "StoreID", 30, "Stores", "Add Store", "Edit Store",
         "Delete Store(s)", "Delete Selected Store(s)?", "Store"},
        {TLookupKind::Aisle, "aisle", "Aisle", "AisleID", 30, "Aisles", "Add Aisle", "Edit Aisle",
         "Delete Aisle(s)", "Delete Selected Aisles?", "Aisle"},
        {TLookupKind::Category, "category", "Category", "CategoryID", 30, "Categories", "Add Category",
         "Edit Category", "Delete Categories", "Delete Selected Categories?", "Category"},
        {TLookupKind::Product, "product", "Product", "ProductID", 30, "Products", "Add Product",
         "Edit Product", "Delete Product(s)", "Delete Selected Products?", "Product"},
        {TLookupKind::Brand, "brand", "Brand", "BrandID", 30, "Brands", "Add Brand", "Edit Brand",
         "Delete Brand(s)", "Delete Selected Brands?", "Brand"},
        {TLookupKind::Size, "size", "Size", "SizeID", 30, "Sizes", "Add Sizes", "Edit Sizes",
         "Delete Size(s)", "Delete Selected Size(s)?", "Size"},
        {TLookupKind::Unit, "unit", "Unit", "UnitID", 20, "Units", "Add Unit", "Edit Unit", "Delete Units",
         "Delete Selected Units?", "Unit"},
    }};
    return members;
}

const TLookupMember& LookupMember(TLookupKind kind) {
    for (const TLookupMember& member : LookupMembers()) {
        if (member.Kind == kind) return member;
    }
    // Reached only for a kind without an entry. The first entry, stores, is returned so that there
    // is always something to refer to.
    return LookupMembers().front();
}

}  // namespace marketly
