#include "engine/components/session/korvel_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/components/engine/components_unit.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/korvel_database.h"
#include "platform/base/exceptions.h"
#include "tests/tools/temp_folder.h"

namespace korvel::components {
namespace {

class KorvelSessionTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeComponents(); }
    void TearDown() override { FinalizeComponents(); }
    TKORVELEngine& Engine() { return *EngineComponent(); }
    TKORVELSession& Default() { return *Engine().DefaultSession(); }
};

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
    EXPECT_EQ(other.SessionName(), "");
    EXPECT_NO_THROW(main.SetSessionName("Main"));
    EXPECT_EQ(Engine().FindSession("MAIN"), &main);
    EXPECT_EQ(Engine().FindSession(""), &Default());
    EXPECT_EQ(Engine().FindSession("default"), &Default());
    EXPECT_EQ(ErrorText([&] { Engine().OpenSession("Nobody"); }), "Session name 'Nobody' is not valid");

    main.SetActive(true);
    EXPECT_TRUE(Default().Active());  // the default session activates first
    EXPECT_TRUE(Engine().Active());
    EXPECT_EQ(ErrorText([&] { main.SetSessionName("Other"); }),
              "Cannot perform this operation on an active session");
    EXPECT_NO_THROW(main.SetSessionName("Main"));
    EXPECT_EQ(main.CoreSession()->SessionName(),
              "Main_" + std::to_string(reinterpret_cast<uintptr_t>(&main)));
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
    EXPECT_EQ(first->SessionName(), "S_1");
    first->SetName("T");
    EXPECT_EQ(first->SessionName(), "T_1");
    EXPECT_EQ(ErrorText([&] { first->SetSessionName("X"); }),
              "Cannot perform this operation on the active auto-session");

    TKORVELSession second;
    second.SetName("U");
    second.SetAutoSessionName(true);
    EXPECT_EQ(second.SessionName(), "U_2");
    first.reset();  // gives number 0 back
    TKORVELSession third;
    third.SetName("V");
    third.SetAutoSessionName(true);
    EXPECT_EQ(third.SessionName(), "V_1");
}

TEST_F(KorvelSessionTest, SettingsReachTheCoreSessionAtOnce) {
    TKORVELSession session;
    session.SetSessionName("Work");
    session.SetProgressSteps(101);
    EXPECT_EQ(session.ProgressSteps(), 20);
    session.SetProgressSteps(100);
    session.SetLockRetryCount(3);
    session.SetActive(true);
    TDataSession& core = *session.CoreSession();
    EXPECT_EQ(core.ProgressSteps(), 100);
    EXPECT_EQ(core.LockRetryCount(), 3);
    EXPECT_EQ(core.LockWaitTime(), 100);
    EXPECT_TRUE(core.LocalContext());
    session.SetLockProtocol(kLockOptimistic);
    session.SetForceBufferFlush(true);
    EXPECT_EQ(core.LockProtocol(), kLockOptimistic);
    EXPECT_TRUE(core.ForceBufferFlush());

    // Without a handler a password request is refused; with one it answers.
    EXPECT_FALSE(core.RequestPassword());
    session.OnPassword = [](TKORVELSession& s, bool& again) {
        s.AddPassword("secret");
        again = true;
    };
    EXPECT_TRUE(core.RequestPassword());
    EXPECT_TRUE(core.HasPassword("secret"));
    session.SetActive(false);
    EXPECT_THROW(session.AddPassword("x"), platform::EDatabaseError);
}

TEST_F(KorvelSessionTest, FreeingASessionMovesItsDatabasesToTheDefaultSession) {
    auto main = std::make_unique<TKORVELSession>();
    main->SetSessionName("Main");
    TKORVELDatabase pantry(main.get());
    pantry.SetDatabaseName("Pantry");
    pantry.SetDatabaseName("Pantry");
    EXPECT_EQ(pantry.SessionName(), "Main");
    main.reset();
    EXPECT_EQ(pantry.Session(), &Default());
    EXPECT_EQ(pantry.SessionName(), "");
    EXPECT_EQ(Default().FindDatabase("pantry"), &pantry);
}

TEST_F(KorvelSessionTest, OpenDatabaseOfAFolderTwiceSharesOneTemporaryDatabase) {
    testing_support::TTempFolder folder;
    TKORVELSession& session = Default();
    TKORVELDatabase& first = session.OpenDatabase(folder.Path());
    TKORVELDatabase& second = session.OpenDatabase(folder.Path());
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(first.Temporary());
    EXPECT_EQ(first.UseCount(), 2);
    EXPECT_EQ(first.Directory(), folder.Path());
    EXPECT_TRUE(std::filesystem::exists(folder / "korvel.lck"));

    session.CloseDatabase(first);
    session.CloseDatabase(first);
    EXPECT_TRUE(first.Connected());  // KeepConnections
    EXPECT_EQ(session.FindDatabase(folder.Path()), &first);

    session.SetActive(false);
    EXPECT_EQ(session.FindDatabase(folder.Path()), nullptr);

    // Without KeepConnections the last close frees it.
    session.SetKeepConnections(false);
    TKORVELDatabase& again = session.OpenDatabase(folder.Path() + "/");
    EXPECT_EQ(again.Directory(), folder.Path());
    session.CloseDatabase(again);
    EXPECT_EQ(session.DatabaseCount(), 0);
}

}  // namespace
}  // namespace korvel::components
