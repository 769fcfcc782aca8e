// The record file: the bytes of header and descriptors read back with a
// reader of its own written from the layout, open and check errors, verify
// and repair lines, records and the free chain, encryption, and damaged
// files, which must give engine errors and nothing worse.
#include "engine/storage/formats/data_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <set>

#include "tests/tools/file_bytes.h"
#include "tests/tools/temp_folder.h"
#include "tests/tools/test_buffered_file.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::Contains;
using testing_support::I32;
using testing_support::Put16;
using testing_support::Put32;
using testing_support::ReadFileBytes;
using testing_support::TBytes;
using testing_support::TestSeed;
using testing_support::TTempFolder;
using testing_support::TTestTable;
using testing_support::U16;
using testing_support::U32;
using testing_support::WriteFileBytes;

// ---- An independent reader of the file's bytes -----------------------------

double F64(const TBytes& b, size_t at) {
    // The word at the lower offset supplies the low half of the double and the word four bytes on
    // supplies the high half. The high one is widened to 64 bits before the shift, since shifting
    // a 32-bit value by 32 is undefined.
    return std::bit_cast<double>(U32(b, at) | (uint64_t{U32(b, at + 4)} << 32));
}
// The length byte alone decides where the text ends, so whatever lies behind it in the field is
// left out of the result. The layout test therefore checks the padding after a text separately.
std::string Text(const TBytes& b, size_t at) {
    return std::string(b.begin() + static_cast<ptrdiff_t>(at + 1),
                       b.begin() + static_cast<ptrdiff_t>(at + 1 + b.at(at)));
}
// Only the length byte and the characters are written; the rest of the field keeps its old bytes.
// Writing "QTY" over "Name" leaves the final 'e' in the file, but the length of 3 keeps it out of
// the name.
void PutText(TBytes& b, size_t at, const std::string& text) {
    b.at(at) = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), b.begin() + static_cast<ptrdiff_t>(at + 1));
}
// Where descriptor p (1-based) starts.
size_t Fd(size_t p) { return 512 + 768 * (p - 1); }

// Bytes of a value in a record, by type: the sizes of the field types as the
// layout of a record defines them.
uint16_t ExpectedPhysicalSize(uint8_t type, uint8_t subtype, uint16_t size) {
    // The result leaves out the byte that stands before each value in a record; callers add that 1
    // themselves. Types not listed, such as 9 and 15 in the grocery table, take the declared size
    // as it is: Barcode 16, Tag 30.
    switch (type) {
        case 1:
            // One byte more than the characters need, so a value of full length still has a zero
            // behind it, which NameOf relies on. Name of 20 gives 21; Label of 10 wide characters
            // gives 2 * 10 + 1 = 21 as well.
            return static_cast<uint16_t>((subtype == 32 ? 2 * size : size) + 1);
        case 2:
        case 6:
        case 10:
            return 4;
        case 3:
        case 7:
        case 11:
        case 18:
            return 8;
        case 4:
        case 5:
        case 12:
            return 2;
        case 8:
            return 34;
        default:
            return size;
    }
}

// ---- Table definitions ------------------------------------------------------

struct TFieldDef {
    // The members stand in the order the tables below fill them in, and the defaults let a plain
    // field be written as name and type. Size stays 0 for types whose length follows from the
    // type: CheckHeader refuses an integer with a declared size.
    const char* name;
    uint8_t type;
    uint16_t size = 0;
    uint8_t subtype = 0;
    uint8_t decimals = 0;
    uint8_t compression = 0;
    const char* minText = "";
    const char* maxText = "";
    const char* defaultText = "";
    bool required = false;
    uint8_t charCase = 0;
};

// Every type, wide strings and a compressed BLOB among them.
const std::vector<TFieldDef> kGroceryFields = {
    {"Name", 1, 20, 0, 0, 0, "", "", "Milk", true, 2},
    {"Bought", 2},
    {"Notes", 3, 0, 22},
    {"Organic", 4, 0, 0, 0, 0, "", "", "False"},
    {"Aisle", 5, 0, 0, 0, 0, "1", "40"},
    {"Qty", 6, 0, 0, 0, 0, "0", "1000", "1"},
    {"Weight", 7},
    {"Price", 8, 0, 0, 2},
    {"Barcode", 9, 16},
    {"OpensAt", 10},
    {"Stocked", 11},
    {"Shelf", 12},
    {"Tag", 15, 30},
    {"Sku", 18},
    {"Label", 1, 10, 32, 0, 0, "", "", "", false, 1},
    {"Photo", 3, 0, 26, 0, 6},
};

// Name string(20), Qty integer, Notes memo: small enough to reason about the
// lines a damaged copy gives.
const std::vector<TFieldDef> kSmallFields = {
    {"Qty", 6},
    {"Name", 1, 20},
    {"Notes", 3, 0, 22},
};

// Lays the fields out one behind the other, as a table's record needs them. For kSmallFields: Qty
// at 25 with 4 bytes, Name at 25 + 4 + 1 = 30 with 21, Notes at 30 + 21 + 1 = 52 with 8, ending at
// 61, which the file rounds up to a record length of 64.
std::vector<TFieldDescriptorBlock> MakeDescriptors(const std::vector<TFieldDef>& defs) {
    std::vector<TFieldDescriptorBlock> blocks;
    // The fixed part of a record takes the first 25 bytes: the status at 0, the free chain link at
    // 1, the RecordID at 5 and the 16 bytes of the record hash from 9.
    uint32_t offset = 25;
    for (const TFieldDef& def : defs) {
        TFieldDescriptorBlock block;
        block.SetNumber(static_cast<int16_t>(blocks.size() + 1));
        block.SetName(def.name);
        block.SetDescription(std::string("About ") + def.name);
        block.SetType(def.type);
        block.SetSubtype(def.subtype);
        block.SetSize(def.size);
        block.SetDecimals(def.decimals);
        block.SetPhysicalSize(ExpectedPhysicalSize(def.type, def.subtype, def.size));
        block.SetScale(def.decimals);
        block.SetOffset(static_cast<uint16_t>(offset));
        block.SetRequired(def.required);
        block.SetCharCase(def.charCase);
        block.SetMinText(def.minText);
        block.SetMaxText(def.maxText);
        block.SetDefaultText(def.defaultText);
        block.SetCompressionLevel(def.compression);
        // The extra byte is the one in front of the value, which AppendRecords sets to 1 when it
        // stores a name. Leaving it out would put each later field one byte too low.
        offset += block.PhysicalSize() + 1u;
        blocks.push_back(block);
    }
    return blocks;
}

constexpr double k20000101 = 36526.0;  // 2000-01-01 00:00 in days since 1899-12-30

// A cursor stand-in that never finds the table changed.
class TQuietCursor : public TCacheClient {
public:
    bool CheckTableChanged() override { return false; }
};

// Every test gets its own folder, engine and table. Create and Open return the file object to the
// test, AppendRecords and FreeRecords change records through it, and Flush brings the result to
// disk, where ReadFileBytes can look at it without the engine's code.
class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override { engine_.Start("korvel.lck"); }

    // Returns a file object that is neither created nor opened yet. The fixed clock makes the time
    // stamp in the header a value the tests can compare. The object works on the given table by
    // reference, so the table must outlive it.
    std::unique_ptr<TDataFile> NewFile(TTestTable& table, bool inMemory = false) {
        auto file = std::make_unique<TDataFile>(engine_, table);
        file->SetInMemory(inMemory);
        file->SetFileName(inMemory ? kMemoryName : path_);
        file->SetClock([] { return k20000101; });
        // Called with the check value from the header of an encrypted table. It reads
        // passwordDigest_ at the moment of the call, so a test can change the password after the
        // table was made and see the open refused.
        file->SetPasswordVerifier([this, &table](const TMd5Digest& check) {
            if (!PasswordMatchesCheckValue(engine_, check, passwordDigest_)) {
                engine_.RaiseError(kErrPasswordRequired, table.DatabaseName(), table.TableName());
            }
            // The key is handed over only once the password has matched. The table borrows the
            // pointer; key_ stays the owner and is filled by an encrypted Create, which must
            // therefore have run in the same test.
            table.cipherKey = key_.get();
        });
        return file;
    }
    std::unique_ptr<TDataFile> NewFile() { return NewFile(table_); }

    // Puts bytes into the in-memory file of the name; the damaged-file
    // tests run there to spare the disk thousands of small files.
    void StoreInMemory(const TBytes& bytes) {
        // The bytes stay reachable under the name after this object has closed the file, so a file
        // object from NewFile(table, true) can open them. Each call creates the file anew, so
        // nothing of an earlier case is left in it.
        TEngineFile file(engine_);
        file.SetInMemory(true);
        file.SetFileName(kMemoryName);
        file.CreateFile();
        // An image cut to nothing is left as an empty file. An empty vector may return a null data
        // pointer, so no write is tried.
        if (!bytes.empty()) file.WriteAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
        file.CloseFile();
    }

    static constexpr const char* kMemoryName = "Memory/items.dat";

    // Creates the table as the table object does and leaves it open.
    std::unique_ptr<TDataFile> Create(const std::vector<TFieldDef>& defs, bool encrypted = false) {
        // The order matters for an encrypted table: the key has to be on the table before
        // InitHeaderInfo, which otherwise raises kErrPasswordRequired. Header and descriptors are
        // built in memory first and written at the end.
        auto file = NewFile();
        file->CreateFile();
        TMd5Digest check{};
        if (encrypted) {
            key_ = engine_.InitCipherKey(passwordDigest_);
            table_.cipherKey = key_.get();
            check = MakePasswordCheckValue(engine_, passwordDigest_);
        }
        // The values are chosen to be told apart when read back: locale 0x0409, version 3.7, index
        // pages of 4096 bytes, BLOB blocks of 1024 and a first autoinc value of 100.
        file->InitHeaderInfo(0x0409, 3, 7, encrypted, check, "Weekly groceries", 4096, 1024, 100);
        file->InitFieldDescriptors(MakeDescriptors(defs));
        file->WriteHeader(true);
        file->WriteFieldDescriptors();
        return file;
    }
    // Only OpenFile runs here, not CheckHeader. That lets a test open a file whose header is
    // inconsistent and then look at what the check or the repair says about it.
    std::unique_ptr<TDataFile> Open() {
        auto file = NewFile();
        file->OpenFile();
        return file;
    }

    // Appends records whose Name (field 2 of kSmallFields, field 1 of the
    // grocery table) holds text + number, and flushes.
    void AppendRecords(TDataFile& file, int count, const std::string& text, uint32_t namePosition) {
        // Each record goes through the steps of an insert: take a slot, give it the next RecordID,
        // fill in the value, mark it, release it, count it. Text and number together must fit the
        // Name field, 20 characters in both tables.
        TFieldDescriptorBlock* name = file.GetFieldDescriptor(static_cast<int32_t>(namePosition));
        for (int i = 0; i < count; ++i) {
            TRecord* record = nullptr;
            // A failed assertion leaves only this helper, not the test that called it; the test
            // goes on with fewer records and is marked as failed.
            ASSERT_TRUE(file.TakeRecordSlot(&cursor_, record));
            record->SetRecordID(static_cast<uint32_t>(file.IncRecordIdCounter()));
            const std::string value = text + std::to_string(i + 1);
            record->Data()[name->Offset()] = 1;
            // No terminating zero is copied. The value ends properly because a slot starts
            // cleared, also one that held a deleted record before.
            std::memcpy(record->Data() + name->Offset() + 1, value.data(), value.size());
            record->SetModified(true);
            file.ReleaseRecord(record);
            // The count may go up only after the slot was taken, because a debug build stops when
            // the count would pass the slots in use.
            file.IncRecordCount();
        }
        Flush(file);
    }
    // Deletes the records of the numbers, in their order, and writes the file.
    void FreeRecords(TDataFile& file, const std::vector<uint32_t>& numbers) {
        // The order of the numbers decides the chain, as each freed slot becomes the new head and
        // links to the one before. Freeing 2 and then 4 gives 4, 2, end.
        for (const uint32_t n : numbers) {
            TRecord* record = nullptr;
            ASSERT_TRUE(file.GetRecord(&cursor_, n, false, 0, record));
            file.FreeRecordSlot(*record);
            file.ReleaseRecord(record);
            // Freeing a slot does not touch the record count, so the caller lowers it, once for
            // each slot freed.
            file.DecRecordCount();
        }
        Flush(file);
    }
    void Flush(TDataFile& file) {
        // Records are written before the header that counts them. If only the first step reached
        // the file, it would hold slots the header does not count yet, which an open accepts; a
        // header that counts slots not in the file is refused by CheckHeader.
        file.WriteDirtyBuffers(false);
        file.WriteHeader(true);
        file.WriteFieldDescriptors();
    }
    std::string NameOf(TDataFile& file, uint32_t number, uint32_t namePosition) {
        TRecord* record = nullptr;
        EXPECT_TRUE(file.GetRecord(&cursor_, number, false, 0, record));
        // The value starts one byte behind the field's offset and is read up to its zero byte. The
        // record is released only after the copy was made, since its buffer belongs to the file's
        // cache.
        const TFieldDescriptorBlock* name = file.GetFieldDescriptor(static_cast<int32_t>(namePosition));
        std::string value(reinterpret_cast<const char*>(record->Data() + name->Offset() + 1));
        file.ReleaseRecord(record);
        return value;
    }

    // The code an operation raised; 0 when it raised nothing.
    static uint16_t CodeOf(const std::function<void()>& operation) {
        // Only engine errors are turned into a code. An exception of another kind passes through
        // and fails the test, so a result of 0 means that the operation ran to its end.
        try {
            operation();
        } catch (const EKORVELEngineError& e) {
            return e.ErrorCode();
        }
        return 0;
    }

    // The folder must be declared before the path, whose initialiser uses it. Members are
    // destroyed in reverse order, so the folder also outlives the engine and the table.
    TTempFolder folder_;
    std::string path_ = folder_ / "items.dat";
    TDataEngine engine_;
    TTestTable table_;
    TQuietCursor cursor_;
    TMd5Digest passwordDigest_ = Md5DigestString("basil & thyme");
    // Stays null in tests without encryption. The table's cipherKey points into this object, so
    // replacing it leaves that pointer stale until it is set again.
    std::unique_ptr<TCipherKey> key_;
};

// ---- Layout -----------------------------------------------------------------

TEST_F(DataFileTest, NewTableFileMatchesTheLayoutByteForByte) {
    {
        auto file = Create(kGroceryFields);
        file->CloseFile();
    }
    const TBytes b = ReadFileBytes(path_);
    // With 16 fields the file must be 512 + 768 * 16 = 12800 bytes long.
    const size_t count = kGroceryFields.size();
    ASSERT_EQ(b.size(), 512 + 768 * count) << "no record until the first is appended";

    EXPECT_EQ(U32(b, 0), 1u) << "change counter: one header write";
    EXPECT_EQ(U32(b, 4), 0u);
    EXPECT_EQ(b[8], 6);
    const TMd5Digest signature = Md5DigestString("KORVEL4.00");
    // The digest fills the 16 bytes from 9 to 24, directly before the head of the free chain at
    // 25.
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), b.begin() + 9));
    EXPECT_EQ(I32(b, 25), 0) << "free chain empty";
    EXPECT_EQ(I32(b, 29), 1) << "next record number";
    EXPECT_EQ(I32(b, 33), 0) << "RecordID counter";
    EXPECT_EQ(I32(b, 37), 100) << "autoinc start";
    EXPECT_EQ(I32(b, 41), 0) << "record count";
    // Sums up the record from the definitions rather than asking the file object. The grocery
    // fields need 196 bytes with the byte in front of each, so 25 + 196 = 221, and rounding up to
    // a multiple of 8 gives 224.
    uint32_t running = 25;
    for (const TFieldDef& def : kGroceryFields)
        running += ExpectedPhysicalSize(def.type, def.subtype, def.size) + 1u;
    EXPECT_EQ(U16(b, 45), (running + 7) / 8 * 8) << "record length";
    EXPECT_EQ(U16(b, 47), count);
    EXPECT_EQ(U16(b, 49), 2) << "two BLOB fields";
    EXPECT_EQ(U32(b, 51), 1024u);
    EXPECT_EQ(I32(b, 55), 0) << "BLOB sequence";
    EXPECT_EQ(U32(b, 59), 4096u);
    EXPECT_EQ(F64(b, 63), 36526.0 - 693594.0) << "2000-01-01 00:00 is stored as -657068";
    EXPECT_EQ(Text(b, 71), "Weekly groceries");
    // The description has room for 100 characters: the length byte is at 71, the text starts at 72
    // and the next header field is at 172. "Weekly groceries" takes 16 of them, so zeros are
    // expected from 88 on.
    EXPECT_TRUE(std::all_of(b.begin() + 72 + 16, b.begin() + 172, [](uint8_t c) { return c == 0; }))
        << "the bytes after the description's text are zero in a new file";
    EXPECT_EQ(b[172], 0) << "not encrypted";
    EXPECT_TRUE(std::all_of(b.begin() + 173, b.begin() + 189, [](uint8_t c) { return c == 0; }));
    EXPECT_EQ(U32(b, 189), 0x0409u);
    EXPECT_EQ(U16(b, 193), 3);
    EXPECT_EQ(U16(b, 195), 7);
    EXPECT_EQ(b[197], 1) << "written because it had changed";
    EXPECT_TRUE(std::all_of(b.begin() + 198, b.begin() + 512, [](uint8_t c) { return c == 0; }));

    // Runs along with the loop and checks that each stored offset follows from the sizes of all
    // fields before it, not just that it is plausible on its own.
    uint32_t offset = 25;
    for (size_t p = 1; p <= count; ++p) {
        SCOPED_TRACE(p);
        const TFieldDef& def = kGroceryFields[p - 1];
        const size_t at = Fd(p);
        const uint16_t physical = ExpectedPhysicalSize(def.type, def.subtype, def.size);
        EXPECT_EQ(U16(b, at + 0), p);
        // The text fields lie without gaps, which fixes their longest lengths: the name has 60
        // characters between 2 and 63, the description 100 between 63 and 164, and the minimum,
        // maximum and default texts 100 each from 176, 277 and 378.
        EXPECT_EQ(Text(b, at + 2), def.name);
        EXPECT_EQ(Text(b, at + 63), std::string("About ") + def.name);
        EXPECT_EQ(b[at + 164], def.type);
        EXPECT_EQ(b[at + 165], def.subtype);
        EXPECT_EQ(U16(b, at + 166), def.size);
        EXPECT_EQ(b[at + 168], def.decimals);
        EXPECT_EQ(U16(b, at + 169), physical);
        EXPECT_EQ(b[at + 171], def.decimals) << "scale";
        EXPECT_EQ(U16(b, at + 172), offset);
        EXPECT_EQ(b[at + 174], def.required ? 1 : 0);
        EXPECT_EQ(b[at + 175], def.charCase);
        EXPECT_EQ(Text(b, at + 176), def.minText);
        EXPECT_EQ(Text(b, at + 277), def.maxText);
        EXPECT_EQ(Text(b, at + 378), def.defaultText);
        EXPECT_EQ(b[at + 479], def.compression);
        EXPECT_EQ(b[at + 480], 0) << "stored fields are not calculated";
        offset += physical + 1u;
    }
}

TEST_F(DataFileTest, ReopenedTableGivesBackHeaderAndDescriptors) {
    Create(kGroceryFields)->CloseFile();
    auto file = Open();
    EXPECT_NO_THROW(file->CheckHeader());
    EXPECT_EQ(file->GetFieldCount(), kGroceryFields.size());
    EXPECT_EQ(file->GetBlobFieldCount(), 2);
    EXPECT_EQ(file->GetRecordLength() % 8, 0);
    EXPECT_EQ(file->GetHeaderSize(), 512 + 768 * int64_t{16});
    EXPECT_EQ(file->GetBlobBlockSize(), 1024);
    EXPECT_EQ(file->GetIndexPageSize(), 4096);
    EXPECT_EQ(file->GetLocaleId(), 0x0409u);
    EXPECT_EQ(file->GetUserMajorVersion(), 3);
    EXPECT_EQ(file->GetUserMinorVersion(), 7);
    EXPECT_EQ(file->GetDescription(), "Weekly groceries");
    EXPECT_EQ(file->GetAutoIncCounter(), 100);
    EXPECT_EQ(file->GetLastUpdated(), k20000101);
    EXPECT_FALSE(file->IsEncrypted());
    EXPECT_EQ(file->GetFreeRecordSlot(), 1) << "an empty chain gives the next record number";
    const std::vector<TFieldDescriptorBlock> expected = MakeDescriptors(kGroceryFields);
    for (size_t p = 1; p <= expected.size(); ++p) {
        const TFieldDescriptorBlock* stored = file->GetFieldDescriptor(static_cast<int32_t>(p));
        ASSERT_NE(stored, nullptr);
        // Compares the whole 768 byte image, so a byte changed on the way to disk and back shows
        // even where no getter reads it.
        EXPECT_EQ(stored->bytes, expected[p - 1].bytes) << p;
    }
    // Valid numbers are 1 to 16 for this table and -1 and -2 for the two built-in fields. Both 0,
    // which lies between the groups, and 17, just past the last, must give null instead of a
    // neighbouring descriptor.
    EXPECT_EQ(file->GetFieldDescriptor(17), nullptr);
    EXPECT_EQ(file->GetFieldDescriptor(0), nullptr);
}

TEST_F(DataFileTest, RecordLengthAndLimitsOfADefinition) {
    // Sets just the number, the type and the physical size, which is what the length and the
    // limits are worked out from. The names stay unset: InitFieldDescriptors accepts that, while
    // CheckHeader would refuse it.
    const auto withSizes = [](std::vector<uint16_t> sizes, uint8_t type = 9) {
        std::vector<TFieldDescriptorBlock> blocks(sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i) {
            blocks[i].SetNumber(static_cast<int16_t>(i + 1));
            blocks[i].SetType(type);
            blocks[i].SetPhysicalSize(sizes[i]);
        }
        return blocks;
    };
    auto file = NewFile();
    file->CreateFile();
    // Physical sizes 4, 8 and 21: 25 + 5 + 9 + 22 = 61, rounded to 64.
    EXPECT_EQ(file->InitFieldDescriptors(withSizes({4, 8, 21})), 64u);
    EXPECT_EQ(file->GetRecordLength(), 64);
    EXPECT_EQ(file->InitFieldDescriptors({}), 32u) << "the fixed part alone";
    // 127 fields of 512 bytes and one of 351: exactly 65528.
    std::vector<uint16_t> sizes(127, 512);
    // The sum is 25 + 127 * 513 + 352 = 65528, already a multiple of 8 and the largest such length
    // that fits the header's 16-bit field. One byte more rounds to 65536, which would be stored as
    // 0.
    sizes.push_back(351);
    EXPECT_EQ(file->InitFieldDescriptors(withSizes(sizes)), 65528u);
    sizes.back() = 352;  // 65529, which rounds to 65536
    EXPECT_EQ(CodeOf([&] { file->InitFieldDescriptors(withSizes(sizes)); }), kErrMaxRecordSize);
    EXPECT_EQ(file->GetRecordLength(), 65528) << "a refused set leaves the table as it was";
    // Type 3 marks a BLOB field. 128 of them need only 25 + 128 * 9 = 1177 bytes, so the refusal
    // of 129 comes from the number of BLOB fields and not from the record length.
    EXPECT_NE(file->InitFieldDescriptors(withSizes(std::vector<uint16_t>(128, 8), 3)), 0u);
    EXPECT_EQ(file->GetBlobFieldCount(), 128);
    EXPECT_EQ(CodeOf([&] { file->InitFieldDescriptors(withSizes(std::vector<uint16_t>(129, 8), 3)); }),
              kErrBlobLimits);
    // 1025 fields of one byte make a record of 25 + 1025 * 2 = 2075 bytes, far below the longest
    // record, so only the limit on the number of fields can refuse them.
    EXPECT_EQ(CodeOf([&] { file->InitFieldDescriptors(withSizes(std::vector<uint16_t>(1025, 1))); }),
              kErrFieldLimits);
    // A calculated field has no place in the record.
    std::vector<TFieldDescriptorBlock> calculated = withSizes({4, 100});
    calculated[1].SetCalculated(true);
    // The first field alone ends at 25 + 5 = 30, which rounds to 32. Had the calculated field been
    // counted, the result would be 131 rounded to 136.
    EXPECT_EQ(file->InitFieldDescriptors(calculated), 32u);
    // Block sizes the BLOB file could not be laid out with.
    for (uint32_t blockSize : {0u, 63u, 65536u, 131072u}) {
        EXPECT_EQ(CodeOf([&] { file->InitHeaderInfo(0, 0, 0, false, {}, "", 1024, blockSize, 0); }),
                  kErrBlobLimits)
            << blockSize;
    }
    // An encrypted table needs its key before anything is enciphered.
    EXPECT_EQ(CodeOf([&] { file->InitHeaderInfo(0, 0, 0, true, {}, "", 1024, 512, 0); }),
              kErrPasswordRequired);
}

// ---- Open ---------------------------------------------------------------------

TEST_F(DataFileTest, OpenRefusesOtherVersionsSignaturesAndShortFiles) {
    Create(kSmallFields)->CloseFile();
    // Each case patches a fresh copy of these bytes and writes the whole file again, so no case
    // sees the damage of another.
    const TBytes pristine = ReadFileBytes(path_);
    struct TCase {
        const char* what;
        std::function<void(TBytes&)> patch;
        uint16_t code;
    };
    // The codes tell an older format, which gets kErrWrongVersion, from a file that is not
    // recognised at all. A length of 300 ends inside the header; 512 + 768 + 10 ends inside the
    // second of three descriptors, so there the header is read and the descriptors fail.
    const TCase cases[] = {
        {"version 4, an older format", [](TBytes& b) { b[8] = 4; }, kErrWrongVersion},
        {"version 7", [](TBytes& b) { b[8] = 7; }, kErrInvalidFile},
        {"version 255", [](TBytes& b) { b[8] = 0xFF; }, kErrInvalidFile},
        {"a digest of neither signature", [](TBytes& b) { b[9 + 5] ^= 0x40; }, kErrInvalidFile},
        {"1025 fields", [](TBytes& b) { Put16(b, 47, 1025); }, kErrHeaderCorrupt},
        {"header cut short", [](TBytes& b) { b.resize(300); }, kErrReadFile},
        {"descriptors cut short", [](TBytes& b) { b.resize(512 + 768 + 10); }, kErrReadFile},
        {"encrypted, no password matches", [](TBytes& b) { b[172] = 1; }, kErrPasswordRequired},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TBytes bytes = pristine;
        c.patch(bytes);
        WriteFileBytes(path_, bytes);
        auto file = NewFile();
        try {
            file->OpenFile();
            ADD_FAILURE() << "opened";
        } catch (const EKORVELEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
            // The names come from the table the file object was made for. An engine error has to
            // carry them so that a user with many tables open can tell which one failed.
            EXPECT_EQ(e.TableName(), "Items");
            EXPECT_EQ(e.DatabaseName(), "Pantry");
        }
        EXPECT_FALSE(file->IsOpen()) << "a failed open leaves the file closed";
    }
}

TEST_F(DataFileTest, FilesOfAChangedSignatureOpenOnlyWhereItMatches) {
    TDataEngine other;
    // The signature is set before the engine starts, and files this engine creates then carry the
    // digest of it.
    other.SetSignature("Pantry Planner 2");
    other.Start("korvel.lck");
    {
        TTestTable table;
        TDataFile file(other, table);
        file.SetFileName(path_);
        file.CreateFile();
        // Here the descriptors are set up before the header information, the reverse of Create.
        // For a plain table both orders give a file that can be written.
        file.InitFieldDescriptors(MakeDescriptors(kSmallFields));
        file.InitHeaderInfo(0, 0, 0, false, {}, "", 1024, 512, 0);
        file.WriteHeader(true);
        file.WriteFieldDescriptors();
    }
    // The default engine knows only its own signature. The result is the same code as for a file
    // that is no table at all.
    EXPECT_EQ(CodeOf([&] { Open(); }), kErrInvalidFile);
    // A file of the default signature opens in the changed engine.
    Create(kSmallFields)->CloseFile();
    // A fresh table and file object of the changed engine, as the ones in the block above are
    // gone. It accepts the default digest besides its own, so changing the signature does not shut
    // out existing tables.
    TTestTable table;
    TDataFile file(other, table);
    file.SetFileName(path_);
    EXPECT_NO_THROW(file.OpenFile());
}

// ---- CheckHeader ------------------------------------------------------------

struct TPatch {
    const char* what;
    // Changes the image of a whole file in place. Patches use the offsets of the layout directly,
    // so the code under test has no part in making the damage.
    std::function<void(TBytes&)> apply;
};

TEST_F(DataFileTest, CheckHeaderRefusesEveryInconsistency) {
    {
        auto file = Create(kSmallFields);
        // Three records give the header something to disagree with: the next record number is 4
        // and the slots are 1 to 3. A next number of 5 or a free head of 4 is then just one too
        // high.
        AppendRecords(*file, 3, "Oats", 2);
    }
    const TBytes pristine = ReadFileBytes(path_);
    // Shows first that the unpatched file passes. Without that, each refusal below could come from
    // the way the file was made rather than from its patch.
    EXPECT_EQ(CodeOf([&] { Open()->CheckHeader(); }), 0) << "the file as made";

    // Most values lie just beyond what is allowed, so a limit that moves by one is noticed: 61
    // characters against 60, 513 against 512, Name at 31 where the fields before it put it at 30,
    // and a record length of 72 where the fields need 64.
    const TPatch corruptions[] = {
        {"empty name", [](TBytes& b) { b[Fd(2) + 2] = 0; }},
        {"name starting with a digit", [](TBytes& b) { b[Fd(2) + 3] = '4'; }},
        {"name of 61 characters", [](TBytes& b) { b[Fd(2) + 2] = 61; }},
        {"two fields numbered 1", [](TBytes& b) { Put16(b, Fd(2), 1); }},
        {"two names equal ignoring case", [](TBytes& b) { PutText(b, Fd(2) + 2, "QTY"); }},
        {"type 0", [](TBytes& b) { b[Fd(1) + 164] = 0; }},
        {"string of 513 characters", [](TBytes& b) { Put16(b, Fd(2) + 166, 513); }},
        {"wide string of 257 characters",
         [](TBytes& b) {
             // The subtype makes the string wide, so its length counts double: 257 characters are
             // 514 bytes. The same 257 in a plain string would be accepted, so both values have to
             // be patched.
             b[Fd(2) + 165] = 32;
             Put16(b, Fd(2) + 166, 257);
         }},
        {"integer with a declared size", [](TBytes& b) { Put16(b, Fd(1) + 166, 4); }},
        {"BLOB with a default text", [](TBytes& b) { PutText(b, Fd(3) + 378, "x"); }},
        {"decimals on an integer", [](TBytes& b) { b[Fd(1) + 168] = 2; }},
        {"offset out of step", [](TBytes& b) { Put16(b, Fd(2) + 172, 31); }},
        {"field number not its position", [](TBytes& b) { Put16(b, Fd(3), 7); }},
        {"record length not the fields' sum", [](TBytes& b) { Put16(b, 45, 72); }},
        {"record length 0", [](TBytes& b) { Put16(b, 45, 0); }},
        {"a byte after the last record", [](TBytes& b) { b.push_back(0); }},
        {"next record number too high", [](TBytes& b) { Put32(b, 29, 5); }},
        {"free head negative", [](TBytes& b) { Put32(b, 25, static_cast<uint32_t>(-1)); }},
        {"free head past the slots", [](TBytes& b) { Put32(b, 25, 4); }},
        {"BLOB field count 0 beside a BLOB field", [](TBytes& b) { Put16(b, 49, 0); }},
        {"BLOB compression level 68", [](TBytes& b) { b[Fd(3) + 479] = 68; }},
        {"compression level on an integer", [](TBytes& b) { b[Fd(1) + 479] = 6; }},
        // Reads would pass the memo's stored reference over and take it for a field of no place.
        {"BLOB field marked calculated", [](TBytes& b) { b[Fd(3) + 480] = 0x44; }},
    };
    for (const TPatch& c : corruptions) {
        SCOPED_TRACE(c.what);
        TBytes bytes = pristine;
        c.apply(bytes);
        WriteFileBytes(path_, bytes);
        // The open stands outside CodeOf on purpose: these inconsistencies must get past OpenFile
        // and be found by CheckHeader, and an error raised here fails the test.
        auto file = Open();
        EXPECT_EQ(CodeOf([&] { file->CheckHeader(); }), kErrHeaderCorrupt);
    }

    TBytes bytes = pristine;
    // The header agrees with itself, so this gets a code of its own: the table may be sound and
    // only cannot be used on this system.
    Put32(bytes, 189, 0x7FFF1234);  // a locale the system does not have
    WriteFileBytes(path_, bytes);
    EXPECT_EQ(CodeOf([&] { Open()->CheckHeader(); }), kErrLocaleNotAvailable);
}

// ---- RepairHeader -----------------------------------------------------------

TEST_F(DataFileTest, VerifyAndRepairLogTheirFindingsAndRepairsOpen) {
    // The table has no records, so a changed record length or offset brings no further lines about
    // records that no longer fit the file.
    Create(kSmallFields)->CloseFile();
    const TBytes pristine = ReadFileBytes(path_);
    // The longest name a descriptor has room for; a longer length byte would reach into the
    // description behind it.
    const std::string n60(60, 'A');
    struct TCase {
        TPatch patch;
        std::vector<std::string> verifyLines;
        std::vector<std::string> repairLines = {};  // empty: each verify line + ", error fixed"
        bool opensAfterRepair = true;
    };
    // One wrong value can give several lines, because later checks build on it. With a length of
    // 600 for Name, the place expected for Notes and the record length no longer match either. The
    // two equal names give two lines in a verify but one in a repair: once the first is renamed,
    // the second is no duplicate any more.
    const TCase cases[] = {
        {{"blank name", [](TBytes& b) { PutText(b, Fd(2) + 2, "   "); }},
         {"Invalid field name (blank) for field # 2 in table header"}},
        {{"first character", [](TBytes& b) { PutText(b, Fd(2) + 2, "9Lives"); }},
         {"Invalid field name (first character) for field 9Lives in table header"}},
        {{"too long",
          [&](TBytes& b) {
              PutText(b, Fd(2) + 2, n60);
              // Raises the length byte after PutText has stored the 60 characters. The log line is
              // expected to hold just those 60, not the four bytes that the length of 64 would
              // take in behind them.
              b[Fd(2) + 2] = 64;
          }},
         {"Invalid field name (too long) for field " + n60 + " in table header"}},
        {{"Qty and QTY", [](TBytes& b) { PutText(b, Fd(2) + 2, "QTY"); }},
         {"Invalid field name (duplicate) for field Qty in table header",
          "Invalid field name (duplicate) for field QTY in table header"},
         {"Invalid field name (duplicate) for field Qty in table header, error fixed"}},
        {{"unknown type", [](TBytes& b) { b[Fd(3) + 164] = 0; }},
         {"Invalid field data type (Unknown) for field Notes in table header",
          "Invalid physical record length in table header", "Invalid BLOB field count in table header"},
         {"Invalid field data type (Unknown) for field Notes in table header, error cannot be fixed",
          "Invalid physical record length in table header, error fixed",
          "Invalid BLOB field count in table header, error fixed"},
         false},
        // A code past the known ones is as unknown as 0: the repair does not
        // shrink the record and the BLOB count to fit it.
        {{"type code past the known ones", [](TBytes& b) { b[Fd(3) + 164] = 206; }},
         {"Invalid field data type (Unknown) for field Notes in table header",
          "Invalid physical record length in table header", "Invalid BLOB field count in table header"},
         {"Invalid field data type (Unknown) for field Notes in table header, error cannot be fixed",
          "Invalid physical record length in table header, error fixed",
          "Invalid BLOB field count in table header, error fixed"},
         false},
        // A level no table is made with: the field stores its values as
        // they stand again, rather than failing every read of them.
        {{"BLOB compression level past 9", [](TBytes& b) { b[Fd(3) + 479] = 68; }},
         {"Invalid field compression level for field Notes in table header"}},
        // A stored field is never calculated: the mark goes and the field's values are read again.
        {{"BLOB field marked calculated", [](TBytes& b) { b[Fd(3) + 480] = 1; }},
         {"Invalid field calculated flag for field Notes in table header"}},
        {{"string too long", [](TBytes& b) { Put16(b, Fd(2) + 166, 600); }},
         {"Invalid field length for field Name in table header (600)",
          "Invalid field offset for field Notes in table header",
          "Invalid physical record length in table header"}},
        {{"integer with a size", [](TBytes& b) { Put16(b, Fd(1) + 166, 4); }},
         {"Invalid field length for field Qty in table header"}},
        {{"BLOB default and minimum",
          [](TBytes& b) {
              // Both texts are patched at once to show that the checks go on after a finding, the
              // default before the minimum, although the minimum comes first in the descriptor.
              PutText(b, Fd(3) + 378, "x");
              PutText(b, Fd(3) + 176, "y");
          }},
         {"Invalid default value for field Notes in table header",
          "Invalid minimum value for field Notes in table header"}},
        {{"decimals", [](TBytes& b) { b[Fd(1) + 168] = 2; }},
         {"Invalid field decimals for field Qty in table header"}},
        {{"offset", [](TBytes& b) { Put16(b, Fd(2) + 172, 31); }},
         {"Invalid field offset for field Name in table header"}},
        {{"number", [](TBytes& b) { Put16(b, Fd(3), 7); }},
         {"Invalid field number for field Notes in table header"}},
        {{"record length", [](TBytes& b) { Put16(b, 45, 72); }},
         {"Invalid physical record length in table header"}},
        {{"next record number", [](TBytes& b) { Put32(b, 29, 5); }}, {"Physical record count not correct"}},
        {{"free head", [](TBytes& b) { Put32(b, 25, static_cast<uint32_t>(-3)); }},
         {"Invalid next free record pointer"}},
        {{"BLOB field count", [](TBytes& b) { Put16(b, 49, 0); }},
         {"Invalid BLOB field count in table header"}},
    };
    // Each case runs through verify, verify again, repair, flush and reopen. The first two passes
    // must leave the image alone; only the repair may change it, and the reopened file must then
    // agree.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.patch.what);
        TBytes bytes = pristine;
        c.patch.apply(bytes);
        WriteFileBytes(path_, bytes);
        std::vector<std::string> lines;
        const TRepairLog log = [&](const std::string& line) { lines.push_back(line); };
        {
            auto file = Open();
            std::array<uint8_t, 512> before{}, after{};
            file->CopyHeader(before.data());
            std::vector<TFieldDescriptorBlock> descriptorsBefore;
            // Copies are kept, not the pointers: a pass that changed a descriptor in place would
            // change what the pointer shows as well, and the comparison below could not fail.
            for (int32_t p = 1; p <= file->GetFieldCount(); ++p)
                descriptorsBefore.push_back(*file->GetFieldDescriptor(p));

            // The flag true asks for a verify, which only logs. The result tells whether the
            // header was in order when the pass began.
            EXPECT_FALSE(file->RepairHeader(log, true));
            EXPECT_EQ(lines, c.verifyLines);
            lines.clear();
            EXPECT_FALSE(file->RepairHeader(log, true));
            EXPECT_EQ(lines, c.verifyLines) << "a second verify logs the same";
            file->CopyHeader(after.data());
            EXPECT_EQ(before, after) << "a verify pass changes nothing";
            for (int32_t p = 1; p <= file->GetFieldCount(); ++p) {
                EXPECT_EQ(file->GetFieldDescriptor(p)->bytes, descriptorsBefore[size_t(p) - 1].bytes);
            }

            lines.clear();
            // A repair returns false although it fixed what it found, so the caller learns that
            // there was damage. Only a pass without findings returns true.
            EXPECT_FALSE(file->RepairHeader(log, false));
            // When a case gives no lines of its own, each verify line must come back in the same
            // order with the ending of a fix. Cases whose repair logs fewer lines or cannot fix
            // something list them in full.
            std::vector<std::string> expected = c.repairLines;
            if (expected.empty()) {
                for (const std::string& line : c.verifyLines) expected.push_back(line + ", error fixed");
            }
            EXPECT_EQ(lines, expected);
            // The header and the descriptors both count as changed after a repair, whichever of
            // them held the damage, so the flush writes both.
            EXPECT_TRUE(file->HeaderModified());
            EXPECT_TRUE(file->DescriptorsModified());
            // The repair works on the image in memory. Without the flush the file would still hold
            // the damage and the reopened table would fail its check.
            Flush(*file);
        }
        auto reopened = Open();
        // A field of unknown type stays as it is, so the table must still be refused after the
        // repair rather than open with a field nobody can read.
        EXPECT_EQ(CodeOf([&] { reopened->CheckHeader(); }), c.opensAfterRepair ? 0 : kErrHeaderCorrupt);
        if (c.opensAfterRepair) {
            lines.clear();
            EXPECT_TRUE(reopened->RepairHeader(log, true));
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(DataFileTest, RepairRenamesTheFirstOfTwoDuplicatesSoTheTableOpens) {
    Create(kSmallFields)->CloseFile();
    TBytes bytes = ReadFileBytes(path_);
    PutText(bytes, Fd(2) + 2, "QTY");
    WriteFileBytes(path_, bytes);
    {
        auto file = Open();
        // The log function may do nothing but has to be there to be called. Here only the names
        // left behind are of interest.
        file->RepairHeader([](const std::string&) {}, false);
        Flush(*file);
    }
    auto file = Open();
    EXPECT_NO_THROW(file->CheckHeader());
    // The field number and the old name, behind an underscore that keeps it
    // a name the open accepts.
    EXPECT_EQ(file->GetFieldDescriptor(1)->Name(), "_1Qty");
    EXPECT_EQ(file->GetFieldDescriptor(2)->Name(), "QTY");
}

TEST_F(DataFileTest, RepairCutsAPartialRecordOff) {
    {
        auto file = Create(kSmallFields);
        AppendRecords(*file, 4, "Rice", 2);
    }
    TBytes bytes = ReadFileBytes(path_);
    // Four records of 64 bytes end at 512 + 3 * 768 + 4 * 64 = 3072; the extra byte makes the size
    // no multiple of the record length behind the descriptors.
    const size_t sound = bytes.size();
    bytes.push_back(0x5A);
    WriteFileBytes(path_, bytes);
    auto file = Open();
    EXPECT_EQ(CodeOf([&] { file->CheckHeader(); }), kErrHeaderCorrupt);
    std::vector<std::string> lines;
    EXPECT_FALSE(file->RepairHeader([&](const std::string& line) { lines.push_back(line); }, false));
    EXPECT_EQ(lines, std::vector<std::string>{
                         "Physical records not aligned on even record size boundaries, error fixed"});
    // The file itself is cut during the repair, before the flush. The header's count of slots was
    // right all along and needs no change.
    EXPECT_EQ(static_cast<size_t>(file->GetSize()), sound);
    EXPECT_EQ(file->GetBufferCount(), 4u) << "the record count check then passes";
    Flush(*file);
    // Closed by hand because the assignment below runs Open first and destroys the old object only
    // afterwards; otherwise both would have the file open at the same time.
    file->CloseFile();
    file = Open();
    EXPECT_NO_THROW(file->CheckHeader());
    EXPECT_EQ(NameOf(*file, 4, 2), "Rice4");
}

// Whole slots past the header's count are appends whose header never
// followed them to the file: the file opens as its header counts, a verify
// finds nothing, and the next append overwrites the first of them. A free
// head among those slots still marks a damaged header.
TEST_F(DataFileTest, SlotsPastTheHeadersCountAreUnfinishedAppends) {
    {
        auto file = Create(kSmallFields);
        AppendRecords(*file, 4, "Rice", 2);
    }
    TBytes bytes = ReadFileBytes(path_);
    // The number to be given next is one above the slots in use, so 3 stands for two records.
    // Slots 3 and 4 keep their bytes in the file, but the header no longer knows of them.
    Put32(bytes, 29, 3);  // next record number: two records of the four slots
    Put32(bytes, 41, 2);  // record count
    WriteFileBytes(path_, bytes);
    {
        auto file = Open();
        EXPECT_EQ(CodeOf([&] { file->CheckHeader(); }), 0);
        EXPECT_EQ(file->GetBufferCount(), 2u);
        std::vector<std::string> lines;
        EXPECT_TRUE(file->RepairHeader([&](const std::string& line) { lines.push_back(line); }, true));
        EXPECT_TRUE(lines.empty()) << lines.front();
        // The new record gets slot 3 and replaces "Rice3". Slot 4 stays behind it in the file,
        // which makes it the slot past the count used further down.
        AppendRecords(*file, 1, "Oats", 2);
    }
    auto file = Open();
    EXPECT_EQ(CodeOf([&] { file->CheckHeader(); }), 0);
    EXPECT_EQ(file->GetBufferCount(), 3u);
    EXPECT_EQ(NameOf(*file, 2, 2), "Rice2");
    EXPECT_EQ(NameOf(*file, 3, 2), "Oats1");
    file->CloseFile();

    bytes = ReadFileBytes(path_);
    // The file is long enough to hold slot 4, yet the header counts three. A free head is held
    // against the header's count and not against the size of the file, or this would pass.
    Put32(bytes, 25, 4);  // free head at the slot past the count
    WriteFileBytes(path_, bytes);
    EXPECT_EQ(CodeOf([&] { Open()->CheckHeader(); }), kErrHeaderCorrupt);
}

// ---- Records, counters and the free chain -------------------------------------

TEST_F(DataFileTest, RecordsReadBackAndDeletedSlotsAreReusedLastFreedFirst) {
    {
        auto file = Create(kSmallFields);
        AppendRecords(*file, 5, "Tea", 2);
        EXPECT_EQ(file->GetRecordCount(), 5);
        FreeRecords(*file, {2u, 4u});
    }
    const TBytes b = ReadFileBytes(path_);
    const size_t recordLength = U16(b, 45);
    // Finds a record by arithmetic alone: the descriptors end at 512 + 3 * 768 = 2816, and the
    // length is taken from the header on disk. record(6) is where a sixth record would begin, so
    // it equals the file size with five.
    const auto record = [&](size_t n) { return 512 + 3 * 768 + (n - 1) * recordLength; };
    EXPECT_EQ(b.size(), record(6));
    EXPECT_EQ(I32(b, 25), 4) << "the last freed slot heads the chain";
    // The first byte of a freed record is its status and the four bytes after it hold the number
    // of the next free slot. Slot 4 points to 2, and slot 2 ends the chain with 0. The file keeps
    // its size; deleting only links slots.
    EXPECT_EQ(b[record(4)], 1);
    EXPECT_EQ(I32(b, record(4) + 1), 2);
    EXPECT_EQ(b[record(2)], 1);
    EXPECT_EQ(I32(b, record(2) + 1), 0) << "end of the chain";
    EXPECT_EQ(U32(b, record(3) + 5), 3u) << "RecordID of record 3";
    EXPECT_EQ(I32(b, 41), 3);

    auto file = Open();
    EXPECT_NO_THROW(file->CheckHeader());
    EXPECT_EQ(NameOf(*file, 5, 2), "Tea5");
    // Three takes against a chain of two: slots 4 and 2 come from the chain in its order, and with
    // the chain empty the third is appended as slot 6.
    std::vector<uint32_t> taken;
    for (int i = 0; i < 3; ++i) {
        TRecord* slot = nullptr;
        ASSERT_TRUE(file->TakeRecordSlot(&cursor_, slot));
        taken.push_back(slot->BufferNumber());
        EXPECT_NE(slot->GetStatus(), kRecordDeleted) << "a reused slot starts cleared";
        file->ReleaseRecord(slot);
    }
    EXPECT_EQ(taken, (std::vector<uint32_t>{4, 2, 6}));
    EXPECT_EQ(file->GetBufferCount(), 6u);
}

// Records deleted in ascending order make a chain that runs down the file. Its walk reads what lies
// below each run too and places the runs that follow from those bytes: far fewer reads than runs. A
// write through the file cuts those bytes at what it wrote, so that a slot changed and written back
// after the walk's read comes in as the file holds it, not as the read found it.
TEST_F(DataFileTest, AWalkDownTheFreeChainReadsAheadAndServesNoBytesAWriteChanged) {
    constexpr uint32_t kRecords = 3000;
    {
        auto file = Create(kSmallFields);
        AppendRecords(*file, static_cast<int>(kRecords), "Kale", 2);
        // Freeing 1, 2, 3 and so on to 3000 leaves 3000 as the head with each slot linking to the
        // one just below it. A walk along the chain thus moves backwards through the file.
        std::vector<uint32_t> ascending(kRecords);
        std::iota(ascending.begin(), ascending.end(), 1u);
        FreeRecords(*file, ascending);
    }
    auto file = Open();
    const auto take = [&] {
        TRecord* slot = nullptr;
        // An expectation rather than an assertion, because a lambda that returns a value cannot
        // contain an assertion. When no slot comes back the result is 0, which no slot has as its
        // number.
        EXPECT_TRUE(file->TakeRecordSlot(&cursor_, slot));
        const uint32_t number = slot != nullptr ? slot->BufferNumber() : 0;
        file->ReleaseRecord(slot);
        return number;
    };
    // A run is taken as half of what the cache holds, and at least 1. Working it out from Capacity
    // keeps the test valid if the size of the cache changes.
    const uint32_t run = static_cast<uint32_t>(std::max<size_t>(file->Capacity() / 2, 1));
    uint32_t next = kRecords;
    const uint32_t readsBefore = file->OSReads();
    // Twenty runs read one by one would need twenty reads, so the limit of 8 below can be kept
    // only if one read serves several runs.
    for (uint32_t i = 0; i < 20 * run; ++i) ASSERT_EQ(take(), next--);
    EXPECT_LE(file->OSReads() - readsBefore, 8u) << "runs of " << run << " read ahead below";

    // A slot below, past what the cache holds, ends the chain in the file; the walk then reaches it
    // through the cache's misses.
    const uint32_t last = next - static_cast<uint32_t>(file->Capacity()) - 2 * run;
    ASSERT_GT(last, 1u);
    {
        TRecord* record = nullptr;
        ASSERT_TRUE(file->GetRecord(&cursor_, last, false, 0, record));
        // Ends the chain early at this slot. Written to the file before the walk goes on, it
        // conflicts with any copy of the same bytes read ahead earlier, which still links to the
        // slot below.
        record->SetNextFree(0);
        record->SetModified(true);
        file->ReleaseRecord(record);
    }
    file->WriteDirtyBuffers(false);
    while (next >= last) ASSERT_EQ(take(), next--);
    // With the chain ended, the next slot is an append behind all 3000. A walk that used the old
    // bytes would hand out the slot below the changed one instead.
    EXPECT_EQ(take(), kRecords + 1) << "the chain ended at the slot written";
}

TEST_F(DataFileTest, ADamagedFreeChainIsRefusedBeforeALiveRecordIsHandedOut) {
    {
        auto file = Create(kSmallFields);
        AppendRecords(*file, 3, "Salt", 2);
    }
    const TBytes pristine = ReadFileBytes(path_);
    const size_t recordLength = U16(pristine, 45);
    const auto record = [&](size_t n) { return 512 + 3 * 768 + (n - 1) * recordLength; };
    // The first two cases damage the head in the header, the other two a link inside a record. For
    // those, record 1 gets the status of a deleted record, so the chain starts properly and goes
    // wrong at its second step.
    const TPatch cases[] = {
        {"head on a live record", [](TBytes& b) { Put32(b, 25, 2); }},
        {"head past the slots", [](TBytes& b) { Put32(b, 25, 9); }},
        {"link past the slots",
         [&](TBytes& b) {
             // Slot 1 is the head and is marked deleted, which is correct by itself. Its link of
             // 70000 points far beyond the three slots of the file.
             Put32(b, 25, 1);
             b[record(1)] = 1;
             Put32(b, record(1) + 1, 70000);
         }},
        {"a loop through a live record",
         [&](TBytes& b) {
             Put32(b, 25, 1);
             b[record(1)] = 1;
             Put32(b, record(1) + 1, 3);
         }},
    };
    for (const TPatch& c : cases) {
        SCOPED_TRACE(c.what);
        TBytes bytes = pristine;
        c.apply(bytes);
        WriteFileBytes(path_, bytes);
        auto file = Open();
        // Several takes are tried because the damage may lie behind a good first slot. Whichever
        // take reaches it raises the error, which ends the loop and becomes the code.
        const uint16_t code = CodeOf([&] {
            for (int i = 0; i < 3; ++i) {
                TRecord* slot = nullptr;
                file->TakeRecordSlot(&cursor_, slot);
                file->ReleaseRecord(slot);
            }
        });
        EXPECT_EQ(code, kErrDataBuffersCorrupt);
    }
    auto file = Open();
    TRecord* none = nullptr;
    // Slot numbers start at 1. With three slots in use, 4 would be the next append, but 5 would
    // leave a gap, so both 0 and 5 are refused.
    EXPECT_EQ(CodeOf([&] { file->GetRecord(&cursor_, 0, false, 0, none); }), kErrDataBuffersCorrupt);
    EXPECT_EQ(CodeOf([&] { file->GetRecord(&cursor_, 5, false, 0, none); }), kErrDataBuffersCorrupt);
}

// The record count stays within 0 and the slots in use. A debug build holds each change of a count
// this object set to that rule; a count read from a file may be damaged, and changing it is no fault of
// the code: the damage is reported where the file is checked.
TEST_F(DataFileTest, OnlyACountThisObjectSetIsHeldWithinTheSlotsInUse) {
    {
        auto file = Create(kSmallFields);
        AppendRecords(*file, 2, "Oats", 2);
        // In a debug build the statement runs in a child process and this object keeps its count.
        // In other builds it runs right here and changes the count, which is why the count is set
        // again before it is used further.
        EXPECT_DEBUG_DEATH(file->IncRecordCount(), "") << "a record counted without a slot of its own";
        file->SetRecordCount(0);
        EXPECT_DEBUG_DEATH(file->DecRecordCount(), "") << "a record uncounted that was never counted";
        file->SetRecordCount(2);
        TRecord* record = nullptr;
        ASSERT_TRUE(file->GetRecord(&cursor_, 2, false, 0, record));
        // The slot joins the chain first and the count goes down after it. The file then has two
        // slots, one of them free, and a count of 1.
        file->FreeRecordSlot(*record);
        file->ReleaseRecord(record);
        file->DecRecordCount();
        Flush(*file);
    }
    const TBytes pristine = ReadFileBytes(path_);
    ASSERT_EQ(I32(pristine, 41), 1);
    // Each case gives the count to store in the file and a change that moves it further out of
    // range. 2 is one too many for the single slot in use: the insert makes two in use and a count
    // of 3. From 0 the delete leads to -1.
    const struct {
        const char* what;
        int32_t storedCount;
        std::function<void(TDataFile&)> change;
    } cases[] = {
        {"a count that takes in the freed slot, and an insert into it", 2,
         [this](TDataFile& file) {
             TRecord* slot = nullptr;
             ASSERT_TRUE(file.TakeRecordSlot(&cursor_, slot));
             file.ReleaseRecord(slot);
             file.IncRecordCount();
         }},
        {"a count of none, and a delete", 0, [](TDataFile& file) { file.DecRecordCount(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TBytes bytes = pristine;
        Put32(bytes, 41, static_cast<uint32_t>(c.storedCount));
        WriteFileBytes(path_, bytes);
        auto file = Open();
        c.change(*file);
        // The change must pass without stopping even a debug build, since the count came from the
        // file. CheckRecordCount is the place where it is reported.
        EXPECT_EQ(CodeOf([&] { file->CheckRecordCount(); }), kErrHeaderCorrupt);
    }
}

TEST_F(DataFileTest, CountersWrapToOneAndSettersMarkOnlyChanges) {
    auto file = Create(kSmallFields);
    // Two below the wrap, counting both steps: the first gives INT32_MAX, the second starts again
    // at 1. Going to 0 or to a negative number would give a record an ID that no insert hands out.
    file->SetRecordIdCounter(INT32_MAX - 1);
    EXPECT_EQ(file->IncRecordIdCounter(), INT32_MAX);
    EXPECT_EQ(file->IncRecordIdCounter(), 1);
    for (int i = 0; i < 3; ++i) file->IncBlobSequence();
    EXPECT_EQ(file->GetBlobSequence(), 3);
    file->WriteHeader(true);
    EXPECT_FALSE(file->HeaderModified());
    // All three values are those Create left: the autoinc start of 100, no records and an empty
    // chain.
    file->SetAutoIncCounter(100);
    file->SetRecordCount(0);
    file->SetFreeRecordSlot(0);
    EXPECT_FALSE(file->HeaderModified()) << "an unchanged value does not mark the header";
    // With nothing changed, WriteHeader(false) writes nothing and says so by its result. The later
    // call returns true because the autoinc value went from 100 to 101.
    EXPECT_FALSE(file->WriteHeader(false));
    file->SetAutoIncCounter(101);
    EXPECT_TRUE(file->HeaderModified());
    const uint32_t before = file->GetChangeCount();
    EXPECT_TRUE(file->WriteHeader(false));
    EXPECT_EQ(file->GetChangeCount(), before + 1);
    // Raises the change counter without a write, so the header counts as modified until it is next
    // written.
    file->MarkHeaderChanged();
    EXPECT_EQ(file->GetChangeCount(), before + 2);
    EXPECT_TRUE(file->HeaderModified());
    EXPECT_TRUE(table_.written);
}

TEST_F(DataFileTest, GrowthStopsAtTheEnginesFileSizeLimit) {
    {
        auto file = Create(kSmallFields);
        AppendRecords(*file, 1, "Kale", 2);
    }
    // Pretend the file holds as many records as fit below 4,000,000,000
    // bytes; appending is checked before anything is read or written.
    TBytes bytes = ReadFileBytes(path_);
    const uint64_t header = 512 + 3 * 768;
    // The header takes 512 + 3 * 768 = 2816 bytes and a record 64, so (4,000,000,000 - 2816) / 64
    // = 62,499,956 records fit.
    const uint64_t fit = (engine_.StartValues().MaxFileSize - header) / U16(bytes, 45);
    Put32(bytes, 29, static_cast<uint32_t>(fit));  // fit - 1 slots
    WriteFileBytes(path_, bytes);
    // The file on disk is far shorter than its header now claims. The open does not compare the
    // two; CheckHeader would, so it is not called here.
    auto file = Open();
    TRecord* record = nullptr;
    // The number one above the slots in use asks for an append. This is the last record that fits;
    // the next one has to be refused with the count unchanged.
    ASSERT_TRUE(file->GetRecord(&cursor_, static_cast<uint32_t>(fit), false, 0, record));
    file->ReleaseRecord(record);
    EXPECT_EQ(CodeOf([&] { file->GetRecord(&cursor_, static_cast<uint32_t>(fit + 1), false, 0, record); }),
              kErrTableFull);
    EXPECT_EQ(file->GetBufferCount(), fit) << "a refused append leaves the count";
    file->ClearBuffers();
}

TEST_F(DataFileTest, EmptyFileResetsCountersAndKeepsTheDefinition) {
    auto file = Create(kGroceryFields);
    AppendRecords(*file, 6, "Soap", 1);
    file->IncBlobSequence();
    // Moves the counters away from their starting values, so that a reset can be told from a value
    // that never changed.
    file->SetAutoIncCounter(500);
    Flush(*file);
    std::array<uint8_t, 512> before{};
    file->CopyHeader(before.data());

    const uint32_t changes = file->GetChangeCount();
    file->EmptyFile();
    EXPECT_EQ(file->GetChangeCount(), changes) << "the change counter carries on";
    EXPECT_EQ(file->GetBufferCount(), 0u);
    EXPECT_EQ(file->GetRecordCount(), 0);
    EXPECT_EQ(file->GetRecordIdCounter(), 0);
    // The autoinc counter goes to 0, not back to the 100 given when the table was made.
    EXPECT_EQ(file->GetAutoIncCounter(), 0);
    EXPECT_EQ(file->GetFreeRecordSlot(), 1);
    EXPECT_TRUE(file->HeaderModified());
    EXPECT_EQ(file->GetSize(), file->GetHeaderSize());
    std::array<uint8_t, 512> after{};
    file->CopyHeader(after.data());
    // The first byte of each header field that describes the table is compared, besides the BLOB
    // sequence at 55 and the time stamp at 63, which also stay. The counters at 29, 33, 37 and 41
    // are left out because the call resets them.
    for (size_t at : {45u, 47u, 49u, 51u, 55u, 59u, 63u, 71u, 172u, 189u, 193u, 195u}) {
        EXPECT_EQ(after[at], before[at]) << "offset " << at << " stays";
    }
    EXPECT_EQ(file->GetFieldDescriptor(8)->Name(), "Price");
    file->WriteHeader(true);
    EXPECT_EQ(file->GetChangeCount(), changes + 1);
}

// ---- Descriptor lookups ------------------------------------------------------

TEST_F(DataFileTest, DescriptorLookupsByNumberAndName) {
    auto file = Create(kGroceryFields);
    // RecordID and RecordHash have no descriptor in the file; they describe the fixed part of a
    // record. The ID takes 4 bytes from 5 and the hash 16 from 9, ending at 25, where the first
    // stored field begins. Names are matched without regard to case.
    const TFieldDescriptorBlock* recordId = file->FindFieldDescriptorByName("recordid");
    ASSERT_NE(recordId, nullptr);
    EXPECT_EQ(recordId->Number(), -1);
    EXPECT_EQ(recordId->Type(), kFieldTypeInteger);
    EXPECT_EQ(recordId->PhysicalSize(), 4);
    EXPECT_EQ(recordId->Offset(), 5);
    const TFieldDescriptorBlock* hash = file->FindFieldDescriptorByName("RECORDHASH");
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash->Number(), -2);
    EXPECT_EQ(hash->Subtype(), kSubtypeRecordHash);
    EXPECT_EQ(hash->Size(), 16);
    EXPECT_EQ(hash->Offset(), 9);
    // The pointers themselves are compared: a lookup by number and one by name must lead to the
    // same block, not to equal copies.
    EXPECT_EQ(file->GetFieldDescriptor(-1), recordId);
    EXPECT_EQ(file->FindFieldDescriptor(-2), hash);

    EXPECT_EQ(file->GetFieldNumberByName("RecordID"), -1);
    EXPECT_EQ(file->GetFieldNumberByName("recordHash"), -2);
    // An unknown name gives 0, which cannot be mistaken for a field: stored fields count from 1
    // and the built-in ones are negative.
    EXPECT_EQ(file->GetFieldNumberByName("Pepper"), 0);
    EXPECT_EQ(file->GetFieldNumberByName("sKu"), 14);
    // Lookups note the position in the working area of the descriptor.
    EXPECT_EQ(file->GetFieldDescriptor(14)->Position(), 14);
    EXPECT_EQ(file->FindFieldDescriptor(9)->Name(), "Barcode");
    EXPECT_EQ(file->GetFieldDescriptor(9)->Position(), 9);
    EXPECT_EQ(file->FindFieldDescriptor(99), nullptr);
}

TEST(FieldDescriptorBlockTest, ClearTextsEmptiesTheFourTextsAsTheirSettersDoAndNothingElse) {
    // Every byte set, so that a text cleared too far or not far enough shows.
    TFieldDescriptorBlock cleared;
    cleared.bytes.fill(0x5A);
    // Copied before anything is cleared, so both blocks start from the same bytes and differ only
    // in how their texts are emptied.
    TFieldDescriptorBlock set = cleared;
    cleared.ClearTexts();
    set.SetDescription("");
    set.SetMinText("");
    set.SetMaxText("");
    set.SetDefaultText("");
    EXPECT_EQ(cleared.bytes, set.bytes);
    EXPECT_EQ(cleared.Type(), 0x5A);
    EXPECT_EQ(cleared.CompressionLevel(), 0x5A);
}

TEST_F(DataFileTest, UpdateFieldDescriptorChangesOnlyWhatATableMayChangeInPlace) {
    auto file = Create(kGroceryFields);
    // Has to be a copy. The update changes the descriptor the pointer leads to, and the values of
    // before would be lost for the comparisons below.
    const TFieldDescriptorBlock original = *file->GetFieldDescriptor(8);
    TFieldDescriptorBlock changed = original;
    changed.SetName("UnitPrice");
    changed.SetDescription("Per kilogram");
    changed.SetSubtype(21);
    changed.SetRequired(true);
    changed.SetMinText("0.01");
    changed.SetMaxText("999");
    changed.SetDefaultText("1");
    // From here on the changes concern how values are stored. The records already in the file are
    // laid out by the old values, so the update must ignore these while taking over the names and
    // texts above.
    changed.SetType(kFieldTypeFloat);
    changed.SetSize(12);
    changed.SetDecimals(4);
    changed.SetOffset(3);
    changed.SetCharCase(2);
    changed.SetCompressionLevel(9);
    file->UpdateFieldDescriptor(8, changed);
    EXPECT_TRUE(file->DescriptorsModified());
    const TFieldDescriptorBlock& stored = *file->GetFieldDescriptor(8);
    EXPECT_EQ(stored.Name(), "UnitPrice");
    EXPECT_EQ(stored.Description(), "Per kilogram");
    EXPECT_EQ(stored.Subtype(), 21);
    EXPECT_TRUE(stored.Required());
    EXPECT_EQ(stored.MinText(), "0.01");
    EXPECT_EQ(stored.MaxText(), "999");
    EXPECT_EQ(stored.DefaultText(), "1");
    EXPECT_EQ(stored.Type(), original.Type());
    EXPECT_EQ(stored.Size(), original.Size());
    EXPECT_EQ(stored.Decimals(), original.Decimals());
    EXPECT_EQ(stored.PhysicalSize(), original.PhysicalSize());
    EXPECT_EQ(stored.Offset(), original.Offset());
    EXPECT_EQ(stored.CharCase(), original.CharCase());
    EXPECT_EQ(stored.CompressionLevel(), original.CompressionLevel());
    // The table has 16 fields, so 17 has no descriptor to update and raises an error instead of
    // adding one.
    EXPECT_EQ(CodeOf([&] { file->UpdateFieldDescriptor(17, changed); }), kErrHeaderCorrupt);
}

// ---- Change detection -----------------------------------------------------------

TEST_F(DataFileTest, HeaderChangedSeesAnotherWriterAndRefusesAMovedLayout) {
    Create(kSmallFields)->CloseFile();
    auto writer = Open();
    TTestTable readerTable;
    auto reader = NewFile(readerTable);
    reader->OpenFile();
    EXPECT_FALSE(reader->HeaderChanged());
    // No slot was taken for this record. That is allowed even in a debug build, because the writer
    // read its count from the file rather than setting it.
    writer->IncRecordCount();
    writer->WriteHeader(false);
    // The first call finds the other header and takes it over, which is why the count is 1 on the
    // next line and a second call reports no change.
    EXPECT_TRUE(reader->HeaderChanged());
    EXPECT_EQ(reader->GetRecordCount(), 1);
    EXPECT_FALSE(reader->HeaderChanged());

    // A header whose record length moved under an open file is damaged.
    TBytes bytes(512);
    writer->CopyHeader(bytes.data());
    Put16(bytes, 45, 128);
    // Written past the writer's own image, which keeps a record length of 64. The last line of the
    // test can therefore use the writer to show what the reader must still have.
    writer->WriteAt(0, bytes.data(), 512);
    EXPECT_EQ(CodeOf([&] { reader->HeaderChanged(); }), kErrHeaderCorrupt);
    EXPECT_EQ(reader->GetRecordLength(), writer->GetRecordLength()) << "the image in memory stays";
}

TEST_F(DataFileTest, RecordLocksAreBytesOfTheSharedFile) {
    Create(kSmallFields)->CloseFile();
    // Two objects on the same path stand for two users of the table. A lock taken through one must
    // be seen by the other.
    auto first = Open();
    TTestTable otherTable;
    auto second = NewFile(otherTable);
    second->OpenFile();
    EXPECT_TRUE(first->LockRecord(5));
    EXPECT_FALSE(second->LockRecord(5)) << "one holder at a time";
    EXPECT_TRUE(second->LockRecord(6));
    EXPECT_FALSE(second->LockAllRecords()) << "the range of all records covers record 5";
    EXPECT_TRUE(first->UnlockRecord(5));
    EXPECT_TRUE(second->UnlockRecord(6));
    EXPECT_TRUE(second->LockAllRecords());
    EXPECT_FALSE(first->LockRecord(1));
    EXPECT_TRUE(second->UnlockAllRecords());
    // Record numbers start at 1, so there is no record 0 to lock. The refusal comes back as false,
    // as for a record that is locked elsewhere or an unlock without a lock.
    EXPECT_FALSE(first->LockRecord(0));
    EXPECT_FALSE(first->UnlockRecord(9)) << "not locked";
    // The lock bytes lie above anything the file may hold.
    EXPECT_GT(engine_.StartValues().RecordLockBase, engine_.StartValues().MaxFileSize);
}

// ---- Encryption ---------------------------------------------------------------

TEST_F(DataFileTest, AnEncryptedTableReadsBackWithItsKeyOnly) {
    const std::string secret = "SAFFRON-THREADS-";
    {
        auto file = Create(kGroceryFields, true);
        AppendRecords(*file, 8, secret, 1);
    }
    // Taken away so that the open below has to get the key through the verifier; a key left over
    // from Create would hide a verifier that was never called.
    table_.cipherKey = nullptr;
    const TBytes b = ReadFileBytes(path_);
    // Both parts of the file are searched, because records and descriptors are written by separate
    // calls. Either text would be found as it stands if its part were not enciphered.
    EXPECT_FALSE(Contains(b, secret)) << "a record value in plain bytes";
    EXPECT_FALSE(Contains(b, "About Price")) << "a descriptor text in plain bytes";
    // The header stays plain: it carries what the open needs.
    EXPECT_EQ(b[8], 6);
    EXPECT_EQ(b[172], 1);
    EXPECT_EQ(Text(b, 71), "Weekly groceries");
    // Worked out again from the password alone and equal to the 16 bytes in the file from 173 on,
    // so the same password gives the same check value in a later session.
    const TMd5Digest check = MakePasswordCheckValue(engine_, passwordDigest_);
    EXPECT_TRUE(std::equal(check.begin(), check.end(), b.begin() + 173));

    {
        auto file = Open();
        EXPECT_NO_THROW(file->CheckHeader());
        EXPECT_TRUE(file->IsEncrypted());
        EXPECT_EQ(file->GetFieldDescriptor(8)->Description(), "About Price");
        EXPECT_EQ(NameOf(*file, 8, 1), secret + "8");
    }
    table_.cipherKey = nullptr;
    // The verifier reads this member when it is called, so the same table now meets a different
    // password. The key is cleared too, to leave the password as the only way in.
    passwordDigest_ = Md5DigestString("parsley");
    auto file = NewFile();
    EXPECT_EQ(CodeOf([&] { file->OpenFile(); }), kErrPasswordRequired);
    EXPECT_FALSE(file->IsOpen());
    // An encrypted table must not open merely because nobody is there to check the password. The
    // same object is used again, which also shows that a failed open leaves it fit for another
    // try.
    file->SetPasswordVerifier(nullptr);
    EXPECT_EQ(CodeOf([&] { file->OpenFile(); }), kErrPasswordRequired) << "no verifier, no open";
}

// ---- Damaged files ------------------------------------------------------------

// Opens a damaged copy and uses it the ways the engine does, the checked way
// and the repair pass's way (which reads records without the check). Every
// failure must be an engine error.
void ExerciseDamagedFile(TDataFile& file, TCacheClient& cursor) {
    // The codes damage may lead to. An engine error with another code fails the test as well,
    // since it would point a user to the wrong cause.
    const std::set<uint16_t> expected = {kErrHeaderCorrupt,    kErrDataBuffersCorrupt, kErrReadFile,
                                         kErrWrongVersion,     kErrInvalidFile,        kErrLocaleNotAvailable,
                                         kErrPasswordRequired, kErrTableFull};
    // Catches engine errors only. Anything else, such as an exception of the standard library,
    // leaves the function and fails the test.
    const auto attempt = [&](const std::function<void()>& operation) {
        try {
            operation();
        } catch (const EKORVELEngineError& e) {
            EXPECT_TRUE(expected.count(e.ErrorCode()) != 0) << e.what();
        }
    };
    // The attempt swallows the error, so a flag set after the call is the only sign that it came
    // through. The check below is followed in the same way.
    bool opened = false;
    attempt([&] {
        file.OpenFile();
        opened = true;
    });
    if (!opened) return;
    bool checked = false;
    attempt([&] {
        file.CheckHeader();
        checked = true;
    });
    std::vector<std::string> lines;
    bool sound = false;
    attempt(
        [&] { sound = file.RepairHeader([&](const std::string& line) { lines.push_back(line); }, true); });
    // The two ways of checking must agree in this direction: a header the open accepts may not
    // give findings in a verify. A refused header is not tested against the verify.
    if (checked) {
        EXPECT_TRUE(sound) << (lines.empty() ? "" : lines.front());
    }
    // Goes from the built-in fields at -2 and -1 over the missing 0 to one past the last, so both
    // numbers without a descriptor are asked for as well.
    for (int32_t p = -2; p <= file.GetFieldCount() + 1; ++p) {
        if (const TFieldDescriptorBlock* d = file.GetFieldDescriptor(p)) (void)d->Name();
    }
    (void)file.FindFieldDescriptorByName("Qty");
    // A damaged header can claim billions of slots. Forty are enough to reach the damage in a file
    // of twelve records and keep each case short.
    const uint32_t count = std::min<uint32_t>(file.GetBufferCount(), 40);
    for (uint32_t n = 1; n <= count; ++n) {
        attempt([&] {
            TRecord* record = nullptr;
            // Even and odd numbers pass a different flag, so one loop reads records both ways.
            // Each read has its own attempt, and a failure on one record does not keep the others
            // from being read.
            if (file.GetRecord(&cursor, n, n % 2 == 0, 1, record)) {
                (void)record->GetNextFree();
                file.ReleaseRecord(record);
            }
        });
    }
    // Follows the free chain from whatever head the damage left, the one step here that could hand
    // out a slot for writing.
    attempt([&] {
        TRecord* record = nullptr;
        if (file.TakeRecordSlot(&cursor, record)) file.ReleaseRecord(record);
    });
    file.ClearBuffers();
    file.CloseFile();
}

TEST_F(DataFileTest, DamagedFilesGiveEngineErrorsAndNeverCrash) {
    {
        auto file = Create(kGroceryFields);
        AppendRecords(*file, 12, "Plums", 1);
        // Three freed slots give the chain 11, 7, 3, so that flipped bits can also hit links and
        // the status of deleted records.
        for (uint32_t n : {3u, 7u, 11u}) {
            TRecord* record = nullptr;
            ASSERT_TRUE(file->GetRecord(&cursor_, n, false, 0, record));
            file->FreeRecordSlot(*record);
            file->ReleaseRecord(record);
        }
        Flush(*file);
    }
    const TBytes pristine = ReadFileBytes(path_);
    const uint32_t seed = TestSeed();
    // Shown with each failure, so the same run can be repeated by setting the variable. The case
    // number alone would not be enough, as all cases draw from one sequence.
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const size_t descriptorsEnd = 512 + 768 * kGroceryFields.size();
    // Header fields that size or address something, set to extreme values.
    const size_t countFields[] = {25, 29, 33, 41, 45, 47, 49, 51, 59};
    // These lie around the places where arithmetic turns: the ends of 16 and 32 bits, 0x80000000,
    // which is negative in a signed field, and 1024 and 1025 on both sides of the field limit.
    const uint32_t extremes[] = {0, 1, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1024, 1025};
    for (int round = 0; round < 2500; ++round) {
        SCOPED_TRACE("case " + std::to_string(round));
        TBytes bytes = pristine;
        // Out of ten cases about six flip single bits, two cut the file off and two put an extreme
        // value into a header field.
        const unsigned kind = random() % 10;
        if (kind < 6) {
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i) {
                const unsigned where = random() % 10;
                // Eight of ten flips go to the header and the descriptors in equal parts. Spread
                // evenly over the file, few would hit the 512 bytes of the header, which steer
                // everything else.
                const size_t at = where < 4   ? random() % 512
                                  : where < 8 ? 512 + random() % (descriptorsEnd - 512)
                                              : random() % bytes.size();
                bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
        } else if (kind < 8) {
            // The new length is anything from 0 to one byte less than before, so the cut can fall
            // into the header, a descriptor or a record, or leave an empty file.
            bytes.resize(random() % bytes.size());
        } else {
            const size_t at = countFields[random() % std::size(countFields)];
            const uint32_t value = extremes[random() % std::size(extremes)];
            // These three fields are 16 bits wide. Writing 32 would spill into the neighbouring
            // field; the cast instead turns 0x10000 into 0 and 0xFFFFFFFF into 0xFFFF.
            if (at == 45 || at == 47 || at == 49) {
                Put16(bytes, at, static_cast<uint16_t>(value));
            } else {
                Put32(bytes, at, value);
            }
        }
        StoreInMemory(bytes);
        auto file = NewFile(table_, true);
        ExerciseDamagedFile(*file, cursor_);
        // Stops at the first failing case, whose number is in the trace, rather than filling the
        // log with the cases after it.
        if (HasFailure()) break;
    }
}

// A repair pass followed by a verify pass finds nothing left to fix, unless
// the repair said it could not fix something.
TEST_F(DataFileTest, RepairedDamageVerifiesClean) {
    // No records are added: only descriptors are damaged here, and the repair must bring header
    // and descriptors back into agreement by itself.
    Create(kGroceryFields)->CloseFile();
    const TBytes pristine = ReadFileBytes(path_);
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const size_t descriptorsEnd = 512 + 768 * kGroceryFields.size();
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE("case " + std::to_string(round));
        TBytes bytes = pristine;
        // Two flips per case let faults meet, for example a wrong length in one field and a wrong
        // offset in another, where one fix must not undo or hide the other.
        for (int i = 0; i < 2; ++i) {
            const size_t at = 512 + random() % (descriptorsEnd - 512);
            bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        StoreInMemory(bytes);
        std::vector<std::string> lines;
        const TRepairLog log = [&](const std::string& line) { lines.push_back(line); };
        {
            auto file = NewFile(table_, true);
            file->OpenFile();
            file->RepairHeader(log, false);
            // The second open has to see what the repair wrote, not what it held in memory. The
            // block ends here so that the first object is gone by then.
            Flush(*file);
        }
        // One such line is enough to leave the case out: a field of unknown type keeps the table
        // from verifying, however well the rest was repaired.
        const bool unfixable = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.ends_with("cannot be fixed");
        });
        if (unfixable) continue;
        lines.clear();
        auto file = NewFile(table_, true);
        file->OpenFile();
        EXPECT_TRUE(file->RepairHeader(log, true)) << lines.front();
        // The verify and the check at open are separate calls, so both are asked. A repaired table
        // is of use only if the engine accepts it afterwards.
        EXPECT_EQ(CodeOf([&] { file->CheckHeader(); }), 0);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace korvel
