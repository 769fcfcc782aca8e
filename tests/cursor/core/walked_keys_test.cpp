// The key list of the visible records taken from the entries the filter's
// range walk met, and records shown by their bits without a second test:
// the list holds, byte for byte, the keys the list built from the records
// holds, on every kind of index; a walk of another index than the active
// one is not taken; and changes another cursor or another process makes
// after the filter was set are what the next walk of the records shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "tests/cursor/filters/filter_model.h"
#include "tests/tools/child_process.h"
#include "tests/tools/churn_records.h"
#include "tests/tools/churn_table.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/test_locales.h"

namespace {

using namespace korvel;
using namespace testing_support;

using testing_support::kEnglishUs;

class WalkedKeysTest : public TCursorFixture {
protected:
    // A filter of the text; a case-insensitive one compares texts ignoring case.
    static TFilter* AddText(TDataCursor& cursor, const std::string& text, bool caseInsensitive = false) {
        return cursor.Filters().AddFilter(
            {.Text = text, .CaseInsensitive = caseInsensitive, .EstimateCosts = true});
    }
    // The IDs met by first-then-next (last-then-prior, in reverse) in the active order.
    static std::vector<int32_t> Ids(TDataCursor& cursor, bool backward = false) {
        std::vector<int32_t> ids = WalkGoodsIds(cursor, backward);
        if (backward) std::reverse(ids.begin(), ids.end());
        return ids;
    }
    static std::vector<std::vector<uint8_t>> Keys(const TDataCursor& cursor) {
        std::vector<std::vector<uint8_t>> keys;
        for (const std::vector<uint8_t>& key : cursor.FilterState().FilteredKeys)
            keys.emplace_back(key.data(), key.data() + cursor.GetKeyLength());
        return keys;
    }
    static void Insert(TDataCursor& cursor, const TModelRow& row) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        WriteGoodsRow(cursor, row, record.data());
        cursor.InsertRecord(record.data());
    }
    // 1000 goods: names on the locale, three or four to a text in any
    // letter case, ten to a store, five to a quantity, two to a price, some
    // NULLs.
    static TModelRow Goods(int32_t id) {
        static const char* const kWords[] = {"kiwi", "KIWI", "Kiwi"};
        TModelRow row;
        row.Id = id;
        char text[16];
        std::snprintf(text, sizeof text, "%s%04d", kWords[(id / 300) % 3], id % 300);
        if (id % 41 != 0) row.Name = text;
        std::snprintf(text, sizeof text, "S%03d", id % 100);
        row.Store = text;
        if (id % 37 != 0) row.Qty = id % 200;
        row.Price = (id % 500) * 0.01;
        row.Note = id % 3 == 0 ? "bab" : "ccc";
        return row;
    }
    TDataCursor& OpenGoods(const std::string& name, bool exclusive, int32_t count) {
        CreateTable(name, ModelGoodsTable(kEnglishUs));
        TDataCursor& cursor = OpenCursor(name, exclusive);
        for (int32_t id = 1; id <= count; ++id) Insert(cursor, Goods(id));
        return cursor;
    }
};

TEST_F(WalkedKeysTest, TheKeysTheWalkMetAreTheKeysTheRecordsGiveOnEveryKindOfIndex) {
    TDataCursor& cursor = OpenGoods("Goods", true, 1000);
    const struct {
        int32_t index;
        const char* bounds;
        bool caseInsensitive;
        int64_t reads;  // records read to set the filter: none when the list comes from the walk
    } cases[] = {
        {0, "ID >= 500 AND ID < 510", false, 0},
        // Case-insensitive: the keys are the folded texts.
        {1, "Name = 'KIWI0100'", true, 0},
        {2, "Name >= 'kiwi0100' AND Name < 'kiwi0102'", false, 0},
        // Not unique: each key ends in its record's RecordID.
        {3, "Qty >= 40 AND Qty < 42", false, 0},
        // Descending: the high bound comes first in key order.
        {4, "Price >= 2 AND Price < 2.04", false, 0},
        // The range of the first field of two.
        {5, "Store >= 'S007' AND Store < 'S008'", false, 0},
        // Fewer records than the walk met: its ten are read for the other
        // term, and the list is the walk's entries of the three that pass.
        {0, "ID >= 500 AND ID < 510 AND Note LIKE '%a%'", false, 10},
        // The walk is of the case-insensitive index, the list of another:
        // its four records are read for their keys.
        {2, "Name = 'KIWI0100'", true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + ": " + c.bounds);
        cursor.Navigation().SwitchIndex(c.index);
        TFilter* walked = AddText(cursor, c.bounds, c.caseInsensitive);
        const int64_t before = cursor.FilterState().RecordsRead;
        cursor.Filters().ActivateFilter(walked);
        EXPECT_EQ(cursor.FilterState().RecordsRead - before, c.reads);
        const std::vector<std::vector<uint8_t>> keys = Keys(cursor);
        const std::vector<int32_t> ids = Ids(cursor);
        EXPECT_EQ(Ids(cursor, true), ids);
        cursor.Filters().DropFilter(walked);

        // The same records under an OR no index answers: tested one by one,
        // the list built from the records' keys.
        TFilter* tested =
            AddText(cursor, std::string("(") + c.bounds + ") OR Note = 'none'", c.caseInsensitive);
        const int64_t reads = cursor.FilterState().RecordsRead;
        cursor.Filters().ActivateFilter(tested);
        EXPECT_GT(cursor.FilterState().RecordsRead, reads);
        EXPECT_FALSE(keys.empty());
        EXPECT_EQ(keys.size(), ids.size());
        EXPECT_EQ(Keys(cursor), keys);
        EXPECT_EQ(Ids(cursor), ids);
        cursor.Filters().DropFilter(tested);
    }
}

// Another cursor of this process moves records out of the range and into
// it, deletes one and adds one after the filter was set: the walks of the
// filtered cursor, in the index's order through its key list and in record
// order by the records' bits, show the records that pass now.
TEST_F(WalkedKeysTest, AnotherCursorsChangesAfterTheFilterWasSetAreShown) {
    OpenGoods("Goods", true, 1000).CloseCursor(false);
    TDataCursor& writer = OpenCursor("Goods");
    std::map<int32_t, TModelRow> rows;
    for (int32_t id = 1; id <= 1000; ++id) rows[id] = Goods(id);
    const auto passing = [&rows] {
        std::vector<int32_t> ids;
        for (const auto& [id, row] : rows) {
            if (row.Qty && *row.Qty >= 40 && *row.Qty < 42) ids.push_back(id);
        }
        return ids;
    };
    const auto find = [&writer](int32_t id) {
        writer.Navigation().SwitchIndex(0);
        std::vector<uint8_t> record = writer.CreateRecordBuffer();
        writer.Fields().PutTableField(1, record.data(), false, &id);
        return writer.Navigation().SeekRecordKey(record.data(), 0);
    };
    const auto modify = [&](int32_t id, int32_t qty) {
        ASSERT_TRUE(find(id));
        std::vector<uint8_t> record = writer.CreateRecordBuffer();
        ASSERT_EQ(writer.Navigation().GetCurrentRecord(record.data(), false), 0);
        ASSERT_EQ(writer.Navigation().GetCurrentRecord(record.data(), true), 0);
        rows[id].Qty = qty;
        WriteGoodsRow(writer, rows[id], record.data());
        writer.ModifyRecord(record.data(), true, false, false);
    };
    int32_t step = 0;
    for (const bool inTransaction : {false, true}) {
        for (const bool strict : {true, false}) {
            for (const int32_t order : {3, kRecordOrder}) {
                SCOPED_TRACE(std::string(inTransaction ? "in a transaction, " : "") +
                             (strict ? "strict, " : "light, ") + "order " + std::to_string(order));
                Session().SetStrictChangeDetection(strict);
                TDataCursor& filtered = OpenCursor("Goods");
                filtered.Navigation().SwitchIndex(order);
                filtered.Filters().ActivateFilter(AddText(filtered, "Qty >= 40 AND Qty < 42"));
                if (order == 3) {
                    EXPECT_EQ(filtered.FilterState().FilteredKeys.size(), 10u);
                }
                // The first passing record leaves the range, the second moves
                // within it, the third goes; one comes in, one is added.
                if (inTransaction) Database().StartTransaction();
                const std::vector<int32_t> before = passing();
                ASSERT_GE(before.size(), 3u);
                modify(before[0], 500 + step);
                modify(before[1], *rows[before[1]].Qty == 40 ? 41 : 40);
                modify(77 + step, 41);
                ASSERT_TRUE(find(before[2]));
                writer.DeleteRecord(writer.GetCurrentRecordData(), false);
                rows.erase(before[2]);
                TModelRow added = Goods(2000 + step);
                added.Qty = 40;
                Insert(writer, added);
                rows[added.Id] = added;
                ++step;

                std::vector<int32_t> seen = Ids(filtered);
                std::sort(seen.begin(), seen.end());
                EXPECT_EQ(seen, passing());
                EXPECT_EQ(filtered.Navigation().GetRecordCount(), static_cast<int32_t>(seen.size()));
                if (inTransaction) Database().Commit(false, true);
                filtered.CloseCursor(false);
            }
        }
    }
}

// Another process moves every record out of the range after the filter was
// set, and others into it. The first walk may still show a record as this
// process last read it, but every record it shows passes as read: a read
// from the disk finds the change before the record is shown. The next walk
// shows exactly the records that pass now. Light detection goes first,
// while this process holds none of the records.
TEST_F(WalkedKeysTest, AnotherProcessesChangesAfterTheFilterWasSetAreSeenBeforeARecordIsShown) {
    TChildProcess writer(CURSOR_HELPER);
    ASSERT_EQ(writer.Ask("open " + Folder().Path()), "ok");
    // Quantity 10: the codes 88, 189, ... (code mod 101 = 88) at version 0,
    // those of 98 at version 1, those of 7 at version 2; 7 or 8 of 800,
    // within the share that keeps a key list.
    const auto passes = [](int32_t code, int32_t version) { return ChurnQty(code, version) == 10; };
    // The descending quantity index with its key list, and record order with
    // the records' bits.
    for (const int32_t order : {2, kRecordOrder}) {
        const std::string table = order == 2 ? "ByQty" : "InRecordOrder";
        CreateTable(table, ChurnTable());
        std::map<int32_t, int32_t> versions;  // code -> version
        std::string fill = "churn " + table;
        for (int32_t code = 1; code <= 800; ++code) {
            fill += " +" + std::to_string(code) + ":0";
            versions[code] = 0;
        }
        ASSERT_EQ(writer.Ask(fill).substr(0, 2), "ok");
        for (const bool strict : {false, true}) {
            SCOPED_TRACE(table + (strict ? ", strict" : ", light"));
            Session().SetStrictChangeDetection(strict);
            TDataCursor& cursor = OpenCursor(table);
            cursor.Navigation().SwitchIndex(order);
            cursor.Filters().ActivateFilter(AddText(cursor, "Qty >= 10 AND Qty < 11"));
            if (order == 2) {
                EXPECT_GT(cursor.FilterState().FilteredKeys.size(), 0u);
            }
            std::string command = "churn " + table;
            for (auto& [code, version] : versions) {
                if (code % 101 == 88 || code % 101 == 98 || code % 101 == 7)
                    command += " ~" + std::to_string(code) + ":" + std::to_string(++version);
            }
            ASSERT_EQ(writer.Ask(command).substr(0, 2), "ok");

            std::vector<uint8_t> record = cursor.CreateRecordBuffer();
            const auto read = [&](int32_t& code, int32_t& version) {
                bool isNull = false;
                char name[32] = {};
                int32_t qty = 0;
                cursor.Fields().GetTableField(1, record.data(), isNull, &code);
                cursor.Fields().GetTableField(2, record.data(), isNull, name);
                cursor.Fields().GetTableField(3, record.data(), isNull, &qty);
                cursor.Fields().GetTableField(4, record.data(), isNull, &version);
                EXPECT_EQ(name, ChurnName(code, version)) << "a torn record";
                EXPECT_EQ(qty, ChurnQty(code, version)) << "a torn record";
            };
            cursor.Navigation().GotoFirst();
            while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
                int32_t code = 0, version = 0;
                read(code, version);
                EXPECT_TRUE(passes(code, version)) << "code " << code << " version " << version;
            }
            std::set<int32_t> expected;
            for (const auto& [code, version] : versions) {
                if (passes(code, version)) expected.insert(code);
            }
            ASSERT_FALSE(expected.empty());
            std::set<int32_t> seen;
            cursor.Navigation().GotoFirst();
            while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
                int32_t code = 0, version = 0;
                read(code, version);
                EXPECT_EQ(version, versions[code]) << "code " << code;
                seen.insert(code);
            }
            EXPECT_EQ(seen, expected);
            cursor.CloseCursor(false);
        }
    }
}

}  // namespace
