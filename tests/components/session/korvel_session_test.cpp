/*
 * Checks how session components behave towards the engine component, their owners, their databases
 * and the core sessions beneath them. The tests start from a freshly initialized component layer,
 * whose default session serves both as a subject and as the place where databases without another
 * session end up. Naming and ownership rules are checked first by provoking a refusal and then by
 * looking at the state it left behind. Later tests cover core sessions made elsewhere, which a
 * component may use but not free, and an open that fails because a second process holds a damaged
 * lock file.
 */
#include "engine/components/session/korvel_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/components/engine/components_unit.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/component_owner.h"
#include "engine/components/session/korvel_database.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/exceptions.h"
#include "tests/tools/child_process.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/temp_folder.h"

namespace korvel::components {
namespace korvel_session_test {

// Sessions and databases local to a test body are destroyed before TearDown runs, so they are gone
// by the time the component layer is finalized.
class KorvelSessionTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeComponents(); }
    void TearDown() override { FinalizeComponents(); }
    TKORVELEngine& Engine() { return *EngineComponent(); }
    TKORVELSession& Default() { return *Engine().DefaultSession(); }
};

// Turns a refusal into its message so that a test can compare the exact text. Only EDatabaseError
// and types derived from it are caught; another exception leaves the function and fails the test.
std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::EDatabaseError& e) {
        return e.what();
    }
    return "no error";
}

TEST_F(KorvelSessionTest, NamesClashIgnoringCaseAndLookupsFindThem) {
    TKORVELSession main;
    main.SetSessionName("Main");
    TKORVELSession other;
    EXPECT_EQ(ErrorText([&] { other.SetSessionName("main"); }), "Session name 'main' already exists");
    // The refused rename leaves the old name, here the empty one, in place.
    EXPECT_EQ(other.SessionName(), "");
    // A session's own name does not count as a clash with itself.
    EXPECT_NO_THROW(main.SetSessionName("Main"));
    EXPECT_EQ(Engine().FindSession("MAIN"), &main);
    // The empty name and "default" in either case lead to the same default session.
    EXPECT_EQ(Engine().FindSession(""), &Default());
    EXPECT_EQ(Engine().FindSession("default"), &Default());
    EXPECT_EQ(ErrorText([&] { Engine().OpenSession("Nobody"); }), "Session name 'Nobody' is not valid");

    main.SetActive(true);
    EXPECT_TRUE(Default().Active());  // the default session activates first
    EXPECT_TRUE(Engine().Active());
    EXPECT_EQ(ErrorText([&] { main.SetSessionName("Other"); }),
              "Cannot perform this operation on an active session");
    // Setting an equal name passes even on an active session; only a real change is refused.
    EXPECT_NO_THROW(main.SetSessionName("Main"));
    // The core session's name is the component's name, an underscore and the component's address
    // as a decimal number, so two live components cannot end up with the same one.
    EXPECT_EQ(main.CoreSession()->SessionName(),
              "Main_" + std::to_string(reinterpret_cast<uintptr_t>(&main)));
    // A session without a name can exist but cannot be activated.
    EXPECT_EQ(ErrorText([&] { other.SetActive(true); }), "Session name is missing");
    EXPECT_FALSE(other.Active());

    // Stopping the engine deactivates every session.
    Engine().SetActive(false);
    EXPECT_FALSE(main.Active());
    EXPECT_FALSE(Default().Active());
}

TEST_F(KorvelSessionTest, AutomaticNamesFollowTheComponentName) {
    auto first = std::make_unique<TKORVELSession>();
    first->SetName("S");
    first->SetAutoSessionName(true);
    // The name is built from the component name, an underscore and the session's number plus one:
    // number 0 gives "S_1".
    EXPECT_EQ(first->SessionName(), "S_1");
    first->SetName("T");
    // A new component name rebuilds the session name but keeps the number.
    EXPECT_EQ(first->SessionName(), "T_1");
    EXPECT_EQ(ErrorText([&] { first->SetSessionName("X"); }),
              "Cannot perform this operation on the active auto-session");

    TKORVELSession second;
    second.SetName("U");
    second.SetAutoSessionName(true);
    // The first session still holds number 0, so this one gets number 1 and the suffix 2.
    EXPECT_EQ(second.SessionName(), "U_2");
    first.reset();  // gives number 0 back
    TKORVELSession third;
    third.SetName("V");
    third.SetAutoSessionName(true);
    // The freed number 0 is handed out again although the second session still holds number 1.
    EXPECT_EQ(third.SessionName(), "V_1");
}

TEST_F(KorvelSessionTest, SettingsReachTheCoreSessionAtOnce) {
    TKORVELSession session;
    session.SetSessionName("Work");
    session.SetProgressSteps(101);
    // A value of 101 ends up as 20 and is not cut down to 100, while 100 itself is accepted below.
    EXPECT_EQ(session.ProgressSteps(), 20);
    session.SetProgressSteps(100);
    session.SetLockRetryCount(3);
    session.SetActive(true);
    TDataSession& core = *session.CoreSession();
    // These values were set before activation and arrive when the core session is made. The wait
    // time and local context were not touched here, so they show what a component passes on by
    // default.
    EXPECT_EQ(core.ProgressSteps(), 100);
    EXPECT_EQ(core.LockRetryCount(), 3);
    EXPECT_EQ(core.LockWaitTime(), 100);
    EXPECT_TRUE(core.LocalContext());
    session.SetLockProtocol(kLockOptimistic);
    session.SetForceBufferFlush(true);
    // Set while the session is active, these reach the core session without a restart.
    EXPECT_EQ(core.LockProtocol(), kLockOptimistic);
    EXPECT_TRUE(core.ForceBufferFlush());

    // Without a handler a password request is refused; with one it answers.
    EXPECT_FALSE(core.RequestPassword());
    // The handler adds a password and sets the flag to ask for another try; RequestPassword then
    // answers true.
    session.OnPassword = [](TKORVELSession& s, bool& again) {
        s.AddPassword("secret");
        again = true;
    };
    EXPECT_TRUE(core.RequestPassword());
    EXPECT_TRUE(core.HasPassword("secret"));
    session.SetActive(false);
    // Passwords can be added only while the session is active.
    EXPECT_THROW(session.AddPassword("x"), platform::EDatabaseError);
}

TEST_F(KorvelSessionTest, FreeingASessionMovesItsDatabasesToTheDefaultSession) {
    auto main = std::make_unique<TKORVELSession>();
    main->SetSessionName("Main");
    TKORVELDatabase pantry(main.get());
    pantry.SetDatabaseName("Pantry");
    // Repeating the name is accepted, because the database that holds it is this one.
    pantry.SetDatabaseName("Pantry");
    EXPECT_EQ(pantry.SessionName(), "Main");
    main.reset();
    EXPECT_EQ(pantry.Session(), &Default());
    // The database reports the default session by an empty name, not by "default".
    EXPECT_EQ(pantry.SessionName(), "");
    EXPECT_EQ(Default().FindDatabase("pantry"), &pantry);
}

TEST_F(KorvelSessionTest, OpenDatabaseOfAFolderTwiceSharesOneTemporaryDatabase) {
    testing_support::TTempFolder folder;
    TKORVELSession& session = Default();
    TKORVELDatabase& first = session.OpenDatabase(folder.Path());
    TKORVELDatabase& second = session.OpenDatabase(folder.Path());
    // The second open finds the temporary database of the first and raises its use count, so two
    // closes are needed to release it.
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(first.Temporary());
    EXPECT_EQ(first.UseCount(), 2);
    EXPECT_EQ(first.Directory(), folder.Path());
    EXPECT_TRUE(std::filesystem::exists(folder / "korvel.lck"));

    session.CloseDatabase(first);
    session.CloseDatabase(first);
    EXPECT_TRUE(first.Connected());  // KeepConnections
    EXPECT_EQ(session.FindDatabase(folder.Path()), &first);

    // Deactivating drops the temporary database from the session, so the reference taken above is
    // not used after this.
    session.SetActive(false);
    EXPECT_EQ(session.FindDatabase(folder.Path()), nullptr);

    // Without KeepConnections the last close frees it.
    session.SetKeepConnections(false);
    // The session was deactivated above, and OpenDatabase works without an explicit activation.
    // The trailing slash is removed from the directory.
    TKORVELDatabase& again = session.OpenDatabase(folder.Path() + "/");
    EXPECT_EQ(again.Directory(), folder.Path());
    session.CloseDatabase(again);
    EXPECT_EQ(session.DatabaseCount(), 0);
}

// An automatically named session must be its owner's only session; sessions
// of other owners, or of none, are not its business.
TEST_F(KorvelSessionTest, AnAutomaticSessionIsTheOnlySessionOfItsOwner) {
    TComponentOwner form;
    TKORVELSession automatic(&form);
    automatic.SetName("S");
    automatic.SetAutoSessionName(true);
    // The constructor itself refuses, and the owner's list must not keep an entry for the session
    // that never came to be.
    EXPECT_EQ(ErrorText([&] { TKORVELSession second(&form); }), "This auto-session already exists");
    EXPECT_EQ(form.Sessions().size(), 1u);
    TKORVELSession elsewhere;
    EXPECT_NO_THROW(elsewhere.SetAutoSessionName(true));

    TComponentOwner module;
    TKORVELSession plain(&module);
    TKORVELSession another(&module);
    // The rule also holds the other way round: with two sessions on one owner, neither can turn
    // automatic later, and the refusal leaves the flag and the name as they were.
    EXPECT_EQ(ErrorText([&] { another.SetAutoSessionName(true); }),
              "The active auto-session can be the only active session");
    EXPECT_FALSE(another.AutoSessionName());
    EXPECT_EQ(another.SessionName(), "");

    // Components that outlive their owner forget it.
    auto dialog = std::make_unique<TComponentOwner>();
    TKORVELSession lasting(dialog.get());
    TKORVELDatabase database(*dialog);
    dialog.reset();
    EXPECT_EQ(lasting.Owner(), nullptr);
    EXPECT_EQ(database.Owner(), nullptr);
    lasting.SetName("L");
    // The session "elsewhere" is still automatic and has no owner either, so sessions without an
    // owner do not stand in each other's way.
    EXPECT_NO_THROW(lasting.SetAutoSessionName(true));
}

// The automatic name reaches every database of the owner, those made before
// the session took it and those made after, and follows a rename.
TEST_F(KorvelSessionTest, AnAutomaticNameReachesTheOwnersDatabases) {
    TComponentOwner form;
    TKORVELDatabase before(form);
    before.SetDatabaseName("Pantry");
    EXPECT_EQ(before.Session(), &Default());
    TKORVELSession session(&form);
    session.SetName("S");
    session.SetAutoSessionName(true);
    EXPECT_EQ(before.SessionName(), "S_1");
    EXPECT_EQ(before.Session(), &session);
    EXPECT_EQ(session.FindDatabase("pantry"), &before);
    // The database leaves the default session's list as it enters the new one, so its name is
    // found in one place only.
    EXPECT_EQ(Default().FindDatabase("pantry"), nullptr);

    TKORVELDatabase after(form);
    EXPECT_EQ(after.SessionName(), "S_1");
    EXPECT_EQ(after.Session(), &session);
    TKORVELDatabase unowned;  // not the form's: stays with the default session
    EXPECT_EQ(unowned.Session(), &Default());

    session.SetName("T");
    EXPECT_EQ(before.SessionName(), "T_1");
    EXPECT_EQ(after.SessionName(), "T_1");
    after.SetDatabaseName("Memory");
    after.Open();
    // Opening a database activates the session it belongs to.
    EXPECT_TRUE(session.Active());
    EXPECT_EQ(after.Session(), &session);
}

// A session component made for a core session someone else made takes its
// name and settings as they are and leaves it working when it lets go.
TEST_F(KorvelSessionTest, AnAttachedCoreSessionIsLetGoNotFreed) {
    // The engine is activated first, since the core session is made directly from it and not
    // through a component.
    Engine().SetActive(true);
    TDataSession& core = Engine().Engine().CreateSession();
    core.SetSessionName("Event_7");
    core.SetLockRetryCount(4);
    core.SetLockWaitTime(9);
    core.SetProgressSteps(50);
    core.SetLockProtocol(kLockOptimistic);
    core.SetStrictChangeDetection(true);
    {
        TKORVELSession session;
        // Attaching copies settings from the core session to the component. The wait time shows
        // the direction: a component passes on 100 by default, yet 9 has to survive here.
        session.AttachCoreSession(core);
        EXPECT_TRUE(session.Active());
        EXPECT_TRUE(session.Attached());
        EXPECT_EQ(session.CoreSession(), &core);
        EXPECT_EQ(session.SessionName(), "Event_7");
        EXPECT_EQ(session.LockRetryCount(), 4);
        EXPECT_EQ(session.LockWaitTime(), 9);
        EXPECT_EQ(session.ProgressSteps(), 50);
        EXPECT_EQ(session.LockProtocol(), kLockOptimistic);
        EXPECT_TRUE(session.StrictChangeDetection());
        EXPECT_EQ(session.PrivateDir(), core.GetPrivateDir());
        // Its password handler answers for the core session.
        session.OnPassword = [](TKORVELSession& s, bool& again) {
            s.AddPassword("pw");
            again = true;
        };
        EXPECT_TRUE(core.RequestPassword());
        EXPECT_TRUE(core.HasPassword("pw"));
        // An attached session counts as active, so even the same core session cannot be attached
        // again.
        EXPECT_EQ(ErrorText([&] { session.AttachCoreSession(core); }),
                  "Cannot perform this operation on an active session");
        // For an attached session this means letting go: the core session stays and only the link
        // ends.
        session.SetActive(false);
        EXPECT_FALSE(session.Attached());
    }
    // The core session lives on, without the gone component's handler.
    EXPECT_EQ(core.SessionName(), "Event_7");
    // A handler left behind would call into a component that no longer exists.
    EXPECT_FALSE(core.RequestPassword());
    EXPECT_NO_THROW(core.OpenDatabase("Memory", "", false));
    // The component never owned the core session, so the test has to free it.
    Engine().Engine().FreeSession(&core);
}

// A temporary database whose connection fails is freed, and the session
// stays as it was. The open fails for real: another process keeps the
// folder's lock file open after it was damaged, so it can neither be read
// nor rebuilt.
TEST_F(KorvelSessionTest, AFailedOpenDatabaseFreesItsTemporaryDatabase) {
    testing_support::TTempFolder folder;
    std::ofstream(folder / "trip.dat") << "x";
    const std::string lockFile = folder / "korvel.lck";
    testing_support::TChildProcess child(ENGINE_HELPER);
    // The child opens the folder and takes a slot before the damage is done, so the lock file is
    // in use when this process tries to open it.
    ASSERT_EQ(child.Ask("open " + folder.Path()), "ok");
    ASSERT_EQ(child.Ask("slot trip"), "ok 1");
    testing_support::TBytes bytes = testing_support::ReadFileBytes(lockFile);
    // The check protects the writes to bytes 6 and 7 below.
    ASSERT_GE(bytes.size(), 8u);
    bytes[6] = 0x40;  // a length far beyond the file
    bytes[7] = 0x02;
    testing_support::WriteFileBytes(lockFile, bytes);

    TKORVELSession& session = Default();
    // This database is opened first so that the checks after the failure can tell an untouched
    // session from an emptied one.
    TKORVELDatabase& memory = session.OpenDatabase("Memory");
    // The error code is examined as well as the type, which is why this is a try block and not
    // EXPECT_THROW.
    try {
        session.OpenDatabase(folder.Path());
        ADD_FAILURE() << "the open did not fail";
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrInvalidFile);
    }
    EXPECT_EQ(session.FindDatabase(folder.Path()), nullptr);
    EXPECT_EQ(session.DatabaseCount(), 1);
    EXPECT_EQ(&session.Databases(0), &memory);
    // The core session must not keep a half-opened directory either; only the memory database
    // remains.
    EXPECT_EQ(session.CoreSession()->Databases().size(), 1u);
    EXPECT_TRUE(session.Active());
    // The failed open has not written to the file the other process is using.
    EXPECT_EQ(testing_support::ReadFileBytes(lockFile), bytes);

    // With the other process gone the same open works.
    child.Kill();
    TKORVELDatabase& folderDatabase = session.OpenDatabase(folder.Path());
    EXPECT_TRUE(folderDatabase.Connected());
    // A count of 1 shows that the failed attempt left no use behind.
    EXPECT_EQ(folderDatabase.UseCount(), 1);
}

}  // namespace korvel_session_test
}  // namespace korvel::components
