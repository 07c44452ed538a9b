// The Next's savestate and JSON state as a user captures them headless: a blank boot ROM
// run for a few frames, saved, then loaded and saved again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/tests/helpers.hpp"
#include "platform/file.hpp"

namespace korvale::cli {
namespace {

using testing::RunResult;
using testing::TempFolder;

// An unreadable file fails the test but still returns an empty string, so the caller carries on
// with its other checks.
std::string text_of(const std::filesystem::path& p) {
    const auto bytes = platform::read_file(p);
    EXPECT_TRUE(bytes) << p;
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(NextState, ASavestateLoadedAndSavedAgainGivesTheSameFileAndState) {
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    (void)tmp.bytes("roms/tbblue_loader.rom", std::vector<uint8_t>(8192, 0xFF));
    const std::vector<std::string> common = {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(),
                                             "--machine", "next"};
    const std::vector<std::string> env = {"HOME=" + tmp.folder("home").string()};

    std::vector<std::string> first = common;
    first.insert(first.end(), {"--screenshot", (tmp / "s.png").string(), "--screenshot-frames", "5", "--savestate",
                               (tmp / "a.kvst").string(), "--state-json", (tmp / "a.json").string()});
    RunResult r = testing::run_program(first, tmp, env);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string a = text_of(tmp / "a.json");
    // The ordered parser keeps keys as they stand in the file, so the list below checks their
    // written order too; the plain one would sort them itself.
    const auto state = nlohmann::ordered_json::parse(a);
    std::vector<std::string> keys;
    for (const auto& [k, v] : state.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"bus", "cpu", "int_hold", "prev_int", "turbo_acc"}));
    // The memory is written as its length only: 4194304 bytes are 4 MiB.
    EXPECT_EQ(state["bus"]["memory"]["ram"].dump(), R"({"_elided_len":4194304})") << "a KS3 by default";
    EXPECT_GT(state["bus"]["ula"]["frame"].get<uint64_t>(), 3u);
    // Offset 2 follows the opening brace and its newline, so this also holds the bus to being the
    // first key.
    EXPECT_EQ(a.find("  \"bus\": {\n    \"altrom_en\": false,"), 2u) << "two-space indentation, keys sorted";

    std::vector<std::string> second = common;
    // No frames are asked for after the load: running on, as the first run does for 5, would move
    // the frame counter and the two saves could not match.
    second.insert(second.end(), {"--screenshot", (tmp / "s2.png").string(), "--loadstate", (tmp / "a.kvst").string(),
                                 "--screenshot-frames", "0", "--savestate",
                                 (tmp / "b.kvst").string(), "--state-json", (tmp / "b.json").string()});
    r = testing::run_program(second, tmp, env);
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files into the log.
    // If both were unreadable the strings would be equal, but text_of has then failed the test
    // already.
    EXPECT_TRUE(text_of(tmp / "b.kvst") == text_of(tmp / "a.kvst")) << "the same savestate";
    EXPECT_EQ(text_of(tmp / "b.json"), a);
}

}  // namespace
}  // namespace korvale::cli
