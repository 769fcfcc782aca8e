// Ranges in a WHERE clause answered through an index: one bound, two bounds in every mix of >, >=, <
// and <=, BETWEEN, a LIKE prefix, empty and inverted ranges and NULL bounds, on text, integer, float,
// BCD, date, time and timestamp keys, on the first field of a compound key, on ascending, descending
// and case-insensitive indexes. Each condition selects the rows the same condition selects on a
// table that has no index at all, where every row is tested on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/sql/sql_test_support.h"
#include "tests/tools/result_text.h"

namespace testing_support {
namespace {

using namespace korvel;

constexpr const char* kColumns =
    "(ID INTEGER, Txt VARCHAR(6), Num INTEGER, Flt FLOAT, Amt NUMERIC(10,2), Day DATE, At TIME, "
    "Stamp TIMESTAMP, Code VARCHAR(3), Shelf SMALLINT)";

// The indexed columns; Code leads a compound key with Shelf.
constexpr const char* kIndexedColumns[] = {"Txt", "Num", "Flt", "Amt", "Day", "At", "Stamp"};

class TWhereRangesTest : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        const std::string privateDir = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir);
        db_.Session().SetPrivateDir(privateDir);
        // Plain has no index; Up and Down index every column ascending and descending; NoCase has a
        // case-insensitive index on Txt alone.
        for (const char* table : {"Plain", "Up", "Down", "NoCase"})
            Run(std::string("CREATE TABLE ") + table + kColumns);
        for (const char* column : kIndexedColumns) {
            Run(std::string("CREATE INDEX Up") + column + " ON Up (" + column + ")");
            Run(std::string("CREATE INDEX Down") + column + " ON Down (" + column + " DESC)");
        }
        Run("CREATE INDEX UpCodeShelf ON Up (Code, Shelf)");
        Run("CREATE INDEX DownCodeShelf ON Down (Code DESC, Shelf DESC)");
        Run("CREATE NOCASE INDEX NoCaseTxt ON NoCase (Txt)");
        // Rows with duplicates, NULLs in every column, texts that differ in case only and texts that
        // are prefixes of others; enough of them that the indexes have several levels.
        const char* const texts[] = {"a",  "ab", "Ab", "abc", "b", "B", "ba",
                                     "bA", "c",  "cA", "ca",  "d", "zz"};
        const char* const codes[] = {"A", "B", "BB", "C", "D", "DA", "E"};
        for (int32_t i = 1; i <= 240; ++i) {
            const auto pick = [&](int32_t n, int32_t salt) { return (i * 7 + salt * 13 + i / 5) % n; };
            const auto orNull = [&](int32_t salt, const std::string& value) {
                return (i + salt) % 11 == 0 ? std::string("NULL") : value;
            };
            const std::string row =
                std::to_string(i) + ", " + orNull(1, "'" + std::string(texts[pick(13, 1)]) + "'") + ", " +
                orNull(2, std::to_string(pick(9, 2) - 4)) + ", " +
                orNull(3, std::to_string(pick(8, 3) * 0.75 - 2.5)) + ", " +
                orNull(4, std::to_string(pick(10, 4) * 1.25)) + ", " +
                orNull(5, "'2024-01-" + Two(1 + pick(28, 5)) + "'") + ", " +
                orNull(6, "'" + Two(pick(24, 6)) + ":" + Two(pick(4, 7) * 15) + ":00'") + ", " +
                orNull(7, "'2024-01-" + Two(1 + pick(28, 8)) + " " + Two(pick(3, 9) * 8) + ":00:00'") + ", " +
                orNull(8, "'" + std::string(codes[pick(7, 10)]) + "'") + ", " +
                orNull(9, std::to_string(pick(3, 11)));
            Run("INSERT INTO Plain VALUES (" + row + ")");
        }
        for (const char* table : {"Up", "Down", "NoCase"})
            Run(std::string("INSERT INTO ") + table + " SELECT * FROM Plain");
    }

    static std::string Two(int32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

    void Run(const std::string& text) {
        TPrepared prepared = db_.Prepare(text);
        ASSERT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        prepared.statement->Execute(0, nullptr, nullptr, false);
    }

    // The IDs the condition selects from the table, in ascending order, and whether the plan
    // calls the WHERE clause answered wholly through an index.
    std::vector<std::string> Ids(const std::string& table, const std::string& condition,
                                 bool* optimized = nullptr) {
        const std::string text = "SELECT ID FROM " + table + " WHERE " + condition;
        TPrepared prepared = db_.Prepare(text);
        EXPECT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        if (!prepared.ok()) return {};
        std::string plan;
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, optimized != nullptr, &plan);
        if (optimized != nullptr) *optimized = plan.find("is OPTIMIZED") != std::string::npos;
        EXPECT_NE(result, nullptr) << text;
        std::vector<std::string> ids = result != nullptr ? ResultLines(*result) : std::vector<std::string>{};
        std::sort(ids.begin(), ids.end(),
                  [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
        return ids;
    }

    TSqlDatabase db_;
};

// A key kind: the column as the condition names it, the indexed tables it runs on, a low and a high
// constant (low below high in value), a LIKE prefix for texts, and whether the plan must show ranges
// answered through the index (a case-insensitive index answers equalities only: its ordering
// conditions are tested on the rows).
struct TKeyKind {
    const char* id;  // the case's name
    std::string column;
    std::vector<std::string> tables;
    std::string low;
    std::string high;
    std::string prefix;
    bool rangesIndexed = true;
};

// A shape of condition over {c}, {lo} and {hi} ({p}: the prefix pattern); indexed when the plan must
// say an index answers it wholly.
struct TShape {
    const char* text;
    bool indexed;
    bool textOnly = false;
};

// The key kinds, each a case of its own.
const std::vector<TKeyKind>& KeyKinds() {
    static const std::vector<std::string> upDown = {"Up", "Down"};
    static const std::vector<TKeyKind> kinds = {
        {"Text", "Txt", upDown, "'Ab'", "'bA'", "'b%'"},
        {"Integer", "Num", upDown, "-2", "3", ""},
        {"IntegerFractionalBounds", "Num", upDown, "-1.5", "2.5", ""},
        {"Float", "Flt", upDown, "-1", "1.75", ""},
        {"Bcd", "Amt", upDown, "2.5", "8.75", ""},
        {"Date", "Day", upDown, "'2024-01-05'", "'2024-01-19'", ""},
        {"Time", "At", upDown, "'06:15:00'", "'17:00:00'", ""},
        {"Timestamp", "Stamp", upDown, "'2024-01-09 08:00:00'", "'2024-01-21 00:00:00'", ""},
        {"CompoundKeyFirstField", "Code", upDown, "'B'", "'DA'", "'D%'"},
        {"CaseInsensitive", "UPPER(Txt)", {"NoCase"}, "'AB'", "'CA'", "'B%'", false},
    };
    return kinds;
}

std::string Fill(std::string text, const TKeyKind& kind) {
    const auto replace = [&](const std::string& mark, const std::string& value) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    };
    replace("{c}", kind.column);
    replace("{lo}", kind.low);
    replace("{hi}", kind.high);
    replace("{p}", kind.prefix);
    return text;
}

TEST_P(TWhereRangesTest, EveryRangeShapeSelectsWhatTheRowsThemselvesSay) {
    const TKeyKind& kind = KeyKinds()[GetParam()];
    const TShape shapes[] = {
        {"{c} > {lo}", true},
        {"{c} >= {lo}", true},
        {"{c} < {hi}", true},
        {"{c} <= {hi}", true},
        {"{c} > {lo} AND {c} < {hi}", true},
        {"{c} >= {lo} AND {c} <= {hi}", true},
        {"{c} > {lo} AND {c} <= {hi}", true},
        {"{c} >= {lo} AND {c} < {hi}", true},
        {"{c} <= {hi} AND {c} > {lo}", true},
        {"{c} BETWEEN {lo} AND {hi}", true},
        // One value, as the lookups written as ranges ask.
        {"{c} >= {lo} AND {c} <= {lo}", true},
        {"{c} >= {hi} AND {c} <= {hi}", true},
        // Empty: an open range of one value, bounds the wrong way round.
        {"{c} > {lo} AND {c} < {lo}", true},
        {"{c} >= {hi} AND {c} <= {lo}", true},
        {"{c} > {hi} AND {c} < {lo}", true},
        {"{c} BETWEEN {hi} AND {lo}", true},
        // Two bounds on the same side: the tighter one holds.
        {"{c} > {lo} AND {c} >= {hi}", true},
        {"{c} < {hi} AND {c} <= {lo}", true},
        // NULL bounds.
        {"{c} >= NULL AND {c} <= {hi}", false},
        {"{c} > {lo} AND {c} < NULL", false},
        {"{c} >= NULL AND {c} <= NULL", false},
        {"{c} BETWEEN NULL AND {hi}", false},
        {"{c} BETWEEN {lo} AND NULL", false},
        {"{c} < NULL", false},
        {"{c} >= NULL", false},
        // The range beside other terms, under NOT and OR.
        {"{c} >= {lo} AND ID > 100 AND {c} < {hi}", false},
        {"ID <= 200 AND {c} > {lo} AND {c} <= {hi}", false},
        {"NOT ({c} >= {lo} AND {c} <= {hi})", false},
        {"({c} > {lo} AND {c} < {hi}) OR {c} IS NULL", false},
        {"{c} < {lo} OR {c} > {hi}", false},
        // Prefixes.
        {"{c} LIKE {p}", false, true},
        {"{c} LIKE {p} AND {c} < {hi}", false, true},
        {"{c} >= {lo} AND {c} LIKE {p}", false, true},
    };
    int32_t nonEmpty = 0;
    for (const TShape& shape : shapes) {
        if (shape.textOnly && kind.prefix.empty()) continue;
        const std::string condition = Fill(shape.text, kind);
        SCOPED_TRACE(condition);
        const std::vector<std::string> expected = Ids("Plain", condition);
        if (!expected.empty()) ++nonEmpty;
        for (const std::string& table : kind.tables) {
            bool optimized = false;
            EXPECT_EQ(Ids(table, condition, &optimized), expected) << table;
            if (shape.indexed && kind.rangesIndexed) {
                EXPECT_TRUE(optimized) << table << ": no index answered the condition";
            }
        }
    }
    // The data gives most conditions rows to find.
    EXPECT_GT(nonEmpty, 15);
}

INSTANTIATE_TEST_SUITE_P(KeyKinds, TWhereRangesTest, ::testing::Range<size_t>(0, KeyKinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(KeyKinds()[info.param].id);
                         });

}  // namespace
}  // namespace testing_support
