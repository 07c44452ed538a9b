/*
 * Checks the logger from filter text to written record. The filter tests parse directives and ask
 * which target and level pairs pass; the capture test reads messages back from memory; the last
 * test writes to a real file and compares its layout. The logger is shared by the whole process,
 * so the environment test runs in a child process and the file test sets the logger up again
 * before it ends.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>

#include <cstdlib>

namespace korvale::logging {
namespace {

TEST(LogFilter, MatchesTargetsByPathPrefix) {
    // The bare word sets the level for targets that no other directive matches; the name=level
    // parts override it for their own paths.
    Filter f = Filter::parse("warn,sdcard::protocol=trace,frontend=debug");
    struct Case { const char* target; Level level; bool on; };
    // A prefix counts only up to a "::" boundary. sdcard::protocolx begins with the same letters
    // as sdcard::protocol but falls back to warn, so its trace record is off.
    const Case cases[] = {
        {"sdcard::protocol", Level::Trace, true},
        {"sdcard::protocol::cmd", Level::Trace, true},
        {"sdcard::protocolx", Level::Trace, false},
        {"sdcard::store", Level::Info, false},
        {"sdcard::store", Level::Warn, true},
        {"frontend::config", Level::Debug, true},
        {"frontend::config", Level::Trace, false},
        {"z80", Level::Error, true},
    };
    for (const auto& c : cases) EXPECT_EQ(f.enabled(c.target, c.level), c.on) << c.target;
}

TEST(LogFilter, DefaultIsInfoAndBadDirectivesAreReported) {
    std::vector<std::string> problems;
    Filter f = Filter::parse("", &problems);
    EXPECT_EQ(f.default_level, Level::Info);
    // Of the two bare levels the later one wins, and its upper case is accepted. The faulty middle
    // directive is reported without its outer spaces and does not stop the rest from being read.
    f = Filter::parse("debug, a::b = nonsense ,TRACE", &problems);
    EXPECT_EQ(f.default_level, Level::Trace);
    // The list was also passed to the empty filter above, so a count of one shows that empty text
    // is no problem.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "ignoring log directive \"a::b = nonsense\"");
}

TEST(LogCapture, SeesExactTexts) {
    // Has to exist before the records are logged in order to see them.
    CaptureSink capture;
    warn("frontend::config", "config: {} is {}", "x", 3);
    info("frontend::config", "hello");
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"config: x is 3", "hello"}));
    EXPECT_EQ(capture.messages(Level::Warn), (std::vector<std::string>{"config: x is 3"}));
    EXPECT_EQ(capture.records()[0].target, "frontend::config");
}

// Run in a fresh process, so that nothing has set the logger up yet.
TEST(LogFilterDeathTest, EnvironmentCountsBeforeTheFirstRecord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variable is set before the first call to enabled, which is the order under test. The
    // child answers through its exit code, and _Exit ends it at once without running destructors
    // or exit handlers.
    EXPECT_EXIT(
        {
            ::setenv("KORVALE_LOG", "info,sdcard=debug", 1);
            const bool on = enabled("sdcard::store", Level::Debug) && !enabled("z80", Level::Debug);
            std::_Exit(on ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvale::logging

namespace korvale::logging {
namespace {

TEST(LogFile, RecordsReachTheFileAtOnceInTheRecordLayout) {
    const auto path = std::filesystem::temp_directory_path() / fmt::format("korvale-log-{}.txt", ::getpid());
    // Clears a leftover of the same name, so that old text cannot take part in the exact
    // comparison below.
    std::filesystem::remove(path);
    ASSERT_TRUE(init_with(Filter::parse("info"), Style::Never, &path));
    info("frontend::config", "first line\nsecond line");
    // Outside text in a record cannot drive the terminal or rewrite the line.
    info("frontend::update_check", "feed \x1b]0;title\x07\r\xc2\x85\xff\tend");
    debug("frontend::config", "filtered out");
    // The logger still has the file in use here, so the text is found only if each record was
    // written out when it was logged.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // "[YYYY-MM-DDTHH:MM:SSZ " then the level, target and message.
    const std::string got = text.str();
    // A zero stands for any digit; the other characters must match exactly.
    const std::string shape = "[0000-00-00T00:00:00Z ";
    ASSERT_GT(got.size(), shape.size()) << got;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '0') EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(got[i]))) << got;
        else EXPECT_EQ(got[i], shape[i]) << got;
    }
    const std::string first = "INFO  frontend::config] first line\n    second line\n";
    ASSERT_EQ(got.substr(shape.size(), first.size()), first);
    // Skips two 22-character time stamps and the 51 characters of the first record, so the
    // comparison starts at 95. It runs to the end of the file, which also proves that the debug
    // record was not written.
    EXPECT_EQ(got.substr(shape.size() * 2 + first.size()),
              "INFO  frontend::update_check] feed \\x1b]0;title\\x07\\x0d\\u0085\\xff\tend\n");
    // Sets the logger up without a file path before the file is removed, so later tests in this
    // process do not log to it.
    ASSERT_TRUE(init_with(Filter::parse("info"), Style::Auto, nullptr));
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace korvale::logging
