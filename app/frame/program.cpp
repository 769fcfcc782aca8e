#include "app/frame/program.h"

#include <cstdlib>
#include <string>

#include "app/core/app_paths.h"
#include "app/data/pantry_database.h"
#include "app/frame/exception_guard.h"
#include "app/frame/main_window.h"
#include "app/frame/upgrade_window.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/prompter.h"
#include "engine/components/engine/components_unit.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/korvel_session.h"
#include "platform/base/scope_exit.h"

namespace marketly {

std::unique_ptr<platform::TInstanceLock> ClaimSingleInstance(QWidget* parent) {
    std::unique_ptr<platform::TInstanceLock> lock = platform::TInstanceLock::TryAcquire(kInstanceLockName);
    if (!lock) Prompter().Information(parent, QStringLiteral("Marketly is already running."));
    return lock;
}

int RunMarketly(int argc, char** argv) {
    // The components end after the application object, the last windows and
    // their datasets with it; they start only once this process is the one
    // instance.
    bool componentsStarted = false;
    platform::TOnExit finalize([&componentsStarted] {
        if (componentsStarted) korvel::components::FinalizeComponents();
    });
    TMarketlyApplication application(argc, argv);
    TExceptionBoxes exceptionBoxes;
    // The check comes first: a second instance shows its message and ends
    // without computing the folders, which would make a missing data folder.
    const std::unique_ptr<platform::TInstanceLock> instance = ClaimSingleInstance();
    if (!instance) return 0;

    korvel::components::InitializeComponents();
    componentsStarted = true;
    const char* appDir = std::getenv("MARKETLY_APP_DIR");
    const TAppPaths paths = InitPaths(appDir != nullptr ? appDir : "");

    TPantryDatabase pantry;
    // Before the database connects: what killed restores left beside the
    // data folder goes, and new table structures are brought in.
    RunGuarded([&] {
        korvel::components::TKORVELSession& session = *pantry.Database().Session();
        session.SetActive(true);
        PrepareDataFolder(*korvel::components::EngineComponent(), paths);
    });
    TMainWindow window(pantry, paths);
    window.show();
    return application.exec();
}

}  // namespace marketly
