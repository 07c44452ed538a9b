#include <gtest/gtest.h>

#include "frontend/config.hpp"
#include "frontend/roms.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

// The configuration is read afresh on every call, so a folder saved in the
// preferences applies the next time the browser opens.
TEST(DefaultFolders, FileBrowserReadsTheConfigurationEachTime) {
    test_support::TempFolder home;
    test_support::ScopedEnv no_profile("USERPROFILE", nullptr);
    test_support::ScopedEnv set_home("HOME", home.path().c_str());
    platform::ConfigStore store(default_config_path());
    EXPECT_EQ(dialog_start_dir(store), home.path());
    Config c;
    c.roms_dir = home / "roms";
    ASSERT_TRUE(c.save(store));
    EXPECT_EQ(dialog_start_dir(store), home / "roms");
}

}  // namespace
}  // namespace korvale::frontend
