// update_config: the one writer of the settings file, safe against another
// writer on another thread, and refusing to replace a file it could not read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "frontend/config.hpp"
#include "frontend/config_update.hpp"
#include "platform/config_store.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using test_support::TempFolder;

int counter(const std::string& s) { return s.empty() ? 0 : std::stoi(s); }

TEST(ConfigUpdate, TwoWritersRacingLoseNeitherChange) {
    // Two thousand saves, each flushed to the disk: on a memory file system where there
    // is one, since what is tested is the lock, not the disk.
    std::error_code ec;
    const bool shm = std::filesystem::is_directory("/dev/shm", ec);
    test_support::ScopedEnv tmp("TMPDIR", shm ? "/dev/shm" : std::getenv("TMPDIR"));
    TempFolder dir;
    platform::ConfigStore store(dir / "config.json");
    Config start;
    start.view.scale = 2;
    ASSERT_TRUE(start.save(store));
    // Each writer counts up in its own key; a lost update would leave a count short.
    constexpr int kRounds = 1000;
    auto writer = [&](bool last_check) {
        for (int i = 0; i < kRounds; ++i) {
            auto s = update_config(store, [&](Config& c) {
                std::string& field = last_check ? c.update.last_check : c.update.skip_version;
                field = std::to_string(counter(field) + 1);
            });
            ASSERT_TRUE(s) << s.error().to_string();
        }
    };
    std::thread worker(writer, true);
    writer(false);
    worker.join();
    const Config after = Config::load(store);
    EXPECT_EQ(after.update.last_check, std::to_string(kRounds));
    EXPECT_EQ(after.update.skip_version, std::to_string(kRounds));
    EXPECT_EQ(after.view.scale, 2) << "what neither writer touched stays";
}

TEST(ConfigUpdate, AnUnreadableFileIsRefusedAndLeftAsItWas) {
    TempFolder dir;
    // Larger than a settings file may be: it is not read, so it must not be replaced.
    const std::string text(platform::ConfigStore::kMaxFileBytes + 1, ' ');
    const auto path = dir.file("config.json", text);
    platform::ConfigStore store(path);
    for (bool last_check : {true, false}) {
        bool edited = false;
        auto s = update_config(store, [&](Config& c) {
            edited = true;
            (last_check ? c.update.last_check : c.update.skip_version) = "x";
        });
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().to_string(), "the configuration file could not be read, so it is left as it was");
        EXPECT_FALSE(edited);
    }
    EXPECT_EQ(test_support::read_text(path), text);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"config.json"});

    platform::ConfigStore nowhere(std::nullopt);
    auto s = update_config(nowhere, [](Config&) {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(), "cannot resolve the home directory");
}

TEST(ConfigUpdate, AMissingFileStartsFromTheDefaults) {
    TempFolder dir;
    platform::ConfigStore store(dir / "sub" / "config.json");
    ASSERT_TRUE(update_config(store, [](Config& c) { c.update.skip_version = "1.2.0"; }));
    Config expected;
    expected.update.skip_version = "1.2.0";
    EXPECT_EQ(Config::load(store), expected);
}

}  // namespace
}  // namespace korvale::frontend
