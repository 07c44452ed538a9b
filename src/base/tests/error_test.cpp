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

TEST(Error, OsErrorNamesTheCause) {
    EXPECT_EQ(os_error("open foo", ENOENT).to_string(), "open foo: No such file or directory");
}

}  // namespace
}  // namespace korvale
