// Key ranges of filter conditions: on random tables with NULLs, duplicates
// and deleted records, every condition answered through an index range
// (ascending, descending, case-insensitive, locale and compound indexes)
// selects exactly the records that evaluating it record by record selects,
// and the count of every range equals the bits its scan sets; neighbouring
// keys at carries and on a locale that ranks different characters equal;
// and a scan while another process appends records.

#include "engine/cursor/filters/key_ranges.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_tree.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/key_encoding.h"
#include "tests/cursor/filters/filter_test_support.h"
#include "tests/cursor/navigation/items_table.h"
#include "tests/tools/child_process.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/test_locales.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace key_ranges_test {

using testing_support::AppendRecord;
using testing_support::ChangeKeys;
using testing_support::DeleteRecord;
using testing_support::FieldDef;
using testing_support::IndexDef;
using testing_support::RecordsOf;
using testing_support::TCursorFixture;
using testing_support::TFilterCompiler;

using testing_support::kEnglishUs;
using TKey = std::array<uint8_t, kMaxKeyLength>;

enum : int32_t {
    kByQty = 1,
    kByQtyDown,
    kByName,
    kByNameDown,
    kByNameCI,
    kByPrice,
    kByCodeShelf,
    kLastIndex = 7
};

// ID (primary), Qty, Name, Price, Code and Shelf, each condition column
// with the indexes it may be answered through; small pages, so that ranges
// start and end inside leaves and cross levels.
TCreateTableParams GoodsTable(uint32_t locale) {
    TCreateTableParams params;
    params.LocaleId = locale;
    params.IndexPageSize = 1024;
    params.Fields = {FieldDef(1, "ID", kFieldTypeInteger),     FieldDef(2, "Qty", kFieldTypeInteger),
                     FieldDef(3, "Name", kFieldTypeString, 6), FieldDef(4, "Price", kFieldTypeFloat),
                     FieldDef(5, "Code", kFieldTypeString, 4), FieldDef(6, "Shelf", kFieldTypeSmallInt)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[kByQty] = IndexDef("ByQty", {2}, false);
    params.Indexes[kByQtyDown] = IndexDef("ByQtyDown", {2}, false);
    params.Indexes[kByQtyDown].SetFieldDescending(1, true);
    params.Indexes[kByName] = IndexDef("ByName", {3}, false);
    params.Indexes[kByNameDown] = IndexDef("ByNameDown", {3}, false);
    params.Indexes[kByNameDown].SetFieldDescending(1, true);
    params.Indexes[kByNameCI] = IndexDef("ByNameCI", {3}, false);
    params.Indexes[kByNameCI].SetCaseInsensitive(true);
    params.Indexes[kByPrice] = IndexDef("ByPrice", {4}, false);
    params.Indexes[kByCodeShelf] = IndexDef("ByCodeShelf", {5, 6}, false);
    params.SecondaryIndexCount = kLastIndex;
    return params;
}

// Texts over letters a locale ranks close together or equal: letter cases,
// an accented letter and its plain form, and a hyphen.
std::string RandomText(std::mt19937& random, int maxLength) {
    static const char kLetters[] = {'a', 'b', 'A', 'B', 'e', '\xE9', '\xC9', '-'};
    std::uniform_int_distribution<int> length(1, maxLength);
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 1);
    std::string text;
    for (int i = length(random); i > 0; --i) text += kLetters[letter(random)];
    return text;
}

class KeyRangesTest : public TCursorFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    // The locales' own sort tables, as a started engine has them.
    void SetUp() override { db_.Engine().BuildLocaleList(); }

    // A table of random records, a tenth of them deleted again; every index
    // holds the keys of the live ones.
    TDataCursor& MakeGoods(std::mt19937& random, int count) {
        CreateTable("Goods", GoodsTable(GetParam()));
        TDataCursor& cursor = OpenCursor("Goods", true);
        std::bernoulli_distribution isNull(0.15);
        std::uniform_int_distribution<int32_t> qty(-3, 3);
        std::uniform_int_distribution<int16_t> shelf(0, 2);
        const double prices[] = {-2.5, 0.0, 1.25, 2.0, 3.0, 1e300};
        std::uniform_int_distribution<size_t> price(0, std::size(prices) - 1);
        for (int32_t id = 1; id <= count; ++id) {
            std::vector<uint8_t> record = cursor.CreateRecordBuffer();
            cursor.Fields().PutTableField(1, record.data(), false, &id);
            const int32_t q = qty(random);
            cursor.Fields().PutTableField(2, record.data(), false, isNull(random) ? nullptr : &q);
            const std::string name = RandomText(random, 3);
            cursor.Fields().PutTableField(3, record.data(), false, isNull(random) ? nullptr : name.c_str());
            const double p = prices[price(random)];
            cursor.Fields().PutTableField(4, record.data(), false, isNull(random) ? nullptr : &p);
            const std::string code = RandomText(random, 2);
            cursor.Fields().PutTableField(5, record.data(), false, isNull(random) ? nullptr : code.c_str());
            const int16_t s = shelf(random);
            cursor.Fields().PutTableField(6, record.data(), false, isNull(random) ? nullptr : &s);
            AppendRecord(cursor, record.data());
            ChangeKeys(cursor, static_cast<int32_t>(cursor.Table()->GetAllocatedRecords()), true);
        }
        std::bernoulli_distribution remove(0.1);
        for (int32_t number = 1; number <= count; ++number) {
            if (!remove(random)) continue;
            ChangeKeys(cursor, number, false);
            DeleteRecord(cursor, number);
        }
        cursor.SelectIndexNumber(0);
        cursor.ChangeDetection().ResyncCursor();
        return cursor;
    }
};

// The answer of one condition through the active index, built from ranges
// the way the bitmap builder combines them, with every range's key count
// checked against the bits its scan set.
class TIndexAnswer {
public:
    TIndexAnswer(TDataCursor& cursor, int32_t field, const TRecordsBitmap& live)
        : cursor_(cursor), field_(cursor.Fields().GetTableFieldDef(field)), live_(live) {}

    // False when a constant has no key form for the field (the condition
    // is then answered record by record).
    bool Answer(const TExpToken& node, TRecordsBitmap& result) {
        const uint8_t op = node.Code % 128;
        if (node.TokenClass == kTokenExtended) {
            const TExpToken& low = *node.GetArgument(1);
            if (op == kOpBetween || op == kOpNotBetween) {
                const TExpToken& high = *node.GetArgument(2);
                if (op == kOpBetween) {
                    TKey lower{}, upper{};
                    if (!TKeyForms(cursor_).EncodeConditionValue(kOpGreaterEqual, low, lower.data()) ||
                        !TKeyForms(cursor_).EncodeConditionValue(kOpLessEqual, high, upper.data()))
                        return false;
                    Scan(kOpBetween, 0, false, false, lower, upper, result);
                    return true;
                }
                // A NULL bound of a non-string field: no value lies between,
                // so every record lies outside.
                if (field_.Type() != kFieldTypeString &&
                    (low.IsNull || low.Type == 0) != (high.IsNull || high.Type == 0)) {
                    result = live_;
                    return true;
                }
                TRecordsBitmap above;
                if (!Range(kOpLess, low, 0, true, result) || !Range(kOpGreater, high, 0, true, above))
                    return false;
                result.OrWith(above);
                return true;
            }
            result.SetRecordCount(live_.RecordCount());
            if (op == kOpNotInList) result = live_;
            for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
                TRecordsBitmap item;
                if (op == kOpInList) {
                    if (!Range(kOpEqual, *node.GetArgument(i), 0, false, item)) return false;
                    result.OrWith(item);
                } else {
                    if (!NotEqual(*node.GetArgument(i), 0, item)) return false;
                    result.AndWith(item);
                }
            }
            return true;
        }
        const TExpToken& constant = *node.SecondOperand();
        const int32_t partial = node.TokenClass == kTokenCompare ? node.PartialLength : 0;
        if (op == kOpNotEqual) return NotEqual(constant, partial, result);
        return Range(op, constant, partial, false, result);
    }

    int Ranges() const { return ranges_; }

private:
    bool NotEqual(const TExpToken& constant, int32_t partial, TRecordsBitmap& result) {
        if (constant.IsNull || constant.Type == 0) return Range(kOpNotEqual, constant, 0, false, result);
        if (partial > 0) {
            // The complement of the prefix range, over the live records.
            TRecordsBitmap prefix;
            if (!Range(kOpEqual, constant, partial, false, prefix)) return false;
            result = live_;
            prefix.InvertAll();
            result.AndWith(prefix);
            return true;
        }
        TRecordsBitmap above;
        if (!Range(kOpLess, constant, 0, true, result) || !Range(kOpGreater, constant, 0, true, above))
            return false;
        result.OrWith(above);
        return true;
    }

    bool Range(uint8_t op, const TExpToken& constant, int32_t partial, bool keepNulls,
               TRecordsBitmap& result) {
        TKey lower{}, upper{};
        if (!TKeyForms(cursor_).EncodeConditionValue(op, constant, lower.data())) return false;
        Scan(op, partial, lower[0] == 0, keepNulls, lower, upper, result);
        return true;
    }

    void Scan(uint8_t op, int32_t partial, bool isNull, bool keepNulls, TKey& lower, TKey& upper,
              TRecordsBitmap& result) {
        cursor_.Filters().KeyRanges().BuildConditionRange(op, field_.Type(), GetFieldKeySize(field_.Sizes()),
                                                          partial, isNull, keepNulls, lower.data(),
                                                          upper.data());
        result.SetRecordCount(live_.RecordCount());
        cursor_.Filters().KeyRanges().ScanRangeIntoBitmap(lower.data(), upper.data(), result);
        EXPECT_EQ(cursor_.Filters().KeyRanges().CountKeysInRange(lower.data(), upper.data()),
                  result.CountSet())
            << "range of operator " << int{op};
        ++ranges_;
    }

    TDataCursor& cursor_;
    const TFieldDescriptorBlock& field_;
    const TRecordsBitmap& live_;
    int ranges_ = 0;
};

std::vector<uint8_t> Segment(const TKey& key, size_t length) {
    return std::vector<uint8_t>(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(length));
}

struct TConditionColumn {
    const char* name;
    int32_t field;
    std::vector<int32_t> indexes;
    std::vector<std::string> constants;
    bool text;
};

// A random condition on the column: a comparison, a prefix, IS [NOT] NULL,
// IN and NOT IN, BETWEEN and NOT BETWEEN, with NULL constants among the others.
std::string RandomCondition(std::mt19937& random, const TConditionColumn& column) {
    std::uniform_int_distribution<size_t> pick(0, column.constants.size() - 1);
    const auto constant = [&] { return column.constants[pick(random)]; };
    const std::string name = column.name;
    switch (std::uniform_int_distribution<int>(0, 11)(random)) {
        case 0:
            return name + " = " + constant();
        case 1:
            return name + " <> " + constant();
        case 2:
            return name + " < " + constant();
        case 3:
            return name + " <= " + constant();
        case 4:
            return name + " > " + constant();
        case 5:
            return name + " >= " + constant();
        case 6:
            return name + (std::bernoulli_distribution(0.5)(random) ? " IS NULL" : " IS NOT NULL");
        case 7:
            return name + " IN (" + constant() + ", " + constant() + ")";
        case 8:
            return name + " NOT IN (" + constant() + ", " + constant() + ")";
        case 9:
            return name + " BETWEEN " + constant() + " AND " + constant();
        case 10:
            return name + " NOT BETWEEN " + constant() + " AND " + constant();
        default:
            if (column.text) {
                const std::string prefix = "'" + RandomText(random, 2) + "*'";
                return name + (std::bernoulli_distribution(0.5)(random) ? " = " : " <> ") + prefix;
            }
            return name + " >= " + constant();
    }
}

std::string RandomCaseInsensitiveCondition(std::mt19937& random, const TConditionColumn& column) {
    std::uniform_int_distribution<size_t> pick(0, column.constants.size() - 1);
    const std::string constant = column.constants[pick(random)];
    const std::string prefix = "'" + RandomText(random, 2) + "*'";
    switch (std::uniform_int_distribution<int>(0, 4)(random)) {
        case 0:
            return "Name = " + constant;
        case 1:
            return "Name <> " + constant;
        case 2:
            return "Name = " + prefix;
        case 3:
            return "Name <> " + prefix;
        default:
            return "UPPER(Name) = UPPER(" + constant + ")";
    }
}

TEST_P(KeyRangesTest, ConditionRangesSelectWhatEvaluationSelects) {
    const uint32_t seed = testing_support::TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    TDataCursor& cursor = MakeGoods(random, 1500);
    TFilterCompiler compiler(cursor);
    const TRecordsBitmap live = compiler.LiveRecords();
    const std::vector<std::string> texts = {"NULL",   "''",  "'a'",  "'ab'", "'B'",
                                            "'\xE9'", "'e'", "'b-'", "'Ab'", "'zz'"};
    const std::vector<TConditionColumn> columns = {
        {"Qty",
         2,
         {kByQty, kByQtyDown},
         {"NULL", "-3", "-1", "0", "2", "3", "2.5", "-1.5", "2147483647"},
         false},
        {"Name", 3, {kByName, kByNameDown}, texts, true},
        {"Price", 4, {kByPrice}, {"NULL", "-2.5", "0", "1.25", "2", "3", "1e300", "-1e300"}, false},
        {"Code", 5, {kByCodeShelf}, texts, true},
    };
    // 150 random conditions; KORVEL_STRESS_SCALE for more.
    const int32_t rounds = testing_support::Scaled(150);
    int answered = 0;
    for (int32_t round = 0; round < rounds; ++round) {
        const TConditionColumn& column = columns[round % columns.size()];
        // Case-insensitive conditions (= and <>, whole or prefix, of a
        // case-insensitive filter, and UPPER = UPPER) go to the
        // case-insensitive index.
        const bool caseInsensitive = column.field == 3 && std::bernoulli_distribution(0.3)(random);
        const std::string text = caseInsensitive ? RandomCaseInsensitiveCondition(random, column)
                                                 : RandomCondition(random, column);
        SCOPED_TRACE(text + (caseInsensitive ? " (case-insensitive)" : ""));
        std::unique_ptr<TExpToken> condition = compiler.Prepare(text, caseInsensitive);
        if (condition->TokenClass == kTokenConstant) continue;
        const TRecordsBitmap expected = compiler.Evaluate(*condition);
        const std::vector<int32_t> indexes =
            caseInsensitive ? std::vector<int32_t>{kByNameCI} : column.indexes;
        for (const int32_t index : indexes) {
            cursor.SelectIndexNumber(index);
            TIndexAnswer answer(cursor, column.field, live);
            TRecordsBitmap got;
            if (!answer.Answer(*condition, got)) continue;
            ++answered;
            const int32_t partial = condition->TokenClass == kTokenCompare ? condition->PartialLength : 0;
            if (partial > 0 && GetParam() != 0) {
                // On a locale a prefix range only narrows the records: it
                // holds every text with the prefix (the records are tested
                // again, level 1); its complement narrows nothing.
                if (condition->Code % 128 == kOpEqual) {
                    TRecordsBitmap missed = expected;
                    got.InvertAll();
                    missed.AndWith(got);
                    EXPECT_EQ(RecordsOf(missed), std::vector<int32_t>{}) << "index " << index;
                }
                continue;
            }
            EXPECT_EQ(RecordsOf(got), RecordsOf(expected)) << "index " << index;
        }
    }
    // Most conditions have an index range, on two indexes where the column has them.
    EXPECT_GT(answered, rounds * 3 / 4);
}

// Neighbouring keys: the successor (predecessor) of a value is the nearest
// key after (before) it in the index's order, whatever the carry or the
// locale's ties.
TEST_P(KeyRangesTest, NeighbourKeysAtCarriesAndTies) {
    CreateTable("Goods", GoodsTable(GetParam()));
    TDataCursor& cursor = OpenCursor("Goods", true);
    const TFieldDescriptorBlock& qty = cursor.Fields().GetTableFieldDef(2);
    const TFieldDescriptorBlock& name = cursor.Fields().GetTableFieldDef(3);
    const auto intKey = [&](std::optional<int32_t> value) {
        TKey key{};
        std::vector<uint8_t> bytes(4, 0);
        if (value) PutI32(bytes.data(), *value);
        EncodeKeySegment(qty.Sizes(), bytes, !value, std::span<uint8_t>(key.data(), 5), 0, false);
        return key;
    };
    struct IntCase {
        int32_t index;
        std::optional<int32_t> value;
        std::optional<int32_t> next;  // nullopt: the first non-NULL value
        std::optional<int32_t> prior;
    };
    const IntCase intCases[] = {
        {kByQty, 0x000000FF, 0x00000100, 0x000000FE},
        {kByQty, -1, 0, -2},
        {kByQty, 0x0000FFFF, 0x00010000, 0x0000FFFE},
        {kByQtyDown, 0x00000100, 0x000000FF, 0x00000101},
        {kByQtyDown, 0, -1, 1},
    };
    for (const IntCase& c : intCases) {
        SCOPED_TRACE("index " + std::to_string(c.index) + " value " + std::to_string(*c.value));
        cursor.SelectIndexNumber(c.index);
        const TKey value = intKey(c.value);
        TKey next = value;
        TKeyForms(cursor).NextKeyAfter(next.data(), value.data(), 5, kFieldTypeInteger);
        EXPECT_EQ(Segment(next, 5), Segment(intKey(c.next), 5));
        TKey prior = value;
        TKeyForms(cursor).PriorKeyBefore(prior.data(), value.data(), 5, kFieldTypeInteger);
        EXPECT_EQ(Segment(prior, 5), Segment(intKey(c.prior), 5));
    }
    // NULL (the null byte alone): its successor is the first value.
    cursor.SelectIndexNumber(kByQty);
    TKey nullKey = intKey(std::nullopt);
    TKey afterNull = nullKey;
    TKeyForms(cursor).NextKeyAfter(afterNull.data(), nullKey.data(), 1, kFieldTypeInteger);
    EXPECT_EQ(afterNull[0], 1);
    EXPECT_EQ(Segment(afterNull, 5), (std::vector<uint8_t>{1, 0, 0, 0, 0}));

    // Texts: the successor lies after the value and after every text that
    // begins with it, the predecessor before it; also from texts of highest
    // characters, where the step carries up to the null byte.
    const TSortTable& table = cursor.Directory().Engine().GetLocaleSortTable(GetParam());
    const std::string highest(5, static_cast<char>(table.back()));
    const uint32_t nameEnd = 1u + GetFieldKeySize(name.Sizes());
    const auto textKey = [&](const std::string& text) {
        TKey key{};
        EncodeKeySegment(
            name.Sizes(),
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1), false,
            std::span<uint8_t>(key.data(), nameEnd), GetParam(), false);
        return key;
    };
    for (const int32_t index : {kByName, kByNameDown}) {
        cursor.SelectIndexNumber(index);
        const bool down = index == kByNameDown;
        for (const std::string& text :
             {std::string("ab"), std::string("e"), std::string("\xE9"), std::string("a-"), highest}) {
            SCOPED_TRACE("index " + std::to_string(index) + " text " + text);
            const TKey value = textKey(text);
            TKey next = value;
            TKeyForms(cursor).NextKeyAfter(next.data(), value.data(), nameEnd - 1, kFieldTypeString);
            EXPECT_GT(cursor.CompareKeys(next.data(), value.data(), nameEnd), 0);
            TKey prior = value;
            TKeyForms(cursor).PriorKeyBefore(prior.data(), value.data(), nameEnd - 1, kFieldTypeString);
            EXPECT_LT(cursor.CompareKeys(prior.data(), value.data(), nameEnd), 0);
            // A longer text with the same start lies beyond the value's
            // neighbour on its side (after it ascending, before it
            // descending), so ranges from the neighbour keep it, on a
            // bytewise table exactly.
            if (text.size() < 5 && GetParam() == 0) {
                const TKey longer = textKey(text + "a");
                if (down) {
                    EXPECT_GE(cursor.CompareKeys(prior.data(), longer.data(), nameEnd), 0);
                } else {
                    EXPECT_LE(cursor.CompareKeys(next.data(), longer.data(), nameEnd), 0);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, KeyRangesTest, ::testing::Values(0u, kEnglishUs),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 0 ? std::string("Bytes") : std::string("EnglishUs");
                         });

}  // namespace key_ranges_test
}  // namespace korvel

namespace korvel {
namespace key_ranges_test {

using testing_support::TChildProcess;

class RangeScanWhileAppendingTest : public TCursorFixture {};

// Another process appends records, each flushed before it answers, while
// this one scans and counts a range of a shared cursor's index into a
// bitmap sized before the appends began: no scan fails, none sets a bit
// beyond the bitmap, and a last scan over a bitmap of the new size finds
// every record.
TEST_F(RangeScanWhileAppendingTest, ScanSetsNoBitBeyondTheBitmap) {
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "ID", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 20),
                     FieldDef(3, "Qty", kFieldTypeInteger)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByQty", {3}, false);
    params.IndexPageSize = 1024;
    params.SecondaryIndexCount = 1;
    TChildProcess writer(CURSOR_HELPER);
    ASSERT_EQ(writer.Ask("open " + Folder().Path()), "ok");
    constexpr int32_t kAppended = 400;
    // Strict: every reading operation takes the read lock and sees the
    // writer's last change. Light: the scan meets the writer's changes in
    // the middle, when a page it must read is not cached, and starts again.
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "light");
        const std::string table = strict ? "Strict" : "Light";
        CreateTable(table, params);
        ASSERT_EQ(writer.Ask("post " + table + " 1 50"), "ok");
        Session().SetStrictChangeDetection(strict);
        TDataCursor& cursor = OpenCursor(table);
        cursor.SelectIndexNumber(1);
        TKey lower{}, upper{};
        TKeyForms(cursor).SetLowestKey(lower.data());
        TKeyForms(cursor).SetHighestKey(upper.data());
        TRecordsBitmap bitmap;
        bitmap.SetRecordCount(static_cast<int32_t>(cursor.Table()->GetAllocatedRecords()));
        ASSERT_EQ(bitmap.RecordCount(), 50);

        writer.Send("postflush " + table + " 51 " + std::to_string(kAppended));
        for (int32_t i = 0; i < kAppended; ++i) {
            // Each scan and count is a reading operation of its own; both
            // give the read lock back.
            cursor.ChangeDetection().BeginOperation();
            cursor.Filters().KeyRanges().ScanRangeIntoBitmap(lower.data(), upper.data(), bitmap);
            EXPECT_EQ(bitmap.RecordCount(), 50);
            EXPECT_EQ(bitmap.CountSet(), 50);
            int32_t last = bitmap.RecordCount() + 1;
            EXPECT_TRUE(bitmap.FindPriorSet(last));
            EXPECT_EQ(last, 50);
            cursor.ChangeDetection().BeginOperation();
            EXPECT_GE(cursor.Filters().KeyRanges().CountKeysInRange(lower.data(), upper.data()),
                      strict ? 50 + i : 50);
            ASSERT_EQ(writer.Receive().substr(0, 2), "ok");
        }
        Session().SetStrictChangeDetection(true);
        cursor.ChangeDetection().BeginOperation();
        bitmap.SetRecordCount(static_cast<int32_t>(cursor.Table()->GetAllocatedRecords()));
        cursor.Filters().KeyRanges().ScanRangeIntoBitmap(lower.data(), upper.data(), bitmap);
        EXPECT_EQ(bitmap.CountSet(), 50 + kAppended);
        cursor.ChangeDetection().BeginOperation();
        EXPECT_EQ(cursor.Filters().KeyRanges().CountKeysInRange(lower.data(), upper.data()), 50 + kAppended);
    }
}

}  // namespace key_ranges_test
}  // namespace korvel
