/*
 * Checks the engine component's settings, activation, start and stop events, and use counting. One
 * table of settings drives two tests: the first reads each default, stores a new value and resets,
 * the second expects the same setters to be refused while the engine is active. The fixture takes
 * one use of the component before a test and gives it back afterwards, so a test that takes or
 * frees further uses must end with exactly one held. The last test stands outside the fixture
 * because it needs to begin with no component at all.
 */
#include "engine/components/engine/korvel_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/components/engine/components_unit.h"
#include "engine/components/session/korvel_session.h"
#include "platform/base/exceptions.h"

namespace korvel::components {
namespace korvel_engine_test {

// Each test holds the one engine component for its run.
class KorvelEngineTest : public ::testing::Test {
protected:
    void SetUp() override { engine_ = &TKORVELEngine::NewInstance(); }
    void TearDown() override { TKORVELEngine::FreeInstance(); }
    TKORVELEngine& Engine() { return *engine_; }

private:
    TKORVELEngine* engine_ = nullptr;
};

// One row of the settings table. Values are compared as text, so settings of different types fit
// in one array.
struct SettingCase {
    const char* name;
    std::function<void(TKORVELEngine&)> set;
    std::function<std::string(TKORVELEngine&)> get;
    const char* defaultValue;
    const char* stored;  // after set on an inactive engine
};

// Turns a getter's result into text. The branch must be `if constexpr` because std::to_string has
// no overload for a string; a bool comes out as "0" or "1".
template <typename T>
std::string Text(T value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else {
        return std::to_string(value);
    }
}

// Builds a row from the bare setting name: it is quoted for the trace, pasted after Set for the
// setter and used alone for the getter. The lambdas capture nothing, so the value has to be a
// literal or another constant.
#define SETTING(Name, value, defaultValue, stored)                                                         \
    SettingCase {                                                                                          \
#Name, [](TKORVELEngine & e) { e.Set##Name(value); }, [](TKORVELEngine &                           \
                                                                 e) { return Text(e.Name()); },            \
                                                                                             defaultValue, \
                                                                                             stored        \
    }

// Sizes and counts below a minimum are raised to it (100 becomes 8192, 3 becomes 16), and an
// extension given without its dot gains one ("tbl" becomes ".tbl"). Each new value must differ
// from the default, even where it ends up ignored, because an active engine accepts an equal value
// and the refusal test would then fail.
const SettingCase kSettings[] = {
    SETTING(LargeFileSupport, true, "0", "1"),
    SETTING(LockFileName, "marketly.lck", "korvel.lck", "marketly.lck"),
    SETTING(EngineSignature, "Marketly 1", "KORVEL4.00", "Marketly 1"),
    SETTING(MaxTableDataBufferSize, 100, "32768", "8192"),
    SETTING(MaxTableDataBufferCount, 3, "8192", "16"),
    SETTING(MaxTableIndexBufferSize, 40000, "65536", "40000"),
    SETTING(MaxTableIndexBufferCount, 4, "8192", "8"),
    SETTING(MaxTableBlobBufferSize, -5, "32768", "8192"),
    SETTING(MaxTableBlobBufferCount, 31, "8192", "32"),
    SETTING(TableDataExtension, "tbl", ".dat", ".tbl"),
    SETTING(TableIndexExtension, ".ix", ".idx", ".ix"),
    SETTING(TableBlobExtension, "bl", ".blb", ".bl"),
    SETTING(TableDataBackupExtension, "db", ".dbk", ".db"),
    SETTING(TableIndexBackupExtension, "ib", ".ibk", ".ib"),
    SETTING(TableBlobBackupExtension, "bb", ".bbk", ".bb"),
    SETTING(TableDataUpgradeExtension, "du", ".dup", ".du"),
    SETTING(TableIndexUpgradeExtension, "iu", ".iup", ".iu"),
    SETTING(TableBlobUpgradeExtension, "bu", ".bup", ".bu"),
    SETTING(TableDataTempExtension, "dt", ".dat", ".dt"),
    SETTING(TableIndexTempExtension, "it", ".idx", ".it"),
    SETTING(TableBlobTempExtension, "bt", ".blb", ".bt"),
    SETTING(CreateTempTablesInDatabase, true, "0", "1"),
    SETTING(TableFilterIndexThreshhold, 150, "1", "1"),  // above 100: ignored
    SETTING(TableReadLockWaitTime, 7, "3", "7"),
    SETTING(TableReadLockRetryCount, 9, "32768", "9"),
    SETTING(TableWriteLockWaitTime, 7, "3", "7"),
    SETTING(TableWriteLockRetryCount, 9, "32768", "9"),
    SETTING(TableTransLockWaitTime, 7, "3", "7"),
    SETTING(TableTransLockRetryCount, 9, "32768", "9"),
    SETTING(TableMaxReadLockCount, 0, "100", "100"),  // 0: ignored
};

TEST_F(KorvelEngineTest, SettingsTableOfDefaultsClampsAndIgnoredValues) {
    for (const SettingCase& c : kSettings) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.get(Engine()), c.defaultValue);
        c.set(Engine());
        EXPECT_EQ(c.get(Engine()), c.stored);
    }
    EXPECT_EQ(Engine().EngineVersion(), "4.26 Build 2");
    EXPECT_EQ(Engine().EngineType(), etClient);
    EXPECT_TRUE(Engine().FilterRecordCounts());
    // 100 is still accepted, while the 150 from the table left the threshold at 1.
    Engine().SetTableFilterIndexThreshhold(100);
    EXPECT_EQ(Engine().TableFilterIndexThreshhold(), 100);
    // The index buffer has a higher minimum than the data and blob buffers: 100 becomes 32768
    // here, not 8192.
    Engine().SetMaxTableIndexBufferSize(100);
    EXPECT_EQ(Engine().MaxTableIndexBufferSize(), 32768);
    EXPECT_THROW(Engine().SetTableDataExtension(""), platform::EDatabaseError);
    // The refused call leaves what the loop stored.
    EXPECT_EQ(Engine().TableDataExtension(), ".tbl");

    // Back to the defaults, except the temporary-table placement.
    Engine().ResetEngineDefaults();
    for (const SettingCase& c : kSettings) {
        // Compared as std::string, since == on two char pointers would compare addresses.
        if (std::string(c.name) == "CreateTempTablesInDatabase") continue;
        EXPECT_EQ(c.get(Engine()), c.defaultValue) << c.name;
    }
    EXPECT_TRUE(Engine().CreateTempTablesInDatabase());
}

TEST_F(KorvelEngineTest, ActiveEngineRefusesChangesAndKeepsTheValue) {
    Engine().SetActive(true);
    ASSERT_TRUE(Engine().Active());
    for (const SettingCase& c : kSettings) {
        SCOPED_TRACE(c.name);
        try {
            c.set(Engine());
            // ADD_FAILURE records the failure without throwing, so the loop goes on to the
            // remaining settings.
            ADD_FAILURE() << "no refusal";
        } catch (const platform::EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is active");
        }
        // The getter must still give the default, which shows that the refusal comes before
        // anything is stored.
        EXPECT_EQ(c.get(Engine()), c.defaultValue);
    }
    try {
        Engine().SetEngineType(etServer);
        ADD_FAILURE() << "engine type changed while active";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is active");
    }
    EXPECT_EQ(Engine().EngineType(), etClient);
    // Equal values pass, and FilterRecordCounts may change at any time.
    EXPECT_NO_THROW(Engine().SetMaxTableIndexBufferCount(8192));
    EXPECT_NO_THROW(Engine().SetTableDataExtension(".dat"));
    EXPECT_NO_THROW(Engine().SetLockFileName("korvel.lck"));
    Engine().SetFilterRecordCounts(false);
    EXPECT_FALSE(Engine().FilterRecordCounts());
    Engine().SetActive(false);
    // 5 differs from the default 3, so passing shows that stopping the engine lifts the refusal.
    EXPECT_NO_THROW(Engine().SetTableReadLockWaitTime(5));
}

TEST_F(KorvelEngineTest, StartAndStopRunTheEventsAroundTheCore) {
    std::string trace;
    // Both handlers record whether the engine counts as active. The expected trace "start stop"
    // means that startup runs before the active state is set and shutdown after it is cleared.
    Engine().OnStartup = [&](TKORVELEngine& e) { trace += e.Active() ? "start(active) " : "start "; };
    Engine().OnShutdown = [&](TKORVELEngine& e) { trace += e.Active() ? "stop(active)" : "stop"; };
    Engine().SetActive(true);
    // Activating an active engine must not raise the startup event again.
    Engine().SetActive(true);
    Engine().SetActive(false);
    EXPECT_EQ(trace, "start stop");
    EXPECT_EQ(&GetEngine(), &Engine().Engine());
    // The handlers hold a reference to the local trace, which is gone before TearDown frees the
    // component.
    Engine().OnStartup = nullptr;
    Engine().OnShutdown = nullptr;
}

TEST_F(KorvelEngineTest, ThirdUseIsRefusedAndTheLastUseFreesTheComponent) {
    TKORVELEngine& second = TKORVELEngine::NewInstance();
    EXPECT_EQ(&second, &Engine());
    try {
        TKORVELEngine::NewInstance();
        ADD_FAILURE() << "third use accepted";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "An engine component already exists");
    }
    // The refused call must not have counted. The uses go 1, 2, still 2, then 1 here, 0 after the
    // next call, and 1 again at the end.
    TKORVELEngine::FreeInstance();
    EXPECT_EQ(EngineComponent(), &Engine());
    // The fixture's use is the last; after it no engine is installed.
    TKORVELEngine::FreeInstance();
    EXPECT_EQ(EngineComponent(), nullptr);
    EXPECT_EQ(InstalledEngine(), nullptr);
    // engine_ is not updated by this call, so Engine() must not be used after the component has
    // been freed above.
    TKORVELEngine::NewInstance();  // for the fixture to give back
}

// The components count their uses: only the first makes the engine
// component and the session "Default", only the last frees them.
TEST(ComponentsUnitTest, StartAndEndCountTheirUses) {
    // A component left behind by an earlier test would spoil the counting, so the test stops here.
    ASSERT_EQ(EngineComponent(), nullptr);
    InitializeComponents();
    TKORVELEngine* engine = EngineComponent();
    ASSERT_NE(engine, nullptr);
    TKORVELSession* defaultSession = engine->DefaultSession();
    ASSERT_NE(defaultSession, nullptr);
    EXPECT_EQ(defaultSession->SessionName(), "Default");
    EXPECT_EQ(engine->FindSession(""), defaultSession);

    InitializeComponents();
    InitializeComponents();  // the engine component itself would refuse a third use
    EXPECT_EQ(EngineComponent(), engine);
    EXPECT_EQ(engine->DefaultSession(), defaultSession);
    defaultSession->SetActive(true);
    FinalizeComponents();
    FinalizeComponents();
    // Two of the three uses are given back, so the component and its active state must survive.
    EXPECT_EQ(EngineComponent(), engine);
    EXPECT_TRUE(engine->Active());
    // The last use is given back without closing the session first, so freeing has to cope with
    // one that was activated.
    FinalizeComponents();
    EXPECT_EQ(EngineComponent(), nullptr);
    EXPECT_EQ(InstalledEngine(), nullptr);
    FinalizeComponents();  // without a use: nothing
    EXPECT_EQ(EngineComponent(), nullptr);
}

}  // namespace korvel_engine_test
}  // namespace korvel::components
