// A shopping list for the printing tests: Store, Aisle, Product, Price and
// Quantity (titled "Qty") over rows in memory, n entries "Item 1" ... with
// stores and aisles cycling, and the footer of a trip "Weekly" on 3/14/2026.
#pragma once

#include <memory>
#include <string>

#include "platform/data/field_classes.h"
#include "vector_dataset.h"

namespace marketly::test {

using platform::test::TVectorDataSet;

inline std::unique_ptr<TVectorDataSet> MakePrintList(int n) {
    using namespace platform;
    auto data =
        std::make_unique<TVectorDataSet>(std::vector<platform::test::TColumn>{{"Store", ftString, 20},
                                                                              {"Aisle", ftString, 12},
                                                                              {"Product", ftString, 30},
                                                                              {"Price", ftCurrency},
                                                                              {"Quantity", ftInteger}});
    static const char* const kStores[] = {"Alma", "Bravo", "Corner"};
    static const char* const kAisles[] = {"Dairy", "Bakery", "Produce", "Frozen"};
    for (int i = 1; i <= n; ++i)
        data->AddRow({kStores[i % 3], kAisles[i % 4], "Item " + std::to_string(i), 0.25 * i, i % 9 + 1});
    data->SetName("qryShop");
    data->FieldDefs().Update();
    for (int i = 0; i < data->FieldDefs().Count(); ++i) data->FieldDefs().Items(i).CreateField(*data);
    data->FieldByName("Quantity").SetDisplayLabel("Qty");
    return data;
}

inline const char* kWeeklyFooter =
    "Weekly - 3/14/2026     No. Items 120     Price $1,815.00     Tax $136.13     Discount $12.00     "
    "Total $1,939.13";

}  // namespace marketly::test
