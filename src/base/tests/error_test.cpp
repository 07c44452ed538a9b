/*
 * Checks how an error carries a message, an optional cause and an optional code, and how results
 * pass it upward. The helpers feed one another: parse_positive makes the failure, doubled passes
 * it on through TRY_CTX with added context, and check passes it on through TRY unchanged. The
 * tests then compare the text, the root cause and the code that come out at the far end.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvale {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return Error("not positive");
    return v;
}

Result<int> doubled(int v) {
    // TRY_CTX either yields the int or returns from this function, so the multiplication never
    // sees a failed value.
    int x = TRY_CTX("doubling", parse_positive(v));
    return x * 2;
}

Status check(int v) {
    TRY(parse_positive(v));
    return ok();
}

TEST(Error, ChainsContextsAsContextColonCause) {
    Error e = Error("read config", Error("open /x", Error("No such file")));
    EXPECT_EQ(e.to_string(), "read config: open /x: No such file");
    EXPECT_EQ(e.message(), "read config");
    EXPECT_EQ(e.root_cause().message(), "No such file");
    EXPECT_EQ(Error("a").context("b").to_string(), "b: a");
}

TEST(Error, TryPropagatesAndYieldsValues) {
    EXPECT_EQ(*doubled(4), 8);
    EXPECT_EQ(doubled(-1).error().to_string(), "doubling: not positive");
    EXPECT_TRUE(check(1));
    EXPECT_EQ(check(0).error().to_string(), "not positive");
    EXPECT_EQ(with_context(parse_positive(0), "ctx").error().to_string(), "ctx: not positive");
}

TEST(Error, CodeIsAbsentByDefaultAndSurvivesContexts) {
    EXPECT_EQ(Error("plain").code(), std::nullopt);
    EXPECT_EQ(Error("ctx", Error("plain")).code(), std::nullopt);
    // The errno value ends up in the text and not in code(), which stays empty here.
    EXPECT_EQ(os_error("open foo", ENOENT).code(), std::nullopt);

    const Error coded(ErrorCode::Abandoned, "gave up");
    EXPECT_EQ(coded.code(), ErrorCode::Abandoned);
    EXPECT_EQ(coded.context("a").context("b").code(), ErrorCode::Abandoned);
    EXPECT_EQ(Error(coded).context("moved").code(), ErrorCode::Abandoned);

    // Through TRY_CTX, and the text and equality are those of an uncoded error.
    const auto fails = []() -> Status { return Error(ErrorCode::InvalidArgument, "bad"); };
    const auto wraps = [&]() -> Result<int> {
        TRY_CTX("outer", fails());
        return 1;
    };
    const Error e = wraps().error();
    EXPECT_EQ(e.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(e.to_string(), "outer: bad");
    // The right side has no code while e has one, so equality holds without regard to codes.
    EXPECT_EQ(e, Error("outer", Error("bad")));
    EXPECT_EQ(e.root_cause().code(), ErrorCode::InvalidArgument);
}

TEST(Error, OsErrorNamesTheCause) {
    EXPECT_EQ(os_error("open foo", ENOENT).to_string(), "open foo: No such file or directory");
}

}  // namespace
}  // namespace korvale
