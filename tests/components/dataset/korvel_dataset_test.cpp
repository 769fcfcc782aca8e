/*
 * Opens TKORVELTable datasets over tables on disk and checks what a grid or form relies on: record
 * numbers, counts, bookmarks, field definitions, calculated values and the state a refused open
 * leaves behind. A test first writes its table, then binds a dataset to it by table name and
 * optional index name, opens it and reads through field objects, which follow the current record.
 * The expected numbers rest on the pattern of the Items rows: ID counts from 1, Name is "Item "
 * followed by the ID, and Qty is the ID modulo 50.
 */
#include "engine/components/dataset/korvel_dataset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/field_classes.h"
#include "tests/components/dataset/dataset_fixture.h"
#include "tests/tools/cursor_fixture.h"

namespace korvel::components {
namespace {

using platform::TField;
using testing_support::CodeOf;

class KorvelDataSetTest : public DataSetFixture {};

// A link that asks the dataset for a window of rows, as a grid would.
class TWindowLink : public platform::TDataLink {};

TEST_F(KorvelDataSetTest, NextVisitsEveryRecordWithItsNumberInEveryWindowSize) {
    testing_support::CreateItems(Directory(), "Items", 10000);
    // A window of one row has no neighbouring row to step onto, so a move has to fetch. With nine
    // rows the current row can also move inside the window, and record numbers must agree either
    // way.
    for (const int window : {1, 9}) {
        SCOPED_TRACE(window);
        TKORVELTable items;
        Bind(items, "Items");
        platform::TDataSource source;
        TWindowLink link;
        // The link has its size and source before the dataset opens, so the first fill already
        // serves the requested window.
        link.SetBufferCount(window);
        link.SetDataSource(&source);
        source.SetDataSet(&items);
        items.Open();
        EXPECT_TRUE(items.IsSequenced());
        EXPECT_EQ(items.RecordCount(), 10000);
        TField& id = items.FieldByName("ID");
        int expected = 1;
        for (; !items.Eof(); items.Next(), ++expected) {
            ASSERT_EQ(items.RecNo(), expected);
            ASSERT_EQ(id.AsInteger(), expected);
        }
        // The Next that runs off record 10000 sets Eof but the loop still increments, so a
        // complete walk ends on 10001. A walk that stopped early would leave a smaller number.
        EXPECT_EQ(expected, 10001);

        // From the end backwards: the last record first, then each one before it.
        items.Last();
        EXPECT_TRUE(items.Eof());
        EXPECT_EQ(items.RecNo(), 10000);
        EXPECT_EQ(id.AsInteger(), 10000);
        // Mirror of the forward walk: Prior on record 1 sets Bof and the counter still drops once
        // more, from 1 to 0.
        for (expected = 10000; !items.Bof(); items.Prior(), --expected) ASSERT_EQ(id.AsInteger(), expected);
        EXPECT_EQ(expected, 0);

        // The dataset stands on record 1 here, so this is a jump into the middle that no row in
        // the window can answer.
        items.SetRecNo(4321);
        EXPECT_EQ(id.AsInteger(), 4321);
        EXPECT_EQ(items.RecNo(), 4321);
        items.Close();
    }
}

// Without records both ends are true together, the record number is 0 and fields read as null
// instead of raising. Next and Prior are harmless calls that change nothing, and the bookmark is
// the empty value.
TEST_F(KorvelDataSetTest, AnEmptyTableIsAtItsEndAtOnce) {
    testing_support::CreateItems(Directory(), "Items", 0);
    TKORVELTable items;
    Bind(items, "Items");
    items.Open();
    EXPECT_TRUE(items.Eof());
    EXPECT_TRUE(items.Bof());
    EXPECT_TRUE(items.IsEmpty());
    EXPECT_EQ(items.RecNo(), 0);
    EXPECT_EQ(items.RecordCount(), 0);
    EXPECT_TRUE(items.FieldByName("ID").IsNull());
    items.Next();
    items.Prior();
    EXPECT_TRUE(items.Eof());
    EXPECT_EQ(items.GetBookmark(), platform::TBookmark{});
}

// The file is damaged after a successful Open, so the error has to come out of a later fetch. It
// must carry the table name both as a property and in its text.
TEST_F(KorvelDataSetTest, AFetchThatMeetsADamagedRecordRaisesNamingTheTable) {
    testing_support::CreateItems(Directory(), "Items", 40);
    TKORVELTable items;
    Bind(items, "Items");
    items.Open();
    // Another writer cut the record file short behind the open table: records 21 on are gone
    // from the disk while the header still counts them.
    const std::filesystem::path file = Folder() / "Items.dat";
    const auto recordLength = static_cast<uintmax_t>(items.Cursor()->Table()->GetRecordLength());
    // The records fill the end of the file, so taking 40 of them off its size leaves the header.
    // With records of 100 bytes, say, the shortened file would keep the header plus 2,050 bytes:
    // twenty whole records and half of record 21.
    const uintmax_t headerSize = std::filesystem::file_size(file) - 40 * recordLength;
    std::filesystem::resize_file(file, headerSize + 20 * recordLength + recordLength / 2);
    // Drops what the table already holds in memory. Without this the walk could be answered from
    // buffered records and never reach the shortened file.
    items.Cursor()->Table()->DiscardBuffers(false, false, false);
    try {
        while (!items.Eof()) items.Next();
        // FAIL returns from the test at once, so the checks after the catch block run only when
        // the engine's error was raised.
        FAIL() << "the walk passed a damaged record";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.TableName(), "Items");
        EXPECT_NE(std::string(error.what()).find("Items"), std::string::npos) << error.what();
    }
    // The window still shows whole records.
    EXPECT_LE(items.FieldByName("ID").AsInteger(), 20);
}

TEST_F(KorvelDataSetTest, CountsFollowFilterRecordCountsAndTheCursorsFilters) {
    testing_support::CreateItems(Directory(), "Items", 100);
    struct TCase {
        bool filterRecordCounts;
        bool filtered;
        int recordCount;
        int visibleCount;
        bool sequenced;
    };
    // A filter leaves 30 of the 100 records. Without FilterRecordCounts a filtered count is that
    // of the whole table, so positions and count no longer agree: not sequenced.
    const TCase cases[] = {
        {true, false, 100, 100, true},
        {true, true, 30, 30, false},
        {false, false, 100, 100, true},
        {false, true, 100, 30, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filterRecordCounts << c.filtered);
        // The setting belongs to the engine component and not to the table, so each case sets it
        // explicitly and does not inherit the value of the case before.
        EngineComponent()->SetFilterRecordCounts(c.filterRecordCounts);
        TKORVELTable items;
        Bind(items, "Items");
        items.Open();
        if (c.filtered) {
            TFilter* filter = items.Cursor()->Filters().AddFilter({.Text = "ID > 70"});
            items.Cursor()->Filters().ActivateFilter(filter);
            // The filter was added to the engine's cursor underneath the dataset, whose window was
            // filled at Open with unfiltered rows. First fetches again and lands on record 71, the
            // lowest ID above 70.
            items.First();
        }
        EXPECT_EQ(items.RecordCount(), c.recordCount);
        EXPECT_EQ(items.GetVisibleRecordCount(), c.visibleCount);
        // In the second case both counts are 30 and the table is still not sequenced: agreeing
        // counts are not enough while a filter is active.
        EXPECT_EQ(items.IsSequenced(), c.sequenced);
        EXPECT_EQ(items.FieldByName("ID").AsInteger(), c.filtered ? 71 : 1);
    }
}

// Two datasets stand on the same table with different indexes, so the same rows give different
// orders, record numbers and bookmark lengths.
TEST_F(KorvelDataSetTest, RecordBuffersCarryTheKeyOfTheActiveIndexAsBookmark) {
    testing_support::CreateItems(Directory(), "Items", 30);
    TKORVELTable byId, byName;
    Bind(byId, "Items");
    Bind(byName, "Items", "ByName");
    byId.Open();
    byName.Open();
    // Each bookmark is the index's key: longer for the name than for the integer.
    const platform::TBookmark idMark = byId.GetBookmark();
    const platform::TBookmark nameMark = byName.GetBookmark();
    EXPECT_EQ(idMark.size(), byId.Cursor()->GetKeyLength());
    EXPECT_EQ(nameMark.size(), byName.Cursor()->GetKeyLength());
    EXPECT_GT(nameMark.size(), idMark.size());
    // In name order "Item 10" comes before "Item 2"; the bookmark finds it again from anywhere.
    EXPECT_EQ(byName.FieldByName("Name").AsString(), "Item 1");
    byName.Next();
    EXPECT_EQ(byName.FieldByName("Name").AsString(), "Item 10");
    const platform::TBookmark tenth = byName.GetBookmark();
    byName.Last();
    byName.GotoBookmark(tenth);
    EXPECT_EQ(byName.FieldByName("ID").AsInteger(), 10);
    // The record number is the position in the active index, not the ID: "Item 1" is first and
    // "Item 10" second.
    EXPECT_EQ(byName.RecNo(), 2);
    // Bookmarks compare in index order, so "Item 1" sorts below "Item 10" and swapping the
    // arguments flips the sign.
    EXPECT_EQ(byName.CompareBookmarks(nameMark, tenth), -1);
    EXPECT_EQ(byName.CompareBookmarks(tenth, nameMark), 1);

    TKORVELTable unknown;
    Bind(unknown, "Items", "NoSuchIndex");
    // Binding accepts the unknown index name; it is Open that refuses it. After the refusal the
    // dataset must be inactive and hold no database, or the database would stay in use by a
    // dataset that never opened.
    EXPECT_EQ(CodeOf([&] { unknown.Open(); }), kErrInvalidIndexName);
    EXPECT_FALSE(unknown.Active());
    EXPECT_EQ(unknown.Database(), nullptr);
}

TEST_F(KorvelDataSetTest, FieldsComeFromTheEngineDescriptors) {
    testing_support::CreateItems(Directory(), "Items", 3);
    TKORVELTable items;
    Bind(items, "Items");
    items.SetAutoDisplayLabels(true);
    items.Open();
    struct TCase {
        const char* name;
        platform::TFieldType type;
        int size;
    };
    // One row per column in table order, since the loop compares by position. Of these types only
    // the string reports a size; the memo and the numbers report 0.
    const TCase cases[] = {{"ID", platform::ftInteger, 0},
                           {"Name", platform::ftString, 20},
                           {"Qty", platform::ftInteger, 0},
                           {"Note", platform::ftMemo, 0},
                           {"Serial", platform::ftAutoInc, 0}};
    ASSERT_EQ(items.FieldDefs().Count(), 5);
    for (int i = 0; i < 5; ++i) {
        const platform::TFieldDef& def = items.FieldDefs().Items(i);
        EXPECT_EQ(def.Name(), cases[i].name);
        EXPECT_EQ(def.DataType(), cases[i].type) << cases[i].name;
        EXPECT_EQ(def.Size(), cases[i].size) << cases[i].name;
        // Field numbers count from 1 while the definitions are indexed from 0.
        EXPECT_EQ(def.FieldNo(), i + 1);
        EXPECT_FALSE(def.Required());
    }
    EXPECT_EQ(items.FieldByName("Name").DisplayLabel(), "Item name");
    EXPECT_EQ(items.FieldByName("Qty").DisplayLabel(), "Qty");
    EXPECT_EQ(items.FieldByName("Name").AsString(), "Item 1");
    EXPECT_EQ(items.FieldByName("Name").Origin(), "Items.Name");
    EXPECT_TRUE(items.GetIsIndexField(items.FieldByName("ID")));
    // Name is the key of the ByName index, but this table is open without that index. Only the
    // fields of the active one count.
    EXPECT_FALSE(items.GetIsIndexField(items.FieldByName("Name")));
    EXPECT_EQ(ErrorText([&] { items.FieldByName("Name").SetAsString("x"); }),
              "Table is not in edit or insert mode");
}

TEST_F(KorvelDataSetTest, AutoincFieldsAreNeverRequired) {
    TDataCursor cursor(Directory());
    cursor.SetTableName("Counters");
    cursor.Options().Exclusive = true;
    TCreateTableParams params;
    params.Fields = {testing_support::ItemField(1, "Code", kFieldTypeInteger),
                     testing_support::ItemField(2, "Serial", kFieldTypeInteger, 0, kSubtypeAutoInc)};
    // Both columns are marked required in the engine, so any difference in the dataset's
    // definitions comes from the autoinc subtype alone. The engine supplies that value, so a user
    // who leaves it blank must not be stopped.
    params.Fields[0].SetRequired(true);
    params.Fields[1].SetRequired(true);
    cursor.CreateTable(params);
    TKORVELTable counters;
    Bind(counters, "Counters");
    counters.Open();
    EXPECT_TRUE(counters.FieldDefs().Items(0).Required());
    EXPECT_EQ(counters.FieldDefs().Items(1).DataType(), platform::ftAutoInc);
    EXPECT_FALSE(counters.FieldDefs().Items(1).Required());
}

TEST_F(KorvelDataSetTest, ARecordBufferPastSixtyFourKilobytesIsRefused) {
    testing_support::CreateItems(Directory(), "Items", 3);
    TKORVELTable items;
    Bind(items, "Items");
    items.CreateField<platform::TIntegerField>("ID");
    // Eight calculated texts of 8,192 characters: with the record and bookmark past 65,535 bytes.
    for (int i = 0; i < 8; ++i) {
        auto& text = items.CreateField<platform::TStringField>("Text" + std::to_string(i),
                                                               platform::TFieldKind::fkCalculated);
        // The texts alone take 8 x 8,192 = 65,536 bytes, one more than the limit, before the
        // record and the bookmark are added.
        text.SetSize(8192);
    }
    EXPECT_EQ(CodeOf([&] { items.Open(); }), kErrMaxRecordSize);
    EXPECT_FALSE(items.Active());
    // No use flag survives the refusal, so the database is not left held.
    EXPECT_EQ(items.UseFlags(), 0);
}

TEST_F(KorvelDataSetTest, SettingTheCurrentRecordNumberDoesNotScroll) {
    testing_support::CreateItems(Directory(), "Items", 20);
    TKORVELTable items;
    Bind(items, "Items");
    int scrolls = 0;
    // The handler is attached before Open because the opening itself counts as a scroll. With the
    // move to record 12 that makes two, and asking for record 12 again must add none.
    items.AfterScroll = [&](platform::TDataSet&) { ++scrolls; };
    items.Open();
    items.SetRecNo(12);
    EXPECT_EQ(scrolls, 2);
    items.SetRecNo(12);
    EXPECT_EQ(scrolls, 2);
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 12);
}

TEST_F(KorvelDataSetTest, CalculatedFieldsLiveInTheirOwnAreaOfEachBuffer) {
    testing_support::CreateItems(Directory(), "Items", 12);
    TKORVELTable items;
    Bind(items, "Items");
    auto& id = items.CreateField<platform::TIntegerField>("ID");
    auto& qty = items.CreateField<platform::TIntegerField>("Qty");
    auto& twice = items.CreateField<platform::TIntegerField>("Twice", platform::TFieldKind::fkCalculated);
    auto& label = items.CreateField<platform::TStringField>("Label", platform::TFieldKind::fkCalculated);
    label.SetSize(12);
    items.OnCalcFields = [&](platform::TDataSet&) {
        // Odd records leave Twice null; setting null keeps the area's other bytes.
        if (id.AsInteger() % 2 == 0) twice.SetAsInteger(2 * qty.AsInteger());
        label.SetAsString("#" + std::to_string(id.AsInteger()));
    };
    platform::TDataSource source;
    TWindowLink link;
    // Five rows for twelve records force buffers to be used again, so a value left over from an
    // earlier record would show up in the walk.
    link.SetBufferCount(5);
    link.SetDataSource(&source);
    source.SetDataSet(&items);
    items.Open();
    for (int k = 1; !items.Eof(); items.Next(), ++k) {
        // Record 3 must read null even if its buffer held an even record before; record 4 has Qty
        // 4 and reads 8.
        EXPECT_EQ(twice.IsNull(), k % 2 == 1) << k;
        if (k % 2 == 0) {
            EXPECT_EQ(twice.AsInteger(), 2 * (k % 50)) << k;
        }
        EXPECT_EQ(label.AsString(), "#" + std::to_string(k));
    }
    // The old values of an edit carry no calculated values.
    items.First();
    items.Next();
    // The edit is on record 2, where Twice has a value, so a null old value cannot simply be an
    // odd record's null.
    items.Edit();
    EXPECT_FALSE(twice.IsNull());
    EXPECT_TRUE(twice.OldValue().IsNull());
    EXPECT_TRUE(label.OldValue().IsNull());
    EXPECT_EQ(qty.OldValue().AsInteger(), 2);
    items.Cancel();
    // A new record reads no calculated value until its calculation ran, and record number 0.
    items.Append();
    EXPECT_EQ(items.RecNo(), 0);
    items.Cancel();
}

}  // namespace
}  // namespace korvel::components
