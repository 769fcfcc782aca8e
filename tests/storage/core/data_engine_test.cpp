/*
 * Checks how a TDataEngine moves between stopped and started, and how it enciphers buffers. A
 * fresh engine is stopped and holds defaults; setters adjust them, Start derives the file-size and
 * lock-region limits from them, and Stop makes them changeable again. Several tests hold a
 * reference to the engine's own settings, so a later setter shows through it. The cipher tests
 * build one key from a password digest and use it for both directions. The installed engine is
 * state outside any single object, so its test clears it before it begins.
 */
#include "engine/storage/core/data_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <vector>

namespace korvel {
namespace {

TEST(DataEngineTest, FreshEngineIsInactiveWithEveryDefault) {
    TDataEngine engine;
    EXPECT_FALSE(engine.Active());
    const TEngineSettings& s = engine.Settings();
    // Only the length of the default signature is pinned, not its text.
    EXPECT_EQ(s.EngineSignature.size(), 10u);
    EXPECT_FALSE(s.LargeFileSupport);
    EXPECT_EQ(s.LockFileName, "korvel.lck");
    // Collected in groups of three (data, index, blob) for live, backup, upgrade and temp files,
    // so one comparison covers the whole set and its order.
    const std::vector<std::string> extensions = {
        s.TableDataExtension,        s.TableIndexExtension,        s.TableBlobExtension,
        s.TableDataBackupExtension,  s.TableIndexBackupExtension,  s.TableBlobBackupExtension,
        s.TableDataUpgradeExtension, s.TableIndexUpgradeExtension, s.TableBlobUpgradeExtension,
        s.TableDataTempExtension,    s.TableIndexTempExtension,    s.TableBlobTempExtension};
    // The last three repeat the first three: temporary tables use the same extensions as ordinary
    // ones by default.
    EXPECT_EQ(extensions, (std::vector<std::string>{".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".dup",
                                                    ".iup", ".bup", ".dat", ".idx", ".blb"}));
    EXPECT_FALSE(s.CreateTempTablesInDatabase);
    EXPECT_EQ(s.MaxTableDataBufferSize, 32768u);
    EXPECT_EQ(s.MaxTableDataBufferCount, 8192u);
    EXPECT_EQ(s.MaxTableIndexBufferSize, 65536u);
    EXPECT_EQ(s.MaxTableIndexBufferCount, 8192u);
    EXPECT_EQ(s.MaxTableBlobBufferSize, 32768u);
    EXPECT_EQ(s.MaxTableBlobBufferCount, 8192u);
    EXPECT_EQ(s.TableFilterIndexThreshhold, 1);
    EXPECT_EQ(s.TableReadLockWaitTime, 3);
    EXPECT_EQ(s.TableReadLockRetryCount, 32768);
    EXPECT_EQ(s.TableWriteLockWaitTime, 3);
    EXPECT_EQ(s.TableWriteLockRetryCount, 32768);
    EXPECT_EQ(s.TableTransLockWaitTime, 3);
    EXPECT_EQ(s.TableTransLockRetryCount, 32768);
    EXPECT_EQ(s.TableMaxReadLockCount, 100);
    // The digest must already match the default signature, before any call to SetSignature.
    EXPECT_TRUE(Md5DigestsEqual(engine.SignatureDigest(), Md5DigestString(s.EngineSignature)));
}

// The lock map is laid out downwards from a top offset: 2^32 - 1 for small files, 2^63 - 1 for
// large ones. The limits come from Start, so large file support has to be set before it.
TEST(DataEngineTest, StartComputesTheLimitsAndLockMapForBothFileSizes) {
    struct Case {
        bool largeFiles;
        uint64_t top, maxFileSize;
        int32_t maxRecords;
        uint64_t recordLockBase;
    };
    const Case cases[] = {
        {false, 4'294'967'295ull, 4'000'000'000ull, 200'000'000, 4'094'967'295ull},
        {true, 9'223'372'036'854'775'807ull, 128'000'000'000ull, 1'000'000'000, 9'223'372'035'854'775'807ull},
    };
    for (const Case& c : cases) {
        TDataEngine engine;
        engine.SetLargeFileSupport(c.largeFiles);
        engine.Start("korvel.lck");
        ASSERT_TRUE(engine.Active());
        const TStartValues& v = engine.StartValues();
        EXPECT_EQ(v.MaxFileSize, c.maxFileSize);
        EXPECT_EQ(v.MaxRecordCount, c.maxRecords);
        EXPECT_EQ(v.LockRegionTop, c.top);
        EXPECT_EQ(v.RecordLockTop, c.top);
        EXPECT_EQ(v.LockFileRegionLength, 65535u);
        EXPECT_EQ(v.MaxTableSlots, 4096u);
        EXPECT_EQ(v.SlotRegionLength, 65535u);
        EXPECT_EQ(v.SecondRegionLength, 65535u);
        // 4096 slots of 65535 bytes each: 4096 * 65535 = 268,431,360.
        EXPECT_EQ(v.AllSlotRegionsLength, 268'431'360u);
        EXPECT_EQ(v.RecordLockLength, static_cast<uint64_t>(c.maxRecords));
        // The lock file region fills the last 65535 offsets below the top. For small files that is
        // 4,294,967,295 - 65,535 = 4,294,901,760.
        EXPECT_EQ(v.LockFileRegionBase, c.top - 65535);
        // The slot bases lie a further 4096 lower, one offset for each table slot: 4,294,897,664
        // for small files. Read, write and transaction locks share this same base.
        EXPECT_EQ(v.SlotReadBase, c.top - 65535 - 4096);
        EXPECT_EQ(v.SlotWriteBase, c.top - 65535 - 4096);
        EXPECT_EQ(v.SlotTransBase, c.top - 65535 - 4096);
        // One lock offset per possible record, counted back from the top: 4,294,967,295 -
        // 200,000,000 = 4,094,967,295.
        EXPECT_EQ(v.RecordLockBase, c.recordLockBase);
        engine.Stop();
    }
}

TEST(DataEngineTest, SettingsAreRefusedWhileActiveAndKeptAcrossStopAndStart) {
    TDataEngine engine;
    engine.SetMaxTableDataBufferCount(100);
    engine.Start("folder.lck");
    EXPECT_EQ(engine.Settings().LockFileName, "folder.lck");

    // True only for a database error with exactly this message. A change that goes through gives
    // false, and an exception of another type escapes and fails the test.
    const auto refused = [](const std::function<void()>& change) {
        try {
            change();
        } catch (const platform::EDatabaseError& e) {
            return e.Message() == "Cannot perform this operation when the engine is active";
        }
        return false;
    };
    // A copy, not a reference: a reference would follow the engine and make the later comparisons
    // compare the settings with themselves.
    const TEngineSettings before = engine.Settings();
    EXPECT_TRUE(refused([&] { engine.SetLargeFileSupport(true); }));
    EXPECT_TRUE(refused([&] { engine.SetSignature("OTHERSIGNS"); }));
    EXPECT_TRUE(refused([&] { engine.SetTableDataExtension(".xyz"); }));
    EXPECT_TRUE(refused([&] { engine.SetMaxTableIndexBufferSize(1 << 20); }));
    EXPECT_TRUE(refused([&] { engine.SetTableReadLockRetryCount(5); }));
    EXPECT_TRUE(refused([&] { engine.SetCreateTempTablesInDatabase(true); }));
    // A refused setter must throw before it stores anything, or this comparison would show the
    // partial change.
    EXPECT_EQ(engine.Settings(), before);
    // Setting a value it already has is no change, so it is not refused.
    EXPECT_NO_THROW(engine.SetMaxTableDataBufferCount(100));

    engine.Stop();
    EXPECT_FALSE(engine.Active());
    // The copy was taken after Start, so this also shows that Stop keeps the lock file name that
    // Start was given.
    EXPECT_EQ(engine.Settings(), before);
    engine.SetLargeFileSupport(true);
    engine.Start("folder.lck");
    // Start works the limits out again each time: the record limit is now 1,000,000,000, where the
    // default small-file setting gives 200,000,000.
    EXPECT_EQ(engine.StartValues().MaxRecordCount, 1'000'000'000);
    EXPECT_EQ(engine.Settings().MaxTableDataBufferCount, 100u);
}

// Setters correct or ignore odd values without throwing. A size or count of 1 is raised to that
// setting's own minimum, which differs between data, index and blob buffers.
TEST(DataEngineTest, SetterRules) {
    TDataEngine engine;
    engine.SetMaxTableDataBufferSize(1);
    engine.SetMaxTableDataBufferCount(1);
    engine.SetMaxTableIndexBufferSize(1);
    engine.SetMaxTableIndexBufferCount(1);
    engine.SetMaxTableBlobBufferSize(1);
    engine.SetMaxTableBlobBufferCount(1);
    const TEngineSettings& s = engine.Settings();
    EXPECT_EQ(s.MaxTableDataBufferSize, 8192u);
    EXPECT_EQ(s.MaxTableDataBufferCount, 16u);
    EXPECT_EQ(s.MaxTableIndexBufferSize, 32768u);
    EXPECT_EQ(s.MaxTableIndexBufferCount, 8u);
    EXPECT_EQ(s.MaxTableBlobBufferSize, 8192u);
    EXPECT_EQ(s.MaxTableBlobBufferCount, 32u);

    engine.SetTableFilterIndexThreshhold(100);
    EXPECT_EQ(s.TableFilterIndexThreshhold, 100);
    // 100 is the highest value that takes effect; after 101 the setting still reads 100.
    engine.SetTableFilterIndexThreshhold(101);
    EXPECT_EQ(s.TableFilterIndexThreshhold, 100);
    // Zero is not taken over, so the default of 100 stays.
    engine.SetTableMaxReadLockCount(0);
    EXPECT_EQ(s.TableMaxReadLockCount, 100);

    // A missing leading dot is added, while an extension that has one is stored as given.
    engine.SetTableDataExtension("tbl");
    EXPECT_EQ(s.TableDataExtension, ".tbl");
    engine.SetTableBlobBackupExtension(".bak");
    EXPECT_EQ(s.TableBlobBackupExtension, ".bak");

    engine.SetSignature("MARKETLY01");
    EXPECT_EQ(s.EngineSignature, "MARKETLY01");
    // SetSignature must refresh the digest together with the text, or the two would disagree.
    EXPECT_TRUE(Md5DigestsEqual(engine.SignatureDigest(), Md5DigestString("MARKETLY01")));
}

TEST(DataEngineTest, TableVersions) {
    // Versions 0 to 6 have a text; 7 is the first beyond the known range and 255 the largest a
    // byte can hold, and both give an empty text instead of an error.
    const std::pair<uint8_t, const char*> texts[] = {{0, "1.00"}, {1, "1.02"}, {2, "1.04"},
                                                     {3, "1.08"}, {4, "2.00"}, {5, "3.00"},
                                                     {6, "4.00"}, {7, ""},     {255, ""}};
    for (const auto& [version, text] : texts) EXPECT_EQ(TDataEngine::GetTableVersionText(version), text);
    EXPECT_TRUE(TDataEngine::IsKnownTableVersion(0));
    EXPECT_TRUE(TDataEngine::IsKnownTableVersion(6));
    EXPECT_FALSE(TDataEngine::IsKnownTableVersion(7));
    EXPECT_FALSE(TDataEngine::IsKnownTableVersion(200));
}

TEST(DataEngineTest, GetEngineAnswersTheInstalledEngine) {
    // Clears any engine installed earlier, so the throw below does not depend on test order.
    InstallEngine(nullptr);
    EXPECT_THROW(GetEngine(), platform::EDatabaseError);
    {
        TDataEngine engine;
        InstallEngine(&engine);
        EXPECT_EQ(&GetEngine(), &engine);
    }
    // A destroyed engine is no longer reachable.
    EXPECT_EQ(InstalledEngine(), nullptr);
}

// ---- The buffer cipher ---------------------------------------------------

std::vector<uint8_t> Bytes(size_t count, uint8_t first = 0) {
    // Consecutive values starting at first; as bytes they would wrap to 0 after 255.
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(DataEngineCipherTest, BuffersRoundTripAndLeaveTheTailPlain) {
    TDataEngine engine;
    const auto key = engine.InitCipherKey(Md5DigestString("secret"));
    // Lengths 0 to 40 cover the empty buffer, those below one 8-byte block, exact multiples and
    // each possible tail length.
    for (size_t length = 0; length <= 40; ++length) {
        const std::vector<uint8_t> plain = Bytes(length, 1);
        std::vector<uint8_t> buffer = plain;
        engine.EncryptBuffer(*key, buffer);
        // Length rounded down to whole blocks: 13 gives 8, so bytes 8 to 12 must come out
        // unchanged.
        const size_t whole = length / 8 * 8;
        EXPECT_TRUE(std::equal(buffer.begin() + whole, buffer.end(), plain.begin() + whole)) << length;
        if (whole > 0) {
            EXPECT_NE(buffer, plain) << length;
        }
        engine.DecryptBuffer(*key, buffer);
        EXPECT_EQ(buffer, plain) << length;
    }
    // 7 bytes: nothing to encipher.
    std::vector<uint8_t> seven = Bytes(7);
    engine.EncryptBuffer(*key, seven);
    EXPECT_EQ(seven, Bytes(7));
}

TEST(DataEngineCipherTest, EveryBufferStartsItsChainAfresh) {
    TDataEngine engine;
    const auto key = engine.InitCipherKey(Md5DigestString("secret"));
    std::vector<uint8_t> first = Bytes(24), second = Bytes(24), head = Bytes(8);
    engine.EncryptBuffer(*key, first);
    engine.EncryptBuffer(*key, second);
    engine.EncryptBuffer(*key, head);
    // Equal input under the same key gives equal output, so no chaining state is left in the key
    // by an earlier call.
    EXPECT_EQ(first, second);
    // The first block depends only on its own bytes and the key, not on the length of the buffer
    // that follows it.
    EXPECT_TRUE(std::equal(head.begin(), head.end(), first.begin()));
    // Chained: two equal plain blocks encipher differently.
    std::vector<uint8_t> repeated(16, 0xAB);
    engine.EncryptBuffer(*key, repeated);
    EXPECT_FALSE(std::equal(repeated.begin(), repeated.begin() + 8, repeated.begin() + 8));
}

// The check value lets a password be verified without being the password's digest itself. The two
// passwords differ only in the case of the first letter, so the comparison is case-sensitive.
TEST(DataEngineCipherTest, PasswordCheckValueMatchesOnlyItsPassword) {
    TDataEngine engine;
    const TMd5Digest right = Md5DigestString("Groceries!");
    const TMd5Digest wrong = Md5DigestString("groceries!");
    const TMd5Digest check = MakePasswordCheckValue(engine, right);
    EXPECT_FALSE(Md5DigestsEqual(check, right));
    EXPECT_TRUE(PasswordMatchesCheckValue(engine, check, right));
    EXPECT_FALSE(PasswordMatchesCheckValue(engine, check, wrong));
}

}  // namespace
}  // namespace korvel
