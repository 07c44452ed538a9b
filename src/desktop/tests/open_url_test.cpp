// Web addresses reach the browser whole, as one argument, and nothing else is opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/log.hpp"
#include "desktop/open_url.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::desktop {
namespace {

// Reads the raw characters, newlines and spaces included, which the exact comparison of the log
// needs. A file that can't be opened gives an empty string.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits for the fake opener's sign, the file it moves into place when done.
bool wait_for(const std::filesystem::path& p) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(p)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(OpenUrl, HandsAWebAddressOverAsOneArgumentAndRefusesTheRest) {
    test_support::TempFolder tmp("open-url");
    const auto bin = tmp.folder("bin");
    const auto log = tmp / "argv.txt";
    // Records the argument count and each argument on a line of its own.
    const auto opener = tmp.file("bin/xdg-open", "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } >> '" +
                                                     log.string() + "'\ntouch '" + (tmp / "done").string() + "'\n");
    chmod(opener.c_str(), 0755);
    // The fake xdg-open comes first in the search path; the system folders stay for the `touch`
    // its script runs.
    test_support::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());

    logging::CaptureSink sink;
    open_url("file:/x");
    open_url("");
    open_url("javascript:alert(1)");
    open_url("https://x/a&b c");
    // The opener runs as its own process and touches this file after writing its log, so the log
    // is complete once it exists.
    ASSERT_TRUE(wait_for(tmp / "done"));
    // The & and the space would split the address if a shell read it; a count of 1 shows it came
    // through whole. The log is appended to, so a refused address that was launched would add
    // lines.
    EXPECT_EQ(read_all(log), "1\n[https://x/a&b c]\n");
    EXPECT_EQ(sink.messages(logging::Level::Warn),
              (std::vector<std::string>{
                  "could not open file:/x in a browser: only http:// and https:// addresses are opened",
                  "update check: no URL to open",
                  "could not open javascript:alert(1) in a browser: only http:// and https:// addresses are opened"}));
}

TEST(OpenUrl, NoOpenerIsAWarning) {
    test_support::TempFolder tmp("open-url");
    // The only folder searched is an empty one, so the launch itself fails. The warning is read
    // without a wait: it must be logged before open_url returns.
    test_support::ScopedEnv path("PATH", tmp.folder("empty").c_str());
    logging::CaptureSink sink;
    open_url("https://x/");
    EXPECT_EQ(sink.messages(logging::Level::Warn),
              std::vector<std::string>{"could not open https://x/ in a browser: No such file or directory"});
}

}  // namespace
}  // namespace korvale::desktop
