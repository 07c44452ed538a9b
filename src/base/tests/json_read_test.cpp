/*
 * Drives the JSON reader from text to typed values and checks both the values and the exact error
 * texts. read_sample is the common path: it parses the text into a tree, describes three fields
 * with their presence rules, and lets read_record call the matching field function for each. The
 * later tests build their own trees to cover reading without source text, choosing a variant by
 * name, and wording lists of expected names.
 */
#include "base/json_read.hpp"

#include <gtest/gtest.h>

namespace korvale::base {
namespace {

using P = JsonReader::Presence;

struct Sample {
    uint64_t a = 0;
    std::optional<std::string> b;
    uint64_t c = 0;
};

// A record of a 16-bit `a` (required), a string `b` (optional) and a 64-bit `c`
// that may be left off the end of the array form.
Result<Sample> read_sample(std::string_view text, JsonReader::Record record = {"Sample"}) {
    // A text that does not parse returns here, before any field is looked at.
    const JsonNode root = TRY(parse_json_tree(text));
    // The reader is given the same text the tree came from, which lets its messages name a line
    // and column. The nodes and the text must therefore belong together.
    const JsonReader r(text);
    Sample s;
    // The order of this table is also the order of the array form: [7, "y", 9] would fill a, b and
    // c in turn. The functions capture s and r by reference, so they may run only while this call
    // is active, as they do in read_record below.
    const JsonReader::Field fields[] = {
        {"a", P::Required, [&](const JsonNode& n) -> Status { s.a = TRY(r.read_unsigned(n, 16)); return ok(); }},
        {"b", P::Optional,
         [&](const JsonNode& n) -> Status {
             // A null leaves b without a value, the same result as leaving the field out.
             if (n.kind != JsonNode::Kind::Null) s.b = TRY(r.read_string(n));
             return ok();
         }},
        {"c", P::OmittableAtEnd, [&](const JsonNode& n) -> Status { s.c = TRY(r.read_unsigned(n, 64)); return ok(); }},
    };
    TRY(r.read_record(root, record, fields));
    return s;
}

TEST(JsonReader, ReadsObjectsAndArraysExactly) {
    // The numbers sit at limits: 65535 is the largest 16-bit value and 18446744073709551615 the
    // largest 64-bit one. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it comes
    // back exact only if the integer is never passed through floating point.
    const struct {
        std::string_view text;
        uint64_t a;
        std::optional<std::string> b;
        uint64_t c;
    } cases[] = {
        {R"({"a": 65535})", 65535, std::nullopt, 0},
        {R"({"c": 18446744073709551615, "b": "x", "a": 0})", 0, "x", UINT64_MAX},
        {R"({"a": 1, "b": null})", 1, std::nullopt, 0},
        {R"([7, "y", 9007199254740993])", 7, "y", 9007199254740993u},
        {R"([7, null])", 7, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto s = read_sample(c.text);
        ASSERT_TRUE(s) << c.text << ": " << s.error().to_string();
        EXPECT_EQ(s->a, c.a) << c.text;
        EXPECT_EQ(s->b, c.b) << c.text;
        EXPECT_EQ(s->c, c.c) << c.text;
    }
}

TEST(JsonReader, NamesEveryFaultWithItsPosition) {
    // A column names the last character of the offending token, counted from 1. In {"a": 65536}
    // the digits fill columns 7 to 11, so the fault is at 11. A missing field is noticed at the
    // closing brace, which is column 10 in the first case. An integer one past the 64-bit range,
    // 18446744073709551616, is reported as floating point.
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {R"({"b": "x"})", "missing field `a` at line 1 column 10"},
        {"{\"a\": 1,\n \"a\": 2}", "duplicate field `a` at line 2 column 4"},
        {R"({"a": 1, "d": 2})", "unknown field `d`, expected one of `a`, `b`, `c` at line 1 column 12"},
        {R"({"a": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 8"},
        {R"({"a": 65536})", "invalid value: integer `65536`, expected u16 at line 1 column 11"},
        {R"({"a": 1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 9"},
        {R"({"a": 1e2})", "invalid type: floating point `1e2`, expected u16 at line 1 column 9"},
        {R"({"a": "1"})", "invalid type: string \"1\", expected u16 at line 1 column 9"},
        {R"({"a": 1, "c": 18446744073709551616})",
         "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 34"},
        {R"({"a": 1, "c": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 16"},
        {R"({"a": 1, "b": 2})", "invalid type: integer `2`, expected a string at line 1 column 15"},
        {R"([1])", "invalid length 1, expected struct Sample with 3 elements at line 1 column 3"},
        {R"([1, null, 2, 3])", "invalid length 4, expected fewer elements in array at line 1 column 15"},
        {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {R"({"a": 1} x)", "trailing characters at line 1 column 10"},
        {R"({"a": 1)", "EOF while parsing an object at line 1 column 7"},
    };
    for (const auto& c : cases) {
        auto s = read_sample(c.text);
        // Stops the test on an unexpected success, since error() below needs a failed result.
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.error().to_string(), c.message) << c.text;
    }
}

TEST(JsonReader, RecordRulesAndValuesWithoutText) {
    // Unknown keys skipped, duplicates keeping the last value.
    auto lax = read_sample(R"({"a": 1, "zz": [1, {}], "a": 2})", {"Sample", false, true});
    ASSERT_TRUE(lax) << lax.error().to_string();
    // With the flags false and true after the name, the unknown key zz passes and the second a
    // wins. The plain {"Sample"} record used by the tests above refuses both.
    EXPECT_EQ(lax->a, 2u);
    // A bad value that a later duplicate replaces is never read.
    EXPECT_TRUE(read_sample(R"({"a": "bad", "a": 3})", {"Sample", true, true}));

    // A tree read from no text: the same messages, without a position.
    const JsonNode root = *parse_json_tree(R"({"v": 70000})");
    const JsonReader r;
    // The number itself is dropped; TRY is there just to hand the range error on to read_record.
    const JsonReader::Field fields[] = {
        {"v", P::Required, [&](const JsonNode& n) -> Status { TRY(r.read_unsigned(n, 16)); return ok(); }},
    };
    const Status st = r.read_record(root, {"V"}, fields);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "invalid value: integer `70000`, expected u16");
}

TEST(JsonReader, ReadsVariantsByName) {
    // The position in this list is the index that read_variant reports, so "two" gives 1.
    const std::string_view names[] = {"one", "two"};
    // A bare string with a known name and one with an unknown name fail differently: "one" lacks
    // its payload, while "three" is no variant at all. An object must hold exactly one key, so
    // both zero and two keys are length errors.
    const struct {
        std::string_view text;
        std::string_view result;  // "index" or the error
    } cases[] = {
        {R"({"two": 5})", "1"},
        {R"("one")", "invalid type: unit variant, expected newtype variant at line 1 column 5"},
        {R"("three")", "unknown variant `three`, expected `one` or `two` at line 1 column 7"},
        {R"({"three": 1})", "unknown variant `three`, expected `one` or `two` at line 1 column 8"},
        {R"({})", "invalid length 0, expected a map with one key naming the variant at line 1 column 2"},
        {R"({"one": 1, "two": 2})", "invalid length 2, expected a map with one key naming the variant at line 1 column 20"},
        {R"(3)", "invalid type: integer `3`, expected enum Thing at line 1 column 1"},
    };
    for (const auto& c : cases) {
        const JsonNode root = *parse_json_tree(c.text);
        auto v = JsonReader(c.text).read_variant(root, "Thing", names);
        // Success and failure are folded into one string, so a single column of the table can
        // describe either outcome.
        EXPECT_EQ(v ? std::to_string(v->index) : v.error().to_string(), c.result) << c.text;
    }
}

TEST(JsonReader, ExpectedNamesList) {
    // The three lengths cover the three wordings: a single name alone, two joined by "or", and a
    // longer list introduced by "one of".
    const std::string_view one[] = {"value"}, two[] = {"register", "value"}, three[] = {"image", "ready", "tests"};
    EXPECT_EQ(JsonReader::expected_names(one), "`value`");
    EXPECT_EQ(JsonReader::expected_names(two), "`register` or `value`");
    EXPECT_EQ(JsonReader::expected_names(three), "one of `image`, `ready`, `tests`");
}

}  // namespace
}  // namespace korvale::base
