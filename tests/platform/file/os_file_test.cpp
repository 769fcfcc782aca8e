#include "platform/file/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/system/os_error.h"
#include "tests/tools/child_process.h"
#include "tests/tools/temp_folder.h"

namespace platform {
namespace {

using testing_support::TChildProcess;
using testing_support::TTempFolder;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Err(uint32_t error) { return "err " + std::to_string(error); }

class OSFileTest : public ::testing::Test {
protected:
    void SetUp() override { WriteText(file_, "0123456789"); }
    TTempFolder folder_;
    const std::string file_ = folder_ / "trip.dat";
};

TEST_F(OSFileTest, ByteLocksHoldBetweenProcessesAndAcrossOtherDescriptors) {
    TChildProcess child(FILE_LOCK_HELPER);
    ASSERT_EQ(child.Ask("open " + file_ + " shared"), "ok");
    ASSERT_EQ(child.Ask("lock 100 1"), "ok");

    const FileHandle handle = OpenFileOS(file_, false, false, false, false);
    ASSERT_NE(handle, kInvalidFileHandle);
    EXPECT_FALSE(LockFileRange(handle, 100, 1));
    EXPECT_EQ(GetLastOSError(), kOSErrorLockViolation);
    EXPECT_FALSE(LockFileRange(handle, 90, 20));  // overlaps the child's byte
    ASSERT_TRUE(LockFileRange(handle, 101, 1));

    // Closing an unrelated descriptor of the file in the locking process
    // must not drop its lock.
    ASSERT_EQ(child.Ask("touch " + file_), "ok");
    EXPECT_FALSE(LockFileRange(handle, 100, 1));
    // Nor does one here drop ours.
    {
        const FileHandle other = OpenFileOS(file_, true, false, false, false);
        ASSERT_NE(other, kInvalidFileHandle);
        CloseFileOS(other);
    }
    EXPECT_EQ(child.Ask("lock 101 1"), Err(kOSErrorLockViolation));

    // Locks die with the process that held them.
    child.Kill();
    EXPECT_TRUE(LockFileRange(handle, 100, 1));
    CloseFileOS(handle);
}

TEST_F(OSFileTest, RangesOfOneHandleNeverOverlapOrMerge) {
    const FileHandle handle = OpenFileOS(file_, false, false, false, false);
    ASSERT_NE(handle, kInvalidFileHandle);
    ASSERT_TRUE(LockFileRange(handle, 100, 10));
    struct Case {
        int64_t start, length;
        bool locks;
    };
    const Case cases[] = {{100, 10, false}, {109, 1, false}, {95, 6, false}, {0, 1000, false},
                          {110, 5, true},   {95, 5, true},   {0, 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(LockFileRange(handle, c.start, c.length), c.locks) << c.start << "+" << c.length;
    }
    // An unlock must name exactly a held range.
    EXPECT_FALSE(UnlockFileRange(handle, 100, 5));
    EXPECT_FALSE(UnlockFileRange(handle, 100, 15));
    EXPECT_TRUE(UnlockFileRange(handle, 100, 10));
    EXPECT_FALSE(UnlockFileRange(handle, 100, 10));
    // The neighbours stayed locked on their own.
    TChildProcess child(FILE_LOCK_HELPER);
    ASSERT_EQ(child.Ask("open " + file_ + " shared"), "ok");
    EXPECT_EQ(child.Ask("lock 100 10"), "ok");
    EXPECT_EQ(child.Ask("lock 110 1"), Err(kOSErrorLockViolation));
    EXPECT_EQ(child.Ask("lock 99 1"), Err(kOSErrorLockViolation));
    CloseFileOS(handle);
}

// A run of one-byte locks goes back with one unlock only when the handle holds every byte of it on its
// own: a gap, a wider range inside it or a byte past it refuses the whole run and unlocks nothing.
TEST_F(OSFileTest, ARunOfByteLocksUnlocksWholeOrNotAtAll) {
    const FileHandle handle = OpenFileOS(file_, false, false, false, false);
    ASSERT_NE(handle, kInvalidFileHandle);
    for (int64_t at = 200; at < 205; ++at) ASSERT_TRUE(LockFileRange(handle, at, 1));
    ASSERT_TRUE(LockFileRange(handle, 206, 2));
    struct Case {
        int64_t start, count;
    };
    const Case refused[] = {{199, 3}, {203, 4}, {204, 3}, {206, 2}, {200, 0}};
    for (const Case& c : refused) {
        EXPECT_FALSE(UnlockFileBytes(handle, c.start, c.count)) << c.start << "+" << c.count;
    }
    TChildProcess child(FILE_LOCK_HELPER);
    ASSERT_EQ(child.Ask("open " + file_ + " shared"), "ok");
    EXPECT_EQ(child.Ask("lock 200 5"), Err(kOSErrorLockViolation));
    EXPECT_TRUE(UnlockFileBytes(handle, 201, 3));
    EXPECT_FALSE(UnlockFileBytes(handle, 201, 1));
    EXPECT_EQ(child.Ask("lock 201 3"), "ok");
    EXPECT_EQ(child.Ask("lock 200 1"), Err(kOSErrorLockViolation));
    EXPECT_EQ(child.Ask("lock 204 1"), Err(kOSErrorLockViolation));
    EXPECT_TRUE(UnlockFileRange(handle, 200, 1));
    EXPECT_TRUE(UnlockFileRange(handle, 206, 2));
    CloseFileOS(handle);
}

// A held range grows into a wider one without being given up on the way, and only when nothing else
// lies inside: the range the handle took before stays its own after a refusal. Afterwards the wider
// range is one range like any other.
TEST_F(OSFileTest, AHeldRangeGrowsAroundItselfOrStaysAsItWas) {
    const FileHandle handle = OpenFileOS(file_, false, false, false, false);
    ASSERT_NE(handle, kInvalidFileHandle);
    TChildProcess child(FILE_LOCK_HELPER);
    ASSERT_EQ(child.Ask("open " + file_ + " shared"), "ok");
    ASSERT_TRUE(LockFileRange(handle, 120, 1));
    ASSERT_EQ(child.Ask("lock 140 1"), "ok");

    EXPECT_FALSE(ExtendFileRangeLock(handle, 120, 1, 100, 50));  // the child's byte lies inside
    EXPECT_EQ(GetLastOSError(), kOSErrorLockViolation);
    EXPECT_EQ(child.Ask("lock 120 1"), Err(kOSErrorLockViolation));
    EXPECT_FALSE(ExtendFileRangeLock(handle, 121, 1, 100, 30));  // not held
    EXPECT_EQ(GetLastOSError(), 158u);                           // not locked
    ASSERT_TRUE(LockFileRange(handle, 105, 1));
    EXPECT_FALSE(ExtendFileRangeLock(handle, 120, 1, 100, 30));  // a second range of its own inside
    ASSERT_TRUE(UnlockFileRange(handle, 105, 1));

    ASSERT_TRUE(ExtendFileRangeLock(handle, 120, 1, 100, 30));
    EXPECT_EQ(child.Ask("lock 100 1"), Err(kOSErrorLockViolation));
    EXPECT_EQ(child.Ask("lock 129 1"), Err(kOSErrorLockViolation));
    EXPECT_EQ(child.Ask("lock 130 1"), "ok");
    EXPECT_FALSE(UnlockFileRange(handle, 120, 1));
    EXPECT_TRUE(UnlockFileRange(handle, 100, 30));
    EXPECT_EQ(child.Ask("lock 100 30"), "ok");
    CloseFileOS(handle);
}

// Two held ranges go back together; whatever the handle holds between them stays held, and a pair of
// which the handle lacks one unlocks neither.
TEST_F(OSFileTest, TwoHeldRangesGoBackTogetherAndNothingBetweenThem) {
    const FileHandle handle = OpenFileOS(file_, false, false, false, false);
    ASSERT_NE(handle, kInvalidFileHandle);
    for (const int64_t start : {300, 310, 320, 340}) ASSERT_TRUE(LockFileRange(handle, start, 5));
    TChildProcess child(FILE_LOCK_HELPER);
    ASSERT_EQ(child.Ask("open " + file_ + " shared"), "ok");

    EXPECT_FALSE(UnlockFileRangePair(handle, 300, 5, 330, 5));
    EXPECT_EQ(GetLastOSError(), 158u);  // not locked
    EXPECT_FALSE(UnlockFileRangePair(handle, 300, 5, 300, 5));
    EXPECT_EQ(child.Ask("lock 300 1"), Err(kOSErrorLockViolation));

    EXPECT_TRUE(UnlockFileRangePair(handle, 320, 5, 300, 5));  // 310 lies between
    EXPECT_EQ(child.Ask("lock 300 5"), "ok");
    EXPECT_EQ(child.Ask("lock 320 5"), "ok");
    EXPECT_EQ(child.Ask("lock 310 1"), Err(kOSErrorLockViolation));
    EXPECT_EQ(child.Ask("lock 314 1"), Err(kOSErrorLockViolation));

    EXPECT_TRUE(UnlockFileRangePair(handle, 310, 5, 340, 5));  // nothing of the handle's between
    EXPECT_EQ(child.Ask("lock 310 5"), "ok");
    EXPECT_EQ(child.Ask("lock 340 5"), "ok");
    EXPECT_FALSE(UnlockFileRange(handle, 310, 5));
    EXPECT_FALSE(UnlockFileRange(handle, 340, 5));
    CloseFileOS(handle);
}

TEST_F(OSFileTest, AnExclusiveOpenKeepsEveryoneElseOut) {
    const std::string other = folder_ / "other.dat";
    TChildProcess child(FILE_LOCK_HELPER);
    ASSERT_EQ(child.Ask("open " + file_ + " exclusive"), "ok");

    EXPECT_EQ(OpenFileOS(file_, false, false, false, false), kInvalidFileHandle);
    EXPECT_EQ(GetLastOSError(), kOSErrorSharingViolation);
    EXPECT_EQ(OpenFileOS(file_, true, false, false, false), kInvalidFileHandle);
    EXPECT_EQ(GetLastOSError(), kOSErrorSharingViolation);
    EXPECT_EQ(CreateFileOS(file_, false, false), kInvalidFileHandle);
    EXPECT_EQ(GetLastOSError(), kOSErrorSharingViolation);
    EXPECT_FALSE(RenameFileOS(file_, other));
    EXPECT_EQ(GetLastOSError(), kOSErrorSharingViolation);
    EXPECT_FALSE(DeleteFileOS(file_));
    EXPECT_EQ(GetLastOSError(), kOSErrorSharingViolation);
    EXPECT_EQ(ReadText(file_), "0123456789");
    EXPECT_FALSE(FileExistsOS(other));

    // Shared opens share; an exclusive one still does not get in.
    ASSERT_EQ(child.Ask("close"), "ok");
    ASSERT_EQ(child.Ask("open " + file_ + " shared"), "ok");
    const FileHandle shared = OpenFileOS(file_, false, false, false, false);
    EXPECT_NE(shared, kInvalidFileHandle);
    EXPECT_EQ(OpenFileOS(file_, false, true, false, false), kInvalidFileHandle);
    EXPECT_EQ(GetLastOSError(), kOSErrorSharingViolation);
    CloseFileOS(shared);
    ASSERT_EQ(child.Ask("close"), "ok");
    EXPECT_TRUE(DeleteFileOS(file_));
}

TEST_F(OSFileTest, RenameNeverReplacesAndNamesMatchWithoutCase) {
    const std::string target = folder_ / "items.dat";
    WriteText(target, "items");
    EXPECT_FALSE(RenameFileOS(file_, target));
    EXPECT_EQ(GetLastOSError(), kOSErrorAlreadyExists);
    EXPECT_FALSE(RenameFileOS(file_, folder_ / "ITEMS.DAT"));
    EXPECT_EQ(GetLastOSError(), kOSErrorAlreadyExists);
    EXPECT_EQ(ReadText(file_), "0123456789");
    EXPECT_EQ(ReadText(target), "items");

    const FileHandle created = CreateFileOS(folder_ / "Trip2.dat", false, false);
    ASSERT_NE(created, kInvalidFileHandle);
    ASSERT_EQ(WriteFileOS(created, 0, "abc", 3), 3);
    CloseFileOS(created);
    const FileHandle opened = OpenFileOS(folder_ / "TRIP2.DAT", true, false, false, false);
    ASSERT_NE(opened, kInvalidFileHandle);
    char bytes[3];
    EXPECT_EQ(ReadFileOS(opened, 0, bytes, 3), 3);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    CloseFileOS(opened);
    EXPECT_TRUE(FileExistsOS(folder_ / "trip2.DAT"));
    EXPECT_EQ(ListFilesOS(folder_ / "TRIP*.DAT"), (std::vector<std::string>{"Trip2.dat", "trip.dat"}));
    // A rename that changes only the letter case is allowed.
    EXPECT_TRUE(RenameFileOS(folder_ / "trip2.dat", folder_ / "TRIP2.DAT"));
    EXPECT_EQ(ReadText(folder_ / "TRIP2.DAT"), "abc");
    EXPECT_FALSE(FileExistsOS(folder_ / "missing.dat"));
    EXPECT_EQ(OpenFileOS(folder_ / "missing.dat", true, false, false, false), kInvalidFileHandle);
    EXPECT_EQ(GetLastOSError(), kOSErrorFileNotFound);
}

TEST_F(OSFileTest, IdentityTellsFilesApartThatDifferOnlyInCase) {
    WriteText(folder_ / "TRIP.dat", "other");
    TFileIdentity lower, upper, variant, handle, missing;
    ASSERT_TRUE(FileIdentityOS(file_, lower));
    ASSERT_TRUE(FileIdentityOS(folder_ / "TRIP.dat", upper));
    EXPECT_NE(lower, upper);
    // A name that exists only under another case reaches that file.
    WriteText(folder_ / "Items.dat", "items");
    TFileIdentity items;
    ASSERT_TRUE(FileIdentityOS(folder_ / "Items.dat", items));
    ASSERT_TRUE(FileIdentityOS(folder_ / "ITEMS.DAT", variant));
    EXPECT_EQ(variant, items);
    EXPECT_NE(variant, lower);
    const FileHandle opened = OpenFileOS(folder_ / "TRIP.dat", true, false, false, false);
    ASSERT_NE(opened, kInvalidFileHandle);
    ASSERT_TRUE(HandleIdentityOS(opened, handle));
    EXPECT_EQ(handle, upper);
    CloseFileOS(opened);
    EXPECT_FALSE(FileIdentityOS(folder_ / "missing.dat", missing));
    EXPECT_EQ(GetLastOSError(), kOSErrorFileNotFound);
}

// A name missing as written is looked up in its folder's listing, which is kept while the folder's
// times show no change. An entry made or removed since is seen at the next lookup, also when the
// folder's modification time is set back to the one it had after each change (its change time moves
// all the same).
TEST_F(OSFileTest, ACaseVariantMadeOrRemovedAfterALookupIsSeenByTheNext) {
    const std::string tables = folder_ / "tables";
    ASSERT_EQ(mkdir(tables.c_str(), 0755), 0);
    // An hour back: a folder nobody changed lately, whose listing is kept.
    const time_t anHourAgo = time(nullptr) - 3600;
    const auto setBack = [&] {
        const timespec times[2] = {{anHourAgo, 0}, {anHourAgo, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, tables.c_str(), times, 0), 0);
    };
    const std::string asked = tables + "/notes.dat";
    struct TStep {
        const char* what;
        std::function<void()> change;
        std::string expected;  // the name resolved, "" for none
    };
    const std::vector<TStep> steps = {
        {"nothing there yet", [] {}, ""},
        {"a variant made", [&] { WriteText(tables + "/NOTES.dat", "n"); }, "NOTES.dat"},
        {"the variant replaced by another",
         [&] {
             std::remove((tables + "/NOTES.dat").c_str());
             WriteText(tables + "/Notes.dat", "n");
         },
         "Notes.dat"},
        {"the variant removed", [&] { std::remove((tables + "/Notes.dat").c_str()); }, ""},
    };
    const std::string never = tables + "/notes.scr";
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        setBack();
        // The names the step before asked last, asked again first: what was worked out for them then
        // must not stand for the folder's content.
        EXPECT_EQ(AnyFileExistsOS(std::vector<std::string>{asked, never}), !step.expected.empty());
        // Twice: the first lookup after the change lists the folder, the second uses that listing.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ResolveFileName(asked), step.expected.empty() ? asked : tables + "/" + step.expected);
            EXPECT_EQ(FileExistsOS(asked), !step.expected.empty());
            // Asked together with a name of the folder that is never there, and in either order.
            EXPECT_EQ(AnyFileExistsOS(std::vector<std::string>{never, asked}), !step.expected.empty());
            EXPECT_EQ(AnyFileExistsOS(std::vector<std::string>{asked, never}), !step.expected.empty());
        }
    }
    // A name of another folder is asked on its own.
    EXPECT_TRUE(AnyFileExistsOS(std::vector<std::string>{asked, file_}));
    EXPECT_FALSE(AnyFileExistsOS(std::vector<std::string>{asked, folder_ / "missing.dat"}));
}

// In a folder changed just now no listing is kept: the names asked together are answered from one
// listing taken for them, which finds an entry in any letter case and tells a file from a folder.
TEST_F(OSFileTest, NamesAskedTogetherInAFolderChangedJustNow) {
    const std::string tables = folder_ / "fresh";
    struct TCase {
        const char* what;
        std::vector<std::string> entries;  // files made in the folder; a trailing '/' makes a folder
        bool expected;
    };
    const std::vector<TCase> cases = {
        {"neither there", {"SHOP.dat", "shop.jnl"}, false},
        {"the first as written", {"shop.swj"}, true},
        {"the second in another case", {"SHOP.SWN"}, true},
        {"a folder of the first name", {"Shop.swj/"}, false},
        {"a folder of one and a file of the other", {"shop.swj/", "shop.Swn"}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(tables);
        ASSERT_EQ(mkdir(tables.c_str(), 0755), 0);
        for (const std::string& entry : c.entries) {
            if (entry.back() == '/') {
                ASSERT_EQ(mkdir((tables + "/" + entry).c_str(), 0755), 0);
            } else {
                WriteText(tables + "/" + entry, "x");
            }
        }
        const std::vector<std::string> names = {tables + "/shop.swj", tables + "/shop.swn"};
        EXPECT_EQ(AnyFileExistsOS(names), c.expected);
        EXPECT_EQ(AnyFileExistsOS(std::vector<std::string>{names[1], names[0]}), c.expected);
        EXPECT_EQ(FileExistsOS(names[0]) || FileExistsOS(names[1]), c.expected);
    }
}

TEST_F(OSFileTest, ReadOnlyAttributeRefusesCreateAndDelete) {
    ASSERT_EQ(chmod(file_.c_str(), 0444), 0);
    EXPECT_EQ(IsReadOnlyFileOS(file_), 1);
    EXPECT_EQ(CreateFileOS(file_, false, false), kInvalidFileHandle);
    EXPECT_EQ(GetLastOSError(), kOSErrorAccessDenied);
    EXPECT_FALSE(DeleteFileOS(file_));
    EXPECT_EQ(GetLastOSError(), kOSErrorAccessDenied);
    EXPECT_EQ(ReadText(file_), "0123456789");
    EXPECT_EQ(IsReadOnlyFileOS(folder_ / "missing"), -1);
    EXPECT_EQ(GetLastOSError(), kOSErrorFileNotFound);
    ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
    EXPECT_EQ(IsReadOnlyFileOS(file_), 0);
}

TEST_F(OSFileTest, AGatheredWriteLaysItsPiecesEndToEndPastTheSystemsPieceLimit) {
    const FileHandle handle = CreateFileOS(file_, false, false);
    ASSERT_NE(handle, kInvalidFileHandle);
    // More pieces than one system call takes, of sizes that vary (empty ones among them), written
    // past the end: the file holds their bytes in order, and the gap before them reads as zeros.
    std::vector<std::string> texts;
    std::string expected(3, '\0');
    for (size_t i = 0; i < kMaxWritePieces * 2 + 7; ++i) {
        texts.push_back(std::string(i % 5, static_cast<char>('a' + i % 26)));
        expected += texts.back();
    }
    std::vector<TWritePiece> pieces;
    for (const std::string& text : texts) pieces.push_back({text.data(), static_cast<int32_t>(text.size())});
    EXPECT_EQ(WriteFileGatherOS(handle, 3, pieces), static_cast<int32_t>(expected.size() - 3));
    EXPECT_EQ(ReadText(file_), expected);
    // Over bytes already there, in the middle: the rest stays.
    const TWritePiece middle[] = {{"XY", 2}, {"Z", 1}};
    EXPECT_EQ(WriteFileGatherOS(handle, 4, middle), 3);
    expected.replace(4, 3, "XYZ");
    EXPECT_EQ(ReadText(file_), expected);
    const TWritePiece negative[] = {{"a", -1}};
    EXPECT_EQ(WriteFileGatherOS(handle, 0, negative), -1);
    EXPECT_EQ(WriteFileGatherOS(kInvalidFileHandle, 0, middle), -1);
    CloseFileOS(handle);
}

TEST_F(OSFileTest, CreateEmptiesAndReadWriteTruncate) {
    const FileHandle handle = CreateFileOS(file_, false, false);
    ASSERT_NE(handle, kInvalidFileHandle);
    EXPECT_EQ(FileSizeOS(handle), 0);
    EXPECT_EQ(WriteFileOS(handle, 5, "xyz", 3), 3);
    EXPECT_EQ(FileSizeOS(handle), 8);
    char bytes[16] = {};
    EXPECT_EQ(ReadFileOS(handle, 0, bytes, 16), 8);
    EXPECT_EQ(std::string(bytes, 8), std::string("\0\0\0\0\0xyz", 8));
    EXPECT_TRUE(TruncateFileOS(handle, 6));
    EXPECT_EQ(FileSizeOS(handle), 6);
    EXPECT_EQ(ReadFileOS(handle, 6, bytes, 4), 0);
    const uint64_t flushes = FlushCountOS();
    EXPECT_TRUE(FlushFileOS(handle));
    EXPECT_EQ(FlushCountOS(), flushes + 1);
    EXPECT_FALSE(FlushFileOS(kInvalidFileHandle));
    EXPECT_EQ(FlushCountOS(), flushes + 1) << "a failed flush is not counted";
    EXPECT_GT(FileAgeOS(file_), 0);
    EXPECT_EQ(FileAgeOS(folder_.Path()), -1);
    CloseFileOS(handle);
}

// A folder changed again within one tick of the file system's clock keeps the times of the first change:
// a listing taken between the two must not be kept for later lookups. Each round looks for a name just
// after the folder changed, then makes a case variant of it at once: the next lookup finds it.
TEST_F(OSFileTest, AFolderChangedTwiceInOneTickIsNotAnsweredFromTheListingBetween) {
    const std::string tables = folder_ / "tables";
    ASSERT_EQ(mkdir(tables.c_str(), 0755), 0);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string asked = tables + "/list" + std::to_string(round) + ".dat";
        const std::vector<std::string> names = {asked, tables + "/never.scr"};
        EXPECT_FALSE(AnyFileExistsOS(names));
        WriteText(tables + "/LIST" + std::to_string(round) + ".DAT", "x");
        EXPECT_TRUE(AnyFileExistsOS(names));
        EXPECT_TRUE(FileExistsOS(asked));
    }
}

// A stamp settles once its change time lies behind the clock by more than any file system's tick: a
// tenth of a second for a change time with a fraction on a file system of this machine, three seconds
// for one on the whole second (which may come from a file system of whole seconds) or from elsewhere
// (a network file system's server, which may follow another clock). Every write made after a stamp
// settled gives the file another stamp, even the same bytes written in place at once.
TEST_F(OSFileTest, AWriteAfterItsStampSettledGivesTheFileAnotherStamp) {
    struct TCase {
        const char* what;
        int64_t millisecondsAgo;
        bool fraction;
        bool localClock;
        bool settled;
    };
    const TCase cases[] = {
        {"a fraction, 50 ms ago", 50, true, true, false},
        {"a fraction, half a second ago", 500, true, true, true},
        {"a fraction, in the future", -2000, true, true, false},
        {"a fraction from elsewhere, half a second ago", 500, true, false, false},
        {"a fraction from elsewhere, five seconds ago", 5000, true, false, true},
        {"the whole second, one second ago", 1000, false, true, false},
        {"the whole second, five seconds ago", 5000, false, true, true},
    };
    for (const TCase& c : cases) {
        // The stamp is made from the clock just before it is judged; a judgement made after the thread
        // stood still for long is made again.
        for (int attempt = 0;; ++attempt) {
            timespec before{};
            clock_gettime(CLOCK_REALTIME_COARSE, &before);
            int64_t nanoseconds =
                int64_t{before.tv_sec} * 1'000'000'000 + before.tv_nsec - c.millisecondsAgo * 1'000'000;
            if (!c.fraction) nanoseconds -= nanoseconds % 1'000'000'000;
            if (c.fraction && nanoseconds % 1'000'000'000 == 0) ++nanoseconds;
            const TFileStamp stamp{10, nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000,
                                   c.localClock};
            const bool settled = StampSettled(stamp);
            timespec after{};
            clock_gettime(CLOCK_REALTIME_COARSE, &after);
            if ((after.tv_sec - before.tv_sec) * 1'000 + (after.tv_nsec - before.tv_nsec) / 1'000'000 < 50 ||
                attempt == 20) {
                EXPECT_EQ(settled, c.settled) << c.what;
                break;
            }
        }
    }
    EXPECT_FALSE(StampSettled(TFileStamp{})) << "no stamp";

    const FileHandle handle = OpenFileOS(file_, false, false, false, false);
    ASSERT_NE(handle, kInvalidFileHandle);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(WriteFileOS(handle, 0, "0", 1), 1);
        TFileStamp stamp;
        ASSERT_TRUE(HandleStampOS(handle, stamp));
        for (int waits = 0; !StampSettled(stamp); ++waits) {
            ASSERT_LT(waits, 1000) << "the change time never fell behind the clock";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(WriteFileOS(handle, 0, "0", 1), 1);
        TFileStamp after;
        ASSERT_TRUE(HandleStampOS(handle, after));
        EXPECT_NE(after, stamp);
    }
    CloseFileOS(handle);
}

// A look at a folder that shows what a settled earlier look showed tells that no entry of the folder was
// added, removed or renamed in between, so a name still leads to the file it led to then: every such change
// made after the earlier look shows in the next, and a look taken while the folder's last change had not
// settled vouches for nothing.
TEST_F(OSFileTest, ALookAtAFolderShowsEveryEntryChangeSinceASettledLook) {
    const std::string tables = folder_ / "tables";
    ASSERT_EQ(mkdir(tables.c_str(), 0755), 0);
    WriteText(tables + "/shop.dat", "rows");
    WriteText(tables + "/spare.dat", "other rows");
    const std::vector<std::string> names = {tables + "/shop.swj", tables + "/shop.sws"};
    const auto look = [&names] {
        TFolderLook taken;
        EXPECT_FALSE(AnyFileExistsOS(names, &taken));
        return taken;
    };
    const auto settledLook = [&look] {
        for (int waits = 0;; ++waits) {
            const TFolderLook taken = look();
            if (taken.settled) return taken;
            EXPECT_LT(waits, 1000) << "the folder's change time never fell behind the clock";
            if (waits >= 1000) return taken;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    struct TCase {
        const char* what;
        std::function<void()> change;
        bool unchanged;
    };
    const std::string shop = tables + "/shop.dat";
    const TCase cases[] = {
        {"nothing", [] {}, true},
        {"a write in place", [&] { WriteText(shop, "other"); }, true},
        {"an entry added", [&] { WriteText(tables + "/added.tmp", ""); }, false},
        {"an entry removed", [&] { std::filesystem::remove(tables + "/added.tmp"); }, false},
        {"another file moved in under the name",
         [&] {
             WriteText(tables + "/moved.tmp", "moved");
             std::filesystem::rename(tables + "/moved.tmp", shop);
         },
         false},
        {"the name moved to another letter case", [&] { std::filesystem::rename(shop, tables + "/SHOP.dat"); },
         false},
        {"the name moved back", [&] { std::filesystem::rename(tables + "/SHOP.dat", shop); }, false},
    };
    const auto identityOf = [](const std::string& name) {
        TFileIdentity identity;
        EXPECT_TRUE(FileIdentityOS(name, identity)) << name;
        return identity;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TFolderLook before = settledLook();
        ASSERT_EQ(before.folder, tables + "/");
        const TNamedFile held[] = {{shop, identityOf(shop)}};
        EXPECT_TRUE(LookHoldsNamesOS(before, held));
        c.change();
        const TFolderLook after = look();
        EXPECT_EQ(after.UnchangedSince(before), c.unchanged);
        // The folder is looked at again: a look it no longer shows stands for no name.
        EXPECT_EQ(LookHoldsNamesOS(before, held), c.unchanged);
        // A look taken just after a change vouches for nothing, not even for itself.
        if (!c.unchanged) {
            EXPECT_FALSE(look().UnchangedSince(after));
            EXPECT_FALSE(LookHoldsNamesOS(after, held));
        }
    }
    const TFolderLook none;
    EXPECT_FALSE(none.UnchangedSince(none)) << "no look";

    // Which names a settled look stands for: each an entry of the folder itself, in the letter case it
    // is resolved to, reaching the file held; a link leads to a file that another folder's entries decide.
    std::filesystem::create_symlink(file_, tables + "/link.dat");
    const TFolderLook settled = settledLook();
    const TFileIdentity shopFile = identityOf(shop);
    struct TNameCase {
        const char* what;
        std::string name;
        TFileIdentity held;
        bool holds;
    };
    const TNameCase nameCases[] = {
        {"the name", shop, shopFile, true},
        {"the name in another letter case", tables + "/SHOP.DAT", shopFile, true},
        {"the name, another file held", shop, identityOf(tables + "/spare.dat"), false},
        {"a name of another folder", folder_ / "trip.dat", identityOf(file_), false},
        {"a link", tables + "/link.dat", identityOf(file_), false},
        {"a missing name", tables + "/missing.dat", shopFile, false},
    };
    for (const TNameCase& c : nameCases) {
        const TNamedFile held[] = {{c.name, c.held}};
        EXPECT_EQ(LookHoldsNamesOS(settled, held), c.holds) << c.what;
        const TNamedFile withShop[] = {{shop, shopFile}, {c.name, c.held}};
        EXPECT_EQ(LookHoldsNamesOS(settled, withShop), c.holds) << c.what << ", beside the name";
    }
}

// A handle whose name is known to lead to its file still takes its share lock again by one look at the
// handle, which gives the file's stamp; an exclusive holder keeps it out as it keeps out a retake by name.
TEST_F(OSFileTest, AShareLockRetakenWithoutTheNameHoldsTheFileAndGivesItsStamp) {
    const FileHandle handle = OpenFileOS(file_, false, false, false, false);
    ASSERT_NE(handle, kInvalidFileHandle);
    ASSERT_TRUE(ReleaseShareLockOS(handle));
    TFileStamp stamp;
    ASSERT_TRUE(RetakeShareLockHeldOS(handle, &stamp));
    TFileStamp expected;
    ASSERT_TRUE(HandleStampOS(handle, expected));
    EXPECT_EQ(stamp, expected);
    EXPECT_EQ(stamp.size, 10);
    EXPECT_FALSE(DeleteFileOS(file_));
    EXPECT_EQ(GetLastOSError(), kOSErrorSharingViolation);

    ASSERT_TRUE(ReleaseShareLockOS(handle));
    TChildProcess child(FILE_LOCK_HELPER);
    ASSERT_EQ(child.Ask("open " + file_ + " exclusive"), "ok");
    EXPECT_FALSE(RetakeShareLockHeldOS(handle, &stamp));
    EXPECT_EQ(GetLastOSError(), kOSErrorSharingViolation);
    ASSERT_EQ(child.Ask("close"), "ok");
    EXPECT_TRUE(RetakeShareLockHeldOS(handle, nullptr));
    CloseFileOS(handle);
}

}  // namespace
}  // namespace platform
