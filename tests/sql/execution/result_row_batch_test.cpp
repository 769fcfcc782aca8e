// Rows reaching a canned result through the batch that inserts them in key order: the order of the
// result for every kind of ORDER BY, rows of equal keys in the order they came, across batches as
// within one (inserted batch by batch, or set aside in sorted runs and merged), a result without key
// columns filled in arrival order, and the digest each stored row carries.
#include "engine/sql/execution/result_row_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/crypto/md5.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/result_text.h"

namespace testing_support {
namespace {

using namespace korvel;

// A sale: ID (its arrival: the record order), Grp, Amount (NULL for some).
struct TSale {
    int32_t id;
    std::string grp;
    std::optional<int32_t> amount;
};

// Few distinct values, so that most keys come several times.
std::vector<TSale> Sales(int32_t count) {
    std::vector<TSale> sales;
    for (int32_t id = 1; id <= count; ++id) {
        const std::optional<int32_t> amount =
            id % 7 == 0 ? std::nullopt : std::optional<int32_t>((id * 5) % 4);
        sales.push_back({id, "G" + std::to_string((id * 3) % 5), amount});
    }
    return sales;
}

class ResultRowBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.CreateSqlTable(
            "Sales",
            {{"ID", kFieldTypeInteger}, {"Grp", kFieldTypeString, 10}, {"Amount", kFieldTypeInteger}});
        const std::string privateDir = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir);
        db_.Session().SetPrivateDir(privateDir);
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Sales");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        for (const TSale& sale : sales_) {
            cursor->InitNewRecord(record.data());
            uint8_t value[4];
            PutI32(value, sale.id);
            cursor->Fields().PutField(1, record.data(), false, false, value);
            cursor->Fields().PutField(2, record.data(), false, false, sale.grp.c_str());
            if (sale.amount) PutI32(value, *sale.amount);
            cursor->Fields().PutField(3, record.data(), false, false, sale.amount ? value : nullptr);
            cursor->InsertRecord(record.data());
        }
    }

    TSqlDatabase db_;
    const std::vector<TSale> sales_ = Sales(60);
};

// Ascending: NULL first; descending the reverse of the values, NULL last.
int CompareAmounts(const std::optional<int32_t>& a, const std::optional<int32_t>& b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return *a < *b ? -1 : 1;
}

TEST_F(ResultRowBatchTest, OrderedResultsKeepTheArrivalOrderOfEqualKeys) {
    struct TCase {
        const char* orderBy;
        // -1, 0 or 1 for two sales as the ORDER BY compares them.
        int (*compare)(const TSale&, const TSale&);
    };
    const TCase cases[] = {
        {"Amount", [](const TSale& a, const TSale& b) { return CompareAmounts(a.amount, b.amount); }},
        {"Amount DESC", [](const TSale& a, const TSale& b) { return -CompareAmounts(a.amount, b.amount); }},
        {"Grp DESC, Amount",
         [](const TSale& a, const TSale& b) {
             if (a.grp != b.grp) return a.grp > b.grp ? -1 : 1;
             return CompareAmounts(a.amount, b.amount);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.orderBy);
        TPrepared prepared =
            db_.Prepare(std::string("SELECT ID, Grp, Amount FROM Sales ORDER BY ") + c.orderBy);
        ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
        std::vector<TSale> expected = sales_;
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const TSale& a, const TSale& b) { return c.compare(a, b) < 0; });
        std::vector<std::string> ids;
        for (const TSale& sale : expected) {
            ids.push_back(std::to_string(sale.id) + "\t" + sale.grp + "\t" +
                          (sale.amount ? std::to_string(*sale.amount) : "\\N"));
        }
        // Twice: the second execution empties and fills the same result table.
        for (int run = 0; run < 2; ++run) {
            TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(ResultLines(*result), ids);
        }
    }
}

// The batch computes its rows' hashes several at a time: each stored row must carry the digest of its own
// bytes, in a result in memory and on disk, and again after the table is emptied and refilled.
TEST_F(ResultRowBatchTest, StoredRowsCarryTheDigestOfTheirBytes) {
    for (const size_t bound : {ResultMemoryBound(), size_t{0}}) {
        TResultMemoryBound memoryBound(bound);
        TPrepared prepared = db_.Prepare("SELECT Grp, ID, Amount FROM Sales ORDER BY Grp DESC, Amount");
        ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
        for (int run = 0; run < 2; ++run) {
            TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
            ASSERT_NE(result, nullptr);
            std::vector<uint8_t> row = result->CreateRecordBuffer();
            const size_t length = result->Table()->GetRecordLength() - kRecordHeaderSize;
            int32_t rows = 0;
            result->Navigation().GotoFirst();
            while (result->Navigation().GetNextRecord(row.data()) == 0) {
                ++rows;
                EXPECT_EQ(TDataCursor::GetRecordBufferHash(row.data()),
                          Md5DigestBuffer(std::span<const uint8_t>(row.data() + kRecordHeaderSize, length)))
                    << "row " << rows << ", bound " << bound;
            }
            EXPECT_EQ(rows, static_cast<int32_t>(sales_.size()));
        }
    }
}

// A result in the private folder larger than its batch's memory: its rows wait in sorted runs and come
// back whole, in order, equal keys in the order they came, and no run file is left in the folder.
TEST_F(ResultRowBatchTest, AResultLargerThanItsBatchComesBackInOrder) {
    constexpr int32_t kRows = 6000;
    constexpr uint16_t kPadLength = 400;
    constexpr int kPads = 4;
    std::vector<TSqlField> fields = {{"ID", kFieldTypeInteger}, {"Grp", kFieldTypeString, 10}};
    for (int pad = 1; pad <= kPads; ++pad)
        fields.push_back({"P" + std::to_string(pad), kFieldTypeString, kPadLength});
    db_.CreateSqlTable("Wide", fields);
    std::vector<std::pair<std::string, std::string>> expected;
    {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Wide");
        ASSERT_GT(size_t{kRows} * cursor->Table()->GetRecordLength(), 2 * TResultRowBatch::kRunBatchBytes);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        for (int32_t id = 1; id <= kRows; ++id) {
            const std::string grp = "G" + std::to_string(id * 7 % 5);
            const std::string pad(kPadLength - 1u - static_cast<size_t>(id % 3),
                                  static_cast<char>('a' + id % 26));
            cursor->InitNewRecord(record.data());
            uint8_t value[4];
            PutI32(value, id);
            cursor->Fields().PutField(1, record.data(), false, false, value);
            cursor->Fields().PutField(2, record.data(), false, false, grp.c_str());
            std::string rest = std::to_string(id);
            for (int field = 3; field < 3 + kPads; ++field) {
                cursor->Fields().PutField(field, record.data(), false, false, pad.c_str());
                rest += "\t" + pad;
            }
            cursor->InsertRecord(record.data());
            expected.emplace_back(grp, rest);
        }
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    const TResultMemoryBound onDisk(0);
    TPrepared prepared = db_.Prepare("SELECT Grp, ID, P1, P2, P3, P4 FROM Wide ORDER BY Grp DESC");
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    std::vector<std::string> lines;
    for (const auto& [grp, rest] : expected) lines.push_back(grp + "\t" + rest);
    // Twice: the second execution empties and fills the same result table.
    for (int run = 0; run < 2; ++run) {
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(ResultLines(*result), lines);
    }
    for (const auto& entry : std::filesystem::directory_iterator(db_.Folder() / "private"))
        EXPECT_EQ(entry.path().filename().string().rfind("sort", 0), std::string::npos) << entry.path();
}

// A table made as a result table is: Val and Tag, primary index on Val and RecordID, or none.
class ResultRowBatchUnitTest : public ::testing::Test {
protected:
    TDataCursor& MakeResult(const std::string& name, bool keyed) {
        TCreateTableParams params;
        params.Fields = {FieldDef(1, "Val", kFieldTypeInteger), FieldDef(2, "Tag", kFieldTypeInteger)};
        if (keyed) {
            params.Indexes[0] = IndexDef("", {1, kRecordIdFieldNumber});
            params.Indexes[0].SetKeyFieldCount(2);
        }
        cursor_ = std::make_unique<TDataCursor>(db_.Database());
        cursor_->SetTableName(name);
        cursor_->Options().Exclusive = true;
        // As a result's cursor: no triggers, so that each insert takes the key its batch built.
        cursor_->Options().SkipTriggers = true;
        cursor_->CreateTable(params);
        cursor_->OpenCursor();
        return *cursor_;
    }

    static void Add(TDataCursor& result, TResultRowBatch& batch, int32_t val, int32_t tag) {
        std::vector<uint8_t> row = result.CreateRecordBuffer();
        result.InitNewRecord(row.data());
        uint8_t value[4];
        PutI32(value, val);
        result.Fields().PutField(1, row.data(), false, false, value);
        PutI32(value, tag);
        result.Fields().PutField(2, row.data(), false, false, value);
        batch.Add(row.data());
    }

    // A folder for a batch's runs, empty, its name ending in a delimiter.
    std::string RunFolder() {
        const std::filesystem::path folder = db_.Folder() / "runs";
        std::filesystem::create_directories(folder);
        return folder.string() + "/";
    }
    // The files in the run folder: none once a run file is made, as it is deleted at once.
    size_t RunFolderFiles() {
        const std::filesystem::path folder = db_.Folder() / "runs";
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                 std::filesystem::directory_iterator()));
    }

    TSqlDatabase db_;
    std::unique_ptr<TDataCursor> cursor_;
};

// The first batch into the empty table builds its primary index from the bottom up; later batches insert
// their keys among those. Either way the rows come back in key order, equal values in arrival order, and
// the index passes the tree check: a few rows, and rows enough for many leaves.
TEST_F(ResultRowBatchUnitTest, BatchesSmallerThanTheResultGiveTheOrderOfOneBatch) {
    const std::vector<int32_t> few = {5, 3, 5, 1, 3, 5, 2, 1, 4, 3, 1};
    std::vector<int32_t> many;
    for (int32_t i = 0; i < 1200; ++i) many.push_back(i * 7919 % 97);
    struct TCase {
        const std::vector<int32_t>& values;
        size_t rowsPerBatch;
        // The full batches set aside in runs until the flush, rather than inserted as they stand.
        bool runs;
    };
    // One row a batch, three rows, and every row in one batch; 400 rows, and all of them.
    const TCase cases[] = {{few, 1, false},
                           {few, 3, false},
                           {few, few.size(), false},
                           {many, 400, false},
                           {many, many.size(), false},
                           {few, 1, true},
                           {few, 3, true},
                           {many, 400, true},
                           {many, many.size() - 1, true}};
    // The index pages of each value list filled as one batch, which loads its keys from the bottom up.
    std::map<const std::vector<int32_t>*, int32_t> oneBatchPages;
    int table = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.values.size()) + " rows, " + std::to_string(c.rowsPerBatch) +
                     " rows a batch" + (c.runs ? ", in runs" : ""));
        std::vector<std::pair<int32_t, size_t>> sorted;
        for (size_t tag = 0; tag < c.values.size(); ++tag) sorted.emplace_back(c.values[tag], tag);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> expected;
        for (const auto& [value, tag] : sorted)
            expected.push_back(std::to_string(value) + "\t" + std::to_string(tag));
        TDataCursor& result = MakeResult("Keyed" + std::to_string(++table), true);
        const size_t rowBytes = result.CreateRecordBuffer().size() + result.GetKeyLength();
        TResultRowBatch batch(result, rowBytes * c.rowsPerBatch, 0, c.runs ? RunFolder() : std::string());
        for (size_t tag = 0; tag < c.values.size(); ++tag) {
            Add(result, batch, c.values[tag], static_cast<int32_t>(tag));
            // A full batch goes into the table at once, or into a run, the table still empty.
            if (c.runs) {
                EXPECT_EQ(result.Navigation().GetRecordCount(), 0);
                EXPECT_EQ(batch.RunCount(), (tag + 1) / c.rowsPerBatch);
            } else {
                EXPECT_EQ(result.Navigation().GetRecordCount() % static_cast<int32_t>(c.rowsPerBatch), 0);
            }
        }
        if (c.runs) {
            EXPECT_EQ(RunFolderFiles(), 0u);
        }
        batch.Flush();
        EXPECT_EQ(batch.RunCount(), 0u);
        result.ChangeDetection().ResyncCursor();
        EXPECT_EQ(ResultLines(result), expected);
        EXPECT_TRUE(result.Tree().VerifySubtree(result.Pages().GetRootPage(), nullptr,
                                                static_cast<int64_t>(c.values.size())));
        // The merge of the runs gives the keys in index order, as one sorted batch does: the empty
        // table's index is loaded from the bottom up all the same, into as few pages (inserts key by key
        // would leave the pages they split half full). With no page freed, the next page counts them.
        const int32_t pages = result.Table()->IndexFile().GetFreePage();
        if (!c.runs && c.rowsPerBatch == c.values.size()) oneBatchPages[&c.values] = pages;
        if (c.runs) {
            ASSERT_EQ(oneBatchPages.count(&c.values), 1u);
            EXPECT_EQ(pages, oneBatchPages[&c.values]);
        }
        // Each insert takes the key the batch built before the row had its RecordID: the index holds
        // every record under the key of its stored bytes, RecordID included.
        std::vector<uint8_t> row = result.CreateRecordBuffer();
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        int32_t rows = 0;
        result.Navigation().GotoFirst();
        while (result.Navigation().GetNextRecord(row.data()) == 0) {
            ++rows;
            EXPECT_NE(TDataCursor::GetRecordBufferID(row.data()), 0u);
            result.BuildKey(row.data(), key.data());
            EXPECT_TRUE(
                result.Tree().KeyExistsForRecord(key.data(), TDataCursor::GetRecordBufferLink(row.data())))
                << "row " << rows;
        }
        EXPECT_EQ(rows, static_cast<int32_t>(c.values.size()));
    }
}

// Keys that compare by their bytes are sorted a few bytes at a time, past the bytes a range of them
// shares: texts with long common beginnings, ties on every column, NULLs, runs longer and shorter than a
// sort of whole keys takes, in one batch and across batches; the order must be the one comparing whole
// values, equal rows in arrival order.
TEST_F(ResultRowBatchUnitTest, KeysSortedByTheirBytesGiveTheOrderOfWholeValues) {
    struct TRow {
        std::optional<std::string> name;
        std::optional<int32_t> val;
        int32_t tag;
    };
    const std::string common = "Catalogue entry of the one long shared beginning:";
    std::vector<TRow> rows;
    for (int32_t tag = 0; tag < 900; ++tag) {
        std::optional<std::string> name;
        if (tag % 23 != 0) {
            // 30 names, some a prefix of others, some differing only past the first eight bytes.
            const int32_t n = tag * 7 % 30;
            name = n < 10 ? common + std::string(static_cast<size_t>(n), 'x')
                          : (n < 20 ? common + "y" + std::to_string(n) : "Short " + std::to_string(n % 3));
        }
        const std::optional<int32_t> val =
            tag % 11 == 0 ? std::nullopt : std::optional<int32_t>((tag * 13) % 5 - 2);
        rows.push_back({name, val, tag});
    }
    std::vector<TRow> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [](const TRow& a, const TRow& b) {
        if (a.name != b.name) return !a.name || (b.name && *a.name < *b.name);
        return CompareAmounts(a.val, b.val) < 0;
    });
    std::vector<std::string> expected;
    for (const TRow& row : sorted) {
        expected.push_back((row.name ? *row.name : "\\N") + "\t" +
                           (row.val ? std::to_string(*row.val) : "\\N") + "\t" + std::to_string(row.tag));
    }
    std::vector<TRow> descending = rows;
    std::stable_sort(descending.begin(), descending.end(), [](const TRow& a, const TRow& b) {
        if (a.name != b.name) return !a.name || (b.name && *a.name < *b.name);
        return CompareAmounts(a.val, b.val) > 0;
    });
    std::vector<std::string> expectedDescending;
    for (const TRow& row : descending) {
        expectedDescending.push_back((row.name ? *row.name : "\\N") + "\t" +
                                     (row.val ? std::to_string(*row.val) : "\\N") + "\t" +
                                     std::to_string(row.tag));
    }
    struct TCase {
        size_t rowsPerBatch;
        bool runs;
        // Val descending: the keys no longer compare as their bytes.
        bool valDescending;
    };
    const TCase cases[] = {
        {7, false, false},  {250, false, false}, {rows.size(), false, false},  {7, true, false},
        {250, true, false}, {250, true, true},   {rows.size() - 1, true, true}};
    int table = 0;
    for (const TCase& c : cases) {
        const size_t rowsPerBatch = c.rowsPerBatch;
        SCOPED_TRACE(std::to_string(rowsPerBatch) + " rows a batch" + (c.runs ? ", in runs" : "") +
                     (c.valDescending ? ", Val descending" : ""));
        TCreateTableParams params;
        params.Fields = {FieldDef(1, "Name", kFieldTypeString, 80), FieldDef(2, "Val", kFieldTypeInteger),
                         FieldDef(3, "Tag", kFieldTypeInteger)};
        params.Indexes[0] = IndexDef("", {1, 2, kRecordIdFieldNumber});
        params.Indexes[0].SetKeyFieldCount(3);
        params.Indexes[0].SetFieldDescending(2, c.valDescending);
        cursor_ = std::make_unique<TDataCursor>(db_.Database());
        cursor_->SetTableName("Named" + std::to_string(++table));
        cursor_->Options().Exclusive = true;
        cursor_->Options().SkipTriggers = true;
        cursor_->CreateTable(params);
        cursor_->OpenCursor();
        TDataCursor& result = *cursor_;
        ASSERT_EQ(result.KeysCompareAsBytes(), !c.valDescending);
        const size_t rowBytes = result.CreateRecordBuffer().size() + result.GetKeyLength();
        TResultRowBatch batch(result, rowBytes * rowsPerBatch, 0, c.runs ? RunFolder() : std::string());
        std::vector<uint8_t> record = result.CreateRecordBuffer();
        for (const TRow& row : rows) {
            result.InitNewRecord(record.data());
            result.Fields().PutField(1, record.data(), false, false, row.name ? row.name->c_str() : nullptr);
            uint8_t value[4];
            if (row.val) PutI32(value, *row.val);
            result.Fields().PutField(2, record.data(), false, false, row.val ? value : nullptr);
            PutI32(value, row.tag);
            result.Fields().PutField(3, record.data(), false, false, value);
            batch.Add(record.data());
        }
        EXPECT_EQ(batch.RunCount(), c.runs ? rows.size() / rowsPerBatch : 0u);
        batch.Flush();
        result.ChangeDetection().ResyncCursor();
        EXPECT_EQ(ResultLines(result), c.valDescending ? expectedDescending : expected);
    }
}

// A run folder that takes no file: the full batches go into the table as they stand, and the result is
// whole and in order.
TEST_F(ResultRowBatchUnitTest, ARunFolderThatTakesNoFileLeavesTheBatchesToTheTable) {
    TDataCursor& result = MakeResult("NoRuns", true);
    const size_t rowBytes = result.CreateRecordBuffer().size() + result.GetKeyLength();
    const std::string missing = std::filesystem::path(db_.Folder() / "missing").string() + "/";
    TResultRowBatch batch(result, rowBytes * 2, 0, missing);
    const std::vector<int32_t> values = {4, 2, 4, 1, 2};
    for (size_t tag = 0; tag < values.size(); ++tag)
        Add(result, batch, values[tag], static_cast<int32_t>(tag));
    EXPECT_EQ(batch.RunCount(), 0u);
    EXPECT_EQ(result.Navigation().GetRecordCount(), 4);
    batch.Flush();
    result.ChangeDetection().ResyncCursor();
    EXPECT_EQ(ResultLines(result), (std::vector<std::string>{"1\t3", "2\t1", "2\t4", "4\t0", "4\t2"}));
    EXPECT_FALSE(std::filesystem::exists(db_.Folder() / "missing"));
}

TEST_F(ResultRowBatchUnitTest, AResultWithoutKeyColumnsTakesEveryRowAtOnce) {
    TDataCursor& result = MakeResult("Plain", false);
    TResultRowBatch batch(result);
    const std::vector<int32_t> values = {5, 3, 1};
    std::vector<std::string> expected;
    for (size_t tag = 0; tag < values.size(); ++tag) {
        Add(result, batch, values[tag], static_cast<int32_t>(tag));
        EXPECT_EQ(result.Navigation().GetRecordCount(), static_cast<int32_t>(tag + 1));
        expected.push_back(std::to_string(values[tag]) + "\t" + std::to_string(tag));
    }
    batch.Flush();
    EXPECT_EQ(ResultLines(result), expected);
}

}  // namespace
}  // namespace testing_support
