// Typed reading of a parsed JSON tree with the messages a strict record reader
// gives: "missing field `x`", "duplicate field `x`", "unknown field `x`, expected
// ...", "invalid type: ..., expected ...", "invalid value: ...", "invalid length
// ...", each followed by " at line L column M" when the value came from a text.
// Records may be written as objects or as arrays of their fields in order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_tree.hpp"

namespace korvale::base {

class JsonReader {
public:
    // From a text: errors carry the position of the value they are about.
    explicit JsonReader(std::string_view text) : text_(text) {}
    // From a tree that has been taken out of its text: errors carry no position.
    JsonReader() = default;

    Error fail(size_t offset, std::string_view message) const;
    Error wrong_type(const JsonNode& n, std::string_view expected) const;

    // An unsigned integer of `bits` bits (8, 16, 32 or 64), exact up to 2^64 - 1.
    Result<uint64_t> read_unsigned(const JsonNode& n, unsigned bits) const;
    Result<std::string> read_string(const JsonNode& n) const;
    Result<bool> read_bool(const JsonNode& n) const;
    Result<std::span<const JsonNode>> read_array(const JsonNode& n) const;

    enum class Presence : uint8_t {
        Required,         // missing is an error in both forms
        Optional,         // may be absent from an object; `null` is read like any value
        OmittableAtEnd,   // may be absent from an object and from the end of an array
    };
    struct Field {
        std::string_view name;
        Presence presence = Presence::Required;
        std::function<Status(const JsonNode&)> read;
    };
    struct Record {
        std::string_view name;  // "RawTest": "struct RawTest" in messages
        bool deny_unknown = true;
        bool allow_duplicates = false;  // the last of repeated keys counts
    };

    // Reads an object or an array into the fields, keys in document order as they
    // come (so the first bad key is the one reported), then the first missing field
    // in declared order.
    Status read_record(const JsonNode& n, const Record& record, std::span<const Field> fields) const;

    // A variant written as {"name": payload}: the index of the name and the payload.
    // A bare string naming a variant is refused as a variant without its payload.
    struct Variant {
        size_t index;
        const JsonNode* payload;
    };
    Result<Variant> read_variant(const JsonNode& n, std::string_view enum_name,
                                 std::span<const std::string_view> names) const;

    // "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
    static std::string expected_names(std::span<const std::string_view> names);

private:
    std::optional<std::string_view> text_;
};

}  // namespace korvale::base
