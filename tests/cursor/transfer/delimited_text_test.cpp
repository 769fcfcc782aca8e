// Import and export of delimited text: whole tables through both directions in two text dialects, the
// export against a file written by hand, lines that straddle the 64 KB block boundary, and the errors
// that stop an import with the records before them kept.
#include "engine/cursor/transfer/delimited_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/transfer/table_stream.h"
#include "engine/expr/import_parser.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_conversion.h"
#include "tests/cursor/transfer/transfer_fixture.h"
#include "tests/tools/test_seed.h"

namespace {

using namespace korvel;
using namespace testing_support;

using TFormat = TTextFormat;

class DelimitedTextTest : public TTransferFixture {
protected:
    void SetUp() override { CreateTable("Items", TransferItemsTable()); }

    // An exclusive cursor on Items, emptied.
    TDataCursor& EmptyItems() {
        if (items_ == nullptr) items_ = &OpenCursor("Items", true);
        items_->EmptyTable();
        return *items_;
    }

    TDataCursor* items_ = nullptr;
};

std::string Two(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// A decimal amount of hundredths as the export writes it: no trailing zeros, no bare separator.
std::string AmountText(int64_t hundredths, char separator) {
    std::string text = hundredths < 0 ? "-" : "";
    const int64_t magnitude = hundredths < 0 ? -hundredths : hundredths;
    text += std::to_string(magnitude / 100);
    std::string fraction = Two(static_cast<int>(magnitude % 100));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += separator + fraction;
    return text;
}

// Random rows written as text the way the export writes them, in one of two dialects; importing the
// text and exporting the table again must give the same bytes, and the stored values are the ones the
// text names.
// 10,000 rows of about 90 bytes: lines and quoted line breaks cross a dozen text blocks in each dialect;
// KORVEL_STRESS_SCALE=10 gives the 100,000 rows of a large import.
TEST_F(DelimitedTextTest, RandomRowsOverManyTextBlocksRoundTripInTwoDialects) {
    const int32_t rows = Scaled(10000);
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const auto draw = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const std::string alphabet = "ab Z,;\"'\r\n\xE9x";

    struct TDialect {
        const char* name;
        TFormat format;
        bool twelveHour;
        bool dayFirst;
    };
    const TDialect dialects[] = {
        {"comma, point, ISO dates, 24-hour times",
         {',', false, '.', "yyyy-mm-dd", "hh:mm:ss.zzz"},
         false,
         false},
        {"semicolon, decimal comma, day first, 12-hour times",
         {';', false, ',', "dd.mm.yyyy", "hh:mm:ss.zzz AM/PM"},
         true,
         true},
    };
    for (const TDialect& dialect : dialects) {
        SCOPED_TRACE(dialect.name);
        const TFormat& format = dialect.format;
        TDataCursor& cursor = EmptyItems();
        std::string source;
        struct TExpected {
            std::string item;
            int32_t bought;
        };
        std::vector<TExpected> expected;
        for (int row = 0; row < rows; ++row) {
            const auto nullOr = [&](const std::string& text) { return draw(10) == 0 ? std::string() : text; };
            std::string item;
            for (int n = 1 + draw(40); n > 0; --n)
                item += alphabet[static_cast<size_t>(draw(int(alphabet.size())))];
            while (!item.empty() && item.back() == ' ') item.pop_back();
            if (draw(10) == 0) item.clear();
            std::string quoted;
            if (!item.empty()) {
                quoted = "\"";
                for (const char c : item) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                quoted += "\"";
            }
            const int year = 1 + draw(9999), month = 1 + draw(12), day = 1 + draw(28);
            const int32_t bought = EncodeDate(year, month, day);
            char yearText[16];
            std::snprintf(yearText, sizeof yearText, "%04d", year);
            const std::string date = dialect.dayFirst
                                         ? Two(day) + "." + Two(month) + "." + yearText
                                         : std::string(yearText) + "-" + Two(month) + "-" + Two(day);
            const int hour = draw(24);
            char millis[8];
            std::snprintf(millis, sizeof millis, "%03d", draw(1000));
            const std::string time =
                dialect.twelveHour ? Two(hour % 12 == 0 ? 12 : hour % 12) + ":" + Two(draw(60)) + ":" +
                                         Two(draw(60)) + "." + millis + (hour < 12 ? " AM" : " PM")
                                   : Two(hour) + ":" + Two(draw(60)) + ":" + Two(draw(60)) + "." + millis;
            const std::string values[kTransferFieldCount] = {
                std::to_string(row + 1),
                quoted,
                nullOr(AmountText(draw(2000001) - 1000000, format.DecimalSeparator)),
                nullOr(AmountText(draw(200001) - 100000, format.DecimalSeparator)),
                draw(10) == 0 ? std::string() : date,
                nullOr(time),
                nullOr(date + " " + time),
                nullOr(draw(2) ? "TRUE" : "FALSE"),
                nullOr(std::to_string(draw(65536) - 32768)),
                "",
                "\"" + std::string(1, char('A' + draw(26))) + std::to_string(draw(100)) + "\""};
            for (int i = 0; i < kTransferFieldCount; ++i) {
                source += values[i];
                source += i + 1 < kTransferFieldCount ? format.Delimiter : '\r';
            }
            source += '\n';
            expected.push_back({item, values[4].empty() ? 0 : bought});
        }
        ASSERT_GT(source.size(), 8 * kImportBlockSize);
        WriteText("in.txt", source);

        ASSERT_EQ(ImportDelimitedText(cursor, PathOf("in.txt"), format, AllFields(cursor)), rows);
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), rows);
        ASSERT_EQ(ExportDelimitedText(cursor, PathOf("out.txt"), format, AllFields(cursor)), rows);
        const std::string out = ReadText("out.txt");
        ASSERT_EQ(out.size(), source.size());
        EXPECT_TRUE(out == source) << "first difference at byte "
                                   << std::mismatch(out.begin(), out.end(), source.begin()).first -
                                          out.begin();

        // The values themselves, for every 997th row: the text of strings and the day number of dates.
        std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        for (int row = 0; cursor.Navigation().GetNextRecord(buffer.data()) == 0; ++row) {
            if (row % 997 != 0) continue;
            ASSERT_EQ(FieldBytes(cursor, buffer, kItem), expected[size_t(row)].item) << "row " << row;
            const std::string bought = FieldBytes(cursor, buffer, kBought);
            ASSERT_EQ(bought.empty() ? 0 : GetI32(reinterpret_cast<const uint8_t*>(bought.data())),
                      expected[size_t(row)].bought)
                << "row " << row;
        }
    }
}

// What an import through a shared cursor leaves in the files, as another session reads them afresh
// while the importing cursor stays open: every record of a file of many text blocks, and after a line
// that fails, exactly the records before it; the rollback journal is empty either way.
TEST_F(DelimitedTextTest, ImportedRecordsReachTheFilesUpToTheLineThatFails) {
    std::string many;
    for (int row = 1; row <= 6000; ++row)
        many += std::to_string(row) + ";\"item " + std::to_string(row) + " with a longer name\"\r\n";
    ASSERT_GT(many.size(), 3 * kImportBlockSize);
    ASSERT_GT(many.find("\r\n4000;"), 2 * kImportBlockSize);
    struct TCase {
        const char* name;
        std::string text;
        uint16_t code;
        size_t kept;
    };
    const TCase cases[] = {
        {"many blocks", many, 0, 6000},
        {"a duplicate key in the third block", many.substr(0, many.find("\r\n4000;") + 2) + "7;\"again\"\r\n",
         kErrDuplicateKey, 3999},
        {"a value that does not convert", "1;\"a\"\r\n2;\"b\"\r\nx;\"c\"\r\n4;\"d\"\r\n", kErrImport, 2},
    };
    TDataSession other(db_.Engine());
    TDataDirectory& otherDatabase = other.OpenDatabase("Other", Folder().Path(), false);
    int table = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "Shared" + std::to_string(++table);
        CreateTable(name, TransferItemsTable());
        TDataCursor& cursor = OpenCursor(name);
        WriteText("in.txt", c.text);
        TFormat format;
        format.Delimiter = ';';
        std::vector<TFieldDescriptorBlock> fields = AllFields(cursor);
        fields.resize(2);
        EXPECT_EQ(CodeOf([&] { ImportDelimitedText(cursor, PathOf("in.txt"), format, fields); }), c.code);

        TDataCursor reader(otherDatabase);
        reader.SetTableName(name);
        reader.OpenCursor();
        const auto rows = Rows(reader);
        ASSERT_EQ(rows.size(), c.kept);
        if (c.kept > 0) {
            EXPECT_EQ(rows.back()[1], c.code == 0 ? "item 6000 with a longer name" : rows.back()[1]);
        }
        EXPECT_EQ(std::filesystem::file_size(PathOf(name + ".jnl")), 0u);
        reader.CloseCursor(false);
        cursor.CloseCursor(false);
    }
}

// An import is a run of inserts: a cursor opened read-only, shared or exclusive (which batches its
// inserts otherwise), refuses the first record with 11013 and the table stays empty.
TEST_F(DelimitedTextTest, AReadOnlyCursorRefusesTheImportAndKeepsTheTableAsItWas) {
    WriteText("in.txt", "1;\"a\"\r\n2;\"b\"\r\n");
    TFormat format;
    format.Delimiter = ';';
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        const std::string name = exclusive ? "ReadOnlyExclusive" : "ReadOnlyShared";
        CreateTable(name, TransferItemsTable());
        TDataCursor& cursor = MakeCursor(name);
        cursor.Options().ReadOnly = true;
        cursor.Options().Exclusive = exclusive;
        cursor.OpenCursor();
        std::vector<TFieldDescriptorBlock> fields = AllFields(cursor);
        fields.resize(2);
        EXPECT_EQ(CodeOf([&] { ImportDelimitedText(cursor, PathOf("in.txt"), format, fields); }),
                  kErrAccessDenied);
        EXPECT_TRUE(Rows(cursor).empty());
        cursor.CloseCursor(false);
    }
}

// The expected file is written by hand: header line, CR LF line ends, strings in double quotes with inner
// quotes doubled and their line breaks kept, nulls and BLOB values as nothing, the decimal comma, the
// caller's date and time formats, booleans as TRUE and FALSE.
TEST_F(DelimitedTextTest, ExportMatchesAFileWrittenByHand) {
    TDataCursor& cursor = EmptyItems();
    std::vector<uint8_t> row = cursor.CreateRecordBuffer();
    const auto put = [&](int32_t field, const void* value) {
        cursor.Fields().PutTableField(field, row.data(), false, value);
    };

    cursor.InitNewRecord(row.data());
    int32_t id = 1;
    put(kItemID, &id);
    put(kItem, "Milk \"2%\"");
    uint8_t price[8];
    PutF64(price, 1.25);
    put(kPrice, price);
    std::vector<uint8_t> work(kMaxValueBufferSize, 0);
    std::snprintf(reinterpret_cast<char*>(work.data()), work.size(), "0.1");
    ASSERT_TRUE(ConvertFieldValue(kFieldTypeString, 4, 0, kFieldTypeBcd, kBcdFieldSize, 2, work));
    put(kDiscount, work.data());
    uint8_t date[4];
    PutI32(date, EncodeDate(2024, 3, 5));
    put(kBought, date);
    uint8_t time[4];
    PutI32(time, (8 * 60 + 30) * 60000);
    put(kOpens, time);
    uint8_t stamp[8];
    PutF64(stamp, double(EncodeDate(2024, 3, 5)) * kMSecsPerDay + (13 * 60 + 45) * 60000.0);
    put(kStamped, stamp);
    uint8_t flag[2] = {1, 0};
    put(kTaxed, flag);
    uint8_t qty[2];
    PutI16(qty, 12);
    put(kQty, qty);
    cursor.Blobs().OpenBlob(kNotes, row.data(), true, true, 2);
    cursor.Blobs().WriteBlob(kNotes, row.data(), true, 5, "notes", 0);
    cursor.InsertRecord(row.data(), {.Reposition = true});

    cursor.InitNewRecord(row.data());
    id = 2;
    put(kItemID, &id);
    put(kItem, "Bread; rye\r\nsliced");
    PutF64(price, 0.5);
    put(kPrice, price);
    PutI32(time, (23 * 60 + 5) * 60000);
    put(kOpens, time);
    flag[0] = 0;
    put(kTaxed, flag);
    PutI16(qty, -4);
    put(kQty, qty);
    put(kAisle, "B2");
    cursor.InsertRecord(row.data(), {.Reposition = true});

    cursor.InitNewRecord(row.data());
    id = 3;
    put(kItemID, &id);
    put(kAisle, nullptr);
    cursor.InsertRecord(row.data(), {.Reposition = true});

    const TFormat format{';', true, ',', "dd/mm/yyyy", "hh:mm"};
    EXPECT_EQ(ExportDelimitedText(cursor, PathOf("out.txt"), format, AllFields(cursor)), 3);
    std::ifstream expectedFile(std::string(TRANSFER_TEST_DATA) + "/expected_export.txt", std::ios::binary);
    ASSERT_TRUE(expectedFile.good());
    const std::string expected((std::istreambuf_iterator<char>(expectedFile)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(ReadText("out.txt"), expected);

    // In the active index's order, with the columns given, a null string written as nothing.
    cursor.Navigation().SetIndexByName("ByItem");
    const std::vector<TFieldDescriptorBlock> columns = {cursor.Fields().GetCursorFieldDef(kItem),
                                                        cursor.Fields().GetCursorFieldDef(kItemID)};
    EXPECT_EQ(ExportDelimitedText(cursor, PathOf("out.txt"), TFormat{}, columns), 3);
    EXPECT_EQ(ReadText("out.txt"), ",3\r\n\"Bread; rye\r\nsliced\",2\r\n\"Milk \"\"2%\"\"\",1\r\n");

    EXPECT_EQ(MessageOf([&] { ExportDelimitedText(cursor, PathOf("out.txt"), TFormat{}, {}); }),
              "KORVEL Engine Error # 11310 An error occurred during the export from the table 'Items' - No "
              "fields specified for export data");
}

// Lines as a file may hold them: a header naming some columns in another order, an empty line, a line
// with LF alone, fewer values than columns, two delimiters in a row, a value longer than a block, and a
// last line without a line end.
TEST_F(DelimitedTextTest, HeadersShortLinesAndLongLinesImport) {
    TDataCursor& cursor = EmptyItems();
    const std::string longValue(3 * kImportBlockSize, 'w');
    WriteText("in.txt", "Qty,Item,ItemID\r\n7,\"x\",1\r\n\r\n,,2\n8,\"" + longValue + "\",3\r\n,\"last\",4");
    TFormat format;
    format.Headers = true;
    EXPECT_EQ(ImportDelimitedText(cursor, PathOf("in.txt"), format, {}), 4);
    const auto rows = Rows(cursor);
    ASSERT_EQ(rows.size(), 4u);
    const auto qty = [](int16_t v) {
        uint8_t b[2];
        PutI16(b, v);
        return std::string(reinterpret_cast<char*>(b), 2);
    };
    EXPECT_EQ(rows[0][kQty - 1], qty(7));
    EXPECT_EQ(rows[0][kItem - 1], "x");
    EXPECT_EQ(rows[0][kAisle - 1], "A1") << "a column the file lacks keeps its default";
    EXPECT_EQ(rows[1][kQty - 1], "");
    EXPECT_EQ(rows[1][kItem - 1], "");
    EXPECT_EQ(rows[2][kItem - 1], std::string(40, 'w')) << "a value is cut to its field";
    EXPECT_EQ(rows[3][kItem - 1], "last");

    // Without headers: fewer values than fields leave the rest at their defaults.
    cursor.EmptyTable();
    WriteText("in.txt", "5,\"five\"\r\n");
    EXPECT_EQ(ImportDelimitedText(cursor, PathOf("in.txt"), TFormat{}, AllFields(cursor)), 1);
    EXPECT_EQ(Rows(cursor)[0][kAisle - 1], "A1");

    // An entry without a name skips the file's column at its position, whatever the column holds.
    cursor.EmptyTable();
    WriteText("in.txt", "\"not a number\",6,\"six\"\r\n,7,\"seven\"\r\n");
    EXPECT_EQ(ImportDelimitedText(cursor, PathOf("in.txt"), TFormat{},
                                  {TFieldDescriptorBlock{}, cursor.Fields().GetCursorFieldDef(kItemID),
                                   cursor.Fields().GetCursorFieldDef(kItem)}),
              2);
    const auto skipped = Rows(cursor);
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0][kItem - 1], "six");
    EXPECT_EQ(skipped[1][kItem - 1], "seven");
    EXPECT_EQ(skipped[1][kAisle - 1], "A1");
}

// Errors stop the import at their line: 11309 with the tokenizer's message, line and column, and every
// record before the line stays; a column name the table lacks is 9985; an insert's error passes through.
TEST_F(DelimitedTextTest, ErrorsStopAtTheirLineAndKeepTheRowsBefore) {
    struct TCase {
        const char* name;
        std::string text;
        bool headers;
        bool noFields;
        uint16_t code;
        std::string message;
        int32_t line, column;
        size_t kept;
        bool skippedOnly = false;
    };
    const TCase cases[] = {
        {"too many values", "1;\"a\"\r\n2;\"b\"\r\n3;;;;;;;;;;;7\r\n4\r\n", false, false, kErrImport,
         "Invalid number of fields in import data", 3, 13, 2},
        {"no fields and no headers", "1\r\n", false, true, kErrImport, "No fields specified in import data",
         1, 1, 0},
        {"a header line without a value", "\r\n1\r\n", true, false, kErrImport,
         "No fields specified in import data", 1, 2, 0},
        {"a value that does not convert", "1;\"a\"\r\n2x;\"b\"\r\n", false, false, kErrImport,
         "Invalid expression 2x found  in import data", 2, 1, 1},
        {"a date that does not read", "1;;;;31.02.x\r\n", false, false, kErrImport,
         "Invalid expression 31.02.x found  in import data", 1, 6, 0},
        {"an unclosed quote", "1;\"a\"\r\n2;\"b\r\n", false, false, kErrImport,
         "Expected \" but instead found \"b\r\n in import data", 2, 3, 1},
        {"CR without LF", "1;\"a\"\rx\r\n", false, false, kErrImport,
         "Expected \n but instead found x in import data", 1, 7, 0},
        {"a zero byte", std::string("1\r\n2\0;3\r\n", 8), false, false, kErrImport,
         "Invalid expression  found  in import data", 2, 2, 1},
        {"a column name the table lacks", "ItemID;Colour\r\n1;2\r\n", true, false, kErrInvalidFieldName, "",
         0, 0, 0},
        {"only skipped columns", "1;2\r\n", false, false, kErrImport, "No fields specified in import data", 1,
         1, 0, true},
        {"a duplicate key", "1\r\n2\r\n1\r\n", false, false, kErrDuplicateKey, "", 0, 0, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDataCursor& cursor = EmptyItems();
        WriteText("in.txt", c.text);
        TFormat format;
        format.Delimiter = ';';
        format.Headers = c.headers;
        format.DateFormat = "dd.mm.yyyy";
        const std::vector<TFieldDescriptorBlock> fields =
            c.skippedOnly             ? std::vector<TFieldDescriptorBlock>(2)
            : c.noFields || c.headers ? std::vector<TFieldDescriptorBlock>{}
                                      : AllFields(cursor);
        try {
            ImportDelimitedText(cursor, PathOf("in.txt"), format, fields);
            ADD_FAILURE() << "no error raised";
        } catch (const EKORVELEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), c.code) << error.what();
            if (c.code == kErrImport) {
                EXPECT_EQ(error.MessageText(), c.message);
                EXPECT_EQ(std::string(error.what()),
                          "KORVEL Engine Error # 11309 An error occurred during the import into the table "
                          "'Items' - " +
                              c.message);
                EXPECT_EQ(error.Line(), c.line);
                EXPECT_EQ(error.Column(), c.column);
            }
        }
        EXPECT_EQ(Rows(cursor).size(), c.kept);
    }
    EXPECT_EQ(
        CodeOf([&] { ImportDelimitedText(*items_, PathOf("missing.txt"), TFormat{}, AllFields(*items_)); }),
        11010);
}

// Import (by the bytes read), export, save and load (by the records) report through the cursor's progress
// handler: rising by at least the session's step, and ending with 100 once.
TEST_F(DelimitedTextTest, ProgressRisesByTheStepAndEndsAtOneHundred) {
    TDataCursor& cursor = EmptyItems();
    Session().SetProgressSteps(4);
    std::vector<int32_t> reports;
    cursor.SetProgressHandler(&reports, [](void* data, int32_t percent) {
        static_cast<std::vector<int32_t>*>(data)->push_back(percent);
    });
    // Rows with names of the whole 40 characters: the text spans five and three-quarter blocks, so that
    // the import reports after its second, fourth and last block.
    constexpr int32_t kRows = 7700;
    std::string source;
    for (int32_t i = 1; i <= kRows; ++i) {
        std::string item = "item " + std::to_string(i) + " ";
        item.resize(40, 'x');
        source += std::to_string(i) + ",\"" + item + "\"\r\n";
    }
    ASSERT_GT(source.size(), 3 * kImportBlockSize);
    WriteText("in.txt", source);

    const std::function<void()> operations[] = {
        [&] {
            EXPECT_EQ(ImportDelimitedText(cursor, PathOf("in.txt"), TFormat{}, AllFields(cursor)), kRows);
        },
        [&] {
            EXPECT_EQ(ExportDelimitedText(cursor, PathOf("out.txt"), TFormat{}, AllFields(cursor)), kRows);
        },
        [&] {
            const std::vector<uint8_t> stream = SaveTableStream(cursor, kStreamNewRecords);
            cursor.EmptyTable();
            reports.clear();
            EXPECT_EQ(LoadTableStream(cursor, stream.data(), stream.size(), kStreamNewRecords), kRows);
        },
    };
    for (const auto& operation : operations) {
        reports.clear();
        operation();
        ASSERT_GE(reports.size(), 2u);
        ASSERT_LE(reports.size(), 4u);
        for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1] + 25);
        EXPECT_EQ(reports.back(), 100);
    }
}

// A record whose quoted value holds doubled quotes and a CR LF, moved across the 64 KB block boundary one
// byte at a time: the record is whole in every position, and the line numbers of later lines stay right.
TEST_F(DelimitedTextTest, AQuotedLineBreakStraddlesTheBlockBoundary) {
    const std::string middle = "2,\"d\"\"e\r\nf,g\",3\r\n";
    for (size_t cut = 0; cut <= middle.size(); ++cut) {
        SCOPED_TRACE("boundary after " + std::to_string(cut) + " bytes of the record");
        TDataCursor& cursor = EmptyItems();
        std::string first = "1,\"";
        first.append(kImportBlockSize - cut - first.size() - 3, 'p');
        first += "\"\r\n";
        const std::string source = first + middle + "3\r\nbad\r\n";
        ASSERT_EQ(source.find(middle), kImportBlockSize - cut);
        WriteText("in.txt", source);
        try {
            ImportDelimitedText(cursor, PathOf("in.txt"), TFormat{}, AllFields(cursor));
            ADD_FAILURE() << "no error raised";
        } catch (const EKORVELEngineError& error) {
            EXPECT_EQ(error.MessageText(), "Invalid expression bad found  in import data");
            EXPECT_EQ(error.Line(), 4);
        }
        const auto rows = Rows(cursor);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1][kItem - 1], "d\"e\r\nf,g");
        EXPECT_FALSE(rows[1][kPrice - 1].empty());
    }
}

// Files damaged at random around the block boundary, in bytes changed, cut out or put in (quotes, line
// ends, delimiters and zero bytes among them), import what they can or raise an engine error of the text
// or of the records; never a crash or a read past the block (ASan), and the table's records stay whole.
// KORVEL_IMPORT_DAMAGE_ROUNDS sets the number of files (default 300).
TEST_F(DelimitedTextTest, RandomlyDamagedFilesFailCleanly) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const char* roundsText = std::getenv("KORVEL_IMPORT_DAMAGE_ROUNDS");
    const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 300;
    std::string valid = "1,\"" + std::string(kImportBlockSize - 1000, 'p') + "\"\r\n";
    for (int i = 2; valid.size() < kImportBlockSize + 1000; ++i) {
        valid += std::to_string(i) + ",\"it\"\"em\r\n" + std::to_string(i) + "\",1.5,,2024-01-0" +
                 std::to_string(1 + i % 9) + ",,,TRUE," + std::to_string(i) + ",,'A'\r\n";
    }
    const size_t firstLine = valid.find('\n') + 1;
    const std::string likely("\"',\r\n;\0 9", 9);
    for (int round = 0; round < rounds; ++round) {
        std::string text = valid;
        for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
            // After the first line, across the boundary of the first block.
            const size_t at = firstLine + random() % 1800;
            const char c = random() % 2 ? likely[random() % likely.size()] : static_cast<char>(random());
            switch (random() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.erase(at, 1 + random() % 8);
                    break;
                default:
                    text.insert(at, 1 + random() % 8, c);
                    break;
            }
        }
        TDataCursor& cursor = EmptyItems();
        WriteText("in.txt", text);
        try {
            ImportDelimitedText(cursor, PathOf("in.txt"), TFormat{}, AllFields(cursor));
        } catch (const EKORVELEngineError& error) {
            const uint16_t code = error.ErrorCode();
            ASSERT_TRUE(code == kErrImport || code == kErrDuplicateKey)
                << "round " << round << ": " << error.what();
        }
        ASSERT_EQ(Rows(cursor).size(), static_cast<size_t>(cursor.Table()->GetRecordCount()))
            << "round " << round;
        ASSERT_GE(cursor.Table()->GetRecordCount(), 1)
            << "round " << round << ": the line before the damage stays";
    }
}

}  // namespace
