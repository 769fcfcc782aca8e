// Ranges: random ranges on a two-field non-unique index against a model
// (record count, forward and backward walks), ranges on a descending field
// and prefix ranges on a locale string field, seeks outside the range,
// record numbers inside it, and cancelling it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursor/filters/key_ranges.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/test_locales.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::WalkBackward;
using testing_support::WalkForward;

std::vector<int32_t> Reversed(std::vector<int32_t> records) {
    std::reverse(records.begin(), records.end());
    return records;
}

using testing_support::AppendRecord;
using testing_support::FieldDef;
using testing_support::IndexDef;
using testing_support::TCursorFixture;

using testing_support::kEnglishUs;
constexpr int32_t kByAB = 1;
constexpr int32_t kByQtyDown = 2;
constexpr int32_t kByName = 3;

struct TPart {
    int32_t A = 0;
    int32_t B = 0;
    std::string Name{};
    int32_t Qty = 0;
};

// How many random ranges the model test sets; KORVEL_RANGE_COUNT asks for more.
int RangeCount() {
    if (const char* text = std::getenv("KORVEL_RANGE_COUNT")) return std::atoi(text);
    return 1000;
}

class RangeTest : public TCursorFixture {
protected:
    // ID (primary), A and B (index ByAB, duplicates), Name (index ByName, in
    // English), Qty (index ByQtyDown, descending), on small pages so that
    // ranges start and end inside leaves, at their edges and across levels.
    // Physical record n is the n-th part and carries RecordID n.
    TDataCursor& MakeTable(const std::vector<TPart>& parts) {
        TCreateTableParams params;
        params.LocaleId = kEnglishUs;
        params.IndexPageSize = 1024;
        params.Fields = {FieldDef(1, "ID", kFieldTypeInteger), FieldDef(2, "A", kFieldTypeInteger),
                         FieldDef(3, "B", kFieldTypeInteger), FieldDef(4, "Name", kFieldTypeString, 12),
                         FieldDef(5, "Qty", kFieldTypeInteger)};
        params.Indexes[0] = IndexDef("", {1});
        params.Indexes[kByAB] = IndexDef("ByAB", {2, 3}, false);
        params.Indexes[kByQtyDown] = IndexDef("ByQtyDown", {5}, false);
        params.Indexes[kByQtyDown].SetFieldDescending(1, true);
        params.Indexes[kByName] = IndexDef("ByName", {4}, false);
        params.SecondaryIndexCount = 3;
        CreateTable("Parts", params);
        TDataCursor& cursor = OpenCursor("Parts", true);
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        for (size_t i = 0; i < parts.size(); ++i) {
            std::vector<uint8_t> record = Record(cursor, parts[i], static_cast<int32_t>(i + 1));
            AppendRecord(cursor, record.data());
            // The stored record's RecordID ends its keys in the non-unique indexes.
            const auto number = static_cast<int32_t>(cursor.Table()->GetAllocatedRecords());
            TDataCursor::SetRecordBufferID(record.data(), static_cast<uint32_t>(number));
            for (int32_t index = 0; index <= kByName; ++index) {
                cursor.SelectIndexNumber(index);
                cursor.BuildKey(record.data(), key.data());
                cursor.Tree().InsertKey(key.data(), number);
            }
        }
        cursor.SelectIndexNumber(0);
        cursor.ChangeDetection().ResyncCursor();
        parts_ = parts;
        return cursor;
    }

    static std::vector<uint8_t> Record(TDataCursor& cursor, const TPart& part, int32_t id = 0) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        cursor.Fields().PutTableField(1, record.data(), false, &id);
        cursor.Fields().PutTableField(2, record.data(), false, &part.A);
        cursor.Fields().PutTableField(3, record.data(), false, &part.B);
        cursor.Fields().PutTableField(4, record.data(), false, part.Name.c_str());
        cursor.Fields().PutTableField(5, record.data(), false, &part.Qty);
        return record;
    }

    // Physical numbers of the parts that pass, in the order given.
    template <typename Pass, typename Less>
    std::vector<int32_t> Model(Pass pass, Less less) const {
        std::vector<int32_t> numbers;
        for (size_t i = 0; i < parts_.size(); ++i) {
            if (pass(parts_[i])) numbers.push_back(static_cast<int32_t>(i + 1));
        }
        std::stable_sort(numbers.begin(), numbers.end(),
                         [&](int32_t a, int32_t b) { return less(parts_[a - 1], parts_[b - 1]); });
        return numbers;
    }

    // Sets a range from parts (nullptr: no bound) on the active index.
    static void SetRange(TDataCursor& cursor, const TPart* start, int32_t startFields, const TPart* end,
                         int32_t endFields) {
        std::vector<uint8_t> low;
        std::vector<uint8_t> high;
        if (start != nullptr) low = Record(cursor, *start);
        if (end != nullptr) high = Record(cursor, *end);
        cursor.Navigation().SetRange(false, start != nullptr ? low.data() : nullptr, startFields,
                                     end != nullptr ? high.data() : nullptr, endFields);
    }

    std::vector<TPart> parts_;
};

std::vector<TPart> RandomParts(std::mt19937& random, int count) {
    // Even A and B only, so that odd bounds fall between keys.
    std::vector<TPart> parts;
    const std::string letters = "abcd";
    for (int i = 0; i < count; ++i) {
        TPart part;
        part.A = 2 * static_cast<int32_t>(random() % 8);
        part.B = 2 * static_cast<int32_t>(random() % 10);
        const size_t length = 1 + random() % 4;
        for (size_t c = 0; c < length; ++c) part.Name += letters[random() % letters.size()];
        part.Qty = static_cast<int32_t>(random() % 40);
        parts.push_back(part);
    }
    return parts;
}

bool LessAB(const TPart& a, const TPart& b) { return std::tie(a.A, a.B) < std::tie(b.A, b.B); }

TEST_F(RangeTest, RandomRangesOnTwoFieldsCountAndWalkTheModelsRecords) {
    const uint32_t seed = testing_support::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TDataCursor& cursor = MakeTable(RandomParts(random, 240));
    cursor.Navigation().SetIndexByName("ByAB");
    for (int round = 0; round < RangeCount() && !HasFailure(); ++round) {
        // Bounds from -1 to 16: on keys, between them and outside them; one
        // or both fields; in any order, so some starts lie above their end.
        TPart start{static_cast<int32_t>(random() % 18) - 1, static_cast<int32_t>(random() % 22) - 1};
        TPart end{static_cast<int32_t>(random() % 18) - 1, static_cast<int32_t>(random() % 22) - 1};
        if (round % 4 == 0 && LessAB(start, end)) std::swap(start, end);
        const int32_t startFields = static_cast<int32_t>(random() % 3);  // 0 and 2: both fields
        const int32_t endFields = static_cast<int32_t>(random() % 3);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(start.A) + "," +
                     std::to_string(start.B) + "/" + std::to_string(startFields) + " to " +
                     std::to_string(end.A) + "," + std::to_string(end.B) + "/" + std::to_string(endFields));
        SetRange(cursor, &start, startFields, &end, endFields);
        const auto from = [&](const TPart& p) {
            return startFields == 1 ? p.A >= start.A : !LessAB(p, start);
        };
        const auto to = [&](const TPart& p) { return endFields == 1 ? p.A <= end.A : !LessAB(end, p); };
        const std::vector<int32_t> model = Model([&](const TPart& p) { return from(p) && to(p); }, LessAB);
        ASSERT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(model.size()));
        ASSERT_EQ(WalkForward(cursor), model);
        ASSERT_EQ(Reversed(WalkBackward(cursor)), model);
    }
}

TEST_F(RangeTest, RangesOnADescendingFieldAndPrefixRangesOnALocaleString) {
    std::mt19937 random(testing_support::TestSeed());
    TDataCursor& cursor = MakeTable(RandomParts(random, 200));
    const auto byQtyDown = [](const TPart& a, const TPart& b) { return a.Qty > b.Qty; };

    // In a descending index the start is the greater value.
    cursor.Navigation().SetIndexByName("ByQtyDown");
    TPart high;
    high.Qty = 30;
    TPart low;
    low.Qty = 11;
    SetRange(cursor, &high, 0, &low, 0);
    std::vector<int32_t> model = Model([](const TPart& p) { return p.Qty >= 11 && p.Qty <= 30; }, byQtyDown);
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(model.size()));
    EXPECT_EQ(WalkForward(cursor), model);
    EXPECT_EQ(Reversed(WalkBackward(cursor)), model);
    SetRange(cursor, &low, 0, &high, 0);
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), 0);
    cursor.Navigation().GotoFirst();
    EXPECT_TRUE(cursor.AtBeginning() && cursor.AtEnd());
    EXPECT_EQ(cursor.Navigation().GetNextRecord(nullptr), kErrEndOfTable);
    // No end: every key from the start on.
    SetRange(cursor, &high, 0, nullptr, 0);
    model = Model([](const TPart& p) { return p.Qty <= 30; }, byQtyDown);
    EXPECT_EQ(WalkForward(cursor), model);

    // A prefix bound on the only field of ByName covers every name that
    // begins with it, however the locale orders the letters after it.
    cursor.Navigation().SetIndexByName("ByName");
    for (const std::string prefix : {"a", "ab", "cd", "dda", "bbbb"}) {
        SCOPED_TRACE("prefix " + prefix);
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        TPart named;
        named.Name = prefix;
        const std::vector<uint8_t> record = Record(cursor, named);
        cursor.BuildKey(record.data(), key.data());
        // The field's null byte and the prefix's characters.
        const auto length = static_cast<int32_t>(1 + prefix.size());
        std::vector<uint8_t> start = key;
        std::vector<uint8_t> end = key;
        TKeyForms(cursor).FillLowKeyFrom(start.data(), length);
        TKeyForms(cursor).FillHighKeyFrom(end.data(), length);
        cursor.Navigation().SetRange(true, start.data(), 0, end.data(), 0);
        std::vector<int32_t> seen = WalkForward(cursor);
        std::sort(seen.begin(), seen.end());
        const std::vector<int32_t> expected = Model(
            [&](const TPart& p) { return p.Name.rfind(prefix, 0) == 0; }, [](auto&, auto&) { return false; });
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(expected.size()));
    }
}

TEST_F(RangeTest, SeeksAndRecordNumbersStayInsideTheRangeAndCancellingRestoresTheIndex) {
    std::mt19937 random(testing_support::TestSeed());
    TDataCursor& cursor = MakeTable(RandomParts(random, 200));
    cursor.Navigation().SetIndexByName("ByAB");
    TPart start{4, 0};
    TPart end{8, 0};
    SetRange(cursor, &start, 1, &end, 1);
    const std::vector<int32_t> model = Model([](const TPart& p) { return p.A >= 4 && p.A <= 8; }, LessAB);
    ASSERT_FALSE(model.empty());
    const auto count = static_cast<int32_t>(model.size());
    ASSERT_EQ(cursor.Navigation().GetRecordCount(), count);

    // Keys below and above the range stand for its first and last record.
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    struct TSeekCase {
        TPart part;
        int32_t number;
    };
    for (const TSeekCase& c : {TSeekCase{{0, 0}, 1}, TSeekCase{{3, 99}, 1}, TSeekCase{{9, 0}, count},
                               TSeekCase{{14, 18}, count}}) {
        SCOPED_TRACE("seek " + std::to_string(c.part.A) + "," + std::to_string(c.part.B));
        const std::vector<uint8_t> record = Record(cursor, c.part);
        cursor.BuildKey(record.data(), key.data());
        EXPECT_FALSE(cursor.Navigation().SeekKey(key.data(), true, false));
        EXPECT_EQ(cursor.Navigation().GetRecordNumber(), c.number);
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), model[c.number - 1]);
        EXPECT_FALSE(cursor.AtBeginning() || cursor.AtEnd());
    }

    // Record numbers count from the range's first record.
    for (int32_t number = 1; number <= count; ++number) {
        ASSERT_TRUE(cursor.Navigation().SetRecordNumber(number)) << number;
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), model[number - 1]) << number;
    }
    EXPECT_FALSE(cursor.Navigation().SetRecordNumber(0));
    EXPECT_TRUE(cursor.AtBeginning());
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), model.front());
    EXPECT_FALSE(cursor.Navigation().SetRecordNumber(count + 1));
    EXPECT_TRUE(cursor.AtEnd());
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), model.back());

    // Steps stop at the range's ends.
    cursor.Navigation().SetRecordNumber(count - 2);
    cursor.Navigation().StepKey(5);
    EXPECT_TRUE(cursor.AtEnd());
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), model.back());

    // Cancelling keeps the record and shows the whole index again.
    cursor.Navigation().SetRecordNumber(3);
    cursor.Navigation().CancelRange();
    EXPECT_FALSE(cursor.RangeActive());
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), model[2]);
    const std::vector<int32_t> all = Model([](const TPart&) { return true; }, LessAB);
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(all.size()));
    EXPECT_EQ(WalkForward(cursor), all);

    // A range belongs to its index: switching drops it.
    SetRange(cursor, &start, 1, &end, 1);
    cursor.Navigation().SetIndexByName("ByName");
    EXPECT_FALSE(cursor.RangeActive());
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(all.size()));
}

}  // namespace
}  // namespace korvel
