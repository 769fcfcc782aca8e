// UNION, INTERSECT and EXCEPT with and without ALL, executed end to end over multisets with duplicates
// and NULLs: every operation and chains of them against the multiset arithmetic done here, ORDER BY and
// TOP over the whole result, conversion to the first query's column types, equal rows that differ in
// their stored bytes, and the refusal of BLOB columns without ALL.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/values/byte_codec.h"
#include "tests/sql/sql_tables.h"
#include "tests/tools/result_text.h"
#include "tests/tools/test_seed.h"

namespace testing_support {
namespace {

using namespace korvel;

// A row of the test tables: K INTEGER, S CHAR(8); nullopt is NULL.
struct TRow {
    std::optional<int32_t> k;
    std::optional<std::string> s;
};

// Expected rows are compared as text with the lines that ResultLines gives, so this must write a
// row the same way: fields joined by a tab and NULL as \N. {3, nullopt} becomes "3\t\N".
std::string RowText(const TRow& row) {
    return (row.k ? std::to_string(*row.k) : "\\N") + "\t" + (row.s ? *row.s : "\\N");
}

using TMultiset = std::map<std::string, int>;

// Keying by text makes two rows with NULL in the same field equal, which is how set operations
// treat NULLs. Each key present has a count of at least 1.
TMultiset Count(const std::vector<TRow>& rows) {
    TMultiset set;
    for (const TRow& row : rows) ++set[RowText(row)];
    return set;
}

// One step of a left-to-right chain: the forms without ALL give each row once.
TMultiset Apply(const std::string& operation, const TMultiset& left, const TMultiset& right) {
    // A name that matches no branch below leaves the result empty. INTERSECT and EXCEPT test only
    // whether a key is present, so no branch may store a row with count 0.
    TMultiset out;
    if (operation == "UNION ALL") {
        out = left;
        // Counts add up; a row found only on the right starts from the 0 that operator[] creates.
        for (const auto& [row, n] : right) out[row] += n;
    } else if (operation == "UNION") {
        // Assigning 1 instead of adding drops duplicates within each side as well as between the
        // sides.
        for (const auto& [row, n] : left) out[row] = 1;
        for (const auto& [row, n] : right) out[row] = 1;
    } else if (operation == "INTERSECT") {
        for (const auto& [row, n] : left) {
            if (right.count(row) != 0) out[row] = 1;
        }
    } else if (operation == "INTERSECT ALL") {
        for (const auto& [row, n] : left) {
            const auto match = right.find(row);
            // The smaller count wins: (4, w) three times on the left and twice on the right gives
            // 2.
            if (match != right.end()) out[row] = std::min(n, match->second);
        }
    } else if (operation == "EXCEPT") {
        for (const auto& [row, n] : left) {
            if (right.count(row) == 0) out[row] = 1;
        }
    } else if (operation == "EXCEPT ALL") {
        for (const auto& [row, n] : left) {
            const auto match = right.find(row);
            // Each right copy cancels one left copy: 3 against 2 leaves 1, while 2 against 3 gives
            // -1 and the row is dropped. Without the check below, a negative count would become a
            // huge size_t in Lines.
            const int kept = n - (match != right.end() ? match->second : 0);
            if (kept > 0) out[row] = kept;
        }
    }
    return out;
}

// The first `columns` fields of each line (the result may end with the hidden INTERSECT mark).
std::vector<std::string> Visible(const std::vector<std::string>& lines, size_t columns) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        size_t end = 0;
        // Steps to the tab that ends the last wanted field; from the second round on, the search
        // starts one past the previous tab. For "2\tb\t1" and 2 columns, end goes 1, then 3,
        // leaving "2\tb". A line with fewer tabs ends at npos and is kept whole.
        for (size_t i = 0; i < columns && end != std::string::npos; ++i) end = line.find('\t', end + (i > 0));
        out.push_back(line.substr(0, end));
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so the tables are set up again every time and no
// test sees another's rows.
class SetOperationsTest : public ::testing::Test {
protected:
    SetOperationsTest() {
        // The three tables share one structure, so a chain can combine them in any order without
        // conversion.
        for (const char* name : {"TA", "TB", "TC"})
            db_.CreateSqlTable(name, {{"K", kFieldTypeInteger}, {"S", kFieldTypeString, 8}});
        // F and Long differ from K and S in type and width, so combining TF with the other tables
        // forces values to be converted.
        db_.CreateSqlTable("TF", {{"F", kFieldTypeFloat}, {"Long", kFieldTypeString, 20}});
        CreateSqlTestTables(db_);
        privateDir_ = db_.Folder() / "private";
        // The directory has to exist before the session is pointed at it.
        std::filesystem::create_directory(privateDir_);
        db_.Session().SetPrivateDir(privateDir_);
    }

    // Appends rows without clearing the table, so a second call for the same table adds to its
    // multiset. Rows are inserted in the given order.
    void Fill(const std::string& table, const std::vector<TRow>& rows) {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor(table);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        uint8_t number[4];
        for (const TRow& row : rows) {
            // One buffer serves all rows, so it is reset here to keep values of the previous row
            // out of the next one.
            cursor->InitNewRecord(record.data());
            if (row.k) PutI32(number, *row.k);
            // Field numbers start at 1. A null pointer stores NULL; `number` may still hold the
            // previous row's bytes then, but it is not passed.
            cursor->Fields().PutField(1, record.data(), false, false, row.k ? number : nullptr);
            cursor->Fields().PutField(2, record.data(), false, false, row.s ? row.s->c_str() : nullptr);
            cursor->InsertRecord(record.data());
        }
    }

    // The result lines of the statement, or the error as "message @line:column".
    std::vector<std::string> Run(const std::string& text, size_t columns) {
        // A statement that fails to prepare comes back as a single line with its error, so a
        // refusal can be compared like a normal result. That line does not go through Visible.
        TPrepared prepared = db_.Prepare(text);
        if (!prepared.ok()) return {ErrorText(prepared)};
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        if (result == nullptr) return {"no result"};
        // The lines are copied out as strings while `prepared` is still alive; the cursor is not
        // used after the return.
        std::vector<std::string> lines = Visible(ResultLines(*result), columns);
        // Checks the reported row count in every test that uses Run. It is an EXPECT because
        // ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(prepared.statement->RowsAffected(), static_cast<int32_t>(lines.size())) << text;
        return lines;
    }

    TSqlDatabase db_;
    std::string privateDir_;
};

// A chain: the tables, and the operations between them, applied from left to right.
struct TChain {
    // Must hold exactly one entry more than `operations`: Evaluate reads tables[i + 1] for
    // operation i without a bounds check.
    std::vector<std::string> tables;
    std::vector<std::string> operations;
};

// Each string is both the SQL text put into the statement and the key that Apply compares, so the
// spelling must match there. The random test picks indexes 0 to 5 and needs changing if the list
// grows or shrinks.
const std::vector<std::string> kOperations = {"UNION",         "UNION ALL", "INTERSECT",
                                              "INTERSECT ALL", "EXCEPT",    "EXCEPT ALL"};

// The statement of the chain and the multiset it gives.
std::pair<std::string, TMultiset> Evaluate(const TChain& chain,
                                           const std::map<std::string, TMultiset>& tables) {
    // Text and expected multiset grow in the same loop, so they describe the same steps. No
    // parentheses are written: the expectation holds only if the engine goes strictly from left to
    // right and gives INTERSECT no higher precedence.
    std::string text = "SELECT K, S FROM " + chain.tables[0];
    TMultiset expected = tables.at(chain.tables[0]);
    for (size_t i = 0; i < chain.operations.size(); ++i) {
        text += " " + chain.operations[i] + " SELECT K, S FROM " + chain.tables[i + 1];
        expected = Apply(chain.operations[i], expected, tables.at(chain.tables[i + 1]));
    }
    return {text, expected};
}

// Repeats each row by its count. The map iterates in string order, so the lines come out already
// in the order that Sorted produces and can be compared with it directly.
std::vector<std::string> Lines(const TMultiset& set) {
    std::vector<std::string> lines;
    for (const auto& [row, n] : set) lines.insert(lines.end(), static_cast<size_t>(n), row);
    return lines;
}

// Without ORDER BY the row order of a result is not promised, so tests compare sorted text. The
// parameter is a copy and the caller's lines stay as they were.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(SetOperationsTest, EveryOperationAndChainGivesTheMultisetArithmeticsResult) {
    // Counts in TA and TB differ in both directions: (1, x) 2 to 1, (3, NULL) 2 to 3, (4, w) 3 to
    // 2, with (2, y) only in TA and (5, v) only in TB. TA INTERSECT ALL TB therefore has 6 rows
    // and TA EXCEPT ALL TB has 3.
    const std::vector<TRow> a = {{1, "x"},          {1, "x"},          {2, "y"},
                                 {3, std::nullopt}, {3, std::nullopt}, {std::nullopt, "z"},
                                 {4, "w"},          {4, "w"},          {4, "w"}};
    const std::vector<TRow> b = {{1, "x"}, {3, std::nullopt}, {3, std::nullopt}, {3, std::nullopt},
                                 {4, "w"}, {4, "w"},          {5, "v"},          {std::nullopt, "z"}};
    const std::vector<TRow> c = {{1, "x"}, {4, "w"}, {5, "v"}, {5, "v"}, {6, "u"}, {std::nullopt, "z"}};
    Fill("TA", a);
    Fill("TB", b);
    Fill("TC", c);
    // The expected side is counted from the same vectors that filled the tables, not read back
    // from the database.
    const std::map<std::string, TMultiset> tables = {{"TA", Count(a)}, {"TB", Count(b)}, {"TC", Count(c)}};

    std::vector<TChain> chains;
    for (const std::string& operation : kOperations) {
        chains.push_back({{"TA", "TB"}, {operation}});
        // Both directions are needed because EXCEPT is not symmetric: for (3, NULL), TA EXCEPT ALL
        // TB leaves nothing and TB EXCEPT ALL TA leaves one row.
        chains.push_back({{"TB", "TA"}, {operation}});
        // A table combined with itself gives the extremes: EXCEPT leaves nothing and UNION ALL
        // doubles every count.
        chains.push_back({{"TA", "TA"}, {operation}});
    }
    chains.push_back({{"TA", "TB", "TC"}, {"UNION ALL", "UNION"}});
    // The reverse of the chain above. A final UNION removes all duplicates, while a final UNION
    // ALL lets TC's in again: (5, v) comes once there and 1 + 2 = 3 times here.
    chains.push_back({{"TA", "TB", "TC"}, {"UNION", "UNION ALL"}});
    chains.push_back({{"TA", "TB", "TC"}, {"INTERSECT", "INTERSECT"}});
    chains.push_back({{"TA", "TB", "TC"}, {"INTERSECT ALL", "INTERSECT ALL"}});
    // Tells left-to-right evaluation from INTERSECT precedence: (4, w) gives min(3 + 2, 1) = 1,
    // where binding the INTERSECT ALL first would give 3 + min(2, 1) = 4.
    chains.push_back({{"TA", "TB", "TC"}, {"UNION ALL", "INTERSECT ALL"}});
    chains.push_back({{"TA", "TB", "TC"}, {"UNION ALL", "EXCEPT ALL"}});
    chains.push_back({{"TA", "TB", "TC"}, {"EXCEPT ALL", "UNION ALL"}});
    chains.push_back({{"TA", "TB", "TC"}, {"INTERSECT", "UNION"}});
    chains.push_back({{"TA", "TC", "TB"}, {"UNION ALL", "EXCEPT"}});
    // TA is read twice in one statement. For (4, w) the counts run min(3, 2) = 2, then 2 + 1 = 3,
    // then min(3, 3) = 3; (5, v) enters with TC and is removed by the last step.
    chains.push_back({{"TA", "TB", "TC", "TA"}, {"INTERSECT ALL", "UNION ALL", "INTERSECT ALL"}});

    for (const TChain& chain : chains) {
        const auto [text, expected] = Evaluate(chain, tables);
        EXPECT_EQ(Sorted(Run(text, 2)), Lines(expected)) << text;
    }
}

TEST_F(SetOperationsTest, RandomChainsOverRandomMultisetsGiveTheMultisetArithmeticsResult) {
    const uint32_t seed = TestSeed();
    // Prints the seed with any failure below, so that the same rows and chains can be generated
    // again.
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Both bounds are inclusive, so pick(0, 2) can choose any of the three tables.
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // Few distinct values, so that the tables share rows and hold duplicates.
    std::map<std::string, TMultiset> tables;
    for (const char* table : {"TA", "TB", "TC"}) {
        std::vector<TRow> rows;
        // Zero is possible, so empty tables occur on either side of an operation.
        const int count = pick(0, 40);
        for (int i = 0; i < count; ++i) {
            // The nine values give eight distinct rows: 1 and 5 both become (1, odd). 8 gives
            // (NULL, even), and multiples of 3 give a NULL string, as 6 does with (2, NULL).
            const int value = pick(0, 8);
            rows.push_back(
                {value == 8 ? std::nullopt : std::optional<int32_t>(value % 4),
                 value % 3 == 0 ? std::nullopt : std::optional<std::string>(value % 2 ? "odd" : "even")});
        }
        Fill(table, rows);
        tables[table] = Count(rows);
    }
    const char* const names[] = {"TA", "TB", "TC"};
    for (int n = 0; n < Scaled(40); ++n) {
        // Starts with one table and no operation; each step adds one of each, which keeps the
        // sizes TChain requires.
        TChain chain{{names[pick(0, 2)]}, {}};
        for (int steps = pick(1, 3); steps > 0; --steps) {
            chain.operations.push_back(kOperations[static_cast<size_t>(pick(0, 5))]);
            chain.tables.push_back(names[pick(0, 2)]);
        }
        const auto [text, expected] = Evaluate(chain, tables);
        // Stops at the first wrong chain, unlike the fixed chains above, which are all run.
        ASSERT_EQ(Sorted(Run(text, 2)), Lines(expected)) << text;
    }
}

TEST_F(SetOperationsTest, OrderByAndTopApplyToTheWholeResult) {
    Fill("TA", {{5, "e"}, {1, "a"}, {3, "c"}, {3, "c"}});
    // The last check takes TOP 1 of this table without an ORDER BY and expects (4, d), so the row
    // inserted first has to stay first.
    Fill("TB", {{4, "d"}, {2, "b"}, {3, "c"}, {6, "f"}});
    // K and S rise together in this data, so one list serves for ordering by S and by column 1.
    const std::vector<std::string> descending = {"6\tf", "5\te", "4\td", "3\tc", "2\tb", "1\ta"};
    EXPECT_EQ(Run("SELECT K, S FROM TA UNION SELECT K, S FROM TB ORDER BY S DESC", 2), descending);
    EXPECT_EQ(Run("SELECT K, S FROM TA UNION SELECT K, S FROM TB ORDER BY 1 DESC TOP 4", 2),
              std::vector<std::string>(descending.begin(), descending.begin() + 4));
    // TOP counts merged rows: duplicates removed by the UNION do not take places.
    EXPECT_EQ(Run("SELECT K, S FROM TA UNION SELECT K, S FROM TB ORDER BY K TOP 5", 2),
              (std::vector<std::string>{"1\ta", "2\tb", "3\tc", "4\td", "5\te"}));
    // The three copies of (3, c), two from TA and one from TB, take places 3 to 5, so 4 and 5 no
    // longer fit.
    EXPECT_EQ(Run("SELECT K, S FROM TA UNION ALL SELECT K, S FROM TB ORDER BY K TOP 5", 2),
              (std::vector<std::string>{"1\ta", "2\tb", "3\tc", "3\tc", "3\tc"}));
    // A TOP written in the branch limits the branch only.
    EXPECT_EQ(Sorted(Run("SELECT K, S FROM TA UNION ALL SELECT K, S FROM TB TOP 1", 2)),
              (std::vector<std::string>{"1\ta", "3\tc", "3\tc", "4\td", "5\te"}));
}

TEST_F(SetOperationsTest, BranchValuesTakeTheFirstQuerysColumnTypes) {
    Fill("TA", {{1, "short"}, {2, "abcdefgh"}});
    {
        // Fill writes an integer into the first field, so the float rows of TF are stored by hand
        // here.
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("TF");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        uint8_t number[8];
        // 2.75 and the 16-character string become exactly TA's row (2, abcdefgh) once converted.
        // The two zeros differ only in their sign bit.
        const std::vector<std::pair<double, std::string>> rows = {
            {2.75, "abcdefghijklmnop"}, {-0.0, "short"}, {0.0, "short"}, {1.0, "z"}};
        for (const auto& [value, text] : rows) {
            cursor->InitNewRecord(record.data());
            PutF64(number, value);
            cursor->Fields().PutField(1, record.data(), false, false, number);
            cursor->Fields().PutField(2, record.data(), false, false, text.c_str());
            cursor->InsertRecord(record.data());
        }
    }
    // Floats into an integer column are cut toward zero; strings longer than the column are cut to it.
    EXPECT_EQ(
        Sorted(Run("SELECT K, S FROM TA UNION ALL SELECT F, Long FROM TF", 2)),
        (std::vector<std::string>{"0\tshort", "0\tshort", "1\tshort", "1\tz", "2\tabcdefgh", "2\tabcdefgh"}));
    // Duplicates are found after conversion: both zeros merge into one row, and the converted 2.75
    // row merges with TA's (2, abcdefgh), leaving 4 of the 6 rows.
    EXPECT_EQ(Sorted(Run("SELECT K, S FROM TA UNION SELECT F, Long FROM TF", 2)),
              (std::vector<std::string>{"0\tshort", "1\tshort", "1\tz", "2\tabcdefgh"}));
    // Integers into a float column; -0 and 0 are one value, though their stored bytes differ.
    EXPECT_EQ(Sorted(Run("SELECT F FROM TF UNION SELECT K FROM TA", 1)),
              (std::vector<std::string>{"0", "1", "2", "2.75"}));
    // Now TF sets the types, so 2.75 and the long string stay uncut and match nothing in TA.
    EXPECT_EQ(Sorted(Run("SELECT F, Long FROM TF INTERSECT SELECT K, S FROM TA", 2)),
              std::vector<std::string>{});
    // The branch yields (0.0, short) once for each row of TA. One match is enough to remove both
    // the -0 and the 0 row.
    EXPECT_EQ(Sorted(Run("SELECT F, Long FROM TF EXCEPT SELECT 0.0, 'short' FROM TA", 2)),
              (std::vector<std::string>{"1\tz", "2.75\tabcdefghijklmnop"}));
}

TEST_F(SetOperationsTest, RepeatedExecutionsMergeAgainFromFreshResults) {
    Fill("TA", {{1, "a"}, {2, "b"}, {2, "b"}});
    Fill("TB", {{2, "b"}, {3, "c"}});
    // Prepared once and executed repeatedly, which Run cannot do because it prepares anew on each
    // call.
    TPrepared prepared = db_.Prepare("SELECT K, S FROM TA INTERSECT ALL SELECT K, S FROM TB");
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    for (int run = 0; run < 3; ++run) {
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        // The expected count is min(2, 1) = 1 in each run; rows left over from an earlier run
        // would change it.
        EXPECT_EQ(Visible(ResultLines(*result), 2), std::vector<std::string>{"2\tb"});
    }
}

TEST_F(SetOperationsTest, EachBranchPlansItselfBeforeTheStatement) {
    Fill("TA", {{1, "a"}});
    TPrepared prepared = db_.Prepare("SELECT K, S FROM TA UNION ALL SELECT K, S FROM TB ORDER BY 1");
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    std::string plan;
    prepared.statement->Execute(0, nullptr, nullptr, true, &plan);
    const std::string crlf = "\r\n";
    // Compared literally, including the version text and the CRLF line ends, so any change of the
    // heading fails here.
    const std::string banner = std::string(80, '=') + crlf + "SQL statement (Executed with 4.26 Build 2)" +
                               crlf + std::string(80, '=') + crlf + crlf +
                               "SELECT K, S FROM TA UNION ALL SELECT K, S FROM TB ORDER BY 1" + crlf + crlf;
    const std::string branch = std::string(80, '-') + crlf + "UNION ALL query" + crlf + std::string(80, '-') +
                               crlf + crlf + "SELECT K, S FROM TB" + crlf + crlf + "Tables Involved";
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(plan.rfind(banner, 0), 0u) << plan;
    // The branch section must begin right where the banner ends, with nothing of the statement's
    // own plan before it.
    EXPECT_EQ(plan.find(branch), banner.size()) << plan;
    // The branch's plan ends with a dash rule before the statement's own sections.
    EXPECT_NE(plan.find(std::string(80, '-') + crlf + crlf + "Tables Involved" + crlf + "---------------" +
                        crlf + crlf + "TA (TA)"),
              std::string::npos)
        << plan;
}

// UNION ALL copies every BLOB of a branch whole into the result: memo and binary values, an empty one
// and NULL, a value spanning many blocks, and chained branches.
TEST_F(SetOperationsTest, UnionAllCarriesBlobValuesWhole) {
    for (const char* text :
         {"INSERT INTO V VALUES ('memo', NULL, 'short note')", "INSERT INTO V VALUES ('empty', NULL, '')",
          "INSERT INTO V VALUES ('none', NULL, NULL)"}) {
        TPrepared prepared = db_.Prepare(text);
        ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
        prepared.statement->Execute(0, nullptr, nullptr, false);
    }
    std::string longText;
    // Gives 2890 digits and 1000 commas, 3890 bytes in all; as the numbers keep changing, a lost
    // or swapped block shows in the comparison.
    for (int i = 0; i < 1000; ++i) longText += std::to_string(i) + ",";
    {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("V");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        cursor->InitNewRecord(record.data());
        cursor->Fields().PutField(1, record.data(), false, false, "long");
        // The BLOB is opened for the record buffer, then written, and only then is the record
        // inserted.
        cursor->Blobs().OpenBlob(3, record.data(), false, true, 2);
        cursor->Blobs().WriteBlob(3, record.data(), false, static_cast<uint32_t>(longText.size()),
                                  longText.data(), 0);
        cursor->InsertRecord(record.data());
    }
    // Each row: b, then the memo's text.
    auto rows = [this](const std::string& text) {
        TPrepared prepared = db_.Prepare(text);
        EXPECT_TRUE(prepared.ok()) << ErrorText(prepared);
        std::vector<std::string> lines;
        // EXPECT does not leave the function, so this return keeps a failed statement from being
        // executed.
        if (!prepared.ok()) return lines;
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        std::vector<uint8_t> record = result->CreateRecordBuffer();
        result->Navigation().GotoFirst();
        // The loop relies on GotoFirst leaving the cursor before the first row, so that the first
        // GetNextRecord reads that row; any nonzero result ends it.
        while (result->Navigation().GetNextRecord(record.data()) == 0) {
            lines.push_back(FieldText(*result, 1, record.data()) + "=" +
                            BlobContent(*result, 2, record.data()));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // Kept in sorted order, because the lambda sorts its lines and this list does not get sorted.
    // The copies made below stay adjacent and so keep that order. The empty and the NULL memo both
    // read as no text.
    std::vector<std::string> once = {"empty=", "long=" + longText, "memo=short note", "none="};
    std::vector<std::string> twice;
    for (const std::string& line : once) twice.insert(twice.end(), 2, line);
    EXPECT_EQ(rows("SELECT b, Notes FROM V UNION ALL SELECT b, Notes FROM V"), twice);
    std::vector<std::string> thrice;
    for (const std::string& line : once) thrice.insert(thrice.end(), 3, line);
    // No b equals 'x', so the condition keeps every row and the chain gives three full copies.
    EXPECT_EQ(rows("SELECT b, Notes FROM V UNION ALL SELECT b, Notes FROM V WHERE b <> 'x' "
                   "UNION ALL SELECT b, Notes FROM V"),
              thrice);
    // A memo branch under a binary column keeps its bytes.
    EXPECT_EQ(rows("SELECT b, Pic FROM V WHERE b = 'none' UNION ALL SELECT b, Notes FROM V WHERE b = 'memo'"),
              (std::vector<std::string>{"memo=short note", "none="}));
}

// The statement's own result generation says that the branches are merged into it; a branch, which
// merges nothing, does not.
TEST_F(SetOperationsTest, ThePlanSaysTheResultIsMerged) {
    Fill("TA", {{1, "a"}});
    const std::string merged =
        "Result set will be merged with another result set by the UNION, INTERSECT, or \r\n"
        "EXCEPT operations, and any distinct merging will use a temporary index\r\n\r\n";
    for (const char* text : {"SELECT K, S FROM TA UNION SELECT K, S FROM TB",
                             "SELECT K FROM TA EXCEPT ALL SELECT K FROM TB INTERSECT SELECT K FROM TA"}) {
        TPrepared prepared = db_.Prepare(text);
        ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
        std::string plan;
        prepared.statement->Execute(0, nullptr, nullptr, true, &plan);
        // The branches' plans come first, so the last such heading belongs to the statement
        // itself.
        const size_t own = plan.rfind("Result Set Generation");
        ASSERT_NE(own, std::string::npos) << plan;
        EXPECT_NE(plan.find(merged, own), std::string::npos) << plan;
        // The first and last positions are equal only if the text occurs once, even for the
        // statement with two operations.
        EXPECT_EQ(plan.find(merged), plan.rfind(merged)) << "only the statement merges\n" << plan;
    }
    // Without set operations there is no such line.
    TPrepared single = db_.Prepare("SELECT K, S FROM TA");
    ASSERT_TRUE(single.ok()) << ErrorText(single);
    std::string plan;
    single.statement->Execute(0, nullptr, nullptr, true, &plan);
    // Looks for the single word instead of the full sentence, so other wording about merging would
    // fail too.
    EXPECT_EQ(plan.find("merged"), std::string::npos) << plan;
}

TEST_F(SetOperationsTest, BlobColumnsNeedAll) {
    // Column 11 is where Pic starts in "SELECT b, Pic", so the error points at the BLOB column of
    // the first query, the same place for all three operations.
    const std::string message =
        "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on queries "
        "containing BLOB columns in SELECT SQL statement @1:11";
    for (const char* operation : {"UNION", "INTERSECT", "EXCEPT"}) {
        const std::string text = std::string("SELECT b, Pic FROM V ") + operation + " SELECT b, Pic FROM V";
        EXPECT_EQ(Run(text, 2), std::vector<std::string>{message}) << text;
    }
}

}  // namespace
}  // namespace testing_support
