// The program's folders, fixed once at start and the same for every window:
//   AppDir      the program's folder, or the per-user data folder
//               ($XDG_DATA_HOME/marketly, default ~/.local/share/marketly)
//               where the program's folder is not writable;
//   settings    AppDir + "marketly.ini";
//   DataDir     [Data] Folder of the settings, default AppDir + "data";
//   NewDataDir  DataDir + "new", where an upgrade finds the tables to bring in.
// Folder names end in "/".
#pragma once

#include <string>

namespace marketly {

struct TAppPaths {
    std::string AppDir;
    std::string SettingsFile;
    std::string DataDir;
    std::string NewDataDir;
};

// Computes the folders. `appDir`, when not empty, stands in for the program's
// folder (tests run in a temporary one). The default data folder is created
// when missing, so a first start finds a folder to make its tables in; a
// folder named by the settings is used as it stands.
TAppPaths InitPaths(const std::string& appDir = {});

// The folders of this run, set by InitPaths.
const TAppPaths& AppPaths();

// The folder with a "/" at its end.
std::string WithTrailingSeparator(std::string folder);

}  // namespace marketly
