/*
 * Turns JSON text into a Config and back. Both directions walk a record through its visit()
 * method, reached by each_field(), so one field list fixes the names, the order and the nesting.
 * deserialize() parses the text into a JsonNode tree, and Reader then fills a default-built Config
 * from it, choosing an overload by field type and recursing into nested records; the first error
 * ends the read with its position in the text. serialize() has Writer build an ordered JSON tree
 * and gives out text only if no path was flagged as bad.
 */
#include "frontend/config_schema.hpp"

#include <fmt/format.h>

#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/json_tree.hpp"

namespace korvale::frontend {

namespace fs = std::filesystem;
using base::JsonMember;
using base::JsonNode;
using base::json_error_at;
using base::json_float;
using base::debug_quoted;
using base::json_found;
using base::json_text;
using base::parse_json_tree;

namespace {

constexpr std::string_view kTarget = "frontend::config";

// Having a record_name is what marks a struct as a record, and so selects the field-by-field
// overloads of read and write.
template <class T>
concept Record = requires { T::record_name; };

// A record whose keys must all be present when it is given at all.
template <class R>
constexpr bool AllRequired = requires { requires R::all_fields_required; };

// Hands each field to f, as const when the record is const.
template <bool Const, class F>
struct FieldVisitor {
    // A reference, not a copy, so that counters and flags in the caller's callable survive the
    // walk.
    F& f;
    template <class T>
    void operator()(std::string_view name, T& field) {
        if constexpr (Const) f(name, std::as_const(field));
        else f(name, field);
    }
};

// Calls f(name, field) for each field of the record, in file order.
template <class R, class F>
void each_field(R& r, F&& f) {
    FieldVisitor<std::is_const_v<R>, std::remove_reference_t<F>> v{f};
    // visit() is called on a non-const object even for a const record; FieldVisitor puts the const
    // back before f sees a field, so f cannot modify a const record.
    const_cast<std::remove_const_t<R>&>(r).visit(v);
}

template <class T>
size_t field_count() {
    // Counts by walking a default-built record, so R must be default constructible.
    T r{};
    size_t n = 0;
    each_field(r, [&](std::string_view, auto&) { ++n; });
    return n;
}

// ---- Reader ----------------------------------------------------------------------

// ---- Readers ---------------------------------------------------------------------

class Reader {
public:
    // Keeps a view of the text, not a copy, so the text must outlive the Reader; it is needed to
    // place errors.
    Reader(std::string_view text, bool log_warnings) : text_(text), log_warnings_(log_warnings) {}

    Error fail(size_t offset, std::string_view message) const { return json_error_at(text_, offset, message); }

    Error wrong_type(const JsonNode& n, std::string_view expected) const {
        return fail(n.offset, fmt::format("invalid type: {}, expected {}", json_found(n), expected));
    }

    Status read(const JsonNode& n, bool& out) const {
        if (n.kind != JsonNode::Kind::Bool) return wrong_type(n, "a boolean");
        out = n.boolean;
        return ok();
    }

    Status read(const JsonNode& n, std::string& out) const {
        if (n.kind != JsonNode::Kind::String) return wrong_type(n, "a string");
        out = n.text;
        return ok();
    }

    Status read(const JsonNode& n, fs::path& out) const {
        if (n.kind != JsonNode::Kind::String) return wrong_type(n, "path string");
        out = fs::path(n.text);
        return ok();
    }

    template <class T>
    Status read_integer(const JsonNode& n, T& out, std::string_view name) const {
        if (n.kind == JsonNode::Kind::Unsigned) {
            // The range is checked before the cast, which would otherwise wrap: 300 for a u8 is
            // above 255 and is refused, where a bare cast would store 44.
            if (n.unsigned_value > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return fail(n.offset, fmt::format("invalid value: integer `{}`, expected {}", n.unsigned_value, name));
            out = static_cast<T>(n.unsigned_value);
            return ok();
        }
        if (n.kind == JsonNode::Kind::Negative) {
            // For unsigned types the minimum is 0, so -1 for a u8 or u16 is refused here. A Float
            // node matches neither branch and is a type error.
            if (n.negative < static_cast<int64_t>(std::numeric_limits<T>::min()))
                return fail(n.offset, fmt::format("invalid value: integer `{}`, expected {}", n.negative, name));
            out = static_cast<T>(n.negative);
            return ok();
        }
        return wrong_type(n, name);
    }
    Status read(const JsonNode& n, uint8_t& out) const { return read_integer(n, out, "u8"); }
    Status read(const JsonNode& n, uint16_t& out) const { return read_integer(n, out, "u16"); }
    Status read(const JsonNode& n, int32_t& out) const { return read_integer(n, out, "i32"); }

    Status read(const JsonNode& n, float& out) const {
        switch (n.kind) {
            case JsonNode::Kind::Unsigned: out = static_cast<float>(n.unsigned_value); return ok();
            case JsonNode::Kind::Negative: out = static_cast<float>(n.negative); return ok();
            case JsonNode::Kind::Float: {
                // Narrowing can overflow: 1e39 is beyond the f32 maximum of about 3.4e38 and
                // becomes infinity, which the next test catches.
                const auto f = static_cast<float>(n.floating);
                // Accepting it would save null, which the next load refuses.
                if (!std::isfinite(f))
                    return fail(n.offset, fmt::format("invalid value: floating point `{}`, expected f32 "
                                                      "(out of range)", n.text));
                out = f;
                return ok();
            }
            default: return wrong_type(n, "f32");
        }
    }

    Status read(const JsonNode& n, BoardChoice& out) const {
        auto by_name = [&](const std::string& name, size_t offset) -> Status {
            if (name == "ks1") out = BoardChoice::Ks1;
            else if (name == "ks2") out = BoardChoice::Ks2;
            else if (name == "ks3") out = BoardChoice::Ks3;
            else
                return fail(offset, fmt::format("unknown variant `{}`, expected one of `ks1`, `ks2`, `ks3`", name));
            return ok();
        };
        // Two spellings are accepted: the plain string "ks2", or an object with that single key
        // and a null value, {"ks2": null}. Names are matched with case, unlike the video output.
        if (n.kind == JsonNode::Kind::String) return by_name(n.text, n.offset);
        if (n.kind == JsonNode::Kind::Object && !n.truncated) {
            if (n.members.size() != 1)
                return fail(n.end, fmt::format("invalid value: map with {} members, expected enum BoardChoice",
                                               n.members.size()));
            const JsonMember& m = n.members.front();
            // The key is checked before its value, so {"ks9": 1} reports the unknown variant and
            // not the type of the 1.
            TRY(by_name(m.key, m.offset));
            if (m.value.kind != JsonNode::Kind::Null) return wrong_type(m.value, "unit variant");
            return ok();
        }
        return wrong_type(n, "enum BoardChoice");
    }

    Status read(const JsonNode& n, VideoOutput& out) const {
        if (n.kind != JsonNode::Kind::String) return wrong_type(n, "a string");
        // Any string is accepted here: an unknown name becomes vga, so a typo in this field does
        // not make the whole file count as corrupt.
        out = read_video_output(n.text, log_warnings_);
        return ok();
    }

    template <class T>
    Status read(const JsonNode& n, std::optional<T>& out) const {
        if (n.kind == JsonNode::Kind::Null) {
            out.reset();
            return ok();
        }
        // Reads into a fresh value, so on an error out keeps what it had. With a nested record,
        // absent keys take that record's defaults, not the values already in out.
        T value{};
        TRY(read(n, value));
        out = std::move(value);
        return ok();
    }

    Status read(const JsonNode& n, std::vector<std::string>& out) const {
        if (n.kind != JsonNode::Kind::Array || n.truncated) return wrong_type(n, "a sequence");
        // The file's list replaces the one out started with, rather than adding to it; an empty
        // array therefore clears it.
        out.clear();
        for (const JsonNode& item : n.items) {
            std::string s;
            TRY(read(item, s));
            out.push_back(std::move(s));
        }
        return ok();
    }

    // A map's keys are free: a key given twice keeps its later value.
    template <class T>
    Status read(const JsonNode& n, std::map<std::string, T>& out) const {
        if (n.kind != JsonNode::Kind::Object || n.truncated) return wrong_type(n, "a map");
        out.clear();
        for (const JsonMember& m : n.members) {
            T value{};
            // A bad value fails the whole map, leaving in out the entries read before it.
            TRY(read(m.value, value));
            out.insert_or_assign(m.key, std::move(value));
        }
        return ok();
    }

    template <Record R>
    Status read(const JsonNode& n, R& out) const {
        constexpr bool all_required = AllRequired<R>;
        const size_t count = field_count<R>();
        const std::string expected = fmt::format("struct {}", R::record_name);
        if (n.truncated) return wrong_type(n, expected);
        // One bit per field in visiting order, so the field at index 3 is 1u << 3 = 8. The mask
        // has room for 32 fields; a record with more needs a wider type.
        uint32_t seen = 0;
        if (n.kind == JsonNode::Kind::Object) {
            for (const JsonMember& m : n.members) {
                Status st = ok();
                size_t index = 0;
                bool matched = false;
                // The walk cannot be stopped early, so matched turns the remaining visits into
                // mere index steps. A key that fits no field leaves st ok and is ignored.
                each_field(out, [&](std::string_view name, auto& field) {
                    if (!matched && name == m.key) {
                        matched = true;
                        if (seen & (1u << index)) {
                            st = fail(m.offset, fmt::format("duplicate field `{}`", name));
                        } else {
                            seen |= 1u << index;
                            st = read(m.value, field);
                        }
                    }
                    ++index;
                });
                // Checked after each member, so the error reported is the first one in the order
                // of the file, not of the fields.
                TRY(std::move(st));
            }
            // Other records skip this, and their absent fields keep the values out came in with,
            // which for a load are the defaults.
            if constexpr (all_required) {
                std::optional<Error> missing;
                size_t index = 0;
                each_field(out, [&](std::string_view name, auto&) {
                    if (!missing && !(seen & (1u << index)))
                        missing = fail(n.end, fmt::format("missing field `{}`", name));
                    ++index;
                });
                if (missing) return *missing;
            }
            return ok();
        }
        if (n.kind == JsonNode::Kind::Array) {
            Status st = ok();
            size_t index = 0;
            // A record may also be given as an array, matched by position. After the first failure
            // st is false and the remaining fields are passed over.
            each_field(out, [&](std::string_view, auto& field) {
                if (st && index < n.items.size()) st = read(n.items[index], field);
                ++index;
            });
            TRY(std::move(st));
            // With three required fields and two items this reports length 2, expected 3. Without
            // the requirement the third field keeps its value.
            if (all_required && n.items.size() < count)
                return fail(n.end, fmt::format("invalid length {}, expected {} with {} elements", n.items.size(),
                                               expected, count));
            // Points at the first item too many: with three fields and four items, that is
            // items[3]. Field errors have returned already and take precedence.
            if (n.items.size() > count) return fail(n.items[count].offset, "trailing characters");
            return ok();
        }
        return wrong_type(n, expected);
    }

private:
    std::string_view text_;
    bool log_warnings_;
};

// ---- Writer ----------------------------------------------------------------------

using OJ = nlohmann::ordered_json;

// The ordered JSON type keeps keys in insertion order, so the file lists fields as visit() gives
// them instead of sorted by name.
class Writer {
public:
    // Set by any bad path at any depth and not cleared again. The write methods return plain JSON
    // with no room for an error, so serialize() checks this once the tree is built.
    bool bad_path = false;

    OJ write(bool v) { return v; }
    OJ write(const std::string& v) { return v; }
    OJ write(uint8_t v) { return v; }
    OJ write(uint16_t v) { return v; }
    OJ write(int32_t v) { return v; }
    OJ write(const fs::path& p) {
        if (!text::is_valid_utf8(p.native())) bad_path = true;
        return p.native();
    }
    OJ write(float v) { return json_float(v); }
    OJ write(BoardChoice b) { return std::string(board_choice_name(b)); }
    OJ write(VideoOutput v) { return std::string(video_output_name(v)); }
    template <class T>
    OJ write(const std::optional<T>& v) {
        // An unset value is written as null instead of being left out; Reader turns null back into
        // an unset optional, even where the default is set.
        if (!v) return nullptr;
        return write(*v);
    }
    OJ write(const std::vector<std::string>& v) {
        // Made an array explicitly, because a default-built JSON value is null: an empty list has
        // to be written as [], as Reader refuses null for a list. The map below starts as an
        // object for the same reason.
        OJ a = OJ::array();
        for (const auto& s : v) a.push_back(s);
        return a;
    }
    template <class T>
    OJ write(const std::map<std::string, T>& m) {
        OJ o = OJ::object();
        for (const auto& [k, v] : m) o[k] = write(v);  // std::map is already in byte order
        return o;
    }
    template <Record R>
    OJ write(const R& r) {
        OJ o = OJ::object();
        // The recursion ends at the plain overloads; a nested record becomes a nested object.
        each_field(r, [&](std::string_view name, const auto& field) { o[std::string(name)] = write(field); });
        return o;
    }
};

}  // namespace

std::string_view video_output_name(VideoOutput v) { return v == VideoOutput::Hdmi ? "hdmi" : "vga"; }

std::string_view board_choice_name(BoardChoice b) {
    // These names must match the ones Reader compares against, or a saved file would fail to load.
    // Having no default case lets the compiler warn when a new enumerator is left out.
    switch (b) {
        case BoardChoice::Ks1: return "ks1";
        case BoardChoice::Ks2: return "ks2";
        case BoardChoice::Ks3: return "ks3";
    }
    return "ks3";
}

VideoOutput read_video_output(std::string_view text, bool log_warnings) {
    std::string lower(text);
    // Lowers ASCII letters alone, independent of the locale: 'H' is 72 and 72 + 32 = 104 is 'h',
    // so "HDMI" is accepted. Other bytes pass unchanged, and the warning below quotes the text as
    // given.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (lower == "vga") return VideoOutput::Vga;
    if (lower == "hdmi") return VideoOutput::Hdmi;
    if (log_warnings) logging::warn(kTarget, "config: view.video_output {} is not vga or hdmi; using vga", debug_quoted(text));
    return VideoOutput::Vga;
}

Result<Config> Config::deserialize(std::string_view text, bool log_warnings) {
    const JsonNode root = TRY(parse_json_tree(text));
    // Starts from the defaults, which is what lets a file name just some of the settings. If the
    // read fails, this half-filled Config is dropped and the caller gets the error alone.
    Config config;
    TRY(Reader(text, log_warnings).read(root, config));
    return config;
}

Result<std::string> Config::serialize() const {
    Writer writer;
    const OJ json = writer.write(*this);
    // Tested only after the whole record is written, since the flag is not final before that; no
    // text is produced for a record with a bad path.
    if (writer.bad_path) return Error("path contains invalid UTF-8 characters");
    return json_text(json);
}

}  // namespace korvale::frontend
