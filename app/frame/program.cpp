#include "app/frame/program.h"

#include <cstdlib>
#include <string>

#include "app/core/app_paths.h"
#include "app/data/pantry_database.h"
#include "app/frame/exception_guard.h"
#include "app/frame/main_window.h"
#include "app/widgets/prompter.h"
#include "engine/components/engine/components_unit.h"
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
    TMainWindow window(pantry, paths);
    window.show();
    return application.exec();
}

}  // namespace marketly
