// Keys of records for an index and their order: the key layout BuildKey
// writes, and a table of CompareKeys cases over the segment types, NULLs,
// descending fields, letter case, the table's locale, wide-character texts,
// the RecordID suffix of non-unique keys and comparisons of leading fields.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/key_encoding.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/test_locales.h"

namespace korvel {
namespace {

using testing_support::FieldDef;
using testing_support::IndexDef;
using testing_support::TCursorFixture;

using testing_support::kEnglishUs;

// Secondary indexes of the test tables.
enum : int32_t {
    kByQty = 1,
    kByQtyDown,
    kByWeight,
    kByBought,
    kByItemNoCase,
    kByItem,
    kByLabel,
    kByQtyDup,
    kByItemQtyDown,
};

// Field values of one record, set one by one; a field not set is NULL.
struct TRow {
    std::optional<int32_t> qty;
    std::optional<double> weight;
    std::optional<int32_t> bought;
    std::optional<std::string> item;
    std::optional<std::u16string> label;
    uint32_t id = 1;

    TRow& Qty(int32_t v) { return qty = v, *this; }
    TRow& Weight(double v) { return weight = v, *this; }
    TRow& Bought(int32_t v) { return bought = v, *this; }
    TRow& Item(std::string v) { return item = std::move(v), *this; }
    TRow& Label(std::u16string v) { return label = std::move(v), *this; }
    TRow& Id(uint32_t v) { return id = v, *this; }
};

struct TCompareCase {
    const char* name;
    bool onLocale;
    int32_t index;
    TRow a;
    TRow b;
    int expected;
    // Bytes compared; 0 for the whole key.
    uint32_t length = 0;
};

class KeyComparisonTest : public TCursorFixture {
protected:
    // Qty integer, Weight float, Bought date, Item string(20), Label wide
    // string(10), with the indexes above.
    TCreateTableParams Definition(uint32_t localeId) const {
        TCreateTableParams params;
        params.LocaleId = localeId;
        params.Fields = {FieldDef(1, "Qty", kFieldTypeInteger), FieldDef(2, "Weight", kFieldTypeFloat),
                         FieldDef(3, "Bought", kFieldTypeDate), FieldDef(4, "Item", kFieldTypeString, 20),
                         FieldDef(5, "Label", kFieldTypeString, 10, kSubtypeWideChar)};
        params.Indexes[kByQty] = IndexDef("ByQty", {1});
        params.Indexes[kByQtyDown] = IndexDef("ByQtyDown", {1});
        params.Indexes[kByQtyDown].SetFieldDescending(1, true);
        params.Indexes[kByWeight] = IndexDef("ByWeight", {2});
        params.Indexes[kByBought] = IndexDef("ByBought", {3});
        params.Indexes[kByItemNoCase] = IndexDef("ByItemNoCase", {4});
        params.Indexes[kByItemNoCase].SetCaseInsensitive(true);
        params.Indexes[kByItem] = IndexDef("ByItem", {4});
        params.Indexes[kByLabel] = IndexDef("ByLabel", {5});
        params.Indexes[kByQtyDup] = IndexDef("ByQtyDup", {1}, false);
        params.Indexes[kByItemQtyDown] = IndexDef("ByItemQtyDown", {4, 1}, false);
        params.Indexes[kByItemQtyDown].SetFieldDescending(2, true);
        params.SecondaryIndexCount = kByItemQtyDown;
        return params;
    }

    void SetUp() override {
        CreateTable("Plain", Definition(0));
        CreateTable("Local", Definition(kEnglishUs));
        plain_ = &OpenCursor("Plain", true);
        local_ = &OpenCursor("Local", true);
    }

    // The key of the row for the cursor's active index.
    static std::vector<uint8_t> KeyOf(TDataCursor& cursor, const TRow& row) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        uint8_t number[8] = {};
        if (row.qty) {
            PutI32(number, *row.qty);
            cursor.Fields().PutTableField(1, record.data(), false, number);
        }
        if (row.weight) {
            PutF64(number, *row.weight);
            cursor.Fields().PutTableField(2, record.data(), false, number);
        }
        if (row.bought) {
            PutI32(number, *row.bought);
            cursor.Fields().PutTableField(3, record.data(), false, number);
        }
        if (row.item) cursor.Fields().PutTableField(4, record.data(), false, row.item->c_str());
        if (row.label) {
            std::vector<uint8_t> units(2 * (row.label->size() + 1), 0);
            for (size_t i = 0; i < row.label->size(); ++i) PutU16(units.data() + 2 * i, (*row.label)[i]);
            cursor.Fields().PutTableField(5, record.data(), false, units.data());
        }
        TDataCursor::SetRecordBufferID(record.data(), row.id);
        std::vector<uint8_t> key(kMaxKeyLength, 0xEE);
        cursor.BuildKey(record.data(), key.data());
        key.resize(cursor.GetKeyLength());
        return key;
    }

    TDataCursor* plain_ = nullptr;
    TDataCursor* local_ = nullptr;
};

TEST_F(KeyComparisonTest, KeysLayTheFieldsOutInIndexOrderWithTheRecordIdLast) {
    plain_->SelectIndexNumber(kByItemQtyDown);
    // Item: null byte, "pear" and zeros to 21 bytes; Qty: null byte and the
    // integer with its top bit flipped, big-endian; RecordID the same way.
    std::vector<uint8_t> expected(1 + 21 + 1 + 4 + 4, 0);
    expected[0] = 1;
    expected[1] = 'p', expected[2] = 'e', expected[3] = 'a', expected[4] = 'r';
    const std::vector<uint8_t> qty = {1, 0x7F, 0xFF, 0xFF, 0xFE};  // -2
    std::copy(qty.begin(), qty.end(), expected.begin() + 22);
    const std::vector<uint8_t> id = {0x80, 0x00, 0x01, 0x02};  // 258
    std::copy(id.begin(), id.end(), expected.begin() + 27);
    EXPECT_EQ(KeyOf(*plain_, TRow().Qty(-2).Item("pear").Id(258)), expected);

    // A NULL field is a zero null byte and the zero value of its type.
    std::vector<uint8_t> nulls(31, 0);
    nulls[22] = 0, nulls[23] = 0x80;
    std::copy(id.begin(), id.end(), nulls.begin() + 27);
    EXPECT_EQ(KeyOf(*plain_, TRow().Id(258)), nulls);
}

TEST_F(KeyComparisonTest, CompareKeysOrdersEverySegmentKind) {
    const TCompareCase cases[] = {
        {"negative below positive", false, kByQty, TRow().Qty(-5), TRow().Qty(3), -1},
        {"integers across a byte", false, kByQty, TRow().Qty(255), TRow().Qty(256), -1},
        {"large negatives", false, kByQty, TRow().Qty(-100000), TRow().Qty(-2), -1},
        {"equal integers", false, kByQty, TRow().Qty(42).Id(1), TRow().Qty(42).Id(2), 0},
        {"negative floats", false, kByWeight, TRow().Weight(-2.5), TRow().Weight(-1.0), -1},
        {"fraction below whole", false, kByWeight, TRow().Weight(0.5), TRow().Weight(2.0), -1},
        {"positive above negative float", false, kByWeight, TRow().Weight(1e10), TRow().Weight(-1e10), 1},
        {"dates", false, kByBought, TRow().Bought(730121), TRow().Bought(730120), 1},
        {"NULL before the smallest integer", false, kByQty, TRow(), TRow().Qty(INT32_MIN), -1},
        {"NULL before a date", false, kByBought, TRow(), TRow().Bought(1), -1},
        {"descending: larger first", false, kByQtyDown, TRow().Qty(5), TRow().Qty(3), -1},
        {"descending: NULL last", false, kByQtyDown, TRow(), TRow().Qty(-7), 1},
        {"case-insensitive: equal", false, kByItemNoCase, TRow().Item("apple"), TRow().Item("APPLE"), 0},
        {"case-insensitive: by letter", false, kByItemNoCase, TRow().Item("apple"), TRow().Item("Banana"),
         -1},
        {"bytes: capitals first", false, kByItem, TRow().Item("apple"), TRow().Item("Banana"), 1},
        {"bytes: accented letter high", false, kByItem, TRow().Item("\xE9tude"), TRow().Item("fable"), 1},
        {"locale: letters before case", true, kByItem, TRow().Item("apple"), TRow().Item("Banana"), -1},
        {"locale: accent beside its letter", true, kByItem, TRow().Item("\xE9tude"), TRow().Item("fable"),
         -1},
        {"locale: NULL before text", true, kByItem, TRow(), TRow().Item("a"), -1},
        {"locale: shorter first", true, kByItem, TRow().Item("pear"), TRow().Item("pears"), -1},
        {"wide on locale: second letter", true, kByLabel, TRow().Label(u"AB"), TRow().Label(u"AC"), -1},
        {"wide on locale: accent", true, kByLabel, TRow().Label(u"\u00E9tude"), TRow().Label(u"fable"), -1},
        {"wide on locale: beyond the code page", true, kByLabel, TRow().Label(u"\u0101b"),
         TRow().Label(u"ac"), -1},
        {"wide as bytes", false, kByLabel, TRow().Label(u"\u00E9tude"), TRow().Label(u"fable"), 1},
        {"suffix: RecordID big-endian", false, kByQtyDup, TRow().Qty(7).Id(256), TRow().Qty(7).Id(3), 1},
        {"suffix: after the field", false, kByQtyDup, TRow().Qty(6).Id(9), TRow().Qty(7).Id(3), -1},
        {"suffix ascending after descending field", false, kByItemQtyDown, TRow().Qty(5).Item("pear").Id(9),
         TRow().Qty(5).Item("pear").Id(4), 1},
        {"second field descending", false, kByItemQtyDown, TRow().Qty(5).Item("pear"),
         TRow().Qty(9).Item("pear"), 1},
        {"locale: second field descending", true, kByItemQtyDown, TRow().Qty(5).Item("pear"),
         TRow().Qty(9).Item("pear"), 1},
        {"leading field only", false, kByItemQtyDown, TRow().Qty(5).Item("pear"), TRow().Qty(9).Item("pear"),
         0, 22},
        {"locale: leading field only", true, kByItemQtyDown, TRow().Qty(5).Item("pear").Id(3),
         TRow().Qty(9).Item("pear").Id(8), 0, 22},
        {"leading field decides", true, kByItemQtyDown, TRow().Qty(5).Item("fig"), TRow().Qty(9).Item("pear"),
         -1, 22},
    };
    for (const TCompareCase& c : cases) {
        TDataCursor& cursor = c.onLocale ? *local_ : *plain_;
        cursor.SelectIndexNumber(c.index);
        const std::vector<uint8_t> a = KeyOf(cursor, c.a);
        const std::vector<uint8_t> b = KeyOf(cursor, c.b);
        const uint32_t length = c.length != 0 ? c.length : cursor.GetKeyLength();
        EXPECT_EQ(cursor.CompareKeys(a.data(), b.data(), length), c.expected) << c.name;
        EXPECT_EQ(cursor.CompareKeys(b.data(), a.data(), length), -c.expected) << c.name << " (swapped)";
        // Where the index claims byte order, memcmp must give the same order (B-tree changes use it).
        if (cursor.KeysCompareAsBytes()) {
            const int bytes = std::memcmp(a.data(), b.data(), length);
            EXPECT_EQ((bytes > 0) - (bytes < 0), c.expected) << c.name << " (as bytes)";
        }
    }
    // Descending fields and string fields on a locale never compare as bytes.
    local_->SelectIndexNumber(kByQty);
    EXPECT_TRUE(local_->KeysCompareAsBytes());
    for (const int32_t index : {kByItem, kByItemNoCase, kByLabel}) {
        local_->SelectIndexNumber(index);
        EXPECT_FALSE(local_->KeysCompareAsBytes()) << index;
    }
    plain_->SelectIndexNumber(kByQtyDown);
    EXPECT_FALSE(plain_->KeysCompareAsBytes());
}

// Text key segments are built by a shortcut for narrow text whose case the index keeps; every text
// segment, taken or not, must hold the bytes of the general encoder (EncodeKeySegment) over the
// field's stored bytes, whatever those are: NULL, empty, full, cut short by a zero with bytes after
// it, or filling the field without a terminator.
TEST_F(KeyComparisonTest, TextSegmentsHoldTheGeneralEncodersBytes) {
    struct TStored {
        const char* name;
        bool isNull;
        std::string bytes;  // the field's stored bytes after its null byte (zeros after them)
    };
    const TStored stored[] = {
        {"NULL", true, ""},
        {"empty", false, ""},
        {"short", false, "Pear"},
        {"code page letters", false, "\xE9t\xE9 \xC9T\xC9"},
        {"twenty characters", false, std::string(20, 'q')},
        {"bytes after the zero", false, std::string("ab\0zz\0y", 8)},
        {"no terminator", false, std::string(21, 'x')},
        {"wide units", false, std::string("a\0\xE9\0b\x01", 6)},
    };
    for (TDataCursor* cursor : {plain_, local_}) {
        for (const int32_t index : {kByItem, kByItemNoCase, kByLabel, kByItemQtyDown}) {
            cursor->SelectIndexNumber(index);
            const int32_t fieldNumber = index == kByLabel ? 5 : 4;
            const TFieldDescriptorBlock& field = cursor->Fields().GetTableFieldDef(fieldNumber);
            const TFieldDescriptor sizes = field.Sizes();
            const uint32_t width = 1u + GetFieldKeySize(sizes);
            for (const TStored& value : stored) {
                std::vector<uint8_t> record = cursor->CreateRecordBuffer();
                uint8_t* const at = record.data() + field.Offset();
                at[0] = value.isNull ? 0 : 1;
                std::fill_n(at + 1, field.PhysicalSize(), uint8_t{0});
                std::copy(value.bytes.begin(), value.bytes.end(), at + 1);
                TDataCursor::SetRecordBufferID(record.data(), 77);

                std::vector<uint8_t> built(kMaxKeyLength, 0xEE);
                cursor->BuildKey(record.data(), built.data());
                std::vector<uint8_t> expected(width, 0);
                EncodeKeySegment(sizes, std::span<const uint8_t>(at + 1, field.PhysicalSize()), value.isNull,
                                 expected, cursor->LocaleId(), index == kByItemNoCase);
                EXPECT_EQ(std::vector<uint8_t>(built.begin(), built.begin() + width), expected)
                    << value.name << ", index " << index << ", locale " << cursor->LocaleId();
            }
        }
    }
}

// Number segments and the RecordID are built by a shortcut of their own too; each must hold the bytes
// of the general encoder over the field's stored bytes: NULL (whatever bytes its value holds), zero,
// every byte pattern of a sign, negative zero, NaNs and random values. A key whose RecordID changes
// afterwards (SetKeyRecordID) must be the key built with the new one.
TEST_F(KeyComparisonTest, NumberSegmentsHoldTheGeneralEncodersBytes) {
    TCreateTableParams params;
    params.Fields = {
        FieldDef(1, "Small", kFieldTypeSmallInt),  FieldDef(2, "Word", kFieldTypeWord),
        FieldDef(3, "Flag", kFieldTypeBoolean),    FieldDef(4, "Count", kFieldTypeInteger),
        FieldDef(5, "Day", kFieldTypeDate),        FieldDef(6, "Clock", kFieldTypeTime),
        FieldDef(7, "Large", kFieldTypeLargeInt),  FieldDef(8, "Real", kFieldTypeFloat),
        FieldDef(9, "Stamp", kFieldTypeTimestamp), FieldDef(10, "Price", kFieldTypeFloat, 0, kSubtypeMoney)};
    const int16_t fields = static_cast<int16_t>(params.Fields.size());
    // Index n: field n then RecordID, as a canned result's primary index lays a key out.
    for (int16_t n = 1; n <= fields; ++n) {
        params.Indexes[n] = IndexDef("By" + std::to_string(n), {n, kRecordIdFieldNumber});
        params.Indexes[n].SetKeyFieldCount(2);
    }
    params.SecondaryIndexCount = fields;
    CreateTable("Numbers", params);
    TDataCursor& cursor = OpenCursor("Numbers", true);

    std::vector<std::vector<uint8_t>> values = {std::vector<uint8_t>(8, 0),
                                                std::vector<uint8_t>(8, 0xFF),
                                                {0, 0, 0, 0, 0, 0, 0, 0x80},  // -0.0
                                                {0, 0, 0, 0, 0, 0, 0xF8, 0x7F},
                                                {1, 0, 0, 0, 0, 0, 0xF8, 0xFF}};
    // The sign byte of every width, alone and with the bits below it set.
    for (size_t at = 0; at < 8; ++at) {
        std::vector<uint8_t> sign(8, 0);
        sign[at] = 0x80;
        values.push_back(sign);
        std::vector<uint8_t> below(8, 0xFF);
        below[at] = 0x7F;
        values.push_back(below);
    }
    std::mt19937 random(20261215);
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> value(8);
        for (uint8_t& byte : value) byte = static_cast<uint8_t>(random());
        values.push_back(value);
    }
    const uint32_t ids[] = {0, 1, 258, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

    for (int16_t n = 1; n <= fields; ++n) {
        cursor.SelectIndexNumber(n);
        const TFieldDescriptorBlock& field = cursor.Fields().GetTableFieldDef(n);
        const TFieldDescriptor sizes = field.Sizes();
        const uint32_t width = 1u + GetFieldKeySize(sizes);
        ASSERT_EQ(cursor.GetKeyLength(), width + 5u) << field.Name();
        for (size_t v = 0; v < values.size(); ++v) {
            for (const bool isNull : {false, true}) {
                std::vector<uint8_t> record = cursor.CreateRecordBuffer();
                uint8_t* const at = record.data() + field.Offset();
                at[0] = isNull ? 0 : 1;
                std::copy_n(values[v].begin(), field.PhysicalSize(), at + 1);
                const uint32_t id = ids[v % std::size(ids)];
                TDataCursor::SetRecordBufferID(record.data(), id);

                std::vector<uint8_t> built(kMaxKeyLength, 0xEE);
                cursor.BuildKey(record.data(), built.data());
                std::vector<uint8_t> expected(width + 5, 0);
                EncodeKeySegment(sizes, std::span<const uint8_t>(at + 1, field.PhysicalSize()), isNull,
                                 std::span<uint8_t>(expected).first(width), 0, false);
                const TFieldDescriptor recordId = RecordIdFieldDescriptor();
                EncodeKeySegment(recordId, std::span<const uint8_t>(record.data() + recordId.offset, 4),
                                 false, std::span<uint8_t>(expected).subspan(width), 0, false);
                built.resize(expected.size());
                EXPECT_EQ(built, expected) << field.Name() << ", value " << v << (isNull ? ", NULL" : "");

                TDataCursor::SetRecordBufferID(record.data(), id ^ 0x5A5A0101u);
                cursor.BuildKey(record.data(), expected.data());
                cursor.SetKeyRecordID(record.data(), built.data());
                EXPECT_EQ(built, expected) << field.Name() << ", value " << v << ", RecordID changed";
            }
        }
    }
}

}  // namespace
}  // namespace korvel
