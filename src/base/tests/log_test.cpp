#include "base/log.hpp"

#include <gtest/gtest.h>

namespace korvale::logging {
namespace {

TEST(LogFilter, MatchesTargetsByPathPrefix) {
    Filter f = Filter::parse("warn,sdcard::protocol=trace,frontend=debug");
    struct Case { const char* target; Level level; bool on; };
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
    f = Filter::parse("debug, a::b = nonsense ,TRACE", &problems);
    EXPECT_EQ(f.default_level, Level::Trace);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "ignoring log directive \"a::b = nonsense\"");
}

TEST(LogCapture, SeesExactTexts) {
    CaptureSink capture;
    warn("frontend::config", "config: {} is {}", "x", 3);
    info("frontend::config", "hello");
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"config: x is 3", "hello"}));
    EXPECT_EQ(capture.messages(Level::Warn), (std::vector<std::string>{"config: x is 3"}));
    EXPECT_EQ(capture.records()[0].target, "frontend::config");
}

}  // namespace
}  // namespace korvale::logging
