// Optimisation levels of filter conditions and the index each one is
// answered through; the estimates and the demotion of an expensive AND
// operand; and the active index, which optimising never changes.

#include "engine/cursor/filters/filter_optimizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/filters/key_ranges.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_tree.h"
#include "engine/storage/values/field_types.h"
#include "tests/cursor/filters/filter_test_support.h"
#include "tests/tools/cursor_fixture.h"

namespace korvel {
namespace {

using testing_support::FieldDef;
using testing_support::IndexDef;
using testing_support::TCursorFixture;
using testing_support::TFilterCompiler;

enum : int32_t { kByQty = 1, kByNameCI, kByNameCS, kByLabelCI, kByPriceA, kByPriceB, kByCodeWeight };

class FilterOptimizerTest : public TCursorFixture {
protected:
    // Qty with an index; Name with a case-insensitive and a case-sensitive
    // index; Label with a case-insensitive one only; Price with two equal
    // indexes; Weight second in a compound index; Notes in the text index.
    TDataCursor& MakeShelf() {
        TCreateTableParams params;
        params.Fields = {
            FieldDef(1, "ID", kFieldTypeInteger),      FieldDef(2, "Qty", kFieldTypeInteger),
            FieldDef(3, "Name", kFieldTypeString, 20), FieldDef(4, "Label", kFieldTypeString, 10),
            FieldDef(5, "Price", kFieldTypeFloat),     FieldDef(6, "Code", kFieldTypeString, 4),
            FieldDef(7, "Weight", kFieldTypeFloat),    FieldDef(8, "Notes", kFieldTypeString, 40)};
        params.Indexes[0] = IndexDef("", {1});
        params.Indexes[kByQty] = IndexDef("ByQty", {2}, false);
        params.Indexes[kByNameCI] = IndexDef("ByNameCI", {3}, false);
        params.Indexes[kByNameCI].SetCaseInsensitive(true);
        params.Indexes[kByNameCS] = IndexDef("ByNameCS", {3}, false);
        params.Indexes[kByLabelCI] = IndexDef("ByLabelCI", {4}, false);
        params.Indexes[kByLabelCI].SetCaseInsensitive(true);
        params.Indexes[kByPriceA] = IndexDef("ByPriceA", {5}, false);
        params.Indexes[kByPriceB] = IndexDef("ByPriceB", {5}, false);
        params.Indexes[kByCodeWeight] = IndexDef("ByCodeWeight", {6, 7}, false);
        params.SecondaryIndexCount = kByCodeWeight;
        params.Indexes[31] = IndexDef("", {8}, false);
        CreateTable("Shelf", params);
        return OpenCursor("Shelf");
    }
};

TEST_F(FilterOptimizerTest, LevelsAndIndexChoice) {
    TDataCursor& cursor = MakeShelf();
    TFilterCompiler compiler(cursor);
    struct Case {
        const char* text;
        bool caseInsensitive;
        uint8_t level;
    };
    const Case cases[] = {
        // Only an index whose first field is the column serves.
        {"Weight > 1", false, 0},
        {"Code = 'ab'", false, 2},
        // Letter case: the index must compare as the condition does.
        {"Name = 'smith'", false, 2},
        {"UPPER(Name) = UPPER('smith')", false, 2},
        {"Label = 'smith'", false, 0},
        {"UPPER(Label) = UPPER('smith')", false, 2},
        {"Label = 'smith'", true, 2},
        // NOT, OR and AND.
        {"NOT (Qty = 5)", false, 1},
        {"Qty = 5 OR Name LIKE '%a%'", false, 0},
        {"Qty = 5 AND Name LIKE '%a%'", false, 1},
        {"Name LIKE '%a%' AND Qty = 5", false, 1},
        {"Qty = 5 OR Price > 2", false, 2},
        {"(Qty = 5 OR Price > 2) AND NOT (Code = 'x')", false, 1},
        {"NOT (Name LIKE '%a%')", false, 0},
        // NULL constants, <>, constants.
        {"Price > NULL", false, 2},
        {"Name < NULL", false, 2},
        {"Qty <> 5", false, 2},
        {"Qty IS NULL", false, 2},
        {"1 = 1", false, 2},
        {"-Qty > 1", false, 0},
        // Prefixes: the complement reads the records it keeps.
        {"Name = 'ab*'", false, 2},
        {"Name LIKE 'ab%'", false, 2},
        {"Name <> 'ab*'", false, 1},
        // Lists and BETWEEN need constants.
        {"Qty IN (1, 2, 3)", false, 2},
        {"Qty NOT IN (1, NULL)", false, 2},
        {"Qty BETWEEN 1 AND 3", false, 2},
        {"Price NOT BETWEEN 1 AND 2", false, 2},
        {"Qty BETWEEN 1 AND Price", false, 0},
        // A constant of another type: a key bound that selects the same
        // values, or record by record.
        {"Qty < 2.5", false, 2},
        {"Qty = 2.5", false, 0},
        {"Qty > 1e20", false, 0},
        // The text index answers TEXTSEARCH on its own columns only.
        {"TEXTSEARCH('milk' IN Notes)", false, 2},
        {"TEXTSEARCH('milk' IN Name)", false, 0},
    };
    for (const bool costs : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (costs ? " with costs" : ""));
            std::unique_ptr<TExpToken> condition = compiler.Prepare(c.text, c.caseInsensitive);
            cursor.SelectIndexNumber(kByQty);
            EXPECT_EQ(TFilterOptimizer(cursor.Filters()).Optimize(*condition, costs), c.level);
            EXPECT_EQ(condition->OptimizeLevel, c.level);
            EXPECT_EQ(cursor.ActiveIndex(), kByQty);
        }
    }

    // The index chosen: first field, letter case, then the shorter key and
    // the lower number.
    struct Choice {
        int32_t field;
        bool caseInsensitive;
        bool anyCase;
        int32_t index;  // -1: none serves
    };
    const Choice choices[] = {
        {3, false, false, kByNameCS}, {3, true, false, kByNameCI},      {4, false, false, -1},
        {4, false, true, kByLabelCI}, {5, false, false, kByPriceA},     {5, true, false, kByPriceA},
        {7, false, false, -1},        {6, false, false, kByCodeWeight}, {8, false, true, -1},
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE("field " + std::to_string(c.field));
        cursor.SelectIndexNumber(0);
        EXPECT_EQ(cursor.Filters().KeyRanges().SelectFilterIndex(c.field, c.caseInsensitive, c.anyCase),
                  c.index >= 0);
        EXPECT_EQ(cursor.ActiveIndex(), c.index >= 0 ? c.index : 0);
    }
}

TEST_F(FilterOptimizerTest, LevelsCombine) {
    struct Row {
        uint8_t first, second, andLevel, orLevel;
    };
    const Row rows[] = {{2, 2, 2, 2}, {2, 1, 1, 1}, {1, 2, 1, 1}, {1, 1, 1, 1}, {0, 1, 1, 0},
                        {0, 2, 1, 0}, {1, 0, 1, 0}, {2, 0, 1, 0}, {0, 0, 0, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(TFilterOptimizer::CombineAnd(row.first, row.second), row.andLevel);
        EXPECT_EQ(TFilterOptimizer::CombineOr(row.first, row.second), row.orLevel);
    }
}

// Estimates come from the index's key counts; the expensive side of an AND
// is tested on the records the cheap side finds when reading those costs
// less than its own range.
TEST_F(FilterOptimizerTest, EstimatesAndDemotion) {
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "ID", kFieldTypeInteger), FieldDef(2, "Qty", kFieldTypeInteger),
                     FieldDef(3, "Name", kFieldTypeString, 10), FieldDef(4, "Price", kFieldTypeFloat)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByQty", {2}, false);
    params.Indexes[2] = IndexDef("ByName", {3}, false);
    params.Indexes[3] = IndexDef("ByPrice", {4}, false);
    params.SecondaryIndexCount = 3;
    CreateTable("Stock", params);
    TDataCursor& cursor = OpenCursor("Stock", true);
    // 600 records: Qty 1 to 50 (every tenth NULL), Name NULL on odd IDs.
    const auto qtyOf = [](int32_t id) -> std::optional<int32_t> {
        if (id % 10 == 0) return std::nullopt;
        return id % 50 + 1;
    };
    for (int32_t id = 1; id <= 600; ++id) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        cursor.Fields().PutTableField(1, record.data(), false, &id);
        const std::optional<int32_t> qty = qtyOf(id);
        cursor.Fields().PutTableField(2, record.data(), false, qty ? &*qty : nullptr);
        cursor.Fields().PutTableField(3, record.data(), false, id % 2 == 1 ? nullptr : "item");
        const double price = id * 0.5;
        cursor.Fields().PutTableField(4, record.data(), false, &price);
        cursor.InsertRecord(record.data());
    }
    const auto countQty = [&](auto pass) {
        int32_t count = 0;
        for (int32_t id = 1; id <= 600; ++id) count += pass(qtyOf(id)) ? 1 : 0;
        return count;
    };
    using TQty = std::optional<int32_t>;
    TFilterCompiler compiler(cursor);
    const auto optimized = [&](const char* text) {
        std::unique_ptr<TExpToken> condition = compiler.Prepare(text);
        TFilterOptimizer(cursor.Filters()).Optimize(*condition, true);
        return condition;
    };
    struct Count {
        const char* text;
        int32_t index;
        int32_t count;
    };
    const Count counts[] = {
        {"Qty = 5", 1, countQty([](TQty q) { return q == 5; })},
        // NULL quantities lie in the < range of <>.
        {"Qty <> 5", 1, countQty([](TQty q) { return q != 5; })},
        {"Qty < 3", 1, countQty([](TQty q) { return q && *q < 3; })},
        {"Qty > NULL", 1, 0},
        {"Qty >= NULL", 1, countQty([](TQty q) { return !q; })},
        {"Name > NULL", 2, 300},
        {"Name < NULL", 2, 0},
        {"Name <= NULL", 2, 300},
        {"Qty IN (5, 6)", 1, countQty([](TQty q) { return q == 5 || q == 6; })},
        {"Qty BETWEEN 1 AND 50", 1, countQty([](TQty q) { return q.has_value(); })},
        {"Qty < 2.5", 1, countQty([](TQty q) { return q && *q <= 2; })},
        {"Price > 299.5", 3, 1},
    };
    for (const Count& c : counts) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<TExpToken> condition = optimized(c.text);
        EXPECT_EQ(condition->EstimatedCount, c.count);
        // The keys read, and 40% more for an uncompressed index.
        const int64_t keys =
            int64_t{c.count} * cursor.Table()->IndexFile().GetIndexDescriptor(c.index).KeyLength();
        EXPECT_EQ(condition->EstimatedCost, keys + keys * 4 / 10);
    }

    // Qty > 0 takes nearly every key; ID = 7 one: Qty > 0 is demoted.
    std::unique_ptr<TExpToken> both = optimized("Qty > 0 AND ID = 7");
    EXPECT_EQ(both->OptimizeLevel, 1);
    const TExpToken& costly = *both->FirstOperand();
    const TExpToken& cheap = *both->SecondOperand();
    EXPECT_EQ(costly.OptimizeLevel, 0);
    EXPECT_EQ(cheap.OptimizeLevel, 2);
    EXPECT_EQ(cheap.EstimatedCount, 1);
    EXPECT_EQ(costly.EstimatedCount, 1);
    EXPECT_EQ(costly.EstimatedCost, cursor.Table()->GetRecordLength());
    EXPECT_EQ(both->EstimatedCount, 1);
    EXPECT_EQ(both->EstimatedCost, cheap.EstimatedCost + costly.EstimatedCost);

    // Without an index the full read stands.
    std::unique_ptr<TExpToken> unindexed = optimized("Name LIKE '%t%'");
    EXPECT_EQ(unindexed->EstimatedCount, 600);
    EXPECT_EQ(unindexed->EstimatedCost, int64_t{600} * cursor.Table()->GetRecordLength());
}

// A filter may be added without estimates where nothing weighs them: that must leave every level as
// the estimates would set it. Only an AND whose sides they rank may differ, and Qty > 0 AND ID = 7 does.
TEST_F(FilterOptimizerTest, EstimatesRankSidesOnlyWhereTheyMoveALevel) {
    TDataCursor& cursor = MakeShelf();
    for (int32_t id = 1; id <= 40; ++id) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        const int32_t qty = id % 7;
        cursor.Fields().PutTableField(1, record.data(), false, &id);
        cursor.Fields().PutTableField(2, record.data(), false, &qty);
        cursor.Fields().PutTableField(3, record.data(), false, id % 2 == 0 ? "pear" : "plum");
        cursor.InsertRecord(record.data());
    }
    TFilterCompiler compiler(cursor);
    const auto levels = [](const TExpToken& root) {
        std::string text;
        const auto walk = [&text](const auto& self, const TExpToken* node) -> void {
            if (node == nullptr) return;
            text += std::to_string(node->OptimizeLevel);
            self(self, node->FirstOperand());
            self(self, node->SecondOperand());
        };
        walk(walk, &root);
        return text;
    };
    struct Case {
        const char* text;
        bool ranks;
    };
    const Case cases[] = {
        {"Qty = 3", false},
        {"Qty >= 2 AND Qty <= 4", false},
        {"Name >= 'p' AND Name < 'q'", false},
        {"(Qty >= 2 AND Qty <= 4) OR ID = 9", false},
        {"NOT (Qty > 1 AND Qty < 5)", false},
        {"Qty IN (1, 2) OR Name LIKE 'p%'", false},
        {"Qty > 0 AND ID = 7", true},
        {"Qty >= 2 AND ID <= 4", true},
        {"ID = 3 OR (Qty > 0 AND Name = 'pear')", true},
        {"NOT (Qty > 0 AND ID = 7)", true},
    };
    bool movedALevel = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<TExpToken> plain = compiler.Prepare(c.text);
        TFilterOptimizer(cursor.Filters()).Optimize(*plain, false);
        EXPECT_EQ(TFilterOptimizer::EstimatesRankSides(*plain), c.ranks);
        std::unique_ptr<TExpToken> estimated = compiler.Prepare(c.text);
        TFilterOptimizer(cursor.Filters()).Optimize(*estimated, true);
        if (!c.ranks) {
            EXPECT_EQ(levels(*plain), levels(*estimated));
        }
        movedALevel = movedALevel || levels(*plain) != levels(*estimated);
    }
    EXPECT_TRUE(movedALevel);
}

}  // namespace
}  // namespace korvel
