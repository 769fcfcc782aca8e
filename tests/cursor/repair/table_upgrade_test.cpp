// The upgrade of tables written by older engines: tables of every older
// version, plain and scrambled, written by the test-side writer, come out
// with every field, BCD and BLOB value equal, the reserved field renamed,
// the log lines in order and the old files under the upgrade extensions; a
// version-5 table keeps its text index's stop words and character sets; a
// failure part-way leaves the old files as they were; a current table is
// left alone; another process that has the table open makes the upgrade a
// refusal, and one inserting beside it loses nothing.
#include "engine/cursor/repair/table_upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/changes/blob_chains.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/repair/table_repair.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/locale/format_settings.h"
#include "tests/cursor/repair/older_table_writer.h"
#include "tests/tools/child_process.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/test_seed.h"

namespace table_upgrade_test {

using namespace korvel;
using namespace testing_support;

constexpr int32_t kRecords = 10;
constexpr int32_t kDeleted = 7;
// Even versions use 100-byte blocks, which become 104 bytes, so that every
// value is written again into the larger blocks; odd versions 96-byte
// blocks, which move over one for one.
uint32_t OldBlockSize(uint8_t version) { return version % 2 == 0 ? 100 : 96; }
const std::string kLatest = " upgraded to latest table version 4.00";

std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}
std::vector<uint8_t> I32Bytes(int32_t value) {
    std::vector<uint8_t> bytes(4);
    PutI32(bytes.data(), value);
    return bytes;
}
std::vector<uint8_t> TextBytes(const std::string& text, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}
TBcd Price(int32_t n) {
    TBcd bcd;
    CurrencyToBcd(2, bcd, TCurrency{n} * 123400);  // n x 12.34
    return bcd;
}
std::vector<uint8_t> MemoOf(int32_t n) { return n == 4 ? std::vector<uint8_t>{} : Bytes(50 * n, uint8_t(n)); }
std::vector<uint8_t> PictureOf(int32_t n) { return Bytes(30 + 7 * n, uint8_t(100 + n)); }

// Code, Name, Price (BCD), Serial (autoinc), Memo and Picture (BLOBs), a
// field named recordid, Bought (timestamp, default NOW), Weight (float,
// default 1.5); a primary index on Code, ByName descending and
// case-insensitive; record 7 deleted.
TOlderTableWriter TripWriter(uint8_t version, bool encrypted) {
    TOlderTableWriter writer(version, encrypted, "secret", OldBlockSize(version));
    writer.Fields = {{"Code", kFieldTypeInteger},
                     {"Name", kFieldTypeString, 0, 20},
                     {"Price", kFieldTypeBcd, 0, 0, 2, 2},
                     {"Serial", kFieldTypeInteger, kSubtypeAutoInc},
                     {"Memo", kFieldTypeBlob, kSubtypeMemo},
                     {"Picture", kFieldTypeBlob, 7},  // an old BLOB subtype: becomes 0
                     {"recordid", kFieldTypeString, 0, 10},
                     {"Bought", kFieldTypeTimestamp, 0, 0, 0, 0, "NOW"},
                     {"Weight", kFieldTypeFloat, 0, 0, 0, 0, "1.5"}};
    // Version 5 stores the canonical texts already.
    if (version == 5) writer.Fields[7].DefaultText = "CURRENT_TIMESTAMP";
    writer.Indexes = {{"", {1}}, {"ByName", {2}, false, true, true}};
    if (version == 5) {
        // The text index's own parameters, on two pages chained out of
        // order: stop words I and many fillers, T a space character, the
        // digits no word characters.
        writer.TextIndexFields = {2};
        writer.TextParamsPages = {3, 2};
        writer.StopWords = {"i"};
        for (int32_t k = 0; k < 400; ++k) writer.StopWords.push_back("filler" + std::to_string(1000 + k));
        writer.SpaceChars = DefaultTextIndexSpaceChars();
        CharSetInclude(writer.SpaceChars, 't');
        writer.IncludeChars = DefaultTextIndexIncludeChars();
        for (int c = '0'; c <= '9'; ++c)
            writer.IncludeChars[c >> 3] &= static_cast<uint8_t>(~(1u << (c & 7)));
    }
    for (int32_t n = 1; n <= kRecords; ++n) {
        TOlderRecordSpec record;
        record.RecordID = static_cast<uint32_t>(n);
        record.Status = n == kDeleted ? 1 : 0;
        std::vector<uint8_t> price(8);
        PutI64(price.data(), int64_t{n} * 12340 + 2);  // n x 12.34 with 2 places
        const TBcd bcd = Price(n);
        if (version == 5) price.assign(bcd.bytes.begin(), bcd.bytes.end());
        std::vector<uint8_t> weight(8);
        PutF64(weight.data(), n * 0.5);
        const bool live = n != kDeleted;
        record.Values = {I32Bytes(n),
                         TextBytes("Item " + std::to_string(n), writer.ValueSize(writer.Fields[1])),
                         price,
                         I32Bytes(n),
                         live ? MemoOf(n) : std::vector<uint8_t>{},
                         live ? PictureOf(n) : std::vector<uint8_t>{},
                         TextBytes("R" + std::to_string(n), writer.ValueSize(writer.Fields[6])),
                         {},
                         weight};
        writer.Records.push_back(record);
    }
    writer.FreeRecordHead = kDeleted;
    writer.NextAutoInc = kRecords + 1;
    writer.BlobStampCounter = 5000;
    return writer;
}

// Code, Name and Qty, filled as the cursor helper's inserts fill them, with
// a primary index on Code: ten records.
TOlderTableWriter ItemsWriter(uint8_t version) {
    TOlderTableWriter writer(version, false, "", OldBlockSize(version));
    writer.Fields = {
        {"Code", kFieldTypeInteger}, {"Name", kFieldTypeString, 0, 20}, {"Qty", kFieldTypeInteger}};
    writer.Indexes = {{"", {1}}};
    for (int32_t n = 1; n <= kRecords; ++n) {
        TOlderRecordSpec record;
        record.RecordID = static_cast<uint32_t>(n);
        record.Values = {I32Bytes(n),
                         TextBytes("item " + std::to_string(n), writer.ValueSize(writer.Fields[1])),
                         I32Bytes(n % 97)};
        writer.Records.push_back(record);
    }
    writer.NextAutoInc = kRecords + 1;
    return writer;
}

void CollectLine(void* data, std::string_view line) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(line);
}

class TableUpgradeTest : public TCursorFixture {
protected:
    std::map<std::string, TBytes> FilesOf(const std::string& table) {
        return ReadTableFiles(Folder().Path(), table);
    }
    size_t FileCount() {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(Folder().Path()),
                                                 std::filesystem::directory_iterator{}));
    }
    std::vector<std::string> Upgrade(const std::string& table) {
        std::vector<std::string> lines;
        TDataCursor& cursor = MakeCursor(table);
        cursor.Options().Exclusive = true;
        cursor.SetLogHandler(&lines, CollectLine);
        UpgradeOlderTable(cursor);
        return lines;
    }
};

// The lines with the date and time cut off the start and end lines.
std::vector<std::string> WithoutTimes(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        const size_t at = line.find(" started at ");
        const size_t end = line.find(" completed at ");
        if (at != std::string::npos) line.resize(at + 11);
        if (end != std::string::npos) line.resize(end + 13);
    }
    return lines;
}

TEST_F(TableUpgradeTest, EveryOlderVersionPlainAndScrambledKeepsEveryValue) {
    Session().AddPassword("secret");
    for (uint8_t version = 0; version <= 5; ++version) {
        for (bool encrypted : {false, true}) {
            const std::string table = "Trip" + std::to_string(version) + (encrypted ? "s" : "p");
            SCOPED_TRACE(table);
            TOlderTableWriter writer = TripWriter(version, encrypted);
            writer.Write(Folder().Path() + "/" + table);
            const auto old = FilesOf(table);
            // An upgrade file of an earlier run is replaced.
            WriteFileBytes(Folder().Path() + "/" + table + ".dup", TBytes{1, 2, 3});

            // Values written again take full blocks of the new size.
            int32_t blocks = writer.BlocksWritten;
            if (OldBlockSize(version) % 8 != 0) {
                blocks = 0;
                for (int32_t n = 1; n <= kRecords; ++n) {
                    if (n == kDeleted) continue;
                    for (size_t size : {MemoOf(n).size(), PictureOf(n).size()})
                        blocks += int32_t((size + 85) / 86);
                }
            }
            const std::vector<std::string> expected = {
                "Upgrade of table " + table + " to version 4.00 started at",
                "Field name 'recordid' is a reserved field name and has been changed to '_recordid'",
                "Field definitions of " + table + kLatest,
                std::to_string(kRecords) + " records of " + table + kLatest,
                "Index definitions of " + table + kLatest,
                "BLOB header of " + table + kLatest,
                std::to_string(blocks) + " BLOB blocks of " + table + kLatest,
                "Repair of table " + table + " started at",
                "Invalid total record count of 0, error fixed",
                "Repair of table " + table + " completed at",
                "Upgrade of table " + table + " to version 4.00 completed at"};
            EXPECT_EQ(WithoutTimes(Upgrade(table)), expected);

            // The old files lie beside the table under the upgrade extensions.
            EXPECT_EQ(ReadFileBytes(Folder().Path() + "/" + table + ".dup"), old.at(table + ".dat"));
            EXPECT_EQ(ReadFileBytes(Folder().Path() + "/" + table + ".iup"), old.at(table + ".idx"));
            EXPECT_EQ(ReadFileBytes(Folder().Path() + "/" + table + ".bup"), old.at(table + ".blb"));

            TDataCursor& cursor = OpenCursor(table);
            EXPECT_EQ(cursor.Navigation().GetRecordCount(), kRecords - 1);
            EXPECT_EQ(cursor.Fields().GetTableFieldDef(7).Name(), "_recordid");
            EXPECT_EQ(cursor.Fields().GetTableFieldDef(8).DefaultText(), "CURRENT_TIMESTAMP");
            EXPECT_EQ(cursor.Fields().GetTableFieldDef(9).DefaultText(), "1.5");
            EXPECT_EQ(cursor.Fields().GetTableFieldDef(6).Subtype(), kSubtypeNone);
            EXPECT_EQ(cursor.GetBlobBlockSize(), OldBlockSize(version) % 8 == 0 ? 96 : 104);
            if (version <= 3) {
                EXPECT_EQ(cursor.Table()->DataFile().GetBlobSequence(), 2 * kRecords);
            }
            std::vector<uint8_t> row = cursor.CreateRecordBuffer();
            cursor.Navigation().SwitchIndex(1);
            cursor.Navigation().GotoFirst();
            std::vector<int32_t> byName;
            while (cursor.Navigation().GetNextRecord(row.data()) == 0) {
                int32_t code = 0;
                bool isNull = false;
                cursor.Fields().GetTableField(1, row.data(), isNull, &code);
                byName.push_back(code);
                SCOPED_TRACE("record " + std::to_string(code));
                char name[64] = {};
                cursor.Fields().GetTableField(2, row.data(), isNull, name);
                EXPECT_EQ(std::string(name), "Item " + std::to_string(code));
                TBcd price;
                cursor.Fields().GetTableField(3, row.data(), isNull, price.bytes.data());
                EXPECT_EQ(price.bytes, Price(code).bytes);
                int32_t serial = 0;
                cursor.Fields().GetTableField(4, row.data(), isNull, &serial);
                EXPECT_FALSE(isNull);
                EXPECT_EQ(serial, code);
                for (int32_t field : {5, 6}) {
                    const int32_t size = cursor.Blobs().OpenBlob(field, row.data(), true, false, 1);
                    std::vector<uint8_t> value(static_cast<size_t>(size));
                    cursor.Blobs().ReadBlob(field, row.data(), true, static_cast<uint32_t>(size),
                                            value.data(), 0);
                    cursor.Blobs().FreeBlob(field, row.data(), true);
                    EXPECT_EQ(value, field == 5 ? MemoOf(code) : PictureOf(code));
                    const int32_t position = field - 4;
                    if (value.empty()) continue;
                    EXPECT_EQ(static_cast<int32_t>(GetBlobStamp(cursor, field, row.data(), true)),
                              version <= 3 ? (code - 1) * 2 + position
                                           : TOlderTableWriter::StampOf(code, position));
                }
                char tag[64] = {};
                cursor.Fields().GetTableField(7, row.data(), isNull, tag);
                EXPECT_EQ(std::string(tag), "R" + std::to_string(code));
                double weight = 0;
                cursor.Fields().GetTableField(9, row.data(), isNull, &weight);
                EXPECT_EQ(weight, code * 0.5);
            }
            // ByName is descending.
            EXPECT_EQ(byName, (std::vector<int32_t>{9, 8, 6, 5, 4, 3, 2, 10, 1}));
            cursor.CloseCursor(false);

            std::vector<std::string> lines;
            TDataCursor& verifier = MakeCursor(table);
            verifier.Options().Exclusive = true;
            verifier.SetLogHandler(&lines, CollectLine);
            EXPECT_TRUE(VerifyAndRepairTable(verifier, {.VerifyOnly = true}));
            EXPECT_EQ(lines.size(), 2u);
        }
    }
}

// A version-5 table's text-index parameters come over into the upgraded
// table, plain and scrambled, from a chain of two pages out of order: the
// text index the upgrade builds cuts the names by them ("Item 3" holds the
// one word EM), and so does a record added after it. A damaged chain gives
// way to the defaults, and the log says so.
TEST_F(TableUpgradeTest, AVersion5TablesTextIndexParametersComeOver) {
    Session().AddPassword("secret");
    const std::string damagedLine = "Invalid or corrupt text indexing parameters in index, error fixed";
    const struct {
        const char* table;
        bool encrypted;
        bool damaged;
    } cases[] = {{"Plain", false, false}, {"Scrambled", true, false}, {"Damaged", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const std::string path = Folder().Path() + "/" + c.table;
        TOlderTableWriter writer = TripWriter(5, c.encrypted);
        writer.Write(path);
        if (c.damaged) {
            // The chain's second page (page 2) is no parameter page.
            TBytes index = ReadFileBytes(path + ".idx");
            index.at(2 * 4096) = 2;
            WriteFileBytes(path + ".idx", index);
        }
        const std::vector<std::string> lines = Upgrade(c.table);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), damagedLine), c.damaged ? 1 : 0);

        TLocaleStringList stopWords;
        TCharSet spaceChars{};
        TCharSet includeChars{};
        if (c.damaged) {
            TDataEngine::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
        } else {
            for (const std::string& word : writer.StopWords) stopWords.Add(word);
            spaceChars = writer.SpaceChars;
            includeChars = writer.IncludeChars;
        }
        TDataCursor& cursor = OpenCursor(c.table);
        const TLocaleStringList& kept = cursor.TextParams().GetStopWords();
        ASSERT_EQ(kept.Count(), stopWords.Count());
        for (int32_t i = 0; i < kept.Count(); ++i) EXPECT_EQ(kept.Strings(i), stopWords.Strings(i));
        EXPECT_EQ(cursor.TextParams().GetSpaceChars(), spaceChars);
        EXPECT_EQ(cursor.TextParams().GetIncludeChars(), includeChars);

        // The live records a search finds, and whether the text index alone answered it.
        const auto search = [&](const std::string& words) {
            TFilter* filter = cursor.Filters().AddFilter(
                {.Text = "TEXTSEARCH('" + words + "' IN Name)", .EstimateCosts = true});
            const int64_t read = cursor.FilterState().RecordsRead;
            cursor.Filters().ActivateFilter(filter);
            const std::pair<int32_t, bool> found{cursor.Navigation().GetRecordCount(),
                                                 cursor.FilterState().RecordsRead == read};
            cursor.Filters().DropFilter(filter);
            return found;
        };
        const int32_t live = kRecords - 1;
        EXPECT_EQ(search("em"), std::make_pair(c.damaged ? 0 : live, true));
        // The search text is cut as the names were: ITEM, or EM after the stop word I.
        EXPECT_EQ(search("item"), std::make_pair(live, true));

        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        cursor.InitNewRecord(row.data());
        const int32_t code = 42;
        cursor.Fields().PutTableField(1, row.data(), false, &code);
        cursor.Fields().PutTableField(2, row.data(), false, "Item 42");
        cursor.InsertRecord(row.data());
        EXPECT_EQ(search("em"), std::make_pair(c.damaged ? 0 : live + 1, true));
        cursor.CloseCursor(false);
    }
}

TEST_F(TableUpgradeTest, AFailurePartWayLeavesTheOldFilesAsTheyWere) {
    Session().AddPassword("secret");
    TripWriter(3, true).Write(Folder().Path() + "/Trip");
    const auto before = FilesOf("Trip");
    const size_t files = FileCount();
    for (const char* failAt : {"Index definitions of", "BLOB header of", "Repair of table Trip completed"}) {
        SCOPED_TRACE(failAt);
        TDataCursor& cursor = MakeCursor("Trip");
        cursor.Options().Exclusive = true;
        static std::string stopAt;
        stopAt = failAt;
        cursor.SetLogHandler(nullptr, [](void*, std::string_view line) {
            if (line.starts_with(stopAt)) throw std::runtime_error("stopped");
        });
        EXPECT_THROW(UpgradeOlderTable(cursor), std::runtime_error);
        EXPECT_TRUE(FilesOf("Trip") == before);
        EXPECT_EQ(FileCount(), files) << "the work table is gone";
    }
    EXPECT_EQ(Upgrade("Trip").size(), 11u);
}

TEST_F(TableUpgradeTest, WithoutThePasswordNothingChanges) {
    TripWriter(4, true).Write(Folder().Path() + "/Trip");
    const auto before = FilesOf("Trip");
    EXPECT_EQ(CodeOf([&] { Upgrade("Trip"); }), kErrPasswordRequired);
    EXPECT_TRUE(FilesOf("Trip") == before);
}

TEST_F(TableUpgradeTest, ACurrentTableIsLeftAlone) {
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger)};
    params.Indexes[0] = IndexDef("", {1});
    CreateTable("Trip", params);
    const auto before = FilesOf("Trip");
    EXPECT_EQ(Upgrade("Trip"), std::vector<std::string>{
                                   "Trip is already at the highest table version of 4.00, upgrade aborted"});
    EXPECT_TRUE(FilesOf("Trip") == before);
    TBytes data = ReadFileBytes(Folder().Path() + "/Trip.dat");
    data[8] = 7;
    WriteFileBytes(Folder().Path() + "/Trip.dat", data);
    EXPECT_EQ(Upgrade("Trip"), std::vector<std::string>{"Trip is already at a higher table version then the "
                                                        "current engine version, upgrade aborted"});
}

// Random byte flips and cuts of older files: the upgrade reads nothing out
// of bounds; it either refuses with an engine error, leaving the old files
// as they were, or leaves a table that opens and verifies clean.
// KORVEL_UPGRADE_ROUNDS sets the number of rounds; KORVEL_TEST_SEED
// replays a run.
TEST_F(TableUpgradeTest, DamagedOlderFilesAreConvertedOrRefused) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const char* roundsText = std::getenv("KORVEL_UPGRADE_ROUNDS");
    const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 40;
    std::mt19937 random(seed);
    Session().AddPassword("secret");
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string table = "Old" + std::to_string(round);
        const auto version = static_cast<uint8_t>(random() % 6);
        TripWriter(version, random() % 2 == 0).Write(Folder().Path() + "/" + table);
        auto files = FilesOf(table);
        auto it = std::next(files.begin(), static_cast<ptrdiff_t>(random() % files.size()));
        TBytes& bytes = it->second;
        if (random() % 4 == 0) {
            bytes.resize(random() % bytes.size());
        } else {
            for (int i = 1 + static_cast<int>(random() % 6); i > 0; --i)
                bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        }
        for (const auto& [name, content] : files) WriteFileBytes(Folder().Path() + "/" + name, content);

        std::vector<std::string> lines;
        auto cursor = std::make_unique<TDataCursor>(Database());
        cursor->SetTableName(table);
        cursor->Options().Exclusive = true;
        cursor->SetLogHandler(&lines, CollectLine);
        try {
            UpgradeOlderTable(*cursor);
        } catch (const EKORVELEngineError&) {
            EXPECT_TRUE(FilesOf(table) == files) << "a refused upgrade leaves the old files";
            continue;
        }
        if (lines.size() == 1) continue;  // the version byte no longer names an older version
        std::vector<std::string> verifyLines;
        auto verifier = std::make_unique<TDataCursor>(Database());
        verifier->SetTableName(table);
        verifier->Options().Exclusive = true;
        verifier->SetLogHandler(&verifyLines, CollectLine);
        EXPECT_TRUE(VerifyAndRepairTable(*verifier, {.VerifyOnly = true}))
            << ::testing::PrintToString(verifyLines);
        auto reader = std::make_unique<TDataCursor>(Database());
        reader->SetTableName(table);
        EXPECT_EQ(MessageOf([&] {
                      reader->OpenCursor();
                      WalkForward(*reader);
                      reader->CloseCursor(false);
                  }),
                  "");
    }
}

TEST_F(TableUpgradeTest, OldValueTextsBecomeCanonical) {
    platform::TFormatSettings settings = platform::FormatSettings();
    settings.ShortDateFormat = "m/d/yyyy";
    settings.DateSeparator = '/';
    settings.LongTimeFormat = "h:mm:ss AMPM";
    settings.TimeSeparator = ':';
    settings.DecimalSeparator = ',';
    settings.ThousandSeparator = '.';
    platform::TScopedFormatSettings pinned(settings);
    struct TCase {
        const char* Text;
        uint8_t Type;
        const char* Canonical;
    };
    const std::vector<TCase> cases = {
        {"DATE", kFieldTypeDate, "CURRENT_DATE"},
        {"date", kFieldTypeDate, "CURRENT_DATE"},
        {"12/24/2020", kFieldTypeDate, "2020-12-24"},
        {"TIME", kFieldTypeTime, "CURRENT_TIME"},
        {"1:05:00 PM", kFieldTypeTime, "13:05"},
        {"NOW", kFieldTypeTimestamp, "CURRENT_TIMESTAMP"},
        {"DATE", kFieldTypeTimestamp, "CURRENT_DATE"},
        {"TIME", kFieldTypeTimestamp, "CURRENT_TIME"},
        {"12/24/2020 1:05:00 PM", kFieldTypeTimestamp, "2020-12-24 13:05"},
        {"12/24/2020", kFieldTypeTimestamp, "2020-12-24"},
        {"1.234,5", kFieldTypeFloat, "1234.5"},
        {"12,50", kFieldTypeBcd, "12.5"},
        {"soon", kFieldTypeDate, "soon"},
        {"", kFieldTypeDate, ""},
        {"NOW", kFieldTypeString, "NOW"},
        {"1,5", kFieldTypeInteger, "1,5"},
    };
    for (const TCase& c : cases) {
        std::string out;
        ConvertOldValueText(c.Text, c.Type, out);
        EXPECT_EQ(out, c.Canonical) << c.Text << " as type " << int(c.Type);
    }
}

// A process that has the table open keeps the upgrade out: a refusal that
// changes no file.
TEST_F(TableUpgradeTest, AnotherProcessHavingTheTableOpenMakesItARefusal) {
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 20),
                     FieldDef(3, "Qty", kFieldTypeInteger)};
    params.Indexes[0] = IndexDef("", {1});
    CreateTable("Items", params);
    TChildProcess holder(CURSOR_HELPER);
    ASSERT_EQ(holder.Ask("open " + Folder().Path()), "ok");
    ASSERT_EQ(holder.Ask("postopen Items 1 1"), "row 1 ok");
    ASSERT_EQ(holder.Receive(), "ok");
    ASSERT_EQ(holder.Ask("lockrecord Items 1"), "ok");
    const auto before = FilesOf("Items");
    const size_t files = FileCount();
    EXPECT_EQ(CodeOf([&] { Upgrade("Items"); }), kErrAccessDenied);
    EXPECT_TRUE(FilesOf("Items") == before);
    EXPECT_EQ(FileCount(), files);
}

// An inserter opens the table for each record of its own while the upgrade
// runs: until the switch its inserts are refused (the old files cannot be
// opened, or the upgrade holds the table), after it they land, and every
// insert that was answered is in the upgraded table beside the old records,
// no refused one.
TEST_F(TableUpgradeTest, AnInserterBesideItLosesNothing) {
    const int32_t rounds = Scaled(10);
    for (int32_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
            if (entry.path().filename() != "korvel.lck") std::filesystem::remove(entry.path());
        }
        ItemsWriter(static_cast<uint8_t>(3 + round % 3)).Write(Folder().Path() + "/Items");
        std::set<int32_t> inserted;
        // The inserter tries the codes from 1000 on, one answer each; the
        // first one it had not answered when it was killed was perhaps
        // stored: the kill may come between the insert and its answer.
        int32_t unanswered = 1000;
        {
            TChildProcess inserter(CURSOR_HELPER);
            ASSERT_EQ(inserter.Ask("open " + Folder().Path()), "ok");
            inserter.Send("postopen Items 1000 100000");
            // Whether the answer tells of a record inserted.
            const auto account = [&](const std::string& answer) {
                std::istringstream line(answer);
                std::string word, outcome;
                int32_t code = 0;
                line >> word >> code >> outcome;
                EXPECT_EQ(word, "row");
                EXPECT_EQ(code, unanswered);
                unanswered = code + 1;
                if (outcome == "ok") {
                    inserted.insert(code);
                    return true;
                }
                int32_t error = 0;
                line >> error;
                EXPECT_TRUE(error == kErrAccessDenied || error == kErrWrongVersion)
                    << "record " << code << ": " << error;
                return false;
            };
            // Answers whether the next record was inserted.
            const auto nextRow = [&] {
                const std::string answer = inserter.Receive();
                if (answer == "<no answer>") throw std::runtime_error("the inserter stopped");
                return account(answer);
            };
            for (int32_t refused = 0; refused < 3; ++refused) EXPECT_FALSE(nextRow());
            // Refused while the inserter holds the table for a moment, and tried again.
            uint16_t code = kErrAccessDenied;
            for (int32_t attempt = 0; attempt < 1000 && code == kErrAccessDenied; ++attempt) {
                code = CodeOf([&] { Upgrade("Items"); });
            }
            ASSERT_EQ(code, 0);
            for (int32_t ok = 0; ok < 5;) ok += nextRow() ? 1 : 0;
            // The inserter runs on until it is killed; the answers it gave
            // meanwhile wait in the pipe.
            inserter.Kill();
            for (std::string answer = inserter.Receive(); answer != "<no answer>";
                 answer = inserter.Receive())
                account(answer);
        }
        TDataCursor& cursor = MakeCursor("Items");
        cursor.OpenCursor();
        std::set<int32_t> codes;
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
            bool isNull = false;
            int32_t code = 0;
            cursor.Fields().GetTableField(1, record.data(), isNull, &code);
            codes.insert(code);
        }
        cursor.CloseCursor(false);
        for (int32_t n = 1; n <= kRecords; ++n) EXPECT_EQ(codes.count(n), 1u) << "old record " << n;
        for (const int32_t code : inserted) EXPECT_EQ(codes.count(code), 1u) << "record " << code;
        // Nothing else: no insert that was answered as refused.
        for (const int32_t code : codes) {
            EXPECT_TRUE(code <= kRecords || inserted.count(code) != 0 || code == unanswered)
                << "record " << code << " was not inserted";
        }
        TDataCursor& verifier = MakeCursor("Items");
        verifier.Options().Exclusive = true;
        EXPECT_TRUE(VerifyAndRepairTable(verifier, {.VerifyOnly = true}));
    }
}

}  // namespace table_upgrade_test
