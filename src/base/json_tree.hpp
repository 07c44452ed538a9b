// The configuration's JSON: a tree of the text that keeps what a DOM would lose
// (every member of an object in order, duplicates included, and where each value
// was read, so that errors can name a line and column), read strictly and with
// bounded work on any input, and the indented text of a value as it is saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace korvale::base {

struct JsonMember;

struct JsonNode {
    enum class Kind : uint8_t { Null, Bool, Negative, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool truncated = false;  // a container nested too deep: its content was not kept
    bool boolean = false;
    int64_t negative = 0;
    uint64_t unsigned_value = 0;
    double floating = 0;
    size_t offset = 0;  // bytes consumed when the value (or a container's opening) was read
    size_t end = 0;     // bytes consumed at a container's closing bracket
    std::string text;   // a string's value, or a float's token
    std::vector<JsonNode> items;
    std::vector<JsonMember> members;
};

struct JsonMember {
    std::string key;
    size_t offset = 0;
    JsonNode value;
};

// At most this many values are kept; containers nested deeper than the depth are
// kept only as their kind (truncated), which is all a reader needs to refuse them.
inline constexpr size_t kMaxJsonValues = 1u << 18;
inline constexpr size_t kMaxJsonKeptDepth = 32;

// The root value of a complete text: only JSON white space may follow it, and a
// byte-order mark, comments and trailing commas are errors.
Result<JsonNode> parse_json_tree(std::string_view text);

// "<message> at line <l> column <c>", the position being the last byte read.
Error json_error_at(std::string_view text, size_t offset, std::string_view message);

// What a value is, for errors: "null", "boolean `true`", "integer `1`",
// "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string json_found(const JsonNode& n);

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s);

// A float as its own shortest text reads, so that 0.8 is written as 0.8 and not as
// the double 0.800000011920929; null when it is not finite.
nlohmann::ordered_json json_float(float v);

// The saved layout: two spaces per level, no line break after the closing bracket.
// Invalid UTF-8 in a text is replaced rather than failing.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace korvale::base
