// The binary table stream: its header bytes, loads into tables of another layout, the identity a mode-1
// load keeps, streams of the older versions, and streams cut short or damaged at random, which load
// cleanly up to the damage or raise the stream error, never more.
#include "engine/cursor/transfer/table_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/changes/new_records.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "tests/cursor/transfer/transfer_fixture.h"
#include "tests/tools/result_text.h"
#include "tests/tools/test_seed.h"

namespace {

using namespace korvel;
using namespace testing_support;

using TBytes = std::vector<uint8_t>;

constexpr uint8_t kModeNew = kStreamNewRecords;
constexpr uint8_t kModeKeep = kStreamKeepIdentity;

// Code (integer, primary index), Name (string of 12), Memo (BLOB).
TCreateTableParams ShelfTable() {
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 12),
                     FieldDef(3, "Memo", kFieldTypeBlob, 0, kSubtypeMemo)};
    params.Indexes[0] = IndexDef("", {1});
    return params;
}

// The same names in another order, Code as a float, and a field the stream does not name.
TCreateTableParams ReorderedShelfTable() {
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "Memo", kFieldTypeBlob, 0, kSubtypeMemo),
                     FieldDef(2, "Extra", kFieldTypeInteger), FieldDef(3, "Name", kFieldTypeString, 20),
                     FieldDef(4, "Code", kFieldTypeFloat)};
    params.Fields[1].SetDefaultText("99");
    return params;
}

class TableStreamTest : public TTransferFixture {
protected:
    void SetUp() override {
        CreateTable("Shelf", ShelfTable());
        CreateTable("Copy", ShelfTable());
        shelf_ = &OpenCursor("Shelf", true);
        copy_ = &OpenCursor("Copy", true);
    }

    // A Shelf record; an empty memo stays null.
    void AddShelf(int32_t code, const std::string& name, const std::string& memo) {
        std::vector<uint8_t> row = shelf_->CreateRecordBuffer();
        shelf_->InitNewRecord(row.data());
        shelf_->Fields().PutTableField(1, row.data(), false, &code);
        shelf_->Fields().PutTableField(2, row.data(), false, name.c_str());
        if (!memo.empty()) {
            shelf_->Blobs().OpenBlob(3, row.data(), true, true, 2);
            shelf_->Blobs().WriteBlob(3, row.data(), true, static_cast<uint32_t>(memo.size()), memo.data(),
                                      0);
        }
        shelf_->InsertRecord(row.data(), {.Reposition = true});
    }
    void AddThree() {
        AddShelf(1, "Apples", "crisp");
        AddShelf(2, "Pears", "");
        AddShelf(3, "Plums", std::string(700, 'm'));
    }
    // The records of a cursor with their memo texts.
    static std::vector<std::vector<std::string>> RowsWithMemos(TDataCursor& cursor, int32_t memoField) {
        std::vector<std::vector<std::string>> rows;
        std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) {
            std::vector<std::string> row;
            for (int32_t n = 1; n <= cursor.GetCursorFieldCount(); ++n) {
                if (n != memoField) {
                    row.push_back(FieldBytes(cursor, buffer, n));
                    continue;
                }
                row.push_back(BlobContent(cursor, n, buffer.data()));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }
    // The 11312 text a load raises; empty when it loads. The cursor is resynchronised afterwards, which
    // a mode-1 load leaves to its caller (as the linked-copy refresh does).
    static std::string StreamError(TDataCursor& cursor, const TBytes& stream, uint8_t mode) {
        std::string text;
        try {
            LoadTableStream(cursor, stream.data(), stream.size(), mode);
        } catch (const EKORVELEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), kErrLoadStream) << error.what();
            text = error.MessageText();
        }
        cursor.ChangeDetection().ResyncCursor();
        return text;
    }

    TDataCursor* shelf_ = nullptr;
    TDataCursor* copy_ = nullptr;
};

// The header and field definitions of a save, byte for byte as the format lays them out.
TEST_F(TableStreamTest, HeaderAndFieldDefinitionsAreByteExact) {
    const TBytes stream = SaveTableStream(*shelf_, kModeNew);
    TBytes expected(16);
    const TMd5Digest digest = Md5DigestString("KORVEL4.00");
    std::copy(digest.begin(), digest.end(), expected.begin());
    const TBytes rest = {0x68, 0xA6, 0,   0,   0, 0,   0,   0,  // 42600
                         3,    0,                               // three fields
                         6,    4,    0,   0,   4, 'C', 'o', 'd', 'e', 1,   13,  0,   0,  4,
                         'N',  'a',  'm', 'e', 3, 8,   0,   0,   4,   'M', 'e', 'm', 'o'};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(stream, expected) << "an empty table saves the header and the definitions alone";
    EXPECT_EQ(LoadTableStream(*copy_, stream.data(), stream.size(), kModeNew), 0);

    // A record of mode 0: per field the null byte and the value; a null BLOB is the null byte alone.
    AddShelf(7, "Figs", "");
    const TBytes withRecord = SaveTableStream(*shelf_, kModeNew);
    const TBytes record = {1, 7, 0, 0, 0, 1, 'F', 'i', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(withRecord.size(), stream.size() + record.size());
    EXPECT_EQ(TBytes(withRecord.begin() + stream.size(), withRecord.end()), record);
}

// Fields are matched by name: the values land in another layout, the integer Code converted to a float,
// the field the stream lacks at its default; a stream field the target lacks is 9985.
TEST_F(TableStreamTest, ModeZeroLoadsByNameIntoAnotherLayout) {
    AddThree();
    const TBytes stream = SaveTableStream(*shelf_, kModeNew);
    TDataCursor& reordered = CreateTable("Reordered", ReorderedShelfTable());
    reordered.Options().Exclusive = true;
    reordered.OpenCursor();
    EXPECT_EQ(LoadTableStream(reordered, stream.data(), stream.size(), kModeNew), 3);
    const auto rows = RowsWithMemos(reordered, 1);
    ASSERT_EQ(rows.size(), 3u);
    const auto floatBytes = [](double v) {
        uint8_t b[8];
        PutF64(b, v);
        return std::string(reinterpret_cast<char*>(b), 8);
    };
    const auto intBytes = [](int32_t v) {
        uint8_t b[4];
        PutI32(b, v);
        return std::string(reinterpret_cast<char*>(b), 4);
    };
    EXPECT_EQ(rows[0], (std::vector<std::string>{"crisp", intBytes(99), "Apples", floatBytes(1)}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"", intBytes(99), "Pears", floatBytes(2)}));
    EXPECT_EQ(rows[2],
              (std::vector<std::string>{std::string(700, 'm'), intBytes(99), "Plums", floatBytes(3)}));

    // Back the other way, Extra is a name Shelf does not have.
    const TBytes back = SaveTableStream(reordered, kModeNew);
    EXPECT_EQ(CodeOf([&] { LoadTableStream(*copy_, back.data(), back.size(), kModeNew); }),
              kErrInvalidFieldName);
    EXPECT_EQ(copy_->Navigation().GetRecordCount(), 0);
}

// Mode 1 keeps every record's number bytes, RecordID and RecordHash.
TEST_F(TableStreamTest, ModeOneKeepsRecordIdentity) {
    AddShelf(10, "Dates", "");
    AddThree();
    // A gap in the RecordIDs and in the record numbers.
    shelf_->Navigation().GotoFirst();
    std::vector<uint8_t> row = shelf_->CreateRecordBuffer();
    ASSERT_EQ(shelf_->Navigation().GetNextRecord(row.data()), 0);
    shelf_->DeleteRecord(row.data(), false);
    const TBytes stream = SaveTableStream(*shelf_, kModeKeep);

    EXPECT_EQ(LoadTableStream(*copy_, stream.data(), stream.size(), kModeKeep), 3);
    copy_->ChangeDetection().ResyncCursor();
    EXPECT_FALSE(copy_->Options().KeepRecordID) << "the option is the load's alone";
    struct TIdentity {
        int32_t number;
        uint32_t id;
        TMd5Digest hash;
        std::string name;
        bool operator==(const TIdentity&) const = default;
    };
    const auto identities = [](TDataCursor& cursor) {
        std::vector<TIdentity> all;
        std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) {
            all.push_back({cursor.GetCurrentPhysicalRecord(), TDataCursor::GetRecordBufferID(buffer.data()),
                           TDataCursor::GetRecordBufferHash(buffer.data()), FieldBytes(cursor, buffer, 2)});
        }
        return all;
    };
    const std::vector<TIdentity> original = identities(*shelf_);
    ASSERT_EQ(original.size(), 3u);
    // Apples (RecordID 2) went; Pears, Plums and Dates remain in Code order.
    EXPECT_EQ(original[0].id, 3u);
    EXPECT_EQ(original[2].id, 1u);
    // The copy holds the same records under the same identities; its record numbers are its own slots,
    // and the numbers the stream carried are kept in the number bytes of the inserted image.
    std::vector<TIdentity> copied = identities(*copy_);
    ASSERT_EQ(copied.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(copied[i].id, original[i].id);
        EXPECT_EQ(copied[i].hash, original[i].hash);
        EXPECT_EQ(copied[i].name, original[i].name);
    }
    EXPECT_EQ(GetU32(stream.data() + 26 + 3 * 9), static_cast<uint32_t>(original[0].number))
        << "the first record header starts with its number";
}

// A linked copy refreshed by a mode-1 stream and changed through its own cursor hands its changes back by
// a mode-2 stream: its changed slots modify, its deleted slot deletes, and its new record is inserted in
// the original.
TEST_F(TableStreamTest, ModeTwoAppliesALinkedCopysChangesToTheOriginal) {
    AddThree();
    CreateTable("Linked", ShelfTable());
    TDataCursor& linked = MakeCursor("Linked");
    linked.Options().Exclusive = true;
    linked.Options().LinkedCopy = true;
    linked.OpenCursor();
    const TBytes refresh = SaveTableStream(*shelf_, kModeKeep);
    ASSERT_EQ(LoadTableStream(linked, refresh.data(), refresh.size(), kModeKeep), 3);
    linked.ChangeDetection().ResyncCursor();

    std::vector<uint8_t> row = linked.CreateRecordBuffer();
    linked.Navigation().GotoFirst();
    ASSERT_EQ(linked.Navigation().GetNextRecord(row.data()), 0);
    ASSERT_EQ(linked.Navigation().GetNextRecord(row.data()), 0);
    ASSERT_EQ(linked.Navigation().GetCurrentRecord(row.data(), true), 0);
    linked.Fields().PutTableField(2, row.data(), false, "Nashi");
    linked.ModifyRecord(row.data(), true, false, false);
    linked.ChangeDetection().ResyncCursor();
    linked.Navigation().GotoLast();
    ASSERT_EQ(linked.Navigation().GetPriorRecord(row.data()), 0);
    linked.DeleteRecord(row.data(), false);
    linked.InitNewRecord(row.data());
    const int32_t code = 4;
    linked.Fields().PutTableField(1, row.data(), false, &code);
    linked.Fields().PutTableField(2, row.data(), false, "Quince");
    linked.InsertRecord(row.data(), {.Reposition = true});

    const TBytes changes = SaveTableStream(linked, kStreamRecordSlots);
    EXPECT_EQ(LoadTableStream(*shelf_, changes.data(), changes.size(), kStreamRecordSlots), 4);
    const auto rows = RowsWithMemos(*shelf_, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1], "Apples");
    EXPECT_EQ(rows[0][2], "crisp");
    EXPECT_EQ(rows[1][1], "Nashi");
    EXPECT_EQ(rows[2][1], "Quince");
    EXPECT_EQ(shelf_->Table()->GetRecordCount(), 3);
}

// Streams of the older versions: below 4.02 field sizes are one byte, below 4.18 record headers carry no
// RecordHash, which the load then computes.
TEST_F(TableStreamTest, OlderVersionsLoad) {
    struct TCase {
        const char* name;
        int64_t version;
        bool oneByteSizes;
    };
    for (const TCase& c :
         {TCase{"4.00", 40000, true}, TCase{"4.02", 40200, false}, TCase{"4.17", 41799, false}}) {
        SCOPED_TRACE(c.name);
        copy_->EmptyTable();
        TBytes stream(16);
        const TMd5Digest digest = Md5DigestString("KORVEL4.00");
        std::copy(digest.begin(), digest.end(), stream.begin());
        stream.resize(24);
        PutI64(stream.data() + 16, c.version);
        const auto add = [&](std::initializer_list<uint8_t> bytes) { stream.insert(stream.end(), bytes); };
        add({2, 0});
        if (c.oneByteSizes) {
            add({6, 4, 0, 4, 'C', 'o', 'd', 'e', 1, 13, 0, 4, 'N', 'a', 'm', 'e'});
        } else {
            add({6, 4, 0, 0, 4, 'C', 'o', 'd', 'e', 1, 13, 0, 0, 4, 'N', 'a', 'm', 'e'});
        }
        // Record header (number 5, RecordID 77, status 0), then Code 9 and Name "Kiwi".
        add({5, 0, 0, 0, 77, 0, 0, 0, 0});
        add({1, 9, 0, 0, 0, 1, 'K', 'i', 'w', 'i', 0, 0, 0, 0, 0, 0, 0, 0, 0});
        ASSERT_EQ(LoadTableStream(*copy_, stream.data(), stream.size(), kModeKeep), 1);
        copy_->ChangeDetection().ResyncCursor();
        std::vector<uint8_t> buffer = copy_->CreateRecordBuffer();
        copy_->Navigation().GotoFirst();
        ASSERT_EQ(copy_->Navigation().GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(TDataCursor::GetRecordBufferID(buffer.data()), 77u);
        EXPECT_EQ(FieldBytes(*copy_, buffer, 2), "Kiwi");
        EXPECT_EQ(TDataCursor::GetRecordBufferHash(buffer.data()), ComputeRecordHash(*copy_, buffer.data()));
    }
}

// The header's own errors come before anything is loaded.
TEST_F(TableStreamTest, DamagedHeadersFailBeforeAnythingLoads) {
    AddThree();
    const TBytes good = SaveTableStream(*shelf_, kModeNew);
    struct TCase {
        const char* name;
        TBytes stream;
        std::string text;
    };
    TBytes signature = good;
    signature[3] ^= 0x40;
    TBytes fieldCount(good.begin(), good.begin() + 26);
    PutU16(fieldCount.data() + 24, 1025);
    // The first record starts after the 53 bytes of header and definitions; its Name follows Code's 5.
    TBytes badNullByte(good.begin(), good.begin() + 58);
    badNullByte.push_back(2);
    const TCase cases[] = {
        {"short of a signature", TBytes(good.begin(), good.begin() + 15), "Invalid signature in stream data"},
        {"a changed signature", signature, "Invalid signature in stream data"},
        {"short of a version", TBytes(good.begin(), good.begin() + 23),
         "Invalid engine version number in stream data"},
        {"short of a field count", TBytes(good.begin(), good.begin() + 25),
         "Invalid field count in stream data"},
        {"too many fields", fieldCount, "Invalid field count in stream data"},
        {"short of a definition", TBytes(good.begin(), good.begin() + 40),
         "Invalid field definitions in stream data"},
        {"a null byte of 2", badNullByte, "Invalid NULL byte in stream data"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StreamError(*copy_, c.stream, kModeNew), c.text);
        EXPECT_EQ(copy_->Navigation().GetRecordCount(), 0);
    }
    int32_t reported = -1;
    copy_->SetProgressHandler(&reported,
                              [](void* data, int32_t percent) { *static_cast<int32_t*>(data) = percent; });
    EXPECT_EQ(LoadTableStream(*copy_, nullptr, 0, kModeNew), 0);
    EXPECT_EQ(reported, 100) << "an empty block only reports progress";
}

// A valid stream cut at every byte offset loads exactly the records that lie whole before the cut, and
// raises the stream error unless the cut falls between records; a stream BLOB meets a non-BLOB field
// with the data-value error.
TEST_F(TableStreamTest, AStreamCutAtEveryOffsetLoadsTheWholeRecordsBeforeIt) {
    AddThree();
    for (const uint8_t mode : {kModeNew, kModeKeep}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const TBytes stream = SaveTableStream(*shelf_, mode);
        const auto original = RowsWithMemos(*shelf_, 3);
        // Where each record ends: header, Code, Name and the memo's length and content.
        const size_t header = mode == kModeKeep ? 25 : 0;
        std::vector<size_t> ends;
        size_t at = 26 + 3 * 9;
        for (const auto& row : original) {
            at += header + 5 + 14 + (row[2].empty() ? 1 : 5 + row[2].size());
            ends.push_back(at);
        }
        ASSERT_EQ(ends.back(), stream.size());
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            copy_->EmptyTable();
            const TBytes part(stream.begin(), stream.begin() + cut);
            const std::string text = StreamError(*copy_, part, mode);
            const size_t whole =
                std::count_if(ends.begin(), ends.end(), [cut](size_t end) { return end <= cut; });
            const bool atBoundary =
                cut == 0 || cut == 26 + 3 * 9 || std::find(ends.begin(), ends.end(), cut) != ends.end();
            EXPECT_EQ(text.empty(), atBoundary) << text;
            const auto loaded = RowsWithMemos(*copy_, 3);
            ASSERT_EQ(loaded.size(), whole);
            for (size_t i = 0; i < whole; ++i) EXPECT_EQ(loaded[i], original[i]);
        }
    }

    // The memo named Memo in a table whose Memo is a string.
    TCreateTableParams params = ShelfTable();
    params.Fields[2] = FieldDef(3, "Memo", kFieldTypeString, 20);
    TDataCursor& plain = CreateTable("Plain", params);
    plain.Options().Exclusive = true;
    plain.OpenCursor();
    const TBytes stream = SaveTableStream(*shelf_, kModeNew);
    EXPECT_EQ(StreamError(plain, stream, kModeNew), "Invalid data value in stream data");
}

// Streams damaged at random, in bytes changed, cut out or put in, load what they can or raise an engine
// error of the stream, the field names or the records; never a crash or a read past the block (ASan),
// and the table's records stay whole.
// KORVEL_STREAM_DAMAGE_ROUNDS sets the number of streams (default 2000).
TEST_F(TableStreamTest, RandomlyDamagedStreamsFailCleanly) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const char* roundsText = std::getenv("KORVEL_STREAM_DAMAGE_ROUNDS");
    const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 2000;
    AddThree();
    AddShelf(4, "Quinces", std::string(3000, 'q'));
    // Mode 2 applies the records of a mode-1 stream (the same layout) to the slots of a copy that holds
    // them: its damage may also name slots that do not hold them, whose errors pass through.
    const TBytes streams[] = {SaveTableStream(*shelf_, kModeNew), SaveTableStream(*shelf_, kModeKeep),
                              SaveTableStream(*shelf_, kModeKeep)};
    for (int round = 0; round < rounds; ++round) {
        const uint8_t mode = static_cast<uint8_t>(round % 3);
        TBytes damaged = streams[mode];
        for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
            const size_t at = random() % damaged.size();
            switch (random() % 4) {
                case 0:
                    damaged[at] = static_cast<uint8_t>(random());
                    break;
                case 1:
                    damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                    break;
                case 2:
                    damaged.erase(damaged.begin() + static_cast<ptrdiff_t>(at),
                                  damaged.begin() + static_cast<ptrdiff_t>(
                                                        std::min(damaged.size(), at + 1 + random() % 8)));
                    break;
                default:
                    damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(at), 1 + random() % 8,
                                   static_cast<uint8_t>(random()));
                    break;
            }
            if (damaged.empty()) damaged.push_back(0);
        }
        copy_->EmptyTable();
        if (mode == kStreamRecordSlots) {
            LoadTableStream(*copy_, streams[1].data(), streams[1].size(), kModeKeep);
            copy_->ChangeDetection().ResyncCursor();
        }
        // An exact-size copy, so that ASan sees any read past the block.
        std::unique_ptr<uint8_t[]> block(new uint8_t[damaged.size()]);
        std::copy(damaged.begin(), damaged.end(), block.get());
        int32_t loaded = -1;
        try {
            loaded = LoadTableStream(*copy_, block.get(), damaged.size(), mode);
        } catch (const EKORVELEngineError& error) {
            const uint16_t code = error.ErrorCode();
            ASSERT_TRUE(mode == kStreamRecordSlots || code == kErrLoadStream ||
                        code == kErrInvalidFieldName || code == kErrDuplicateKey ||
                        code == kErrInvalidBlobLength || code == kErrTooManyBlobs)
                << "round " << round << ": " << error.what();
        }
        copy_->ChangeDetection().ResyncCursor();
        if (loaded >= 0 && mode != kStreamRecordSlots) {
            ASSERT_EQ(copy_->Navigation().GetRecordCount(), loaded) << "round " << round;
        }
        ASSERT_EQ(Rows(*copy_).size(), static_cast<size_t>(copy_->Table()->GetRecordCount()))
            << "round " << round;
        ASSERT_EQ(copy_->Blobs().OpenBlobCount(), 0u) << "round " << round;
    }
}

}  // namespace
