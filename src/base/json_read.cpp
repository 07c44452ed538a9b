/*
 * Reads typed values out of a parsed JSON tree and stops at the first mismatch with an Error. The
 * scalar and array readers check a node's kind and hand back its content, while read_record
 * matches a node against a field list and calls the reader of each field it finds. read_variant
 * only resolves which alternative is named and leaves its payload to the caller. Failures pass
 * through fail, which adds the position when the source text is at hand.
 */
#include "base/json_read.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace korvale::base {

Error JsonReader::fail(size_t offset, std::string_view message) const {
    if (!text_) return Error(std::string(message));
    return json_error_at(*text_, offset, message);
}

Error JsonReader::wrong_type(const JsonNode& n, std::string_view expected) const {
    return fail(n.offset, fmt::format("invalid type: {}, expected {}", json_found(n), expected));
}

Result<uint64_t> JsonReader::read_unsigned(const JsonNode& n, unsigned bits) const {
    const std::string expected = fmt::format("u{}", bits);
    if (n.kind == JsonNode::Kind::Negative)
        return fail(n.offset, fmt::format("invalid value: integer `{}`, expected {}", n.negative, expected));
    if (n.kind != JsonNode::Kind::Unsigned) return wrong_type(n, expected);
    // A value fits when nothing is left above its low bits: for 8 bits, 255 >> 8 is 0 and passes,
    // 256 >> 8 is 1 and fails. The bits < 64 test comes first because shifting by 64 is undefined.
    if (bits < 64 && n.unsigned_value >> bits != 0)
        return fail(n.offset, fmt::format("invalid value: integer `{}`, expected {}", n.unsigned_value, expected));
    return n.unsigned_value;
}

Result<std::string> JsonReader::read_string(const JsonNode& n) const {
    if (n.kind != JsonNode::Kind::String) return wrong_type(n, "a string");
    return n.text;
}

Result<bool> JsonReader::read_bool(const JsonNode& n) const {
    if (n.kind != JsonNode::Kind::Bool) return wrong_type(n, "a boolean");
    return n.boolean;
}

// The span points into n.items, so the node must outlive it.
Result<std::span<const JsonNode>> JsonReader::read_array(const JsonNode& n) const {
    if (n.kind != JsonNode::Kind::Array || n.truncated) return wrong_type(n, "a sequence");
    return std::span<const JsonNode>(n.items);
}

std::string JsonReader::expected_names(std::span<const std::string_view> names) {
    std::string out;
    // One name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`.
    if (names.size() >= 3) out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " or " : ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

Status JsonReader::read_record(const JsonNode& n, const Record& record, std::span<const Field> fields) const {
    const std::string expected = fmt::format("struct {}", record.name);
    if (n.truncated) return wrong_type(n, expected);
    if (n.kind == JsonNode::Kind::Array) {
        const size_t count = fields.size();
        // Only a trailing run of OmittableAtEnd fields may be left out. Required, OmittableAtEnd,
        // OmittableAtEnd needs 1 element, but an omittable field followed by a required one still
        // counts.
        size_t needed = count;
        while (needed > 0 && fields[needed - 1].presence == Presence::OmittableAtEnd) --needed;
        // Elements are read before the length is checked, so a bad element is reported ahead of a
        // wrong count, and some fields may already be read when this fails.
        for (size_t i = 0; i < std::min(count, n.items.size()); ++i) TRY(fields[i].read(n.items[i]));
        if (n.items.size() < needed)
            return fail(n.end, fmt::format("invalid length {}, expected {} with {} elements", n.items.size(), expected,
                                           count));
        if (n.items.size() > count)
            return fail(n.end, fmt::format("invalid length {}, expected fewer elements in array", n.items.size()));
        return ok();
    }
    if (n.kind != JsonNode::Kind::Object) return wrong_type(n, expected);

    std::vector<const JsonNode*> given(fields.size(), nullptr);
    for (const JsonMember& m : n.members) {
        const auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == m.key; });
        if (it == fields.end()) {
            if (!record.deny_unknown) continue;
            std::vector<std::string_view> names;
            for (const Field& f : fields) names.push_back(f.name);
            return fail(m.offset, fmt::format("unknown field `{}`, expected {}", m.key, expected_names(names)));
        }
        const size_t i = static_cast<size_t>(it - fields.begin());
        if (given[i] && !record.allow_duplicates) return fail(m.offset, fmt::format("duplicate field `{}`", m.key));
        given[i] = &m.value;
        // With duplicates allowed only the last value is read, as a plain value read
        // first would keep it.
        if (!record.allow_duplicates) TRY(it->read(m.value));
    }
    // With duplicates allowed, reading happens here in field order: {"a": "x", "a": 2} reads just
    // the 2, and the "x" raises no type error. An absent field that is not Required is skipped
    // without calling its reader.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (given[i]) {
            if (record.allow_duplicates) TRY(fields[i].read(*given[i]));
        } else if (fields[i].presence == Presence::Required) {
            return fail(n.end, fmt::format("missing field `{}`", fields[i].name));
        }
    }
    return ok();
}

// Accepts an object with exactly one key. With names A and B, {"B": 5} gives index 1 and a pointer
// to the node holding 5, which stays owned by n.
Result<JsonReader::Variant> JsonReader::read_variant(const JsonNode& n, std::string_view enum_name,
                                                     std::span<const std::string_view> names) const {
    auto index_of = [&](const std::string& name, size_t offset) -> Result<size_t> {
        const auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end())
            return fail(offset, fmt::format("unknown variant `{}`, expected {}", name, expected_names(names)));
        return static_cast<size_t>(it - names.begin());
    };
    if (n.kind == JsonNode::Kind::String) {
        // A bare string fails either way, but looking it up first lets an unknown name be reported
        // as such rather than as a variant lacking its payload.
        TRY(index_of(n.text, n.offset));
        return fail(n.offset, "invalid type: unit variant, expected newtype variant");
    }
    if (n.kind != JsonNode::Kind::Object || n.truncated) return wrong_type(n, fmt::format("enum {}", enum_name));
    if (n.members.size() != 1)
        return fail(n.end, fmt::format("invalid length {}, expected a map with one key naming the variant",
                                       n.members.size()));
    const JsonMember& m = n.members.front();
    const size_t index = TRY(index_of(m.key, m.offset));
    return Variant{index, &m.value};
}

}  // namespace korvale::base
