/*
 * Settles where the program keeps its settings and data, and holds the result in gPaths for later
 * callers. InitPaths must run first: until then AppPaths returns a default-built TAppPaths. The
 * folders end with a slash, so file names are simply appended.
 */
#include "app/core/app_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/settings/ini_file.h"

namespace marketly {

namespace {

TAppPaths gPaths;

std::string ProgramFolder() {
    std::error_code error;
    // The link names the running program's file; if it cannot be read, the current folder is used
    // instead.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return WithTrailingSeparator(std::filesystem::current_path().string());
    return WithTrailingSeparator(program.parent_path().string());
}

std::string UserDataFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (dataHome != nullptr && *dataHome != '\0') {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "/tmp") + "/.local/share";
    }
    return WithTrailingSeparator(base + "/marketly");
}

}  // namespace

std::string WithTrailingSeparator(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

TAppPaths InitPaths(const std::string& appDir) {
    TAppPaths paths;
    paths.AppDir = appDir.empty() ? ProgramFolder() : WithTrailingSeparator(appDir);
    // Only the program's own folder is tested; a folder passed in appDir is used even when it
    // cannot be written.
    if (appDir.empty() && ::access(paths.AppDir.c_str(), W_OK) != 0) {
        // An installed program's folder belongs to the system: the settings
        // and the data go to the user's own folder instead.
        paths.AppDir = UserDataFolder();
        std::error_code ignored;
        std::filesystem::create_directories(paths.AppDir, ignored);
    }
    paths.SettingsFile = paths.AppDir + "marketly.ini";
    const std::string defaultData = paths.AppDir + "data";
    platform::TIniFile settings(paths.SettingsFile);
    paths.DataDir = WithTrailingSeparator(settings.ReadString("Data", "Folder", defaultData));
    // Only the default folder is created; another one named in the settings is left as it is,
    // there or not.
    if (paths.DataDir == WithTrailingSeparator(defaultData)) {
        std::error_code ignored;
        std::filesystem::create_directories(paths.DataDir, ignored);
    }
    paths.NewDataDir = paths.DataDir + "new/";
    gPaths = paths;
    return paths;
}

const TAppPaths& AppPaths() { return gPaths; }

}  // namespace marketly
