// Restores: back up, change, restore gives the data back; files the archive
// does not hold stay; an archive that is unsafe, damaged or truncated, or a
// table in use, refuses the restore with the data folder byte-identical and
// nothing left beside it.

#include "app/transfer/restore_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>

#include "engine/components/session/korvel_database.h"
#include "engine/components/table/korvel_table.h"
#include "engine/components/types/engine_errors.h"
#include "tests/app/transfer/transfer_fixture.h"
#include "tests/tools/child_process.h"
#include "tests/tools/test_seed.h"

namespace marketly {
namespace {

struct TCraftedEntry {
    std::string name;
    std::string content;
    bool symbolicLink = false;  // content is the link's target
};

// An archive with exactly these entries, stored without compression so that
// a byte of an entry's data sits at a known place.
void MakeArchive(const std::string& archive, const std::vector<TCraftedEntry>& entries) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const TCraftedEntry& entry : entries) {
        zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
        const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0) << entry.name;
        zip_set_file_compression(zip, index, ZIP_CM_STORE, 0);
        if (entry.symbolicLink) {
            zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
        }
    }
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
    // libzip leaves no file for an archive without entries: the end record alone.
    if (entries.empty()) WriteFile(archive, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

class RestoreArchiveTest : public TTransferTest {
protected:
    // A data folder with two real tables, Shop (with a memo) and Aisle.
    void MakeTables() {
        Sql(data_, {"CREATE TABLE Shop (ShopID CHAR(8), Product VARCHAR(40), Price MONEY, Note MEMO, "
                    "PRIMARY KEY (ShopID))",
                    "INSERT INTO Shop VALUES ('A1', 'Milk', 1.25, 'two litres')",
                    "INSERT INTO Shop VALUES ('A2', 'Bread', 2.50, 'rye')",
                    "CREATE TABLE Aisle (AisleID CHAR(8), Name VARCHAR(20), PRIMARY KEY (AisleID))",
                    "INSERT INTO Aisle VALUES ('D', 'Dairy')"});
    }
    std::vector<std::string> ShopRows() {
        return Sql(data_,
                   {"SELECT ShopID, Product, Price, CAST(Note AS VARCHAR(40)) FROM Shop ORDER BY ShopID"});
    }

    // What lies beside the data folder: a restore leaves nothing there.
    TTree Beside() {
        TTree names;
        for (const auto& entry : fs::directory_iterator(temp_.Path())) {
            if (entry.path().filename() != "data") names[entry.path().filename().string()] = "";
        }
        return names;
    }
};

TEST_F(RestoreArchiveTest, BackUpChangeRestoreBringsTheDataBack) {
    MakeTables();
    const std::vector<std::string> before = ShopRows();
    const std::string archive = temp_ / "backup.zip";
    fs::remove(data_ + "Aisle.dat");  // the archive lacks the aisle table...
    fs::remove(data_ + "Aisle.idx");
    BackUpDatabase(engine_, data_, archive, true);
    Sql(data_, {"CREATE TABLE Aisle (AisleID CHAR(8), Name VARCHAR(20), PRIMARY KEY (AisleID))",
                "INSERT INTO Aisle VALUES ('F', 'Frozen')",
                "UPDATE Shop SET Price = 9.99, Note = 'changed' WHERE ShopID = 'A1'",
                "DELETE FROM Shop WHERE ShopID = 'A2'", "INSERT INTO Shop VALUES ('A3', 'Eggs', 3, NULL)"});
    WriteFile(data_ + "notes.txt", "kept");
    WriteFile(data_ + "Shop.jnl", "a journal of the files being replaced");
    const std::string aisleFiles = ReadFile(data_ + "Aisle.dat") + ReadFile(data_ + "Aisle.idx");
    std::vector<int> reports;

    RestoreDatabase(engine_, data_, archive, [&](int percent) { reports.push_back(percent); });

    EXPECT_EQ(ShopRows(), before);
    EXPECT_TRUE(Verifies(data_, "Shop"));
    // ...so the aisle table keeps its files, and other files stay.
    EXPECT_EQ(ReadFile(data_ + "Aisle.dat") + ReadFile(data_ + "Aisle.idx"), aisleFiles);
    EXPECT_EQ(Sql(data_, {"SELECT Name FROM Aisle"}), std::vector<std::string>{"Frozen"});
    EXPECT_EQ(ReadFile(data_ + "notes.txt"), "kept");
    EXPECT_FALSE(fs::exists(data_ + "Shop.jnl"));
    EXPECT_EQ(Beside(), (TTree{{"backup.zip", ""}}));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
}

TEST_F(RestoreArchiveTest, EntriesMakeTheirFoldersMatchNamesWithoutCaseAndSkipLockFiles) {
    const std::string archive = temp_ / "crafted.zip";
    MakeArchive(archive, {{"sub/", ""},
                          {"sub/deeper/y.dat", "y"},
                          {"./x.idx", "x"},
                          {"korvel.lck", "foreign"},
                          {"SHOP.DAT", "shop"},
                          {"OLD/Z.IDX", "z"}});
    WriteFile(data_ + "korvel.lck", "");
    WriteFile(data_ + "Shop.dat", "old shop");
    WriteFile(data_ + "Shop.jnl", "old journal");
    fs::create_directory(data_ + "old");
    WriteFile(data_ + "old/z.idx", "old z");
    RestoreDatabase(engine_, data_, archive);
    TTree tree = TreeOf(data_);
    EXPECT_NE(tree.at("korvel.lck"), "foreign");
    // The lock files are the engine's, the one of "old" made by the hold on
    // the table there.
    tree.erase("korvel.lck");
    tree.erase("old/korvel.lck");
    // Names that differ only in case take the place of the files there.
    EXPECT_EQ(tree, (TTree{{"Shop.dat", "shop"},
                           {"old", "<folder>"},
                           {"old/z.idx", "z"},
                           {"sub", "<folder>"},
                           {"sub/deeper", "<folder>"},
                           {"sub/deeper/y.dat", "y"},
                           {"x.idx", "x"}}));
}

struct TRefusedCase {
    std::string what;
    std::vector<TCraftedEntry> entries;
};

TEST_F(RestoreArchiveTest, UnsafeArchivesAreRefusedWithTheFolderByteIdentical) {
    MakeTables();
    fs::create_directory(temp_ / "outside");
    fs::create_directory_symlink(temp_ / "outside", data_ + "linked");
    const TCraftedEntry good = {"Shop.dat", "replacement"};
    const TRefusedCase cases[] = {
        {"a name with ..", {good, {"../evil", "x"}}},
        {"a .. deeper in the name", {good, {"sub/../../evil", "x"}}},
        {"a .. with backslashes", {good, {"..\\evil", "x"}}},
        {"an absolute name", {good, {(temp_ / "evil"), "x"}}},
        {"a drive name", {good, {"C:/evil", "x"}}},
        {"a symbolic link", {good, {"link", temp_ / "outside", true}}},
        {"a name through a linked folder of the data folder", {good, {"linked/evil", "x"}}},
        {"one name twice", {good, {"SHOP.DAT", "other"}}},
    };
    const TTree before = TreeOf(data_);
    for (const TRefusedCase& c : cases) {
        const std::string archive = temp_ / "refused.zip";
        MakeArchive(archive, c.entries);
        EXPECT_THROW(RestoreDatabase(engine_, data_, archive), EArchiveError) << c.what;
        EXPECT_EQ(TreeOf(data_), before) << c.what;
        EXPECT_EQ(Beside(), (TTree{{"outside", ""}, {"refused.zip", ""}})) << c.what;
        EXPECT_TRUE(fs::is_empty(temp_ / "outside")) << c.what;
    }
}

// The refusals say why: an archive without any table of the program (the
// restore would only put foreign files into the data folder), and a folder
// entry over a file of the data folder, which leads nowhere outside it.
TEST_F(RestoreArchiveTest, RefusedArchivesNameTheirReasonAndChangeNothing) {
    MakeTables();
    fs::create_directory(temp_ / "outside");
    fs::create_directory_symlink(temp_ / "outside", data_ + "linked");
    const TCraftedEntry good = {"Shop.dat", "replacement"};
    struct TReasonCase {
        std::string what;
        std::vector<TCraftedEntry> entries;
        std::string reason;
    };
    const TReasonCase cases[] = {
        {"an empty archive", {}, "it holds no table of this program"},
        {"photos",
         {{"holiday.jpg", "jpeg"}, {"photos/", ""}, {"photos/beach.jpg", "jpeg"}},
         "it holds no table of this program"},
        {"another program's tables",
         {{"levels.dat", "x"}, {"levels.idx", "y"}},
         "it holds no table of this program"},
        {"only a lock file of a table's name", {{"shop.lck", ""}}, "it holds no table of this program"},
        {"a folder entry over a file",
         {{"Aisle.dat", "replacement"}, {"shop.dat/", ""}},
         "the entry 'shop.dat/' is a folder where the data folder has the file 'Shop.dat'"},
        {"a file under a file", {good, {"Aisle.DAT/notes.txt", "x"}}, "needs the folder 'Aisle.dat'"},
        {"a file and a folder of one name",
         {good, {"notes.txt", "x"}, {"NOTES.TXT/", ""}},
         "it holds the name 'NOTES.TXT' twice"},
        {"a name through a linked folder", {good, {"linked/evil", "x"}}, "leads out of the data folder"},
    };
    const TTree before = TreeOf(data_);
    for (const TReasonCase& c : cases) {
        const std::string archive = temp_ / "refused.zip";
        MakeArchive(archive, c.entries);
        try {
            RestoreDatabase(engine_, data_, archive);
            ADD_FAILURE() << c.what << ": restored";
        } catch (const EArchiveError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
            EXPECT_NE(text.find("the data folder was left as it was"), std::string::npos) << text;
        }
        EXPECT_EQ(TreeOf(data_), before) << c.what;
        EXPECT_EQ(Beside(), (TTree{{"outside", ""}, {"refused.zip", ""}})) << c.what;
    }
    EXPECT_EQ(ShopRows().size(), 2u);
}

// A data folder reached through a symbolic link (as one moved to another
// disk is): the restore replaces the folder the link leads to, so the link
// stays a link and both names show the restored tables. Killed restores'
// folders beside that folder go at the next start's clean-up.
TEST_F(RestoreArchiveTest, ADataFolderReachedThroughALinkIsRestoredWhereTheLinkLeads) {
    const fs::path real = temp_ / "elsewhere";
    fs::create_directory(real);
    const std::string linked = temp_ / "linked-data/";
    fs::create_directory_symlink(real, temp_ / "linked-data");
    data_ = linked;
    MakeTables();
    const std::vector<std::string> backedUp = ShopRows();
    const std::string archive = temp_ / "backup.zip";
    BackUpDatabase(engine_, linked, archive, true);
    Sql(linked, {"UPDATE Shop SET Price = 9.99", "DELETE FROM Aisle"});

    RestoreDatabase(engine_, linked, archive);

    EXPECT_TRUE(fs::is_symlink(temp_ / "linked-data"));
    EXPECT_EQ(fs::read_symlink(temp_ / "linked-data"), real);
    EXPECT_EQ(ShopRows(), backedUp);
    data_ = real.string() + "/";
    EXPECT_EQ(ShopRows(), backedUp);
    EXPECT_EQ(Sql(real.string() + "/", {"SELECT * FROM Aisle"}), std::vector<std::string>{"D\tDairy"});
    EXPECT_EQ(Beside(), (TTree{{"backup.zip", ""}, {"elsewhere", ""}, {"linked-data", ""}}));

    const fs::path left = temp_ / ".elsewhere.restore-Ab12Cd";
    fs::create_directories(left / "sub");
    EXPECT_EQ(RemoveRestoreLeftovers(linked), 1);
    EXPECT_FALSE(fs::exists(left));
}

// An archive of many entries, most of them new names and some of them
// names of the data folder in another case: each entry takes its place once
// (a name in another case replaces the file there, never a second file
// beside it), and the tables come back row by row. Each folder is listed
// once, so the restore takes seconds where a listing per entry took minutes;
// the time is printed. The entries: MARKETLY_RESTORE_ENTRIES, else 1,000, or 5,000 times
// KORVEL_STRESS_SCALE under the stress setting (4 for the 20,000 of a large folder of photos).
TEST_F(RestoreArchiveTest, AnArchiveOfManyEntriesPutsEachInItsPlaceOnce) {
    const int32_t count = std::getenv("MARKETLY_RESTORE_ENTRIES") != nullptr
                              ? std::stoi(std::getenv("MARKETLY_RESTORE_ENTRIES"))
                              : testing_support::QuickOrScaled(1000, 5000);
    MakeTables();
    const std::vector<std::string> backedUp = ShopRows();
    const std::string tables = temp_ / "tables.zip";
    BackUpDatabase(engine_, data_, tables, true);
    Sql(data_, {"DELETE FROM Shop"});
    // Every tenth photo is there already, its name upper-cased.
    fs::create_directory(data_ + "Photos");
    const auto photo = [](int32_t n, bool upper) {
        char name[32];
        std::snprintf(name, sizeof name, upper ? "IMG%05d.JPG" : "img%05d.jpg", n);
        return std::string(name);
    };
    const int32_t photos = count / 4;
    for (int32_t n = 0; n < photos; n += 10) WriteFile(data_ + "Photos/" + photo(n, true), "old");

    std::vector<TCraftedEntry> entries;
    {
        int error = 0;
        zip_t* zip = zip_open(tables.c_str(), ZIP_RDONLY, &error);
        ASSERT_NE(zip, nullptr);
        for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
            const std::string name = zip_get_name(zip, i, 0);
            zip_file_t* file = zip_fopen_index(zip, i, 0);
            std::string content;
            char buffer[4096];
            for (zip_int64_t got; (got = zip_fread(file, buffer, sizeof buffer)) > 0;)
                content.append(buffer, got);
            zip_fclose(file);
            entries.push_back({name, content});
        }
        zip_discard(zip);
    }
    const size_t tableEntries = entries.size();
    ASSERT_GE(tableEntries, 4u);
    entries.push_back({"photos/", ""});
    for (int32_t n = 0; n < photos; ++n)
        entries.push_back({"photos/" + photo(n, false), "new " + photo(n, false)});
    for (int32_t n = static_cast<int32_t>(entries.size()); n < count; ++n) {
        entries.push_back({"note" + std::to_string(n) + ".txt", std::to_string(n)});
    }
    const std::string archive = temp_ / "many.zip";
    MakeArchive(archive, entries);

    const auto start = std::chrono::steady_clock::now();
    RestoreDatabase(engine_, data_, archive);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "restored " << entries.size() << " entries in " << seconds << " s\n";

    TTree expected;
    for (size_t i = tableEntries; i < entries.size(); ++i) {
        std::string name = entries[i].name;
        if (name == "photos/") continue;
        const bool taken = name.rfind("photos/", 0) == 0 && std::stoi(name.substr(10, 5)) % 10 == 0;
        if (name.rfind("photos/", 0) == 0)
            name = "Photos/" + (taken ? photo(std::stoi(name.substr(10, 5)), true) : name.substr(7));
        expected[name] = entries[i].content;
    }
    expected["Photos"] = "<folder>";
    TTree tree = TreeOf(data_);
    for (auto it = tree.begin(); it != tree.end();) {
        const std::string extension = fs::path(it->first).extension().string();
        it = extension == ".dat" || extension == ".idx" || extension == ".blb" || extension == ".lck"
                 ? tree.erase(it)
                 : std::next(it);
    }
    EXPECT_EQ(tree.size(), expected.size());
    const auto difference = std::mismatch(tree.begin(), tree.end(), expected.begin(), expected.end());
    EXPECT_TRUE(tree == expected) << "first difference at "
                                  << (difference.first != tree.end() ? difference.first->first : "the end");
    EXPECT_EQ(ShopRows(), backedUp);
    EXPECT_TRUE(Verifies(data_, "Shop"));
}

// A damaged or cut archive: the entries before the damage come out, and
// still the data folder stays as it was.
TEST_F(RestoreArchiveTest, DamagedOrTruncatedArchivesLeaveTheFolderAsItWas) {
    MakeTables();
    const std::string backup = temp_ / "backup.zip";
    BackUpDatabase(engine_, data_, backup, true);
    Sql(data_, {"UPDATE Shop SET Price = 7 WHERE ShopID = 'A1'"});
    const TTree before = TreeOf(data_);
    const std::string whole = ReadFile(backup);

    const std::string damaged = temp_ / "damaged.zip";
    const std::string payload(5000, 'p');
    MakeArchive(damaged, {{"Shop.dat", "first"}, {"Shop.idx", payload}});
    std::string bytes = ReadFile(damaged);
    const size_t at = bytes.find(payload);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 2500] = 'q';
    WriteFile(damaged, bytes);

    const std::string cutEnd = temp_ / "cut-end.zip";
    WriteFile(cutEnd, whole.substr(0, whole.size() - 30));
    const std::string cutHalf = temp_ / "cut-half.zip";
    WriteFile(cutHalf, whole.substr(0, whole.size() / 2));
    const std::string notZip = temp_ / "not.zip";
    WriteFile(notZip, "this is no archive");

    for (const std::string& archive :
         {damaged, cutEnd, cutHalf, notZip, std::string(temp_ / "missing.zip")}) {
        EXPECT_THROW(RestoreDatabase(engine_, data_, archive), EArchiveError) << archive;
        EXPECT_EQ(TreeOf(data_), before) << archive;
    }
    EXPECT_EQ(Beside().size(), 5u) << "only the archives lie beside the data folder";
}

// A table that any process has open is not replaced under it.
TEST_F(RestoreArchiveTest, TableInUseRefusesTheRestore) {
    MakeTables();
    const std::string archive = temp_ / "backup.zip";
    BackUpDatabase(engine_, data_, archive, true);
    Sql(data_, {"DELETE FROM Shop"});
    const TTree before = TreeOf(data_);
    {
        korvel::components::TKORVELDatabase database;
        database.SetDatabaseName("Open");
        database.SetDirectory(data_);
        korvel::components::TKORVELTable shop;
        shop.SetDatabaseName("Open");
        shop.SetTableName("Shop");
        shop.Open();
        try {
            RestoreDatabase(engine_, data_, archive);
            ADD_FAILURE() << "restored over an open table";
        } catch (const korvel::EKORVELEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), korvel::kErrAccessDenied);
        }
        EXPECT_EQ(TreeOf(data_), before);
        EXPECT_TRUE(ShopRows().empty());
    }
    RestoreDatabase(engine_, data_, archive);
    EXPECT_EQ(ShopRows().size(), 2u);
}

// A restore killed at a random point of its work, in a process of its own:
// the data folder is then the old one or the restored one, whole, and its
// tables open. (The lock file is the folder's own in both.)
TEST_F(RestoreArchiveTest, KilledRestoreLeavesTheOldOrTheNewFolder) {
    MakeTables();
    std::mt19937 random(testing_support::TestSeed());
    const uint32_t seed = testing_support::TestSeed();
    random.seed(seed);
    std::string blobs(200000, '\0');
    for (char& c : blobs) c = static_cast<char>(random());
    WriteFile(data_ + "Pictures.blb", blobs);
    const std::string archive = temp_ / "backup.zip";
    BackUpDatabase(engine_, data_, archive, true);
    Sql(data_, {"UPDATE Shop SET Price = 7", "DELETE FROM Aisle"});
    WriteFile(data_ + "Pictures.blb", "changed");
    const std::string saved = temp_ / "saved";
    fs::copy(data_, saved, fs::copy_options::recursive);
    auto withoutLockFile = [](TTree tree) {
        tree.erase("korvel.lck");
        return tree;
    };
    const TTree oldTree = withoutLockFile(TreeOf(data_));
    int32_t steps = 0;
    RestoreDatabase(engine_, data_, archive, [&](int) { ++steps; });
    const TTree newTree = withoutLockFile(TreeOf(data_));
    ASSERT_NE(oldTree, newTree);

    const int32_t rounds = testing_support::Scaled(8);  // a process start each: KORVEL_STRESS_SCALE for more
    int32_t oldSeen = 0, newSeen = 0;
    for (int32_t round = 0; round < rounds; ++round) {
        fs::remove_all(data_);
        fs::copy(saved, data_, fs::copy_options::recursive);
        {
            testing_support::TChildProcess restorer(RESTORE_HELPER, {data_, archive});
            // The steps run from the first extracted block to the report after
            // the swap; the kill comes before one of them or after the last.
            const int32_t stop = std::uniform_int_distribution<int32_t>(1, steps + 1)(random);
            for (int32_t step = 1; step < stop; ++step) {
                const std::string line = step == 1 ? restorer.Receive() : restorer.Ask("go");
                if (line.rfind("step ", 0) != 0) break;
            }
            restorer.Kill();
        }
        const TTree tree = withoutLockFile(TreeOf(data_));
        const bool isOld = tree == oldTree, isNew = tree == newTree;
        EXPECT_TRUE(isOld || isNew) << "round " << round << ", seed " << seed;
        oldSeen += isOld;
        newSeen += isNew;
        EXPECT_EQ(ShopRows().size(), 2u) << "round " << round << ", seed " << seed;
        for (const auto& entry : fs::directory_iterator(temp_.Path())) {
            if (entry.path().filename().string().rfind(".data.restore-", 0) == 0)
                fs::remove_all(entry.path());
        }
    }
    std::cout << "killed restores: " << oldSeen << " left the old folder, " << newSeen << " the new one\n";
}

// What killed restores left beside the data folder goes at the next start:
// only folders of the staging name's exact form, real folders, and none a
// restore at work holds.
TEST_F(RestoreArchiveTest, LeftoversOfKilledRestoresGoAndNothingElse) {
    const fs::path beside = fs::path(data_).parent_path().parent_path();
    WriteFile(data_ + "Shop.dat", "table");
    const fs::path elsewhere = beside / "elsewhere";
    fs::create_directory(elsewhere);
    WriteFile(elsewhere / "keep.dat", "keep");
    struct TCase {
        std::string name;
        enum { Folder, File, Link } kind;
        bool goes;
    };
    const std::vector<TCase> cases = {
        {".data.restore-Ab12Cd", TCase::Folder, true},  // killed before or after the swap
        {".data.restore-xY9zQ0", TCase::Folder, true},
        {".data.restore-Ab12C", TCase::Folder, false},  // not six characters
        {".data.restore-Ab12Cde", TCase::Folder, false},
        {".data.restore-Ab-2Cd", TCase::Folder, false},   // not letters and digits
        {".other.restore-Ab12Cd", TCase::Folder, false},  // another folder's
        {"data.restore-Ab12Cd", TCase::Folder, false},
        {".data.restore-File01", TCase::File, false},
        {".data.restore-Link01", TCase::Link, false},  // a link to a folder elsewhere
    };
    for (const TCase& c : cases) {
        const fs::path path = beside / c.name;
        if (c.kind == TCase::Folder) {
            fs::create_directories(path / "sub");
            WriteFile(path / "sub" / "Shop.dat", "staged");
        } else if (c.kind == TCase::File) {
            WriteFile(path, "file");
        } else {
            fs::create_directory_symlink(elsewhere, path);
        }
    }
    // A restore at work holds its folder locked.
    const fs::path working = beside / ".data.restore-Work01";
    fs::create_directory(working);
    const int held = open(working.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    EXPECT_EQ(RemoveRestoreLeftovers(data_), 2);
    for (const TCase& c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(beside / c.name)), !c.goes) << c.name;
    }
    EXPECT_TRUE(fs::exists(working));
    EXPECT_EQ(ReadFile(elsewhere / "keep.dat"), "keep");
    EXPECT_EQ(ReadFile(data_ + "Shop.dat"), "table");
    close(held);
    // Given up by its holder, it is a leftover too.
    EXPECT_EQ(RemoveRestoreLeftovers(data_), 1);
    EXPECT_FALSE(fs::exists(working));
}

}  // namespace
}  // namespace marketly
