#include "frontend/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <mutex>
#include <span>
#include <nlohmann/json.hpp>
#include <system_error>
#include <type_traits>
#include <variant>

#include "base/log.hpp"
#include "platform/file.hpp"
#include "platform/home.hpp"

namespace korvale::frontend {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "frontend::config";

// A configuration is a few kilobytes. These bounds keep a hostile or mistaken file
// (a disk image picked by accident) from costing more than a few hundred megabytes.
constexpr size_t kMaxFileBytes = 4u << 20;
constexpr size_t kMaxValues = 1u << 18;
// The schema nests six containers deep; deeper containers are kept only as their
// kind, which is all a reader needs to refuse them.
constexpr size_t kMaxKeptDepth = 32;

// ---- Text helpers --------------------------------------------------------------

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;  // nothing above U+10FFFF
        else return false;
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out += ch;
        }
    }
    out += '"';
    return out;
}

// ---- The parsed document -------------------------------------------------------
//
// nlohmann's SAX parser does the lexing; the tree below keeps what its DOM would
// lose: every member of an object (duplicates included, in order) and where each
// value ended, so that errors can name a line and column.

struct Member;

struct Node {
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
    std::vector<Node> items;
    std::vector<Member> members;
};

struct Member {
    std::string key;
    size_t offset = 0;
    Node value;
};

// An input iterator over the text that records how far the lexer has read.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, const char* base, size_t* consumed) : p_(p), base_(base), consumed_(consumed) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        *consumed_ = static_cast<size_t>(p_ - base_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

private:
    const char* p_;
    const char* base_;
    size_t* consumed_;
};

struct ParseFailure {
    std::string message;
    size_t offset;
};

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    TreeBuilder(std::string_view text, const size_t* consumed) : text_(text), consumed_(consumed) {}

    bool null() override { return scalar(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.kind = Node::Kind::Bool;
        n.boolean = v;
        return scalar(std::move(n));
    }
    bool number_integer(number_integer_t v) override {
        Node n;
        if (v >= 0) {
            n.kind = Node::Kind::Unsigned;
            n.unsigned_value = static_cast<uint64_t>(v);
        } else {
            n.kind = Node::Kind::Negative;
            n.negative = v;
        }
        return scalar(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Node n;
        n.kind = Node::Kind::Unsigned;
        n.unsigned_value = v;
        return scalar(std::move(n));
    }
    bool number_float(number_float_t v, const string_t& token) override {
        Node n;
        n.kind = Node::Kind::Float;
        n.floating = v;
        n.text = token;
        return scalar(std::move(n));
    }
    bool string(string_t& v) override {
        Node n;
        n.kind = Node::Kind::String;
        n.text = std::move(v);
        return scalar(std::move(n));
    }
    bool binary(binary_t&) override { return scalar(Node{}); }  // never produced by the JSON reader
    bool start_object(std::size_t) override { return open(Node::Kind::Object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::Array); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (skipping_ == 0) {
            key_ = std::move(k);
            key_offset_ = *consumed_;
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        failure_ = ParseFailure{describe_parse_error(ex), std::min(position, text_.size())};
        return false;
    }

    Node& root() { return root_; }
    const std::optional<ParseFailure>& failure() const { return failure_; }

private:
    std::string describe_parse_error(const nlohmann::detail::exception& ex) const {
        std::string_view what = ex.what();
        if (root_done_) return "trailing characters";
        if (what.find("unexpected end of input") != std::string_view::npos) {
            if (stack_.empty()) return "EOF while parsing a value";
            return stack_.back()->kind == Node::Kind::Object ? "EOF while parsing an object"
                                                              : "EOF while parsing a list";
        }
        if (*consumed_ >= text_.size() && what.find("missing closing quote") != std::string_view::npos)
            return "EOF while parsing a string";
        if (*consumed_ > 0 && (text_[*consumed_ - 1] == '}' || text_[*consumed_ - 1] == ']')) {
            // The byte before the closing bracket, white space aside.
            size_t i = *consumed_ - 1;
            while (i > 0) {
                const char c = text_[i - 1];
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
                --i;
            }
            if (i > 0 && text_[i - 1] == ',') return "trailing comma";
        }
        // nlohmann's text without its prefix "[json.exception.parse_error.101] parse
        // error at line 1, column 2: "; our own position follows instead.
        if (const size_t col = what.find("column "); col != std::string_view::npos) {
            if (const size_t sep = what.find(": ", col); sep != std::string_view::npos) what.remove_prefix(sep + 2);
        } else if (const size_t br = what.find("] "); br != std::string_view::npos) {
            what.remove_prefix(br + 2);
        }
        return std::string(what);
    }

    bool too_many() {
        if (++values_ <= kMaxValues) return false;
        failure_ = ParseFailure{fmt::format("more than {} values", kMaxValues), *consumed_};
        return true;
    }

    Node* place(Node n) {
        n.offset = *consumed_;
        // The lexer reads one byte past a number to see where it ends.
        const bool number = n.kind == Node::Kind::Negative || n.kind == Node::Kind::Unsigned ||
                            n.kind == Node::Kind::Float;
        if (number && n.offset > 0 && std::string_view("0123456789+-.eE").find(text_[n.offset - 1]) ==
                                          std::string_view::npos)
            --n.offset;
        if (stack_.empty()) {
            root_ = std::move(n);
            return &root_;
        }
        Node* parent = stack_.back();
        if (parent->kind == Node::Kind::Array) {
            parent->items.push_back(std::move(n));
            return &parent->items.back();
        }
        parent->members.push_back(Member{std::move(key_), key_offset_, std::move(n)});
        key_.clear();
        return &parent->members.back().value;
    }

    bool scalar(Node n) {
        if (skipping_ > 0) return true;
        if (too_many()) return false;
        place(std::move(n));
        if (stack_.empty()) root_done_ = true;
        return true;
    }

    bool open(Node::Kind kind) {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        if (too_many()) return false;
        Node n;
        n.kind = kind;
        if (stack_.size() >= kMaxKeptDepth) {
            n.truncated = true;
            place(std::move(n));
            skipping_ = 1;
            return true;
        }
        stack_.push_back(place(std::move(n)));
        return true;
    }

    bool close() {
        if (skipping_ > 0) {
            --skipping_;
            if (skipping_ == 0 && stack_.empty()) root_done_ = true;
            return true;
        }
        stack_.back()->end = *consumed_;
        stack_.pop_back();
        if (stack_.empty()) root_done_ = true;
        return true;
    }

    std::string_view text_;
    const size_t* consumed_;
    Node root_;
    std::vector<Node*> stack_;
    size_t skipping_ = 0;
    size_t values_ = 0;
    bool root_done_ = false;
    std::string key_;
    size_t key_offset_ = 0;
    std::optional<ParseFailure> failure_;
};

// ---- Field lists -----------------------------------------------------------------
//
// Each record names its fields once, in file order; the readers and the writer walk
// these lists.

template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

template <class R, class F> requires RecordOf<R, Paths>
void each_field(R& r, F&& f) {
    f("sd0", r.sd0);
    f("sd1", r.sd1);
    f("sd0_read_only", r.sd0_read_only);
    f("sd1_read_only", r.sd1_read_only);
    f("flash", r.flash);
    f("flash_read_only", r.flash_read_only);
}
template <class R, class F> requires RecordOf<R, Audio>
void each_field(R& r, F&& f) {
    f("master", r.master);
    f("dac", r.dac);
    f("ay", r.ay);
    f("beeper", r.beeper);
}
template <class R, class F> requires RecordOf<R, View>
void each_field(R& r, F&& f) {
    f("scale", r.scale);
    f("maintain_aspect", r.maintain_aspect);
    f("show_statusbar", r.show_statusbar);
    f("show_toolbar", r.show_toolbar);
    f("autohide_statusbar", r.autohide_statusbar);
    f("fullscreen", r.fullscreen);
    f("scanlines", r.scanlines);
    f("video_output", r.video_output);
}
template <class R, class F> requires RecordOf<R, Input>
void each_field(R& r, F&& f) {
    f("cursor_mode", r.cursor_mode);
    f("mouse_enabled", r.mouse_enabled);
    f("next_joy_left", r.next_joy_left);
    f("next_joy_right", r.next_joy_right);
    f("classic_kempston_enabled", r.classic_kempston_enabled);
    f("classic_interface", r.classic_interface);
}
template <class R, class F> requires RecordOf<R, DeviceMapping>
void each_field(R& r, F&& f) {
    f("port", r.port);
    f("bindings", r.bindings);
}
template <class R, class F> requires RecordOf<R, Controller>
void each_field(R& r, F&& f) {
    f("deadzone", r.deadzone);
    f("devices", r.devices);
}
template <class R, class F> requires RecordOf<R, Emulation>
void each_field(R& r, F&& f) {
    f("max_speed", r.max_speed);
    f("mem_wait", r.mem_wait);
    f("im2_daisy", r.im2_daisy);
    f("rtc", r.rtc);
    f("board", r.board);
    f("ks1_two_mb", r.ks1_two_mb);
}
template <class R, class F> requires RecordOf<R, Debug>
void each_field(R& r, F&& f) {
    f("protocol", r.protocol);
    f("hdp_port", r.hdp_port);
}
template <class R, class F> requires RecordOf<R, Esp>
void each_field(R& r, F&& f) {
    f("endpoint", r.endpoint);
    f("port", r.port);
}
template <class R, class F> requires RecordOf<R, Update>
void each_field(R& r, F&& f) {
    f("check_enabled", r.check_enabled);
    f("interval", r.interval);
    f("last_check", r.last_check);
    f("skip_version", r.skip_version);
}
template <class R, class F> requires RecordOf<R, Overlay>
void each_field(R& r, F&& f) {
    f("zoom", r.zoom);
}
template <class R, class F> requires RecordOf<R, Window>
void each_field(R& r, F&& f) {
    f("x", r.x);
    f("y", r.y);
    f("width", r.width);
    f("height", r.height);
}
template <class R, class F> requires RecordOf<R, Config>
void each_field(R& r, F&& f) {
    f("roms_dir", r.roms_dir);
    f("default_machine", r.default_machine);
    f("paths", r.paths);
    f("audio", r.audio);
    f("view", r.view);
    f("input", r.input);
    f("controller", r.controller);
    f("emulation", r.emulation);
    f("debug", r.debug);
    f("esp", r.esp);
    f("update", r.update);
    f("overlay", r.overlay);
    f("window", r.window);
}

template <class T> constexpr std::string_view kRecordName = "";
template <> constexpr std::string_view kRecordName<Paths> = "Paths";
template <> constexpr std::string_view kRecordName<Audio> = "Audio";
template <> constexpr std::string_view kRecordName<View> = "View";
template <> constexpr std::string_view kRecordName<Input> = "Input";
template <> constexpr std::string_view kRecordName<DeviceMapping> = "DeviceMapping";
template <> constexpr std::string_view kRecordName<Controller> = "Controller";
template <> constexpr std::string_view kRecordName<Emulation> = "Emulation";
template <> constexpr std::string_view kRecordName<Debug> = "Debug";
template <> constexpr std::string_view kRecordName<Esp> = "Esp";
template <> constexpr std::string_view kRecordName<Update> = "Update";
template <> constexpr std::string_view kRecordName<Overlay> = "Overlay";
template <> constexpr std::string_view kRecordName<Window> = "Window";
template <> constexpr std::string_view kRecordName<Config> = "Config";

template <class T>
concept Record = !kRecordName<T>.empty();

template <class T>
size_t field_count() {
    T r{};
    size_t n = 0;
    each_field(r, [&](std::string_view, auto&) { ++n; });
    return n;
}

// ---- Readers ---------------------------------------------------------------------

class Reader {
public:
    Reader(std::string_view text, bool log_warnings) : text_(text), log_warnings_(log_warnings) {}

    // "message at line L column C", the position being the last byte read.
    Error fail(size_t offset, std::string_view message) const {
        offset = std::min(offset, text_.size());
        size_t line = 1, line_start = 0;
        for (size_t i = 0; i < offset; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return Error(fmt::format("{} at line {} column {}", message, line, offset - line_start));
    }

    static std::string found(const Node& n) {
        switch (n.kind) {
            case Node::Kind::Null: return "null";
            case Node::Kind::Bool: return fmt::format("boolean `{}`", n.boolean);
            case Node::Kind::Negative: return fmt::format("integer `{}`", n.negative);
            case Node::Kind::Unsigned: return fmt::format("integer `{}`", n.unsigned_value);
            case Node::Kind::Float: return fmt::format("floating point `{}`", n.text);
            case Node::Kind::String: return fmt::format("string {}", debug_quoted(n.text));
            case Node::Kind::Array: return "sequence";
            case Node::Kind::Object: return "map";
        }
        return "value";
    }

    Error wrong_type(const Node& n, std::string_view expected) const {
        return fail(n.offset, fmt::format("invalid type: {}, expected {}", found(n), expected));
    }

    Status read(const Node& n, bool& out) const {
        if (n.kind != Node::Kind::Bool) return wrong_type(n, "a boolean");
        out = n.boolean;
        return ok();
    }

    Status read(const Node& n, std::string& out) const {
        if (n.kind != Node::Kind::String) return wrong_type(n, "a string");
        out = n.text;
        return ok();
    }

    Status read(const Node& n, fs::path& out) const {
        if (n.kind != Node::Kind::String) return wrong_type(n, "path string");
        out = fs::path(n.text);
        return ok();
    }

    template <class T>
    Status read_integer(const Node& n, T& out, std::string_view name) const {
        if (n.kind == Node::Kind::Unsigned) {
            if (n.unsigned_value > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return fail(n.offset, fmt::format("invalid value: integer `{}`, expected {}", n.unsigned_value, name));
            out = static_cast<T>(n.unsigned_value);
            return ok();
        }
        if (n.kind == Node::Kind::Negative) {
            if (n.negative < static_cast<int64_t>(std::numeric_limits<T>::min()))
                return fail(n.offset, fmt::format("invalid value: integer `{}`, expected {}", n.negative, name));
            out = static_cast<T>(n.negative);
            return ok();
        }
        return wrong_type(n, name);
    }
    Status read(const Node& n, uint8_t& out) const { return read_integer(n, out, "u8"); }
    Status read(const Node& n, uint16_t& out) const { return read_integer(n, out, "u16"); }
    Status read(const Node& n, int32_t& out) const { return read_integer(n, out, "i32"); }

    Status read(const Node& n, float& out) const {
        switch (n.kind) {
            case Node::Kind::Unsigned: out = static_cast<float>(n.unsigned_value); return ok();
            case Node::Kind::Negative: out = static_cast<float>(n.negative); return ok();
            case Node::Kind::Float: {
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

    Status read(const Node& n, BoardChoice& out) const {
        auto by_name = [&](const std::string& name, size_t offset) -> Status {
            if (name == "ks1") out = BoardChoice::Ks1;
            else if (name == "ks2") out = BoardChoice::Ks2;
            else if (name == "ks3") out = BoardChoice::Ks3;
            else
                return fail(offset, fmt::format("unknown variant `{}`, expected one of `ks1`, `ks2`, `ks3`", name));
            return ok();
        };
        if (n.kind == Node::Kind::String) return by_name(n.text, n.offset);
        if (n.kind == Node::Kind::Object && !n.truncated) {
            if (n.members.size() != 1)
                return fail(n.end, fmt::format("invalid value: map with {} members, expected enum BoardChoice",
                                               n.members.size()));
            const Member& m = n.members.front();
            TRY(by_name(m.key, m.offset));
            if (m.value.kind != Node::Kind::Null) return wrong_type(m.value, "unit variant");
            return ok();
        }
        return wrong_type(n, "enum BoardChoice");
    }

    Status read(const Node& n, VideoOutput& out) const {
        if (n.kind != Node::Kind::String) return wrong_type(n, "a string");
        out = read_video_output(n.text, log_warnings_);
        return ok();
    }

    template <class T>
    Status read(const Node& n, std::optional<T>& out) const {
        if (n.kind == Node::Kind::Null) {
            out.reset();
            return ok();
        }
        T value{};
        TRY(read(n, value));
        out = std::move(value);
        return ok();
    }

    Status read(const Node& n, std::vector<std::string>& out) const {
        if (n.kind != Node::Kind::Array || n.truncated) return wrong_type(n, "a sequence");
        out.clear();
        for (const Node& item : n.items) {
            std::string s;
            TRY(read(item, s));
            out.push_back(std::move(s));
        }
        return ok();
    }

    // A map's keys are free: a key given twice keeps its later value.
    template <class T>
    Status read(const Node& n, std::map<std::string, T>& out) const {
        if (n.kind != Node::Kind::Object || n.truncated) return wrong_type(n, "a map");
        out.clear();
        for (const Member& m : n.members) {
            T value{};
            TRY(read(m.value, value));
            out.insert_or_assign(m.key, std::move(value));
        }
        return ok();
    }

    template <Record R>
    Status read(const Node& n, R& out) const {
        constexpr bool all_required = std::is_same_v<R, Window>;
        const size_t count = field_count<R>();
        const std::string expected = fmt::format("struct {}", kRecordName<R>);
        if (n.truncated) return wrong_type(n, expected);
        uint32_t seen = 0;
        if (n.kind == Node::Kind::Object) {
            for (const Member& m : n.members) {
                Status st = ok();
                size_t index = 0;
                bool matched = false;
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
                TRY(std::move(st));
            }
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
        if (n.kind == Node::Kind::Array) {
            Status st = ok();
            size_t index = 0;
            each_field(out, [&](std::string_view, auto& field) {
                if (st && index < n.items.size()) st = read(n.items[index], field);
                ++index;
            });
            TRY(std::move(st));
            if (all_required && n.items.size() < count)
                return fail(n.end, fmt::format("invalid length {}, expected {} with {} elements", n.items.size(),
                                               expected, count));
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

class Writer {
public:
    bool bad_path = false;

    OJ write(bool v) { return v; }
    OJ write(const std::string& v) { return v; }
    OJ write(uint8_t v) { return v; }
    OJ write(uint16_t v) { return v; }
    OJ write(int32_t v) { return v; }
    OJ write(const fs::path& p) {
        if (!valid_utf8(p.native())) bad_path = true;
        return p.native();
    }
    // The float's own shortest text, so that 0.8 is written as 0.8 and not as the
    // double 0.800000011920929; nlohmann adds ".0" to whole numbers.
    OJ write(float v) {
        if (!std::isfinite(v)) return nullptr;
        const std::string s = fmt::format("{}", v);
        double d = 0;
        std::from_chars(s.data(), s.data() + s.size(), d);
        return d;
    }
    OJ write(BoardChoice b) { return std::string(board_choice_name(b)); }
    OJ write(VideoOutput v) { return std::string(video_output_name(v)); }
    template <class T>
    OJ write(const std::optional<T>& v) {
        if (!v) return nullptr;
        return write(*v);
    }
    OJ write(const std::vector<std::string>& v) {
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
        each_field(r, [&](std::string_view name, const auto& field) { o[std::string(name)] = write(field); });
        return o;
    }
};

// ---- Files -----------------------------------------------------------------------

std::string os_text(int err) { return std::strerror(err); }

struct FileMissing {};
struct FileUnreadable {
    std::string reason;
};
using FileRead = std::variant<FileMissing, FileUnreadable, std::string>;

FileRead read_file(const fs::path& path) {
    // O_NONBLOCK so that a FIFO in the file's place cannot stall the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return FileMissing{};
        return FileUnreadable{os_text(errno)};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return FileUnreadable{os_text(e)};
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return FileUnreadable{"not a regular file"};
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return FileUnreadable{os_text(e)};
        }
        if (got == 0) break;
        if (data.size() + static_cast<size_t>(got) > kMaxFileBytes) {
            ::close(fd);
            return FileUnreadable{fmt::format("larger than {} MiB", kMaxFileBytes >> 20)};
        }
        data.append(buf, static_cast<size_t>(got));
    }
    ::close(fd);
    return data;
}

Status write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return Error(os_text(errno));
        }
        text.remove_prefix(static_cast<size_t>(put));
    }
    return ok();
}

// Keeps the bytes of a damaged file as <name>.corrupt-<UTC time>, never replacing
// an earlier copy.
Result<fs::path> keep_copy(const fs::path& path, std::string_view bytes) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path.string() + ".corrupt-" + stamp;
    int err = 0;
    for (int n = 1; n <= 100; ++n) {
        fs::path name = n == 1 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n));
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            err = errno;
            if (err == EEXIST) continue;
            return Error(os_text(err));
        }
        Status w = write_all(fd, bytes);
        if (w && ::fdatasync(fd) != 0) w = Error(os_text(errno));
        ::close(fd);
        if (!w) {
            ::unlink(name.c_str());
            return w.error();
        }
        return name;
    }
    return Error(os_text(err));
}

// ---- Process-wide state ----------------------------------------------------------

struct Override {
    std::mutex mutex;
    std::optional<fs::path> path;
};

Override& path_override() {
    static Override o;
    return o;
}

// Serialises every load and save of the process: a load must never read a file
// that a save is in the middle of replacing, and two saves must not interleave.
std::mutex& file_mutex() {
    static std::mutex m;
    return m;
}

Status save_locked(const Config& config) {
    const std::optional<fs::path> path = config_path();
    if (!path) return Error("cannot resolve the home directory");
    Config copy = config;
    copy.absolutize_paths();
    const std::string text = TRY(copy.serialize());
    if (path->has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path->parent_path(), ec);
        if (ec) return Error(ec.message());
    }
    // A temporary file renamed into place: a reader never sees half a file.
    return platform::write_file_atomic(*path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

// ---- Public ----------------------------------------------------------------------

std::string_view video_output_name(VideoOutput v) { return v == VideoOutput::Hdmi ? "hdmi" : "vga"; }

std::string_view board_choice_name(BoardChoice b) {
    switch (b) {
        case BoardChoice::Ks1: return "ks1";
        case BoardChoice::Ks2: return "ks2";
        case BoardChoice::Ks3: return "ks3";
    }
    return "ks3";
}

VideoOutput read_video_output(std::string_view text, bool log_warnings) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (lower == "vga") return VideoOutput::Vga;
    if (lower == "hdmi") return VideoOutput::Hdmi;
    if (log_warnings) logging::warn(kTarget, "config: view.video_output {} is not vga or hdmi; using vga", debug_quoted(text));
    return VideoOutput::Vga;
}

Result<Config> Config::deserialize(std::string_view text, bool log_warnings) {
    const Reader reader(text, log_warnings);
    // nlohmann would skip a byte-order mark; a configuration file has none.
    if (text.starts_with("\xEF\xBB\xBF")) return reader.fail(1, "expected value");
    size_t consumed = 0;
    TreeBuilder builder(text, &consumed);
    const char* base = text.data();
    const bool parsed = nlohmann::json::sax_parse(CountingIterator(base, base, &consumed),
                                                  CountingIterator(base + text.size(), base, &consumed), &builder,
                                                  nlohmann::json::input_format_t::json, /*strict=*/true,
                                                  /*ignore_comments=*/false);
    if (const auto& f = builder.failure()) return reader.fail(f->offset, f->message);
    if (!parsed) return reader.fail(consumed, "invalid JSON");
    Config config;
    TRY(reader.read(builder.root(), config));
    return config;
}

Result<std::string> Config::serialize() const {
    Writer writer;
    const OJ json = writer.write(*this);
    if (writer.bad_path) return Error("path contains invalid UTF-8 characters");
    // Texts are UTF-8 by contract; a stray invalid byte is replaced rather than
    // letting the writer throw.
    return json.dump(2, ' ', false, OJ::error_handler_t::replace);
}

fs::path absolute_path(const fs::path& p) {
    if (p.empty() || p.is_absolute()) return p;
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) return p;
    return abs.lexically_normal();
}

void Config::absolutize_paths() {
    for (std::optional<fs::path>* p : {&roms_dir, &paths.sd0, &paths.sd1, &paths.flash})
        if (*p) **p = absolute_path(**p);
}

std::optional<fs::path> config_path() {
    {
        Override& o = path_override();
        std::lock_guard lock(o.mutex);
        if (o.path) return o.path;
    }
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".korvale" / "config.json";
}

void set_config_path_override(fs::path path) {
    Override& o = path_override();
    std::unique_lock lock(o.mutex);
    if (o.path) {
        lock.unlock();
        logging::warn(kTarget, "config: --config was applied more than once; keeping the first");
        return;
    }
    o.path = std::move(path);
}

Config Config::load() { return load_with_outcome().config; }

ConfigLoad Config::load_with_outcome() {
    std::lock_guard lock(file_mutex());
    const std::optional<fs::path> path = config_path();
    if (!path) {
        logging::warn(kTarget, "config: cannot resolve the home directory — using defaults (not persisted)");
        return {Config{}, ConfigSource::NoHome, std::nullopt};
    }
    const std::string shown = path->string();
    FileRead file = read_file(*path);
    if (std::holds_alternative<FileMissing>(file)) {
        logging::info(kTarget, "config: no {} yet — writing a defaults template", shown);
        (void)save_locked(Config{});
        return {Config{}, ConfigSource::Missing, std::nullopt};
    }
    if (auto* bad = std::get_if<FileUnreadable>(&file)) {
        // Whatever the file holds was never seen, so nothing is written over it.
        logging::warn(kTarget, "config: cannot read {} ({}); using defaults", shown, bad->reason);
        return {Config{}, ConfigSource::Unreadable, std::nullopt};
    }
    const std::string& bytes = std::get<std::string>(file);
    std::string head;
    if (!valid_utf8(bytes)) {
        head = fmt::format("config: cannot read {} (stream did not contain valid UTF-8); using defaults", shown);
    } else {
        Result<Config> parsed = deserialize(bytes);
        if (parsed) {
            parsed->absolutize_paths();
            return {std::move(*parsed), ConfigSource::File, std::nullopt};
        }
        head = fmt::format("config: {} is corrupt ({}); using defaults and rewriting", shown,
                           parsed.error().to_string());
    }
    // The user's text is kept before the defaults take its place.
    Result<fs::path> kept = keep_copy(*path, bytes);
    if (!kept) {
        if (head.ends_with(" and rewriting")) head.resize(head.size() - std::strlen(" and rewriting"));
        logging::warn(kTarget, "{}; the file is left as it is (could not keep a copy of it: {})", head,
                      kept.error().to_string());
        return {Config{}, ConfigSource::Unreadable, std::nullopt};
    }
    logging::warn(kTarget, "{}; the old file is kept as {}", head, kept->string());
    (void)save_locked(Config{});
    return {Config{}, ConfigSource::Corrupt, std::move(*kept)};
}

Status Config::save() const {
    std::lock_guard lock(file_mutex());
    return save_locked(*this);
}

}  // namespace korvale::frontend
