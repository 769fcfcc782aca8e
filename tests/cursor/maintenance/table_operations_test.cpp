// Creating, deleting, renaming and emptying tables through a cursor, and
// reading a table's header without opening it: what a second process sees,
// the codes of every refusal, older headers and passwords.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/maintenance/older_table_header.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/string_routines.h"
#include "tests/tools/child_process.h"
#include "tests/tools/cursor_describe.h"
#include "tests/tools/cursor_fixture.h"

namespace korvel {
namespace {

using testing_support::CodeOf;
using testing_support::DescribeTable;
using testing_support::EveryTypeTable;
using testing_support::FieldDef;
using testing_support::TChildProcess;
using testing_support::TCursorFixture;

// Holds the two helpers that go to the table's files directly, past the cursor. The tests make
// tables with CreateTable, act through cursors that may be closed, and then check both the error
// code and which of the .dat, .idx and .blb files are on disk.
class TableOperationsTest : public TCursorFixture {
protected:
    bool Exists(const std::string& file) const { return std::filesystem::exists(Folder() / file); }
    // Writes bytes over the start of a file.
    void Patch(const std::string& file, const std::vector<uint8_t>& bytes) {
        // Opening for both input and output keeps the bytes after the patch, where output alone
        // would cut the file to nothing. This mode does not create a file, so patching a missing
        // one writes nothing. The stream closes on return, which flushes the bytes before the next
        // header read.
        std::fstream out(Folder() / file, std::ios::in | std::ios::out | std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(TableOperationsTest, ASecondProcessSeesTheTableAsCreated) {
    TCreateTableParams params = EveryTypeTable();
    TLocaleStringList stopWords;
    for (const char* word : {"the", "and", "of"}) stopWords.Add(word);
    // The parameters hold just the address of the list, so stopWords has to live until CreateTable
    // is done.
    params.StopWords = &stopWords;
    params.SpaceChars = StringToCharSet(" ,;");
    CreateTable("Catalogue", params);
    EXPECT_TRUE(Exists("Catalogue.dat") && Exists("Catalogue.idx") && Exists("Catalogue.blb"));

    auto cursor = db_.OpenCursor("Catalogue");
    EXPECT_EQ(cursor->GetTableDescription(), "Catalogue");
    EXPECT_EQ(cursor->GetUserMajorVersion(), 3);
    EXPECT_EQ(cursor->GetUserMinorVersion(), 7);
    EXPECT_EQ(cursor->GetIndexPageSize(), 4096);
    EXPECT_EQ(cursor->GetBlobBlockSize(), 104);
    EXPECT_EQ(cursor->GetAutoIncCounter(), 41);
    EXPECT_EQ(cursor->GetFieldCount(), 21);
    EXPECT_EQ(cursor->Table()->GetBlobFieldCount(), 2);
    EXPECT_EQ(cursor->Table()->IndexFile().GetIndexDescriptor(31).Name(), "Sys Text");
    EXPECT_EQ(cursor->Table()->IndexFile().GetIndexDescriptor(31).KeyLength(), 68);
    EXPECT_EQ(cursor->Table()->IndexFile().GetIndexDescriptor(2).Name(), "ByPrice");
    EXPECT_EQ(cursor->TextParams().GetStopWords().Count(), 3);
    EXPECT_EQ(cursor->TextParams().GetSpaceChars(), StringToCharSet(" ,;"));
    EXPECT_EQ(cursor->TextParams().GetIncludeChars(),
              DefaultTextIndexIncludeChars());  // an empty set keeps the default
    // Described while this process still has the table open, so the helper below must open the
    // same files beside it and come to the same text from what is on disk.
    const std::string here = DescribeTable(*cursor);

    TChildProcess child(CURSOR_HELPER);
    ASSERT_EQ(child.Ask("open " + Folder().Path()), "ok");
    EXPECT_EQ(child.Ask("describe Catalogue"), "ok " + here);
}

TEST_F(TableOperationsTest, RefusalsOnMissingOpenAndReadOnlyTables) {
    CreateTable("Items", EveryTypeTable());
    CreateTable("Frozen", EveryTypeTable());
    for (const char* extension : {".dat", ".idx", ".blb"}) {
        ASSERT_EQ(chmod((Folder() / (std::string("Frozen") + extension)).c_str(), 0444), 0);
    }
    // Stays open through the whole case table: it is the cursor that refuses its own delete and
    // rename, and also the other holder that makes the same calls on "other" fail with a different
    // code.
    auto held = db_.OpenCursor("Items");
    TDataCursor other(Database());
    other.SetTableName("Items");
    TDataCursor missing(Database());
    missing.SetTableName("Missing");
    TDataCursor frozen(Database());
    frozen.SetTableName("Frozen");
    auto readOnly = std::make_unique<TDataCursor>(Database());
    readOnly->SetTableName("Items");
    readOnly->Options().ReadOnly = true;
    // No fields are set, so its case also shows that the missing exclusive option is what gets
    // reported, whatever the parameters contain.
    TCreateTableParams blank;

    const struct {
        const char* what;
        std::function<void()> action;
        uint16_t code;
    } cases[] = {
        {"delete a missing table", [&] { missing.DeleteTable(); }, kErrFileNotFound},
        {"rename a missing table", [&] { missing.RenameTable("Found"); }, kErrFileNotFound},
        {"delete through an open cursor", [&] { held->DeleteTable(); }, kErrTableInUse},
        {"rename through an open cursor", [&] { held->RenameTable("Moved"); }, kErrTableInUse},
        {"delete a table another cursor holds", [&] { other.DeleteTable(); }, kErrAccessDenied},
        {"rename a table another cursor holds", [&] { other.RenameTable("Moved"); }, kErrAccessDenied},
        {"empty without the exclusive option", [&] { held->EmptyTable(); }, kErrNeedExclusive},
        {"delete read-only files", [&] { frozen.DeleteTable(); }, kErrAccessDenied},
        {"rename read-only files", [&] { frozen.RenameTable("Thawed"); }, kErrAccessDenied},
        {"create without the exclusive option", [&] { missing.CreateTable(blank); }, kErrNeedExclusive},
        {"empty a table the cursor does not hold",
         [&] {
             // Changes "missing" for good, so this case has to come after the create case, which
             // needs the option still off. With the option on and the cursor not open, the code is
             // the same: having asked for exclusive use is not enough, the table must be held.
             missing.Options().Exclusive = true;
             missing.EmptyTable();
         },
         kErrNeedExclusive},
    };
    // The cases share their cursors and run in order. Each refusal has to leave "held" open and
    // the files in place, or the later rows would meet another state and return other codes.
    for (const auto& c : cases) EXPECT_EQ(CodeOf(c.action), c.code) << c.what;

    // The shared cursor must let go first, because readOnly now opens the same table exclusively.
    held->CloseCursor(false);
    readOnly->Options().Exclusive = true;
    readOnly->OpenCursor();
    // With the exclusive option satisfied, the read-only option is what remains to refuse the
    // call, hence access denied and not kErrNeedExclusive.
    EXPECT_EQ(CodeOf([&] { readOnly->EmptyTable(); }), kErrAccessDenied);
    readOnly->CloseCursor(false);
    TDataCursor creator(Database());
    creator.SetTableName("Items");
    creator.Options().Exclusive = true;
    TCreateTableParams again = EveryTypeTable();
    // Overwrite is left unset in these parameters, so an existing table stops the create. The next
    // test sets it and replaces the table.
    EXPECT_EQ(CodeOf([&] { creator.CreateTable(again); }), kErrTableExists);
    EXPECT_TRUE(Exists("Items.dat"));
}

TEST_F(TableOperationsTest, RenameEmptyOverwriteAndDelete) {
    CreateTable("Items", EveryTypeTable());
    {
        // One record is made at slot level, without field values or index keys. The inner scope
        // ends this exclusive hold before the rename, which is refused while another cursor has
        // the table.
        auto cursor = db_.OpenCursor("Items", true);
        TRecord* record = nullptr;
        ASSERT_TRUE(cursor->Slots().AllocateRecord(record));
        record->SetRecordID(static_cast<uint32_t>(cursor->Slots().IncRecordIdCounter()));
        // Taking a slot and counting the record are separate steps: the count of 1 expected after
        // the rename depends on this call.
        cursor->Slots().IncRecordCount();
        cursor->Slots().ReleaseRecord(record);
    }
    TDataCursor cursor(Database());
    cursor.SetTableName("Items");
    cursor.RenameTable("Stock");
    EXPECT_FALSE(Exists("Items.dat") || Exists("Items.idx") || Exists("Items.blb"));
    // The cursor is pointed at the new name explicitly, so the test does not depend on what
    // RenameTable does to the cursor's own name.
    cursor.SetTableName("Stock");
    cursor.Options().Exclusive = true;
    cursor.OpenCursor();
    EXPECT_EQ(cursor.Table()->GetRecordCount(), 1);
    const std::string before = testing_support::DescribeTable(cursor);
    cursor.EmptyTable();
    // The open cursor itself must notice that it is empty: both end flags are set at once, before
    // any reopening.
    EXPECT_TRUE(cursor.AtBeginning() && cursor.AtEnd());
    EXPECT_EQ(cursor.Table()->GetRecordCount(), 0);
    // Allocated records drop to 0 as well as the count, so the emptied slots are not kept for
    // reuse.
    EXPECT_EQ(cursor.Table()->GetAllocatedRecords(), 0u);
    cursor.CloseCursor(false);
    cursor.OpenCursor();
    // Emptying keeps everything but the records: the text-index parameters too.
    const std::string after = testing_support::DescribeTable(cursor);
    // Only the text from the length entry onwards is compared, so what stands before it may
    // differ. If the marker were absent, find would give npos and substr would throw, failing the
    // test.
    EXPECT_EQ(after.substr(after.find(";length=")), before.substr(before.find(";length=")));
    cursor.CloseCursor(false);

    TCreateTableParams replacement;
    // A single string field and no blob field, so the replaced table needs no .blb file and the
    // old one has to be gone afterwards.
    replacement.Fields = {FieldDef(1, "Name", kFieldTypeString, 12)};
    replacement.Overwrite = true;
    cursor.CreateTable(replacement);
    EXPECT_FALSE(cursor.Active());
    EXPECT_FALSE(Exists("Stock.blb"));
    EXPECT_EQ(cursor.GetTableDescription(), "");  // read from the closed table's file
    cursor.DeleteTable();
    EXPECT_FALSE(Exists("Stock.dat") || Exists("Stock.idx"));
}

TEST_F(TableOperationsTest, HeadersOfOtherVersionsAndDamagedFiles) {
    CreateTable("Items", EveryTypeTable());
    TDataCursor cursor(Database());
    cursor.SetTableName("Items");
    TDataHeaderImage header;
    std::string password;
    cursor.ReadTableHeader(header, password);
    EXPECT_EQ(header.Version(), 6);
    EXPECT_EQ(header.FieldCount(), 21);

    // Eight zero bytes and then 7 at offset 8, the place of the version byte: the table just
    // created reads as 6, and the older header below puts 5 there.
    Patch("Items.dat", {0, 0, 0, 0, 0, 0, 0, 0, 7});
    EXPECT_EQ(CodeOf([&] { cursor.ReadTableHeader(header, password); }), kErrInvalidFile);
    // Deleting reads the header too, so it fails with the same code and leaves the file, which the
    // next patch still writes to.
    EXPECT_EQ(CodeOf([&] { cursor.DeleteTable(); }), kErrInvalidFile);

    // A version-5 header, its texts scrambled as an encrypted table's are.
    std::vector<uint8_t> older(kOlderDataHeaderSize, 0);
    PutU32(older.data() + 0, 12);
    PutU32(older.data() + 4, 256);
    older[8] = 5;
    PutI32(older.data() + 13, 4);
    // Stored once, but expected back twice: both RecordIdCounter and AutoIncCounter read 99.
    PutI32(older.data() + 17, 99);
    PutU16(older.data() + 21, 64);
    PutU16(older.data() + 23, 3);
    const std::string description = "Old list";
    older[35] = static_cast<uint8_t>(description.size());
    std::copy(description.begin(), description.end(), older.begin() + 36);
    // Runs after the copy and in place, over the text alone. For "Old list" that is the 8 bytes at
    // offsets 36 to 43, while the length 8 at offset 35 stays plain so that a reader knows how
    // much to unscramble.
    ScrambleBuffer(older.data() + 36, description.size(), kOlderHeaderLowSeed, kOlderHeaderHighSeed);
    older[86] = 1;
    PutU16(older.data() + 103, 0x0409);
    PutU16(older.data() + 107, 2);
    PutU16(older.data() + 109, 1);
    Patch("Items.dat", older);
    cursor.ReadTableHeader(header, password);
    EXPECT_EQ(header.Version(), 5);
    EXPECT_EQ(header.IndexPageSize(), 4096);
    EXPECT_EQ(header.RecordCount(), 0);
    EXPECT_EQ(header.BlobBlockSize(), 256);
    EXPECT_EQ(header.RecordIdCounter(), 99);
    EXPECT_EQ(header.AutoIncCounter(), 99);
    EXPECT_EQ(header.FieldCount(), 3);
    EXPECT_EQ(header.Description(), "Old list");
    EXPECT_TRUE(header.Encrypted());
    EXPECT_EQ(header.LocaleId(), 0x0409u);
    EXPECT_EQ(header.UserMajorVersion(), 2);
    EXPECT_EQ(password, "");  // no password text: nothing to ask for

    // Cuts inside the older header: the version byte at offset 8 survives, but the locale at 103
    // and the user versions at 107 and 109 are gone. A header that is only partly there is
    // refused.
    std::filesystem::resize_file(Folder() / "Items.dat", 100);
    EXPECT_EQ(CodeOf([&] { cursor.ReadTableHeader(header, password); }), kErrInvalidFile);
}

TEST_F(TableOperationsTest, EncryptedTablesAndThePasswordHandler) {
    TCreateTableParams params = EveryTypeTable();
    params.Encrypted = true;
    params.Password = "sesame";
    params.Description = "Secret";
    CreateTable("Vault", params);
    // Leaves the session with no known password, so that the steps below start from a locked
    // table.
    Session().RemoveAllPasswords();

    TDataCursor cursor(Database());
    cursor.SetTableName("Vault");
    // The header's plain values need no password; the password is unknown.
    EXPECT_EQ(cursor.GetTableDescription(), "Secret");
    EXPECT_TRUE(cursor.IsTableEncrypted());
    EXPECT_EQ(cursor.GetTablePassword(), "");

    // A handler that says yes without giving a password is not asked for ever.
    int asked = 0;
    // Returning true asks for another try. Each of the two calls below may ask once and must then
    // give up, which makes the count exactly 2.
    Session().SetPasswordEvent([&] {
        ++asked;
        return true;
    });
    EXPECT_EQ(CodeOf([&] { cursor.DeleteTable(); }), kErrPasswordRequired);
    EXPECT_EQ(CodeOf([&] { cursor.OpenCursor(); }), kErrPasswordRequired);
    EXPECT_EQ(asked, 2);

    Session().SetPasswordEvent([&] {
        // The password goes into the session before the handler returns, so the retry that follows
        // can find it.
        Session().AddPassword("sesame");
        return true;
    });
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetTablePassword(), "sesame");
    cursor.CloseCursor(false);
    // The same call gave an empty text before the session knew the password. Now it answers on a
    // closed cursor, and the delete that follows passes for the same reason.
    EXPECT_EQ(cursor.GetTablePassword(), "sesame");
    cursor.DeleteTable();
    EXPECT_FALSE(Exists("Vault.dat"));
}

}  // namespace
}  // namespace korvel
