// Backups: which files an archive takes and under which names, the names of
// the archives, the archive format as other zip tools read it, a failed
// backup that leaves no archive behind, and a backup taken while another
// process writes whose restored tables verify clean and hold whole
// transactions only.

#include "app/transfer/backup_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <exception>
#include <set>
#include <thread>
#include <vector>

#include "app/transfer/restore_archive.h"
#include "tests/app/transfer/transfer_fixture.h"
#include "tests/tools/child_process.h"
#include "tests/tools/test_seed.h"

namespace marketly {
namespace {

// The entry names as `unzip -Z1` lists them: another tool reads the archive.
std::set<std::string> UnzipList(const std::string& archive) {
    std::set<std::string> names;
    FILE* pipe = popen(("unzip -Z1 '" + archive + "' 2>&1").c_str(), "r");
    char line[1024];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string name = line;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        names.insert(name);
    }
    if (pipe != nullptr) {
        EXPECT_EQ(pclose(pipe), 0) << "unzip -Z1 " << archive;
    }
    return names;
}

// An entry's content as libzip extracts it, checked against its CRC.
std::string EntryContent(const std::string& archive, const std::string& name) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) return "<no archive>";
    std::string content = "<no entry>";
    if (zip_file_t* file = zip_fopen(zip, name.c_str(), 0)) {
        content.clear();
        char buffer[4096];
        zip_int64_t got;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) content.append(buffer, got);
        if (got < 0) content = "<damaged>";
        zip_fclose(file);
    }
    zip_discard(zip);
    return content;
}

class BackupArchiveTest : public TTransferTest {};

// A memo of its own length and letter for each row.
std::string Note(int32_t id) { return std::string(200 + id % 7, static_cast<char>('a' + id % 26)); }

TEST_F(BackupArchiveTest, TakesTheTableFilesWithTheirRelativeNamesNeverTheLockFile) {
    WriteFile(data_ + "shop.dat", "shop records");
    WriteFile(data_ + "shop.idx", "shop keys");
    WriteFile(data_ + "x.blb", "x blobs");
    WriteFile(data_ + "korvel.lck", "");
    WriteFile(data_ + "AISLE.DAT", "aisle records");
    WriteFile(data_ + "notes.txt", "not a table");
    WriteFile(data_ + "shop.jnl", "journal");
    fs::create_directories(data_ + "sub/deeper");
    WriteFile(data_ + "sub/y.dat", "y records");
    WriteFile(data_ + "sub/deeper/z.idx", "z keys");
    WriteFile(data_ + "sub/korvel.lck", "");

    const std::string full = temp_ / "full.zip";
    BackUpDatabase(engine_, data_, full, true);
    EXPECT_EQ(UnzipList(full), (std::set<std::string>{"AISLE.DAT", "shop.dat", "shop.idx", "sub/deeper/z.idx",
                                                      "sub/y.dat", "x.blb"}));
    EXPECT_EQ(EntryContent(full, "sub/y.dat"), "y records");
    EXPECT_EQ(EntryContent(full, "shop.dat"), "shop records");

    // The automatic backups take the data folder itself only.
    const std::string flat = temp_ / "flat.zip";
    BackUpDatabase(engine_, data_, flat, false);
    EXPECT_EQ(UnzipList(flat), (std::set<std::string>{"AISLE.DAT", "shop.dat", "shop.idx", "x.blb"}));
}

TEST_F(BackupArchiveTest, ArchiveNamesTakeTheFirstFreeNumberOfTheDay) {
    struct TNameCase {
        std::vector<std::string> present;
        std::string expected;
    };
    const TNameCase cases[] = {
        {{}, "20261210_1.zip"},
        {{"20261210_1.zip"}, "20261210_2.zip"},
        {{"20261210_1.zip", "20261210_2.zip"}, "20261210_3.zip"},
        {{"20261210_2.zip"}, "20261210_1.zip"},
        {{"20261210_1.ZIP"}, "20261210_2.zip"},
        {{"20261209_1.zip", "20261210_1.txt"}, "20261210_1.zip"},
    };
    for (const TNameCase& c : cases) {
        testing_support::TTempFolder folder;
        for (const std::string& name : c.present) WriteFile(folder / name, "");
        EXPECT_EQ(NextBackupArchiveName(folder.Path(), 2026, 12, 10), folder / c.expected)
            << "with " << c.present.size() << " present";
        EXPECT_EQ(NextBackupArchiveName(folder.Path() + "/", 2026, 12, 10), folder / c.expected);
    }
}

// The archive's own records: no Zip64 record for a small archive, and the
// UTF-8 flag (bit 11 of the central header's flags) on a name that is not
// plain ASCII.
TEST_F(BackupArchiveTest, SmallArchivesCarryNoZip64RecordsAndNamesAreUtf8) {
    WriteFile(data_ + "épicerie.dat", "épicerie");
    WriteFile(data_ + "shop.dat", "shop");
    const std::string archive = temp_ / "names.zip";
    BackUpDatabase(engine_, data_, archive, true);
    const std::string bytes = ReadFile(archive);
    EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos) << "a Zip64 end record";
    EXPECT_EQ(bytes.find(std::string("PK\x06\x07", 4)), std::string::npos) << "a Zip64 end locator";
    std::map<std::string, bool> utf8Flag;
    for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
         at = bytes.find("PK\x01\x02", at + 4)) {
        const auto u16 = [&](size_t offset) {
            return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + offset])) |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes[at + offset + 1])) << 8;
        };
        utf8Flag[bytes.substr(at + 46, u16(28))] = (u16(8) & 0x0800) != 0;
    }
    EXPECT_EQ(utf8Flag, (std::map<std::string, bool>{{"shop.dat", false}, {"épicerie.dat", true}}));
    EXPECT_EQ(UnzipList(archive), (std::set<std::string>{"shop.dat", "épicerie.dat"}));
}

TEST_F(BackupArchiveTest, EmptyFolderGivesAnEmptyArchive) {
    const std::string archive = temp_ / "empty.zip";
    BackUpDatabase(engine_, data_, archive, true);
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip_get_num_entries(zip, 0), 0);
    zip_discard(zip);
}

// A file that goes missing while the archive is written makes the backup
// fail: the earlier archive of that name stays as it was and nothing else is
// left in its folder.
TEST_F(BackupArchiveTest, FailedBackupLeavesNoArchiveUnderTheName) {
    WriteFile(data_ + "a.idx", std::string(100000, 'a'));
    WriteFile(data_ + "b.idx", std::string(100000, 'b'));
    WriteFile(data_ + "c.idx", std::string(100000, 'c'));
    const std::string folder = temp_ / "archives";
    fs::create_directory(folder);
    const std::string archive = folder + "/20261210_1.zip";
    WriteFile(archive, "the earlier archive");
    bool removed = false;
    std::vector<int> reports;
    auto progress = [&](int percent) {
        reports.push_back(percent);
        if (!removed) removed = fs::remove(data_ + "c.idx");
    };
    EXPECT_THROW(BackUpDatabase(engine_, data_, archive, true, progress), EArchiveError);
    EXPECT_TRUE(removed);
    EXPECT_EQ(TreeOf(folder), (TTree{{"20261210_1.zip", "the earlier archive"}}));

    // An archive whose folder does not exist: refused, nothing made.
    EXPECT_THROW(BackUpDatabase(engine_, data_, temp_ / "none/x.zip", true), EArchiveError);
    EXPECT_FALSE(fs::exists(temp_ / "none"));
}

TEST_F(BackupArchiveTest, ProgressRunsUpToAHundred) {
    for (const char* name : {"a.dat", "b.dat", "c.idx"}) WriteFile(data_ + name, std::string(50000, *name));
    std::vector<int> reports;
    BackUpDatabase(engine_, data_, temp_ / "p.zip", true, [&](int percent) { reports.push_back(percent); });
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 100);
}

// Another process inserts rows in transactions of two while the backup runs.
// The backup holds each table's lock while it reads its files, so the
// archive shows the table between two commits: restored, it verifies clean
// and holds whole pairs only, each row with its memo.
TEST_F(BackupArchiveTest, BackupBesideAWritingProcessHoldsWholeTransactions) {
    Sql(data_, {"CREATE TABLE Items (Id INTEGER, Name VARCHAR(20), Note MEMO, PRIMARY KEY (Id))",
                "CREATE INDEX ByName ON Items (Name)"});
    testing_support::TChildProcess writer(SQLRUN_PROGRAM, {data_});
    const int32_t pairs = testing_support::Scaled(150);
    // The statements go to the writer from a thread of their own: more of them than the pipes hold
    // would otherwise leave the writer waiting for its answers to be read and this test waiting for
    // the writer to read its statements.
    std::thread sender([&writer, pairs] {
        for (int32_t pair = 0; pair < pairs; ++pair) {
            writer.Send("START TRANSACTION;");
            for (int32_t id = 2 * pair + 1; id <= 2 * pair + 2; ++id) {
                writer.Send("INSERT INTO Items (Id, Name, Note) VALUES (" + std::to_string(id) + ", 'Item " +
                            std::to_string(id) + "', '" + Note(id) + "');");
            }
            writer.Send("COMMIT;");
        }
    });
    // The writer is at work when the backup starts.
    EXPECT_EQ(writer.Receive(), "-- 0 rows affected");
    const std::string archive = temp_ / "live.zip";
    // A failed backup is reported once the writer is through, so that the sender is joined first.
    std::exception_ptr failure;
    try {
        BackUpDatabase(engine_, data_, archive, true);
    } catch (...) {
        failure = std::current_exception();
    }
    std::vector<std::string> answers;
    for (int32_t i = 1; i < 4 * pairs; ++i) answers.push_back(writer.Receive());
    sender.join();
    if (failure) std::rethrow_exception(failure);
    for (const std::string& answer : answers) ASSERT_EQ(answer.rfind("-- ", 0), 0u) << answer;

    const std::string restored = temp_ / "restored/";
    fs::create_directory(restored);
    RestoreDatabase(engine_, restored, archive);
    EXPECT_TRUE(Verifies(restored, "Items"));
    const std::vector<std::string> rows =
        Sql(restored, {"SELECT Id, Name, LENGTH(Note), CAST(SUBSTRING(Note FROM 1 FOR 3) AS VARCHAR(3)) FROM "
                       "Items ORDER BY Id"});
    EXPECT_EQ(rows.size() % 2, 0u) << "half a transaction in the archive";
    for (size_t i = 0; i < rows.size(); ++i) {
        const int32_t id = static_cast<int32_t>(i) + 1;
        const std::string note = Note(id);
        EXPECT_EQ(rows[i], std::to_string(id) + "\tItem " + std::to_string(id) + "\t" +
                               std::to_string(note.size()) + "\t" + note.substr(0, 3));
    }
    std::cout << "the archive holds " << rows.size() << " of " << 2 * pairs << " rows\n";
}

// The work folder of a backup: one at work (its process waits between two
// progress reports) keeps it through the clean-up and completes its
// archive; one killed leaves only it, and the clean-up removes it and
// nothing else of the folder.
TEST_F(BackupArchiveTest, TheCleanUpRemovesAKilledBackupsFolderAndSparesOneAtWork) {
    for (const char* name : {"shop.dat", "shop.idx", "items.dat"})
        WriteFile(data_ + name, std::string(30000, *name));
    const std::string folder = temp_ / "archives";
    fs::create_directory(folder);
    // Names that only look like a work folder's, and a foreign hidden file.
    for (const char* name : {".x.zip.backup-Ab12C", ".x.zip.backup-Ab_2Cd", "x.zip.backup-Ab12Cd"})
        fs::create_directory(folder + "/" + name);
    WriteFile(folder + "/.y.zip.backup-Ab12Cd", "a file");
    WriteFile(folder + "/.notes", "the user's own");
    const TTree before = TreeOf(folder);

    {
        testing_support::TChildProcess working(BACKUP_HELPER, {data_, folder + "/working.zip"});
        std::string line = working.Receive();
        ASSERT_EQ(line.rfind("step ", 0), 0u) << line;
        EXPECT_EQ(RemoveBackupLeftovers(folder), 0);
        while (line.rfind("step ", 0) == 0) line = working.Ask("go");
        EXPECT_EQ(line, "done");
    }
    EXPECT_EQ(UnzipList(folder + "/working.zip"),
              (std::set<std::string>{"items.dat", "shop.dat", "shop.idx"}));
    fs::remove(folder + "/working.zip");
    {
        testing_support::TChildProcess killed(BACKUP_HELPER, {data_, folder + "/killed.zip"});
        std::string line = killed.Receive();
        while (line.rfind("step ", 0) == 0 && std::stoi(line.substr(5)) == 0) line = killed.Ask("go");
        ASSERT_EQ(line.rfind("step ", 0), 0u) << line;
        killed.Kill();
    }
    EXPECT_NE(TreeOf(folder), before);
    EXPECT_EQ(RemoveBackupLeftovers(folder), 1);
    EXPECT_EQ(TreeOf(folder), before);
}

}  // namespace
}  // namespace marketly
