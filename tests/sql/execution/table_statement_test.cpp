// The table-defining, maintenance and transaction statements executed end to end through the
// statement handle: the structures CREATE TABLE, ALTER TABLE and CREATE INDEX give a table, the
// values an ALTER carries over, EXPORT and IMPORT as a round trip, the IF [NOT] EXISTS rules, the
// rows affected and the messages of each statement, the relays to the statement's handlers, and the
// transaction statements.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sql/execution/table_statement_execution.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/locale_string_list.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/result_text.h"

namespace testing_support {
namespace {

using namespace korvel;

// What running one statement gave: rows affected, or the engine error.
struct TOutcome {
    // Stays 0 when the statement throws, because Run assigns it last, after Prepare and Execute
    // have both returned.
    int32_t rows = 0;
    // Zero means success. Text() and Ok() both decide on this field alone, never on whether the
    // message is empty.
    uint16_t code = 0;
    std::string message;

    // "rows N" or "error: message", as the case tables write it.
    std::string Text() const { return code == 0 ? "rows " + std::to_string(rows) : "error: " + message; }
};

// Fixture with a database of its own for each test. Run is the centre: it executes one text on a
// fresh statement and turns an engine error into a TOutcome, Ok adds the demand that it succeeded,
// and Open, Rows and FieldNames read back what the statement left in the table. Since a new
// statement is made for each text, whatever carries over from one text to the next lives in the
// database or session and not in a statement.
class TTableStatementTest : public ::testing::Test {
protected:
    // The directory has to exist before the session is pointed at it, and it lies inside the
    // database folder.
    void SetUp() override {
        privateDir_ = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir_);
        db_.Session().SetPrivateDir(privateDir_);
    }

    // Prepares and executes the text on a statement of its own with the handlers installed here.
    TOutcome Run(std::string_view text) {
        // Returned by value on both paths: an engine error is a normal result here, so tests can
        // compare a refusal just as they compare a row count.
        TOutcome outcome;
        TQueryStatement statement(db_.Database());
        statement.SetMaxRowCount(-1);
        // The lambdas capture nothing and reach the fixture through the untyped pointer given
        // beside them, so the type in the cast must match the member whose address is passed. The
        // pointers stay valid because the statement is local and the fixture outlives it.
        statement.SetLogHandler(&logLines_, [](void* lines, std::string_view line) {
            static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
        });
        // Counts the calls and ignores the number reported, so tests can tell that progress was
        // reported but not how far it got.
        statement.SetProgressHandler(&progressCalls_,
                                     [](void* calls, int32_t) { ++*static_cast<int*>(calls); });
        // With a null pointer no handler is installed at all, which is a case of its own in the
        // duplicates test and differs from a handler that answers false. The handler gets the
        // pointer and reads the bool when it is called, so a test can change its answer between
        // runs. The bool must outlive the run.
        if (keepDuplicates_ != nullptr) {
            statement.SetDataLostHandler(
                keepDuplicates_, [](void* answer, int32_t, std::string_view, bool&, bool& continueOperation) {
                    continueOperation = *static_cast<bool*>(answer);
                });
        }
        // Prepare is inside the try as well, so parse errors and execution errors come out in the
        // same form. An exception of another type is not caught here and fails the test.
        try {
            statement.Prepare(text);
            statement.Execute(0, nullptr, nullptr, false);
            outcome.rows = statement.RowsAffected();
        } catch (const EKORVELEngineError& error) {
            outcome.code = error.ErrorCode();
            // "KORVEL Engine Error # <code> <text>": the text.
            const std::string full = error.what();
            // The prefix "KORVEL Engine Error # " is 22 characters, so the search starts at the
            // code and finds the space behind it. With code 11010 that space is at 27 and the text
            // starts at 28. When no space follows, npos + 1 wraps to 0 and the whole message is
            // kept.
            outcome.message = full.substr(std::min(full.size(), full.find(' ', 22) + 1));
        }
        return outcome;
    }

    // Runs the text, which must succeed.
    int32_t Ok(std::string_view text) {
        // The check does not abort the test: after a failure the error is reported with the
        // statement's text, 0 is returned and the following steps still run.
        const TOutcome outcome = Run(text);
        EXPECT_EQ(outcome.code, 0) << text << ": " << outcome.message;
        return outcome.rows;
    }

    // The caller owns the cursor, and the table stays open through it until it is destroyed. Tests
    // that go on to alter the same table reset their cursor first.
    std::unique_ptr<TDataCursor> Open(std::string_view table) { return db_.OpenCursor(table); }

    bool Exists(std::string_view table) { return db_.Database().TableExists(table, false); }

    // The table's rows as text lines in primary-index order.
    std::vector<std::string> Rows(std::string_view table) {
        // Opens a new cursor for each call, so the lines show the table as stored now. Cells are
        // separated by tabs and a NULL reads \N, so a row of 1 and NULL is "1\t\N".
        std::unique_ptr<TDataCursor> cursor = Open(table);
        return ResultLines(*cursor);
    }

    std::vector<std::string> FieldNames(std::string_view table) {
        std::unique_ptr<TDataCursor> cursor = Open(table);
        std::vector<std::string> names;
        // Field numbers count from 1, so the loop includes GetFieldCount() itself. The names come
        // out in column order, which is what the ALTER tests compare.
        for (int32_t n = 1; n <= cursor->GetFieldCount(); ++n)
            names.push_back(cursor->Fields().GetTableFieldDef(n).Name());
        return names;
    }

    // Items (ID INTEGER, Name VARCHAR(30), Price FLOAT, Bought DATE, Taxed BOOLEAN) with rows 1 to n:
    // Name "Item i" with a comma and a quote in every seventh, Price i * 1.25 (NULL for multiples of
    // five), Bought a day after 2020-01-01 and Taxed on odd rows.
    void CreateItems(std::string_view name, int32_t rows) {
        // Declares the primary key on ID, so Rows returns these rows in ID order whatever a later
        // ALTER does to the column positions, as long as that key stays.
        Ok("CREATE TABLE " + std::string(name) +
           " (ID INTEGER, Name VARCHAR(30), Price FLOAT, Bought DATE, Taxed BOOLEAN, PRIMARY KEY (ID))");
        std::unique_ptr<TDataCursor> cursor = Open(name);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        for (int32_t i = 1; i <= rows; ++i) {
            // The same buffer serves all rows and is reset here; otherwise values of the previous
            // row could remain in it.
            cursor->InitNewRecord(record.data());
            // One buffer large enough for the widest fixed value: 4 bytes for the integer and the
            // date, 8 for the float, 2 for the boolean. PutField is given raw bytes in the field's
            // own layout, while the text field takes a zero-terminated string.
            uint8_t value[8];
            PutI32(value, i);
            cursor->Fields().PutField(1, record.data(), false, false, value);
            // Row 7 becomes: Item 7, "big". The comma is the default export delimiter and the
            // quote is the quoting character, so these rows make the export quote and escape.
            const std::string text =
                i % 7 == 0 ? "Item " + std::to_string(i) + ", \"big\"" : "Item " + std::to_string(i);
            cursor->Fields().PutField(2, record.data(), false, false, text.c_str());
            PutF64(value, i * 1.25);
            // A null pointer stores NULL. Rows 5, 10, 15 and so on therefore have no price, while
            // row 1 has 1.25 and row 2 has 2.5.
            cursor->Fields().PutField(3, record.data(), false, false, i % 5 == 0 ? nullptr : value);
            // Dates are stored as a day number. Row 1 holds 737426, which the export test sees as
            // 2020-01-02, so 737425 stands for 2020-01-01.
            PutI32(value, 737425 + i);
            cursor->Fields().PutField(4, record.data(), false, false, value);
            // The boolean is a two-byte value: 1 on odd rows, 0 on even ones.
            PutU16(value, i % 2);
            cursor->Fields().PutField(5, record.data(), false, false, value);
            cursor->InsertRecord(record.data());
        }
    }

    // Inserts a record with the integer in field 1 and, when given, the text in field 2.
    void AddRow(std::string_view table, int32_t id, const char* text = nullptr) {
        // The cursor lives for this call alone, so the table is no longer held by it when the next
        // statement runs.
        std::unique_ptr<TDataCursor> cursor = Open(table);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        cursor->InitNewRecord(record.data());
        uint8_t value[4];
        PutI32(value, id);
        cursor->Fields().PutField(1, record.data(), false, false, value);
        // Without a text, field 2 keeps what InitNewRecord put there. Tables with a single column
        // must be called this way, because there is no field 2 to write.
        if (text != nullptr) cursor->Fields().PutField(2, record.data(), false, false, text);
        cursor->InsertRecord(record.data());
    }

    TSqlDatabase db_;
    std::string privateDir_;
    // Grows over all Run calls of a test and is not cleared between them. A test that asks what
    // one statement logged has to clear it first.
    std::vector<std::string> logLines_;
    int progressCalls_ = 0;
    // The answer of the statement's data-lost handler; no handler while null.
    bool* keepDuplicates_ = nullptr;
};

// ---- CREATE TABLE ----

struct TColumnCase {
    // Starts with the column's name followed by a space: the test cuts the expected field name
    // from here, so "Amount DECIMAL(12,3)" must give a field named Amount.
    std::string definition;
    uint8_t type;
    uint8_t subtype;
    // The declared length for types that take one, and 0 for types whose width is fixed by the
    // type. GUID is the exception in the list: it declares no length but is a string field of 38.
    uint16_t size;
    uint8_t decimals;
};

// Builds one table from a list of column definitions and one long set of table clauses, then reads
// the structure back through a cursor. The list serves both as the source of the statement and as
// the expectation, so a type is added in one place.
TEST_F(TTableStatementTest, CreateTableGivesTheTableEveryTypeAndAttributeAsWritten) {
    // The order matters beyond the loop: position plus one is the field number, and the index
    // checks below name fields by number. Qty is 4, Name is 10, Notes is 20 and Brand is 23, so a
    // column inserted ahead of them shifts those expectations.
    const std::vector<TColumnCase> columns = {
        {"ID AUTOINC", kFieldTypeInteger, kSubtypeAutoInc, 0, 0},
        {"Small SMALLINT", kFieldTypeSmallInt, kSubtypeNone, 0, 0},
        {"Units WORD", kFieldTypeWord, kSubtypeNone, 0, 0},
        {"Qty INTEGER", kFieldTypeInteger, kSubtypeNone, 0, 0},
        {"Big LARGEINT", kFieldTypeLargeInt, kSubtypeNone, 0, 0},
        {"Amount DECIMAL(12,3)", kFieldTypeBcd, kSubtypeNone, 0, 3},
        {"Weight FLOAT", kFieldTypeFloat, kSubtypeNone, 0, 0},
        {"Price MONEY", kFieldTypeFloat, kSubtypeMoney, 0, 0},
        {"Code CHAR(8)", kFieldTypeString, kSubtypeFixedChar, 8, 0},
        {"Name VARCHAR(40)", kFieldTypeString, kSubtypeNone, 40, 0},
        {"Label WIDECHAR(12)", kFieldTypeString, kSubtypeWideChar, 12, 0},
        {"Tag GUID", kFieldTypeString, kSubtypeGuid, 38, 0},
        {"Raw BYTES(16)", kFieldTypeBytes, kSubtypeNone, 16, 0},
        {"Extra VARBYTES(30)", kFieldTypeVarBytes, kSubtypeNone, 30, 0},
        {"Bought DATE", kFieldTypeDate, kSubtypeNone, 0, 0},
        {"Opens TIME", kFieldTypeTime, kSubtypeNone, 0, 0},
        {"Stamped TIMESTAMP", kFieldTypeTimestamp, kSubtypeNone, 0, 0},
        {"Taxed BOOLEAN", kFieldTypeBoolean, kSubtypeNone, 0, 0},
        {"Data BLOB", kFieldTypeBlob, kSubtypeNone, 0, 0},
        {"Notes MEMO COMPRESS 6", kFieldTypeBlob, kSubtypeMemo, 0, 0},
        {"Picture GRAPHIC", kFieldTypeBlob, kSubtypeGraphic, 0, 0},
        {"Shelf INTEGER DESCRIPTION 'Shelf number' NOT NULL DEFAULT 1 MIN -5 MAX +50", kFieldTypeInteger,
         kSubtypeNone, 0, 0},
        {"Brand VARCHAR(20) UNIQUE CHARCASE UPPER", kFieldTypeString, kSubtypeNone, 20, 0},
        {"Stock INTEGER NULLABLE DEFAULT 0", kFieldTypeInteger, kSubtypeNone, 0, 0},
    };
    std::string text = "CREATE TABLE Catalogue (";
    // The trailing separator after the last column is intended, since the CONSTRAINT clause
    // follows directly.
    for (const TColumnCase& column : columns) text += column.definition + ", ";
    text +=
        "CONSTRAINT PK UNIQUE NOCASE PRIMARY KEY (name, Qty DESC) COMPRESS FULL "
        "TEXT INDEX (Name, Notes) STOP WORDS 'a the' SPACE CHARS ' -' "
        "DESCRIPTION 'Catalogue' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 "
        "USER MAJOR VERSION 3 USER MINOR VERSION 7 LAST AUTOINC 41)";
    Ok(text);

    std::unique_ptr<TDataCursor> cursor = Open("Catalogue");
    // Aborts on a mismatch, because the loop below asks the cursor for as many fields as the list
    // has.
    ASSERT_EQ(cursor->GetFieldCount(), columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        const TFieldDescriptorBlock& field = cursor->Fields().GetTableFieldDef(static_cast<int32_t>(i + 1));
        const TColumnCase& column = columns[i];
        SCOPED_TRACE(column.definition);
        EXPECT_EQ(field.Name(), column.definition.substr(0, column.definition.find(' ')));
        EXPECT_EQ(field.Number(), static_cast<int16_t>(i + 1));
        EXPECT_EQ(field.Type(), column.type);
        EXPECT_EQ(field.Subtype(), column.subtype);
        EXPECT_EQ(field.Size(), column.size);
        EXPECT_EQ(field.Decimals(), column.decimals);
    }
    const TFieldDescriptorBlock& notes = cursor->Fields().FindFieldByName("Notes");
    EXPECT_EQ(notes.CompressionLevel(), 6);
    const TFieldDescriptorBlock& shelf = cursor->Fields().FindFieldByName("Shelf");
    EXPECT_EQ(shelf.Description(), "Shelf number");
    EXPECT_TRUE(shelf.Required());
    // Default, minimum and maximum are kept as the text that was written and not as numbers, which
    // is why the maximum comes back with its plus sign.
    EXPECT_EQ(shelf.DefaultText(), "1");
    EXPECT_EQ(shelf.MinText(), "-5");
    EXPECT_EQ(shelf.MaxText(), "+50");
    EXPECT_EQ(cursor->Fields().FindFieldByName("Brand").CharCase(), kCharCaseUpper);
    EXPECT_FALSE(cursor->Fields().FindFieldByName("Stock").Required());
    EXPECT_EQ(cursor->Fields().FindFieldByName("Stock").DefaultText(), "0");

    // The primary key over Name (written in another case) and Qty descending.
    const TIndexDescriptor& primary = cursor->Table()->IndexFile().GetIndexDescriptor(0);
    // The name given after CONSTRAINT is not kept: the primary index is found by its number 0 and
    // has an empty name.
    EXPECT_EQ(primary.Name(), "");
    EXPECT_EQ(primary.KeyFieldCount(), 2);
    EXPECT_EQ(primary.FieldNumber(1), 10);
    EXPECT_EQ(primary.FieldNumber(2), 4);
    EXPECT_FALSE(primary.FieldDescending(1));
    EXPECT_TRUE(primary.FieldDescending(2));
    // The index as a whole counts as descending as soon as one of its key fields does; here the
    // first field ascends and the second descends.
    EXPECT_TRUE(primary.Descending());
    EXPECT_TRUE(primary.Unique());
    EXPECT_TRUE(primary.CaseInsensitive());
    EXPECT_EQ(primary.Compression(), kIndexCompressFull);
    // The UNIQUE column's index, named after it.
    ASSERT_EQ(cursor->Navigation().GetIndexCount(), 1);
    // Secondary indexes are numbered from 1, behind the primary index at 0. The count of 1 above
    // covers neither the primary nor the text index, so it proves that UNIQUE on the column added
    // exactly one index.
    const TIndexDescriptor& brand = cursor->Table()->IndexFile().GetIndexDescriptor(1);
    EXPECT_EQ(brand.Name(), "Brand");
    EXPECT_TRUE(brand.Unique());
    EXPECT_EQ(brand.FieldNumber(1), 23);
    // The text index has a reserved number of its own. Its key fields are listed in the order of
    // the TEXT INDEX clause: Name, then Notes.
    const TIndexDescriptor& text_index = cursor->Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber);
    EXPECT_EQ(text_index.Name(), "Sys Text");
    EXPECT_EQ(text_index.KeyFieldCount(), 2);
    EXPECT_EQ(text_index.FieldNumber(1), 10);
    EXPECT_EQ(text_index.FieldNumber(2), 20);

    EXPECT_EQ(cursor->GetTableDescription(), "Catalogue");
    EXPECT_EQ(cursor->GetIndexPageSize(), 8192);
    EXPECT_EQ(cursor->GetBlobBlockSize(), 1024);
    EXPECT_EQ(cursor->GetUserMajorVersion(), 3);
    EXPECT_EQ(cursor->GetUserMinorVersion(), 7);
    EXPECT_EQ(cursor->GetAutoIncCounter(), 41);
    const TLocaleStringList& stopWords = cursor->TextParams().GetStopWords();
    // The single string 'a the' is split at the space into two words. The count aborts on failure
    // because the next lines index into the list.
    ASSERT_EQ(stopWords.Count(), 2);
    EXPECT_EQ(stopWords.Strings(0), "a");
    EXPECT_EQ(stopWords.Strings(1), "the");
    const TCharSet spaces = cursor->TextParams().GetSpaceChars();
    // The character set is a bit array with one bit per character: byte c / 8, bit c % 8. The
    // space, 32, is bit 0 of byte 4 and the dash, 45, is bit 5 of byte 5.
    EXPECT_TRUE(spaces[' ' / 8] & (1 << (' ' % 8)));
    EXPECT_TRUE(spaces['-' / 8] & (1 << ('-' % 8)));
}

TEST_F(TTableStatementTest, CreateTableWithoutPrimaryKeyIndexesRecordIdAndKeepsTheTextIndexDefaults) {
    Ok("CREATE TABLE Plain (A INTEGER, B VARCHAR(10))");
    std::unique_ptr<TDataCursor> cursor = Open("Plain");
    // Index 0 exists even when no key is declared; it is then the built-in one over the record id.
    EXPECT_TRUE(cursor->Table()->IndexFile().GetIndexDescriptor(0).IsBuiltInPrimary());
    // The text index descriptor can be read on a table without a text index too, and having no key
    // fields is what marks it as unused.
    EXPECT_EQ(cursor->Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber).KeyFieldCount(), 0);
    EXPECT_EQ(cursor->GetAutoIncCounter(), 0);

    // The expectation is fetched from the engine and not written out here, so the test holds when
    // the defaults change.
    TLocaleStringList defaultStopWords;
    TCharSet defaultSpaces{};
    TCharSet defaultIncludes{};
    TDataEngine::GetDefaultTextIndexParams(defaultStopWords, defaultSpaces, defaultIncludes);
    EXPECT_EQ(cursor->TextParams().GetStopWords().Count(), defaultStopWords.Count());
    EXPECT_EQ(cursor->TextParams().GetSpaceChars(), defaultSpaces);
}

// Checks two different fallbacks. A setting left out of CREATE TABLE comes from the engine's
// defaults, while one left out of ALTER TABLE comes from the table as it stands.
TEST_F(TTableStatementTest, TextIndexSettingsNotGivenKeepTheirValues) {
    TLocaleStringList defaultStopWords;
    TCharSet defaultSpaces{};
    TCharSet defaultIncludes{};
    TDataEngine::GetDefaultTextIndexParams(defaultStopWords, defaultSpaces, defaultIncludes);
    TCharSet dash{};
    // Sets bit 5 of byte 5 and nothing else. Comparing the whole set with this one shows that
    // SPACE CHARS replaces the default characters and does not add to them.
    dash['-' / 8] |= 1 << ('-' % 8);

    Ok("CREATE TABLE Notes (Body VARCHAR(80), TEXT INDEX (Body) SPACE CHARS '-')");
    std::unique_ptr<TDataCursor> cursor = Open("Notes");
    EXPECT_EQ(cursor->TextParams().GetStopWords().Count(), defaultStopWords.Count());
    EXPECT_EQ(cursor->TextParams().GetSpaceChars(), dash);
    EXPECT_EQ(cursor->TextParams().GetIncludeChars(), defaultIncludes);
    // Closes the table before the ALTER, which has to rebuild it.
    cursor.reset();

    // Names the stop words alone. The space characters must stay at the dash given earlier;
    // falling back to the defaults would be the mistake this step catches.
    Ok("ALTER TABLE Notes TEXT INDEX (Body) STOP WORDS 'of'");
    cursor = Open("Notes");
    // Exactly one word is left, so a given list takes the place of the default words and is not
    // appended to them.
    ASSERT_EQ(cursor->TextParams().GetStopWords().Count(), 1);
    EXPECT_EQ(cursor->TextParams().GetStopWords().Strings(0), "of");
    EXPECT_EQ(cursor->TextParams().GetSpaceChars(), dash);
    EXPECT_EQ(cursor->TextParams().GetIncludeChars(), defaultIncludes);
}

// ---- ALTER TABLE ----

TEST_F(TTableStatementTest, AlterAddAtRedefineAndDropKeepTheValuesOfTheKeptColumns) {
    CreateItems("Items", 1000);
    // Taken before the ALTER and used as the source of the expected rows, so no row text has to be
    // written out.
    const std::vector<std::string> before = Rows("Items");

    // The actions apply in turn. Qty goes in front of ID, Name, Price, Bought, Taxed; Name becomes
    // Title; Price goes; then Taxed moves to second place, which leaves Qty, Taxed, ID, Title,
    // Bought.
    Ok("ALTER TABLE Items ADD Qty INTEGER AT 1 DEFAULT 7, REDEFINE Name Title VARCHAR(40), DROP Price, "
       "REDEFINE Taxed AT 2");
    EXPECT_EQ(FieldNames("Items"), (std::vector<std::string>{"Qty", "Taxed", "ID", "Title", "Bought"}));
    std::unique_ptr<TDataCursor> cursor = Open("Items");
    EXPECT_EQ(cursor->Fields().FindFieldByName("Title").Size(), 40);
    EXPECT_EQ(cursor->Fields().FindFieldByName("Qty").DefaultText(), "7");
    cursor.reset();

    // Each old row without Price, its Taxed moved to second place and the new Qty at its default.
    const std::vector<std::string> after = Rows("Items");
    // The loop indexes both lists with one counter, so a difference in length has to abort here.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        std::vector<std::string> old;
        std::string cell;
        std::istringstream line(before[i]);
        while (std::getline(line, cell, '\t')) old.push_back(cell);
        // The old cells are 0 ID, 1 Name, 2 Price, 3 Bought and 4 Taxed. Cell 2 is the dropped
        // column and does not appear. Splitting at tabs is sound because the generated names hold
        // none.
        const std::string expected = "7\t" + old[4] + "\t" + old[0] + "\t" + old[1] + "\t" + old[3];
        // Aborts at the first wrong row, so one systematic error does not print a thousand
        // failures.
        ASSERT_EQ(after[i], expected) << "row " << i + 1;
    }
}

// A redefined type takes each value through the conversion: a float or BCD into an integer column
// truncated toward zero; a value that does not convert (a text, a number beyond the new range) stops the
// alter with an engine error naming the user's table and the field, the table as it was. Errors met
// while the rows are copied into the work table name the user's table too.
TEST_F(TTableStatementTest, AlterConvertsValuesOrStopsWithAnEngineErrorNamingTheTable) {
    Ok("CREATE TABLE Prices (ID INTEGER, Price FLOAT, Cost DECIMAL(10, 2), Name VARCHAR(10), PRIMARY KEY "
       "(ID))");
    Ok("INSERT INTO Prices VALUES (1, 1.5, 2.75, 'abc')");
    Ok("INSERT INTO Prices VALUES (2, -2.7, -0.5, '12')");
    // 70000 fits an INTEGER but not a SMALLINT, whose largest value is 32767. The first ALTER
    // therefore accepts this row and the later change to SMALLINT is stopped by it.
    Ok("INSERT INTO Prices VALUES (3, 70000, 3, '7')");
    Ok("ALTER TABLE Prices REDEFINE Price INTEGER, REDEFINE Cost INTEGER");
    // The negative values tell truncation from rounding down: -2.7 becomes -2 and not -3, and -0.5
    // becomes 0 and not -1. The column Cost goes the same way, 2.75 to 2.
    EXPECT_EQ(Rows("Prices"), (std::vector<std::string>{"1\t1\t2\tabc", "2\t-2\t0\t12", "3\t70000\t3\t7"}));

    const std::vector<std::string> before = Rows("Prices");
    // Each case fails on the data and not on its syntax: 'abc' is no integer, 70000 is out of
    // range for SMALLINT, the existing rows have no value for a required new column, and 'abc'
    // sorts below the minimum 'b'.
    const struct {
        const char* text;
        uint16_t code;
        const char* field;
    } refused[] = {
        {"ALTER TABLE Prices REDEFINE Name INTEGER", kErrInvalidFieldDefinition, "Name"},
        {"ALTER TABLE Prices REDEFINE Price SMALLINT", kErrInvalidFieldDefinition, "Price"},
        {"ALTER TABLE Prices ADD Extra INTEGER NOT NULL", kErrRequiredField, "Extra"},
        {"ALTER TABLE Prices REDEFINE Name VARCHAR(10) MIN 'b'", kErrBelowMinimum, "Name"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        const TOutcome outcome = Run(c.text);
        EXPECT_EQ(outcome.code, c.code) << outcome.message;
        // The rows are copied through a work table, so this checks that its name does not show up
        // in place of the user's table.
        EXPECT_NE(outcome.message.find("field '" + std::string(c.field) + "' in the table 'Prices'"),
                  std::string::npos)
            << outcome.message;
        // Rows and field names are both compared after each refusal, since a half-finished change
        // could alter either one. It also means the next case starts from the same table.
        EXPECT_EQ(Rows("Prices"), before);
        EXPECT_EQ(FieldNames("Prices"), (std::vector<std::string>{"ID", "Price", "Cost", "Name"}));
    }
}

// Sizes beyond any field or page are refused with the engine's errors before anything is counted with
// them: a declared length past 64 bits' worth of characters, an index page size at the top of 32 bits.
TEST_F(TTableStatementTest, HugeLengthsAndPageSizesAreRefused) {
    // Gives the SELECT and the ALTER below a real table, so that they are refused for the size and
    // not for a missing table.
    Ok("CREATE TABLE Kept (ID INTEGER)");
    // The numbers sit where arithmetic would overflow. 9223372036854775807 is the largest signed
    // 64-bit value, and 4611686018427387904 is 2^62, which doubled no longer fits one. 2147483647
    // is the largest signed 32-bit value, and 2147483641 reaches 2^31 if rounded up to a multiple
    // of 8.
    const struct {
        const char* text;
        uint16_t code;
    } refused[] = {
        {"CREATE TABLE Huge (V VARCHAR(9223372036854775807))", kErrSqlParse},
        {"CREATE TABLE Huge (V WIDECHAR(4611686018427387904))", kErrSqlParse},
        {"CREATE TABLE Huge (V BYTES(9223372036854775807))", kErrSqlParse},
        {"SELECT CAST(ID AS VARCHAR(9223372036854775807)) FROM Kept", kErrSqlParse},
        {"CREATE TABLE Huge (V INTEGER, PRIMARY KEY (V) INDEX PAGE SIZE 2147483647)", kErrIndexLimits},
        {"CREATE TABLE Huge (V INTEGER, PRIMARY KEY (V) INDEX PAGE SIZE 2147483641)", kErrIndexLimits},
        {"CREATE TABLE Huge (V INTEGER, PRIMARY KEY (V) BLOB BLOCK SIZE 2147483647)", kErrBlobLimits},
        {"ALTER TABLE Kept INDEX PAGE SIZE 2147483647", kErrIndexLimits},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(Run(c.text).code, c.code) << c.text;
    }
    // No refused CREATE may leave a table behind, and the refused ALTER must not cost the existing
    // one.
    EXPECT_FALSE(Exists("Huge"));
    EXPECT_TRUE(Exists("Kept"));
}

TEST_F(TTableStatementTest, AlterKeepsTheTableOptionsItDoesNotGive) {
    // Given to the session first, because AddRow, the ALTER and Open below all open the encrypted
    // table without naming a password themselves.
    db_.Session().AddPassword("secret");
    Ok("CREATE TABLE Safe (A INTEGER, DESCRIPTION 'Vault' INDEX PAGE SIZE 8192 ENCRYPTED WITH 'secret' "
       "USER MAJOR VERSION 4)");
    AddRow("Safe", 1);
    // Mentions one new column and the minor version. The encryption, description, page size and
    // major version checked below must all be carried over from the old table.
    Ok("ALTER TABLE Safe ADD B VARCHAR(10), USER MINOR VERSION 2");
    std::unique_ptr<TDataCursor> cursor = Open("Safe");
    EXPECT_TRUE(cursor->IsTableEncrypted());
    EXPECT_EQ(cursor->GetTablePassword(), "secret");
    EXPECT_EQ(cursor->GetTableDescription(), "Vault");
    EXPECT_EQ(cursor->GetIndexPageSize(), 8192);
    EXPECT_EQ(cursor->GetUserMajorVersion(), 4);
    EXPECT_EQ(cursor->GetUserMinorVersion(), 2);
    cursor.reset();
    // The row written before the ALTER survives, and the added column, which has no default, is
    // NULL in it.
    EXPECT_EQ(Rows("Safe"), (std::vector<std::string>{"1\t\\N"}));
}

TEST_F(TTableStatementTest, AlterPlacesAddedColumnsByPositionAndNumbersThemAfterTheHighest) {
    Ok("CREATE TABLE T (A INTEGER, B INTEGER, C INTEGER)");
    struct TCase {
        std::string statement;
        std::vector<std::string> fields;
    };
    // The cases build on each other: every statement works on the columns the previous one left.
    // Position 0 and positions past the end both append, as 9 does with four columns and 20 with
    // seven, and 7 with six columns is simply the next free place. Column names match in any case,
    // as DROP g and REDEFINE e show.
    const std::vector<TCase> cases = {
        {"ALTER TABLE T ADD D INTEGER AT 0", {"A", "B", "C", "D"}},
        {"ALTER TABLE T ADD E INTEGER AT 9", {"A", "B", "C", "D", "E"}},
        {"ALTER TABLE T ADD F INTEGER AT 1", {"F", "A", "B", "C", "D", "E"}},
        {"ALTER TABLE T ADD G INTEGER AT 7", {"F", "A", "B", "C", "D", "E", "G"}},
        {"ALTER TABLE T ADD H INTEGER AT 3, DROP g", {"F", "A", "H", "B", "C", "D", "E"}},
        // A move alone changes the table too.
        {"ALTER TABLE T REDEFINE e AT 1", {"E", "F", "A", "H", "B", "C", "D"}},
        {"ALTER TABLE T REDEFINE E AT 20", {"F", "A", "H", "B", "C", "D", "E"}},
    };
    for (const TCase& c : cases) {
        Ok(c.statement);
        EXPECT_EQ(FieldNames("T"), c.fields) << c.statement;
    }
    // Preparation numbers a new field after the highest stored number, the existing ones keep theirs.
    TPrepared prepared = db_.Prepare("ALTER TABLE T ADD Z INTEGER AT 1");
    // This statement is prepared and not executed, so the definitions are read as the execution
    // would receive them and T itself keeps its seven columns.
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    const std::vector<TFieldDescriptorBlock>& fields = prepared.query().Definitions().Fields;
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[0].Name(), "Z");
    // Position and number are separate: Z is placed first but gets 8, one above the seven existing
    // fields.
    EXPECT_EQ(fields[0].Number(), 8);
    // Index 0 is Z, so the old fields start at 1. That their numbers equal their positions shows
    // that the earlier ALTERs left the stored fields numbered in column order.
    for (size_t i = 1; i < fields.size(); ++i) EXPECT_EQ(fields[i].Number(), static_cast<int16_t>(i));
}

// ---- Every statement once, with its rows affected or its error ----

TEST_F(TTableStatementTest, EachStatementRunsWithItsRowsAffectedOrItsError) {
    // Walks one database through a script of statements in which refusals and successes alternate,
    // so it also shows that a refused statement leaves the following ones able to run.
    CreateItems("Items", 12);
    const std::string exportFile = db_.Folder() / "items.txt";
    // The transaction errors quote the database's display name, so the expected texts are put
    // together from it at run time.
    const std::string database = db_.Database().GetDisplayName();
    struct TStep {
        std::string statement;
        std::string outcome;
    };
    // The steps share their state and their order is part of the expectation. UPDATE affects 3
    // rows because IDs 11 and 12 are joined by the inserted 100, and after the DELETE the later
    // statements count 12 again. The first ADD PRIMARY KEY works because Copy was created without
    // one; the second finds the key the first has made. Inserting or moving a step means checking
    // the counts and errors behind it.
    const std::vector<TStep> steps = {
        {"CREATE TABLE Items (ID INTEGER)", "error: The table 'Items' already exists"},
        {"CREATE TABLE IF NOT EXISTS Items (ID INTEGER)", "rows 0"},
        {"CREATE TABLE Copy (ID INTEGER, Name VARCHAR(30), Price FLOAT, Bought DATE, Taxed BOOLEAN)",
         "rows 0"},
        {"EXPORT TABLE Items TO \"" + exportFile + "\"", "rows 12"},
        {"IMPORT TABLE Copy FROM \"" + exportFile + "\"", "rows 12"},
        {"INSERT INTO Copy (ID, Name) VALUES (100, 'New')", "rows 1"},
        {"UPDATE Copy SET Price = 1 WHERE ID > 10", "rows 3"},
        {"DELETE FROM Copy WHERE ID = 100", "rows 1"},
        {"EXPORT TABLE IF EXISTS Nothing TO \"" + exportFile + "\"", "rows 0"},
        {"OPTIMIZE TABLE Copy ON PRIMARY NOBACKUP",
         "error: Invalid secondary index name 'PRIMARY' specified "
         "for the table 'Copy'"},
        {"OPTIMIZE TABLE Copy NOBACKUP", "rows 12"},
        {"CREATE INDEX ByName ON Copy (NAME)", "rows 0"},
        {"CREATE INDEX IF NOT EXISTS byname ON Copy (Price)", "rows 0"},
        {"CREATE INDEX ByName ON Copy (Price)",
         "error: The secondary index 'ByName' already exists for the table 'Copy'"},
        {"CREATE INDEX ByWhat ON Copy (What)",
         "error: SQL parsing error - Expected column name but instead found What in CREATE INDEX SQL "
         "statement"},
        {"OPTIMIZE TABLE Copy ON ByName", "rows 12"},
        {"VERIFY TABLE Copy", "rows 0"},
        {"REPAIR TABLE Copy FORCEINDEXREBUILD", "rows 0"},
        {"UPGRADE TABLE Copy", "rows 0"},
        {"ALTER TABLE Copy ADD IF NOT EXISTS Name INTEGER", "rows 0"},
        {"ALTER TABLE Copy ADD name INTEGER",
         "error: SQL parsing error - Duplicate name column not allowed in ALTER TABLE SQL statement"},
        {"ALTER TABLE Copy REDEFINE Nothing INTEGER",
         "error: SQL parsing error - Expected column name but instead found Nothing in ALTER TABLE SQL "
         "statement"},
        {"ALTER TABLE Copy DROP IF EXISTS Nothing, REDEFINE IF EXISTS Nothing INTEGER", "rows 0"},
        {"ALTER TABLE Copy ADD PRIMARY KEY (ID)", "rows 0"},
        {"ALTER TABLE Copy ADD PRIMARY KEY (Name)",
         "error: SQL parsing error - Cannot REDEFINE an existing primary index using the ADD keyword in "
         "ALTER "
         "TABLE SQL statement"},
        {"DROP INDEX Copy.ByName", "rows 0"},
        {"DROP INDEX Copy.ByName",
         "error: Invalid secondary index name 'ByName' specified for the table 'Copy'"},
        {"DROP INDEX IF EXISTS Copy.ByName", "rows 0"},
        {"DROP INDEX Copy", "error: Invalid secondary index name '' specified for the table 'Copy'"},
        {"DROP INDEX Copy.Primary", "rows 0"},
        {"EMPTY TABLE Copy", "rows 12"},
        {"EMPTY TABLE IF EXISTS Nothing", "rows 0"},
        {"OPTIMIZE TABLE IF EXISTS Nothing", "rows 0"},
        {"VERIFY TABLE IF EXISTS Nothing", "rows 0"},
        {"REPAIR TABLE IF EXISTS Nothing", "rows 0"},
        {"UPGRADE TABLE IF EXISTS Nothing", "rows 0"},
        {"IMPORT TABLE IF EXISTS Nothing FROM \"" + exportFile + "\"", "rows 0"},
        {"ALTER TABLE IF EXISTS Nothing DESCRIPTION 'x'", "rows 0"},
        {"EMPTY TABLE Nothing", "error: Table or backup file 'Nothing' does not exist"},
        {"RENAME TABLE Copy TO Copied", "rows 0"},
        {"RENAME TABLE IF EXISTS Copy TO Other", "rows 0"},
        {"DROP TABLE Copied", "rows 0"},
        {"DROP TABLE IF EXISTS Copied", "rows 0"},
        {"DROP TABLE Copied", "error: Table or backup file 'Copied' does not exist"},
        {"START TRANSACTION", "rows 0"},
        {"START TRANSACTION WITH Items",
         "error: SQL execution error - Transaction already in progress for " + database + " database"},
        {"COMMIT WORK FLUSH", "rows 0"},
        {"COMMIT", "error: SQL execution error - No transaction in progress for " + database + " database"},
        {"ROLLBACK WORK",
         "error: SQL execution error - No transaction in progress for " + database + " database"},
        {"START TRANSACTION WITH Items", "rows 0"},
        {"ROLLBACK", "rows 0"},
    };
    for (const TStep& step : steps) {
        // Uses Run and not Ok, because many of the steps are meant to be refused; the whole
        // outcome is compared as text.
        const TOutcome outcome = Run(step.statement);
        // Parse errors end with their position, which the cases leave out.
        std::string text = outcome.Text();
        if (const size_t at = text.find(" at line "); at != std::string::npos) text.erase(at);
        EXPECT_EQ(text, step.outcome) << step.statement;
    }
    // Copy was renamed to Copied and that one dropped, so neither name may be left, while Items
    // must have survived the script, including its own refused CREATE.
    EXPECT_FALSE(Exists("Copy"));
    EXPECT_FALSE(Exists("Copied"));
    EXPECT_TRUE(Exists("Items"));
}

// A statement on a table that does not exist is refused as a SELECT from it is: 11010 naming the
// table, never one of its files; a verify reports no findings for it, and nothing is left behind.
TEST_F(TTableStatementTest, AMissingTableIsRefusedByItsNameAsASelectRefusesIt) {
    // This file must not exist beforehand, since the last check takes its absence as proof that
    // the refused EXPORT did not create it.
    const std::string exportFile = db_.Folder() / "nope.txt";
    // The SELECT comes first as the reference; all the others must give the same code and the same
    // message, including those that name an index, a column or a second table.
    const std::string statements[] = {
        "SELECT * FROM Nope",     "VERIFY TABLE Nope",
        "REPAIR TABLE Nope",      "REPAIR TABLE Nope FORCEINDEXREBUILD",
        "UPGRADE TABLE Nope",     "OPTIMIZE TABLE Nope",
        "EMPTY TABLE Nope",       "RENAME TABLE Nope TO Other",
        "DROP TABLE Nope",        "EXPORT TABLE Nope TO \"" + exportFile + "\"",
        "DROP INDEX Nope.ByName", "ALTER TABLE Nope ADD X INTEGER",
    };
    for (const std::string& statement : statements) {
        const TOutcome outcome = Run(statement);
        EXPECT_EQ(outcome.code, kErrFileNotFound) << statement;
        EXPECT_EQ(outcome.message, "Table or backup file 'Nope' does not exist") << statement;
    }
    // Run installs the log handler for all of these statements, so an empty list shows that VERIFY
    // and REPAIR stopped before reporting anything.
    EXPECT_EQ(logLines_, std::vector<std::string>{});
    EXPECT_FALSE(Exists("Nope"));
    // The target name of the refused RENAME.
    EXPECT_FALSE(Exists("Other"));
    EXPECT_FALSE(std::filesystem::exists(exportFile));
}

// ---- EXPORT and IMPORT ----

TEST_F(TTableStatementTest, ExportThenImportIntoAnEmptyCopyGivesIdenticalRows) {
    // Sixty rows give 12 with a NULL price and 8 whose name holds a comma and quotes, and row 35
    // has both, so the round trip covers empty cells and quoting.
    CreateItems("Items", 60);
    const std::string file = db_.Folder() / "items.txt";
    struct TCase {
        std::string options;
    };
    // The same options go to the export and to the import. The decimal comma is combined with a
    // semicolon because the default delimiter is a comma, and with headers the import must still
    // count 60, so the heading line may not be taken for a row.
    const std::vector<TCase> cases = {
        {""},
        {" DELIMITER #9 WITH HEADERS"},
        {" DELIMITER ';' DATE 'dd/mm/yyyy' DECIMAL ','"},
    };
    for (const TCase& c : cases) {
        // Starts each case with an empty Copy; IF EXISTS is needed for the first pass, when there
        // is none yet.
        Ok("DROP TABLE IF EXISTS Copy");
        Ok("CREATE TABLE Copy (ID INTEGER, Name VARCHAR(30), Price FLOAT, Bought DATE, Taxed BOOLEAN, "
           "PRIMARY KEY (ID))");
        EXPECT_EQ(Ok("EXPORT TABLE Items TO \"" + file + "\"" + c.options), 60) << c.options;
        EXPECT_EQ(Ok("IMPORT TABLE Copy FROM \"" + file + "\"" + c.options), 60) << c.options;
        // Both tables have their primary key on ID, so the rows come back in the same order and
        // can be compared directly.
        EXPECT_EQ(Rows("Copy"), Rows("Items")) << c.options;
    }
}

TEST_F(TTableStatementTest, ExportWritesTheNamedColumnsOrEveryFieldInFieldOrder) {
    CreateItems("Items", 2);
    const std::string file = db_.Folder() / "items.txt";
    // Reads in binary mode so that the line ends are compared as the bytes \r\n on every platform.
    const auto contents = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    Ok("EXPORT TABLE Items TO \"" + file + "\" WITH HEADERS");
    EXPECT_EQ(contents(),
              "ID,Name,Price,Bought,Taxed\r\n1,\"Item 1\",1.25,2020-01-02,TRUE\r\n"
              "2,\"Item 2\",2.5,2020-01-03,FALSE\r\n");
    // The columns come out in the order they are named, not in field order, and the heading takes
    // the table's spelling: taxed is written as Taxed. The new, shorter content also shows that
    // the previous file was replaced and not appended to.
    Ok("EXPORT TABLE Items TO \"" + file + "\" WITH HEADERS COLUMNS (taxed, ID)");
    EXPECT_EQ(contents(), "Taxed,ID\r\nTRUE,1\r\nFALSE,2\r\n");
    EXPECT_EQ(Run("EXPORT TABLE Items TO \"" + file + "\" COLUMNS (Nope)").code, 9985);
}

// A format whose file cannot be read back is refused before the file is touched, by EXPORT and IMPORT
// alike: an existing file keeps its content and no row is imported.
TEST_F(TTableStatementTest, FormatsNoFileCanCarryAreRefusedAndTouchNothing) {
    CreateItems("Items", 3);
    Ok("CREATE TABLE Copy (ID INTEGER, Name VARCHAR(30), Price FLOAT, Bought DATE, Taxed BOOLEAN)");
    const std::string file = db_.Folder() / "items.txt";
    // A line that is valid for Copy. If an IMPORT went ahead in spite of its options, a row could
    // arrive, which gives the check for an empty table its meaning.
    const std::string before = "1,\"Item 1\",1.25,2020-01-02,TRUE\r\n";
    const auto contents = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct TCase {
        std::string options;
        std::string reason;
    };
    // " DECIMAL ','" is refused although it names no delimiter, because the default delimiter is
    // the comma as well. #13 is the carriage return, and so a line break.
    const std::vector<TCase> cases = {
        {" DELIMITER ''", "The delimiter is empty"},
        {" DELIMITER #13", "The delimiter cannot be a line break or a double quote"},
        {" DELIMITER '\"'", "The delimiter cannot be a line break or a double quote"},
        {" DECIMAL ','", "The decimal separator cannot be the delimiter"},
        {" DELIMITER ';' DECIMAL ';'", "The decimal separator cannot be the delimiter"},
        {" DECIMAL ''", "The decimal separator is empty"},
        {" DECIMAL '5'",
         "The decimal separator cannot be a digit, a sign, an exponent, a line break or a double quote"},
    };
    for (const TCase& c : cases) {
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the EXPORT runs. It is written anew for each case, which keeps one failure from
        // spoiling the next.
        std::ofstream(file, std::ios::binary) << before;
        const TOutcome exported = Run("EXPORT TABLE Items TO \"" + file + "\"" + c.options);
        // Export and import have error codes of their own, 11310 and 11309, but must give the same
        // reason.
        EXPECT_EQ(exported.code, 11310) << c.options;
        EXPECT_EQ(exported.message,
                  "An error occurred during the export from the table 'Items' - " + c.reason)
            << c.options;
        EXPECT_EQ(contents(), before) << c.options;
        const TOutcome imported = Run("IMPORT TABLE Copy FROM \"" + file + "\"" + c.options);
        EXPECT_EQ(imported.code, 11309) << c.options;
        EXPECT_EQ(imported.message, "An error occurred during the import into the table 'Copy' - " + c.reason)
            << c.options;
        EXPECT_TRUE(Rows("Copy").empty()) << c.options;
    }
}

// Floats go out with the fewest digits that read back as the same double, so that an export and import
// keeps every value bit for bit; a file of the 15-digit form still imports.
TEST_F(TTableStatementTest, FloatsComeBackFromAnExportBitForBit) {
    Ok("CREATE TABLE Numbers (ID INTEGER, Value FLOAT, PRIMARY KEY (ID))");
    Ok("CREATE TABLE Copy (ID INTEGER, Value FLOAT, PRIMARY KEY (ID))");
    // 0.1 + 0.2 needs 17 digits, 5e-324 is the smallest positive double and 1.7976931348623157e308
    // the largest. 0.1 and -123.456 are there for the opposite reason: they must stay short.
    const std::vector<double> values = {
        0.1 + 0.2, 1.0 / 3.0, 1e-300 / 3.0, 2.0 / 3.0 * 1e17, 1.7976931348623157e308, 5e-324, -123.456, 0.1};
    {
        std::unique_ptr<TDataCursor> cursor = Open("Numbers");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        for (size_t i = 0; i < values.size(); ++i) {
            cursor->InitNewRecord(record.data());
            uint8_t value[8];
            // The ID is the position in the list, counted from 0, which is why the file checks
            // below look for rows 0 and 7.
            PutI32(value, static_cast<int32_t>(i));
            cursor->Fields().PutField(1, record.data(), false, false, value);
            PutF64(value, values[i]);
            cursor->Fields().PutField(2, record.data(), false, false, value);
            cursor->InsertRecord(record.data());
        }
    }
    // Returns the raw 64 bits of each value, so that the comparison is exact and no formatting can
    // hide a difference in the last digit.
    const auto storedValues = [&](std::string_view table) {
        std::unique_ptr<TDataCursor> cursor = Open(table);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        std::vector<uint64_t> bits;
        cursor->Navigation().GotoFirst();
        // GotoFirst places the cursor ahead of the first record: the first GetNextRecord delivers
        // it, and a result other than 0 ends the walk.
        while (cursor->Navigation().GetNextRecord(record.data()) == 0) {
            uint8_t value[8];
            bool isNull = false;
            cursor->Fields().GetField(2, record.data(), isNull, value);
            bits.push_back(GetU64(value));
        }
        return bits;
    };
    const std::string file = db_.Folder() / "numbers.txt";
    for (const char* options : {"", " DELIMITER ';' DECIMAL ','"}) {
        // The second pass imports the same IDs again, and ID is the primary key, so the rows of
        // the first pass have to go.
        Ok("EMPTY TABLE Copy");
        EXPECT_EQ(Ok("EXPORT TABLE Numbers TO \"" + file + "\"" + std::string(options)), 8);
        EXPECT_EQ(Ok("IMPORT TABLE Copy FROM \"" + file + "\"" + std::string(options)), 8);
        EXPECT_EQ(storedValues("Copy"), storedValues("Numbers")) << options;
    }
    // The file is the one from the last pass, so the values are separated by a semicolon and
    // written with a decimal comma.
    std::ifstream in(file, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("0;0,30000000000000004\r\n"), std::string::npos) << text;
    // 0.1 is written with one digit, so the export does not simply print 17 digits for everything.
    EXPECT_NE(text.find("7;0,1\r\n"), std::string::npos) << text;

    // An older export, 15 digits, largest double included.
    std::ofstream(file, std::ios::binary) << "1,0.333333333333333\r\n2,1.79769313486232E308\r\n";
    // The rows of the last round trip would otherwise be counted along with the two imported here.
    Ok("EMPTY TABLE Copy");
    EXPECT_EQ(Ok("IMPORT TABLE Copy FROM \"" + file + "\""), 2);
    const std::vector<uint64_t> older = storedValues("Copy");
    ASSERT_EQ(older.size(), 2u);
    EXPECT_EQ(std::bit_cast<double>(older[0]), 0.333333333333333);
    // The 15-digit form 1.79769313486232E308 was rounded up and lies above the largest double. The
    // import must bring it back as that largest value and not refuse it or store infinity.
    EXPECT_EQ(std::bit_cast<double>(older[1]), 1.7976931348623157e308);
}

// A table has one primary key: a second one, on a column or after the columns, is refused with the
// engine's error and the statement changes nothing.
TEST_F(TTableStatementTest, ASecondPrimaryKeyIsRefused) {
    CreateItems("Items", 2);
    Ok("CREATE TABLE Plain (ID INTEGER, Name VARCHAR(10))");
    struct TCase {
        std::string statement;
        std::string table;
    };
    // Covers the two ways to declare a key, on a column and as a clause, and mixes them. Plain has
    // no declared key, so in its cases both keys come from the same statement and the second one
    // is at fault.
    const std::vector<TCase> cases = {
        {"CREATE TABLE T (A INTEGER PRIMARY KEY, B INTEGER PRIMARY KEY)", "T"},
        {"CREATE TABLE T (A INTEGER PRIMARY KEY, B INTEGER, PRIMARY KEY (B))", "T"},
        {"ALTER TABLE Plain ADD A INTEGER PRIMARY KEY, ADD B INTEGER PRIMARY KEY", "Plain"},
        {"ALTER TABLE Plain ADD PRIMARY KEY (ID), ADD PRIMARY KEY (Name)", "Plain"},
    };
    for (const TCase& c : cases) {
        const TOutcome outcome = Run(c.statement);
        EXPECT_EQ(outcome.code, 9993) << c.statement;
        // The message names the table the user wrote, also for a table that is only about to be
        // created.
        EXPECT_EQ(outcome.message, "A primary index is already defined for the table '" + c.table +
                                       "' and cannot be added again")
            << c.statement;
    }
    EXPECT_FALSE(Exists("T"));
    EXPECT_EQ(FieldNames("Plain"), (std::vector<std::string>{"ID", "Name"}));
    // Index 0 is still the one over the record id, so not even the first of the two keys was
    // applied.
    EXPECT_TRUE(Open("Plain")->Table()->IndexFile().GetIndexDescriptor(0).IsBuiltInPrimary());
    // One primary key, and a DROP before a new one, still go.
    Ok("CREATE TABLE T (A INTEGER PRIMARY KEY, B INTEGER UNIQUE)");
    // Items already has its key on ID, so the new key is accepted because the DROP stands before
    // it in the same statement.
    Ok("ALTER TABLE Items DROP PRIMARY KEY, ADD PRIMARY KEY (Name)");
}

// ---- Indexes ----

TEST_F(TTableStatementTest, CreateIndexMatchesFieldNamesIgnoringCaseAndKeepsItsFlags) {
    CreateItems("Items", 3);
    // Three spellings that differ from the table's are resolved, and recordid names no declared
    // column: it is the built-in record id, which can be a key field under its own number.
    Ok("CREATE UNIQUE NOCASE INDEX ByNameDate ON Items (nAmE DESC, bought, recordid) COMPRESS DUPBYTE");
    std::unique_ptr<TDataCursor> cursor = Open("Items");
    ASSERT_EQ(cursor->Navigation().GetIndexCount(), 1);
    const TIndexDescriptor& index = cursor->Table()->IndexFile().GetIndexDescriptor(1);
    EXPECT_EQ(index.Name(), "ByNameDate");
    EXPECT_TRUE(index.Unique());
    EXPECT_TRUE(index.CaseInsensitive());
    // One descending key field, the first, is enough to set this flag; the second field stays
    // ascending.
    EXPECT_TRUE(index.Descending());
    EXPECT_EQ(index.Compression(), kIndexCompressDupByte);
    ASSERT_EQ(index.KeyFieldCount(), 3);
    EXPECT_EQ(index.FieldNumber(1), 2);
    EXPECT_TRUE(index.FieldDescending(1));
    EXPECT_EQ(index.FieldNumber(2), 4);
    EXPECT_FALSE(index.FieldDescending(2));
    EXPECT_EQ(index.FieldNumber(3), kRecordIdFieldNumber);
}

TEST_F(TTableStatementTest, UniqueIndexOverDuplicatesAsksTheStatementsDataLostHandler) {
    Ok("CREATE TABLE Codes (ID INTEGER, Code VARCHAR(4))");
    // The codes run C1, C2, C0, C1, C2, C0, so each value occurs twice and rows 4 to 6 are the
    // later duplicates.
    for (int32_t i = 1; i <= 6; ++i) AddRow("Codes", i, ("C" + std::to_string(i % 3)).c_str());
    // Without a handler the duplicates stop the index; a handler that says stop does the same; one
    // that goes on builds it without the later duplicates.
    EXPECT_NE(Run("CREATE UNIQUE INDEX ByCode ON Codes (Code)").code, 0);
    bool answer = false;
    // From here on Run installs the data-lost handler, which reads answer through this pointer.
    keepDuplicates_ = &answer;
    EXPECT_NE(Run("CREATE UNIQUE INDEX ByCode ON Codes (Code)").code, 0);
    // Counted after both refusals: a stopped index build must not have removed a row.
    EXPECT_EQ(Rows("Codes").size(), 6u);
    // Takes effect without a new setup, since the handler reads the variable itself when it is
    // asked.
    answer = true;
    Ok("CREATE UNIQUE INDEX ByCode ON Codes (Code)");
    // The duplicates leave the table and not just the index: rows 1 to 3 stay as the first holders
    // of their codes.
    EXPECT_EQ(Rows("Codes"), (std::vector<std::string>{"1\tC1", "2\tC2", "3\tC0"}));
}

TEST_F(TTableStatementTest, DropIndexPrimaryInAnyCaseRestoresTheRecordIdIndex) {
    CreateItems("Items", 3);
    Ok("DROP INDEX Items.pRiMaRy");
    EXPECT_TRUE(Open("Items")->Table()->IndexFile().GetIndexDescriptor(0).IsBuiltInPrimary());
    // Nothing left to drop: IF EXISTS does nothing.
    Ok("DROP INDEX IF EXISTS Items.PRIMARY");
    // IF EXISTS treats the built-in index as no primary key, so the second DROP leaves it in
    // place.
    EXPECT_TRUE(Open("Items")->Table()->IndexFile().GetIndexDescriptor(0).IsBuiltInPrimary());
    EXPECT_EQ(Rows("Items").size(), 3u);
}

// ---- Primary keys in ALTER TABLE ----

TEST_F(TTableStatementTest, AlterReplacesAPrimaryKeyOnlyAfterDroppingIt) {
    CreateItems("Items", 4);
    struct TCase {
        std::string statement;
        std::string outcome;
    };
    // Run in order on one table. The two refused statements leave the key on ID, the third
    // replaces it by dropping it first, and REDEFINE then replaces that one without a DROP.
    const std::vector<TCase> cases = {
        {"ALTER TABLE Items ADD PRIMARY KEY (Name)",
         "error: SQL parsing error - Cannot REDEFINE an existing primary index using the ADD keyword in "
         "ALTER "
         "TABLE SQL statement"},
        {"ALTER TABLE Items ADD Code INTEGER PRIMARY KEY",
         "error: SQL parsing error - Cannot REDEFINE an existing primary index using the ADD keyword in "
         "ALTER "
         "TABLE SQL statement"},
        {"ALTER TABLE Items DROP PRIMARY KEY, ADD PRIMARY KEY (Name DESC)", "rows 0"},
        {"ALTER TABLE Items REDEFINE PRIMARY KEY (Taxed, id)", "rows 0"},
    };
    for (const TCase& c : cases) {
        std::string text = Run(c.statement).Text();
        if (const size_t at = text.find(" at line "); at != std::string::npos) text.erase(at);
        EXPECT_EQ(text, c.outcome) << c.statement;
    }
    std::unique_ptr<TDataCursor> cursor = Open("Items");
    const TIndexDescriptor& primary = cursor->Table()->IndexFile().GetIndexDescriptor(0);
    ASSERT_EQ(primary.KeyFieldCount(), 2);
    // Key fields are listed in the order of the clause: Taxed is field 5 and id is field 1.
    EXPECT_EQ(primary.FieldNumber(1), 5);
    EXPECT_EQ(primary.FieldNumber(2), 1);
    cursor.reset();
    // With Taxed leading the key, the untaxed rows sort first. Those are the even IDs 2 and 4, so
    // row 2 heads the table.
    EXPECT_EQ(Rows("Items").front().substr(0, 2), "2\t");
}

TEST_F(TTableStatementTest, AlterThatChangesNothingLeavesTheTableUntouched) {
    CreateItems("Items", 3);
    // The write time of the data file stands for "untouched": a rebuild of the table would change
    // it even if the structure came out the same.
    const auto modified = [&] { return std::filesystem::last_write_time(db_.Folder() / "Items.dat"); };
    const auto before = modified();
    for (const std::string& text : {std::string("ALTER TABLE Items ADD IF NOT EXISTS NAME INTEGER"),
                                    std::string("ALTER TABLE IF EXISTS Nothing ADD X INTEGER")}) {
        TPrepared prepared = db_.Prepare(text);
        ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
        // Preparation already decides that there is nothing to do. The statement is still executed
        // afterwards, since it is the execution that must leave the files alone.
        EXPECT_FALSE(prepared.query().Definitions().StructureChanged) << text;
        prepared.statement->Execute(0, nullptr, nullptr, false);
    }
    EXPECT_EQ(modified(), before);
    EXPECT_FALSE(Exists("Nothing"));
    // No backup of the data file was made either.
    EXPECT_FALSE(std::filesystem::exists(db_.Folder() / "Items.dbk"));
}

// ---- Handlers ----

TEST_F(TTableStatementTest, PlanOfATableStatementEndsWithItsRowsAffected) {
    CreateItems("Items", 5);
    TPrepared prepared = db_.Prepare("EMPTY TABLE Items");
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    std::string plan;
    // A table statement has no result set, so Execute returns null even when a plan is asked for;
    // the plan arrives through the last argument.
    EXPECT_EQ(prepared.statement->Execute(0, nullptr, nullptr, true, &plan), nullptr);
    EXPECT_NE(plan.find("EMPTY TABLE Items\r\n"), std::string::npos) << plan;
    // The text is matched up to the elapsed time, which differs from run to run.
    EXPECT_NE(plan.find(">>>>> 5 rows affected in "), std::string::npos) << plan;
    // Asking for the plan does not replace the execution: the rows are really gone.
    EXPECT_TRUE(Rows("Items").empty());
}

TEST_F(TTableStatementTest, VerifyAndRepairReportThroughTheStatementsLogHandler) {
    CreateItems("Items", 20);
    Ok("VERIFY TABLE Items");
    EXPECT_FALSE(logLines_.empty());
    // Without this the lines logged by VERIFY would satisfy the check on REPAIR.
    logLines_.clear();
    Ok("REPAIR TABLE Items");
    EXPECT_FALSE(logLines_.empty());
    // CreateItems and the statements above run through the same counter, so it starts from zero
    // for OPTIMIZE alone.
    progressCalls_ = 0;
    Ok("OPTIMIZE TABLE Items");
    EXPECT_GT(progressCalls_, 0);
}

// ---- Transactions ----

TEST_F(TTableStatementTest, RollbackUndoesTheChangesOfTheTransactionAndCommitKeepsThem) {
    CreateItems("Items", 2);
    // START, the insert and ROLLBACK each use a statement or cursor of their own, so the
    // transaction has to belong to the database and outlive the statement that began it.
    Ok("START TRANSACTION");
    EXPECT_TRUE(db_.Database().InTransaction());
    AddRow("Items", 100);
    Ok("ROLLBACK");
    EXPECT_FALSE(db_.Database().InTransaction());
    EXPECT_EQ(Rows("Items").size(), 2u);
    Ok("START TRANSACTION WITH Items");
    // Naming tables after WITH makes the transaction a restricted one, limited to those tables.
    EXPECT_TRUE(db_.Database().RestrictedTransaction());
    AddRow("Items", 101);
    Ok("COMMIT FLUSH");
    EXPECT_FALSE(db_.Database().InTransaction());
    // The two original rows and row 101; row 100 must not reappear after the later commit.
    EXPECT_EQ(Rows("Items").size(), 3u);
}

}  // namespace
}  // namespace testing_support
