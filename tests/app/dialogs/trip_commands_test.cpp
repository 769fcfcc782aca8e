// Copying and deleting trips against a data folder made by the test: what
// the tables hold afterwards, the backup a delete makes first, and that a
// failure on the way leaves the trip and its entries as they were.
#include "app/dialogs/trip_commands.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>

#include "app/transfer/backup_archive.h"
#include "engine/components/engine/korvel_engine.h"
#include "platform/base/exceptions.h"
#include "platform/data/date_time.h"
#include "tests/app/dialogs/dialog_fixture.h"

namespace marketly {
namespace {

namespace fs = std::filesystem;

const char* const kEntryColumns =
    "StoreID, AisleID, CategoryID, ProductID, BrandID, SizeID, UnitID, Price, Per, Discount, Quantity";

std::string TodaysArchive(int n) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d_%d.zip", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, n);
    return name;
}

// The bytes of one entry of a zip archive; empty when it has none of the name.
std::string ArchiveEntry(const std::string& archive, const std::string& name) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) return {};
    std::string content;
    if (zip_file_t* file = zip_fopen(zip, name.c_str(), 0)) {
        char buffer[4096];
        for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;) content.append(buffer, n);
        zip_fclose(file);
    }
    zip_close(zip);
    return content;
}

std::vector<std::string> ArchiveEntries(const std::string& archive) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) return {};
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) names.emplace_back(zip_get_name(zip, i, 0));
    zip_close(zip);
    std::sort(names.begin(), names.end());
    return names;
}

// A handler of one engine event that refuses every change of one table while the object lives.
class TRefusingTrigger {
public:
    TRefusingTrigger(korvel::components::TTriggerEvent korvel::components::TKORVELEngine::*event,
                     const char* table)
        : event_(event) {
        korvel::components::EngineComponent()->*event_ = [table](auto&, auto&, auto&, const std::string& name,
                                                                 auto&) {
            if (strcasecmp(fs::path(name).stem().c_str(), table) == 0) throw platform::Exception("refused");
        };
    }
    ~TRefusingTrigger() { korvel::components::EngineComponent()->*event_ = nullptr; }

private:
    korvel::components::TTriggerEvent korvel::components::TKORVELEngine::*event_;
};

class TripCommandsTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        Connect();
        Exec(
            {"INSERT INTO trip (TripID, Trip, TripDate, TripTotal, TripDefault) VALUES "
             "('T0000001', 'Weekly', '2026-12-10', 4.50, TRUE)",
             "INSERT INTO trip (TripID, Trip, TripDate, TripTotal) VALUES ('T0000002', 'Party', "
             "'2026-11-01', 3)",
             "INSERT INTO shop (ShopID, TripID, StoreID, ProductID, Price, Per, Discount, Quantity) VALUES "
             "('E0000001', 'T0000001', 'S0000001', 'P0000001', 2.50, 1.25, 1.00, 2)",
             "INSERT INTO shop (ShopID, TripID, AisleID, CategoryID, BrandID, SizeID, UnitID, Price) VALUES "
             "('E0000002', 'T0000001', 'A0000001', 'C0000001', 'B0000001', 'Z0000001', 'U0000001', 0.99)",
             "INSERT INTO shop (ShopID, TripID, Quantity) VALUES ('E0000003', 'T0000001', 7)",
             "INSERT INTO shop (ShopID, TripID, Price, Quantity) VALUES ('E0000004', 'T0000002', 3, 1)"});
    }
    korvel::components::TKORVELDatabase& Database() { return pantry_->Database(); }
    std::vector<std::string> Entries(const std::string& tripId) {
        return Lines(std::string("SELECT ") + kEntryColumns + " FROM shop WHERE TripID = '" + tripId +
                     "' ORDER BY Quantity, Price");
    }
    std::vector<std::string> EntryKeys(const std::string& tripId) {
        return Lines("SELECT ShopID FROM shop WHERE TripID = '" + tripId + "'");
    }
    std::vector<std::string> Trip(const std::string& tripId) {
        return Lines("SELECT Trip, TripDate, TripTotal, TripDefault FROM trip WHERE TripID = '" + tripId +
                     "'");
    }
    std::vector<std::string> AllRows() {
        std::vector<std::string> rows = Lines("SELECT * FROM trip ORDER BY TripID");
        for (const std::string& line : Lines("SELECT * FROM shop ORDER BY ShopID")) rows.push_back(line);
        return rows;
    }
};

TEST_F(TripCommandsTest, ACopyHasTheEntriesUnderNewKeysAndANamedDatedTrip) {
    const int32_t day = platform::EncodeDate(2026, 12, 13);
    const std::string copy = CopyTrip(Database(), "T0000001", day);
    ASSERT_EQ(copy.size(), 8u);
    EXPECT_EQ(Trip(copy), std::vector<std::string>{"Copy of Weekly\t2026-12-13\t4.5\tFalse"});
    // Every column of every entry as the source's, null staying null.
    EXPECT_EQ(Entries(copy), Entries("T0000001"));
    EXPECT_EQ(Entries(copy).size(), 3u);
    const std::vector<std::string> keys = EntryKeys(copy);
    std::set<std::string> distinct(keys.begin(), keys.end());
    EXPECT_EQ(distinct.size(), 3u);
    for (const std::string& key : EntryKeys("T0000001")) EXPECT_EQ(distinct.count(key), 0u) << key;
    for (const std::string& key : keys) EXPECT_EQ(key.size(), 8u);
    // The source is as it was.
    EXPECT_EQ(Trip("T0000001"), std::vector<std::string>{"Weekly\t2026-12-10\t4.5\tTrue"});

    // A trip without entries gives only its trip row; a null total stays null.
    Exec({"INSERT INTO trip (TripID, Trip) VALUES ('T0000003', '" + std::string(50, 'x') + "')"});
    const std::string empty = CopyTrip(Database(), "T0000003", day);
    EXPECT_TRUE(EntryKeys(empty).empty());
    // A 50-character name keeps its column's 50 characters.
    EXPECT_EQ(Trip(empty),
              std::vector<std::string>{"Copy of " + std::string(42, 'x') + "\t2026-12-13\t\\N\tFalse"});

    EXPECT_THROW(CopyTrip(Database(), "T0000009", day), platform::EDatabaseError);
}

TEST_F(TripCommandsTest, ACopyThatFailsOnTheWayLeavesNothing) {
    const std::vector<std::string> before = AllRows();
    {
        // The trip row is written after the entries: refusing it fails the copy at its end.
        TRefusingTrigger refuse(&korvel::components::TKORVELEngine::BeforeInsertTrigger, "trip");
        EXPECT_ANY_THROW(CopyTrip(Database(), "T0000001", platform::EncodeDate(2026, 12, 13)));
    }
    EXPECT_EQ(AllRows(), before);
    // The tables work on afterwards.
    const std::string copy = CopyTrip(Database(), "T0000001", platform::EncodeDate(2026, 12, 13));
    EXPECT_EQ(Entries(copy).size(), 3u);
}

TEST_F(TripCommandsTest, ADeleteBacksUpFirstThenTakesTheTripWithItsEntries) {
    for (int n : {1, 2}) std::ofstream(paths_.AppDir + TodaysArchive(n)) << "older";
    // Files that are not tables of the data folder itself stay out of the archive.
    std::ofstream(paths_.DataDir + "trip.lck") << "lock";
    std::ofstream(paths_.DataDir + "notes.txt") << "notes";
    fs::create_directory(paths_.DataDir + "old");
    std::ofstream(paths_.DataDir + "old/trip.dat") << "old table";
    const std::string tripsBefore = ReadWholeFile(paths_.DataDir + "trip.dat");
    const std::string entriesBefore = ReadWholeFile(paths_.DataDir + "shop.dat");
    const std::string archive = BackUpBeforeDelete(Database(), paths_);
    DeleteTrip(Database(), "T0000001");
    EXPECT_EQ(archive, paths_.AppDir + TodaysArchive(3));
    // The archive holds the data folder's table files as they were before the delete.
    const std::vector<std::string> entries = ArchiveEntries(archive);
    EXPECT_EQ(entries, (std::vector<std::string>{"aisle.dat",    "aisle.idx",    "brand.dat", "brand.idx",
                                                 "category.dat", "category.idx", "items.dat", "items.idx",
                                                 "product.dat",  "product.idx",  "shop.dat",  "shop.idx",
                                                 "size.dat",     "size.idx",     "store.dat", "store.idx",
                                                 "trip.dat",     "trip.idx",     "unit.dat",  "unit.idx"}));
    EXPECT_EQ(ArchiveEntry(archive, "trip.dat"), tripsBefore);
    EXPECT_EQ(ArchiveEntry(archive, "shop.dat"), entriesBefore);
    EXPECT_NE(ReadWholeFile(paths_.DataDir + "shop.dat"), entriesBefore);
    EXPECT_EQ(ReadWholeFile(paths_.AppDir + TodaysArchive(2)), "older");
    EXPECT_TRUE(Trip("T0000001").empty());
    EXPECT_TRUE(EntryKeys("T0000001").empty());
    EXPECT_EQ(EntryKeys("T0000002"), std::vector<std::string>{"E0000004"});
    EXPECT_EQ(FirstTripID(Database()), "T0000002");

    DeleteTrip(Database(), "T0000002");
    EXPECT_EQ(FirstTripID(Database()), "");
    const std::string untitled = AddUntitledTrip(Database(), platform::EncodeDate(2026, 12, 13));
    EXPECT_EQ(Trip(untitled), std::vector<std::string>{"Untitled\t2026-12-13\t\\N\t\\N"});
    EXPECT_EQ(FirstTripID(Database()), untitled);
}

TEST_F(TripCommandsTest, AFailedBackupOrAFailedDeleteLeavesTheTripWithItsEntries) {
    const std::vector<std::string> before = AllRows();
    // The backup cannot be written: it raises, and the trip list, which backs up first, deletes nothing.
    TAppPaths noFolder = paths_;
    noFolder.AppDir = folder_ / "missing/";
    EXPECT_THROW(BackUpBeforeDelete(Database(), noFolder), EArchiveError);
    EXPECT_FALSE(fs::exists(noFolder.AppDir));
    EXPECT_EQ(AllRows(), before);
    {
        // The entries go before the trip: refusing the trip's delete fails the command at its end.
        TRefusingTrigger refuse(&korvel::components::TKORVELEngine::BeforeDeleteTrigger, "trip");
        EXPECT_ANY_THROW(DeleteTrip(Database(), "T0000001"));
    }
    EXPECT_EQ(AllRows(), before);
}

}  // namespace
}  // namespace marketly
