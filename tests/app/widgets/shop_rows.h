// Test datasets of shopping-list entries and stores over rows in memory,
// shaped like the program's list: persistent fields, a hidden tax rate, a
// relabelled quantity and a calculated total (Price × Quantity).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/field_classes.h"
#include "vector_dataset.h"

namespace marketly::test {

using platform::test::TVectorDataSet;

// A dataset that cannot tell record numbers: the model reads it whole.
class TUnsequencedDataSet : public TVectorDataSet {
public:
    using TVectorDataSet::TVectorDataSet;
    bool IsSequenced() override { return false; }

protected:
    int GetRecordCount() override { return -1; }
};

struct TEntry {
    std::string shopId;
    std::string store;
    std::string product;
    double price;
    int quantity;
};

inline std::vector<platform::test::TColumn> ShopColumns() {
    using namespace platform;
    return {{"ShopID", ftString, 8},   {"StoreID", ftString, 8}, {"Store", ftString, 30},
            {"Product", ftString, 30}, {"Price", ftCurrency},    {"Quantity", ftInteger},
            {"TaxRate", ftFloat}};
}

// Adds the persistent fields of the shop list to an unopened dataset.
inline void AddShopFields(platform::TDataSet& data) {
    using namespace platform;
    data.FieldDefs().Update();
    for (int i = 0; i < data.FieldDefs().Count(); ++i) data.FieldDefs().Items(i).CreateField(data);
    data.FieldByName("Quantity").SetDisplayLabel("Qty");
    data.FieldByName("TaxRate").SetVisible(false);
    data.FieldByName("StoreID").SetVisible(false);
    data.CreateField<TCurrencyField>("Total", TFieldKind::fkCalculated);
    data.OnCalcFields = [](TDataSet& d) {
        if (d.FieldByName("Price").IsNull()) return;
        d.FieldByName("Total").SetAsCurrency(
            Currency::FromDouble(d.FieldByName("Price").AsFloat() * d.FieldByName("Quantity").AsInteger()));
    };
}

template <typename D = TVectorDataSet>
std::unique_ptr<D> MakeShopList(const std::vector<TEntry>& entries) {
    auto data = std::make_unique<D>(ShopColumns());
    for (const TEntry& e : entries) {
        data->AddRow({e.shopId, "S" + e.store.substr(0, 1), e.store, e.product, e.price, e.quantity, 7.5});
    }
    AddShopFields(*data);
    return data;
}

// n generated entries "K00001" ... with stores and products cycling.
template <typename D = TVectorDataSet>
std::unique_ptr<D> MakeLongShopList(int n) {
    std::vector<TEntry> entries;
    entries.reserve(static_cast<size_t>(n));
    static const char* const kStores[] = {"Alma", "Bravo", "Corner"};
    for (int i = 1; i <= n; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "K%05d", i);
        entries.push_back({key, kStores[i % 3], "Item " + std::to_string(i), 0.25 * i, i % 9 + 1});
    }
    return MakeShopList<D>(entries);
}

inline std::vector<TEntry> FiveEntries() {
    return {{"A1", "Alma", "Milk", 1.25, 2},
            {"A2", "Bravo", "Bread", 2.50, 1},
            {"A3", "Alma", "Mild cheddar", 4.00, 1},
            {"A4", "Corner", "Eggs <dozen> & more", 3.10, 3},
            {"A5", "Bravo", "Salt; \"fine\"", 0.99, 10}};
}

}  // namespace marketly::test
