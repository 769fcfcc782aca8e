#include "app/frame/program.h"

#include <cstdlib>
#include <string>

#include "app/core/app_paths.h"
#include "app/data/pantry_database.h"
#include "app/frame/exception_guard.h"
#include "app/frame/main_window.h"
#include "app/frame/upgrade_window.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_data_link.h"
#include "engine/components/engine/components_unit.h"
#include "engine/components/session/korvel_session.h"
#include "platform/base/scope_exit.h"

namespace marketly {

std::unique_ptr<platform::TInstanceLock> ClaimSingleInstance(QWidget* parent) {
    std::unique_ptr<platform::TInstanceLock> lock = platform::TInstanceLock::TryAcquire(kInstanceLockName);
    if (!lock) Prompter().Information(parent, QStringLiteral("Marketly is already running."));
    return lock;
}

int RunMarketly(int argc, char** argv) {
    korvel::components::InitializeComponents();
    platform::TOnExit finalize([] { korvel::components::FinalizeComponents(); });
    const char* appDir = std::getenv("MARKETLY_APP_DIR");
    const TAppPaths paths = InitPaths(appDir != nullptr ? appDir : "");

    TMarketlyApplication application(argc, argv);
    TExceptionBoxes exceptionBoxes;
    const std::unique_ptr<platform::TInstanceLock> instance = ClaimSingleInstance();
    if (!instance) return 0;

    TPantryDatabase pantry;
    // Before the database connects: what killed restores left beside the
    // data folder goes, and new table structures are brought in.
    RunGuarded([&] {
        korvel::components::TKORVELSession& session = *pantry.Database().Session();
        session.SetActive(true);
        PrepareDataFolder(session.CoreSession()->Engine(), paths);
    });
    TMainWindow window(pantry, paths);
    window.show();
    return application.exec();
}

}  // namespace marketly
