#include "app/core/app_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/tools/temp_folder.h"

namespace marketly {
namespace {

TEST(AppPathsTest, FoldersFromTheProgramFolderAndTheSettings) {
    testing_support::TTempFolder folder;
    TAppPaths paths = InitPaths(folder.Path());
    EXPECT_EQ(paths.AppDir, folder.Path() + "/");
    EXPECT_EQ(paths.SettingsFile, folder / "marketly.ini");
    EXPECT_EQ(paths.DataDir, folder / "data/");
    EXPECT_EQ(paths.NewDataDir, folder / "data/new/");
    EXPECT_TRUE(std::filesystem::is_directory(paths.DataDir));
    // Computing the folders reads the settings and writes nothing.
    EXPECT_FALSE(std::filesystem::exists(paths.SettingsFile));
    EXPECT_EQ(AppPaths().DataDir, paths.DataDir);

    std::ofstream(paths.SettingsFile) << "[data]\nfolder=" << folder.Path() << "/elsewhere\n";
    paths = InitPaths(folder.Path() + "/");
    EXPECT_EQ(paths.DataDir, folder / "elsewhere/");
    EXPECT_EQ(paths.NewDataDir, folder / "elsewhere/new/");
    // A folder the settings name is used as it stands, not made.
    EXPECT_FALSE(std::filesystem::exists(paths.DataDir));
}

}  // namespace
}  // namespace marketly
