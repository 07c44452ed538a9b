/*
 * Builds a JsonNode tree from a JSON text and words values for error messages and for saving.
 * parse_json_tree feeds nlohmann's SAX parser through CountingIterator, which keeps a running
 * count of the bytes read; TreeBuilder reads that count through a pointer and stamps it on each
 * node it places. The builder keeps the open containers on a stack, and it ends a parse by
 * returning false with the reason left in failure(). json_error_at then turns the byte count into
 * a line and a column.
 */
#include "base/json_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>

namespace korvale::base {

namespace {

// ---- The parsed document -------------------------------------------------------
//
// nlohmann's SAX parser does the lexing; the builder below makes the tree that
// keeps what its DOM would lose: every member of an object (duplicates included,
// in order) and where each value ended, so that errors can name a line and column.

// An input iterator over the text that records how far the lexer has read.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Every copy writes to the same counter, so the count stays right when the parser passes the
    // iterator around by value. The counter must outlive all copies.
    CountingIterator(const char* p, const char* base, size_t* consumed) : p_(p), base_(base), consumed_(consumed) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        // The result is a count of bytes, not an index: after the first byte it is 1. So
        // text[count - 1] is the last byte read, which place() and describe_parse_error() rely on.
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

// Why the parse stopped. The offset is a count of bytes read, the form json_error_at takes.
struct ParseFailure {
    std::string message;
    size_t offset;
};

// Each callback returns true to go on and false to stop the parse. While skipping_ is above zero,
// values are dropped and just the nesting of brackets is followed. The pointers in stack_ stay
// valid because only the innermost open container grows: the vectors holding the open nodes do not
// change until those nodes are closed.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    TreeBuilder(std::string_view text, const size_t* consumed) : text_(text), consumed_(consumed) {}

    bool null() override { return scalar(JsonNode{}); }
    bool boolean(bool v) override {
        JsonNode n;
        n.kind = JsonNode::Kind::Bool;
        n.boolean = v;
        return scalar(std::move(n));
    }
    // nlohmann calls this for numbers written with a minus sign. "-0" arrives as 0 and becomes
    // Unsigned, so a Negative node holds a value below zero.
    bool number_integer(number_integer_t v) override {
        JsonNode n;
        if (v >= 0) {
            n.kind = JsonNode::Kind::Unsigned;
            n.unsigned_value = static_cast<uint64_t>(v);
        } else {
            n.kind = JsonNode::Kind::Negative;
            n.negative = v;
        }
        return scalar(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) override {
        JsonNode n;
        n.kind = JsonNode::Kind::Unsigned;
        n.unsigned_value = v;
        return scalar(std::move(n));
    }
    // An integer too large for 64 bits also arrives here: 18446744073709551616 gives a rounded
    // double, while the token keeps its exact digits for messages.
    bool number_float(number_float_t v, const string_t& token) override {
        JsonNode n;
        n.kind = JsonNode::Kind::Float;
        n.floating = v;
        n.text = token;
        return scalar(std::move(n));
    }
    bool string(string_t& v) override {
        JsonNode n;
        n.kind = JsonNode::Kind::String;
        n.text = std::move(v);
        return scalar(std::move(n));
    }
    bool binary(binary_t&) override { return scalar(JsonNode{}); }  // never produced by the JSON reader
    bool start_object(std::size_t) override { return open(JsonNode::Kind::Object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonNode::Kind::Array); }
    bool end_array() override { return close(); }
    // The value comes in a later callback, so the key waits in key_ until place() takes it. The
    // count at this moment is just past the key's closing quote.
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

    JsonNode& root() { return root_; }
    const std::optional<ParseFailure>& failure() const { return failure_; }

private:
    // The order of the tests matters. Once the root is complete, whatever follows is surplus,
    // whatever nlohmann says about it, so that test comes first.
    std::string describe_parse_error(const nlohmann::detail::exception& ex) const {
        std::string_view what = ex.what();
        if (root_done_) return "trailing characters";
        if (what.find("unexpected end of input") != std::string_view::npos) {
            // The innermost kept container names the error: `{"a": [1` ends inside the array and
            // gives "EOF while parsing a list".
            if (stack_.empty()) return "EOF while parsing a value";
            return stack_.back()->kind == JsonNode::Kind::Object ? "EOF while parsing an object"
                                                              : "EOF while parsing a list";
        }
        // An unfinished string is a lexer error with its own wording, so the test for "unexpected
        // end of input" above does not catch it.
        if (*consumed_ >= text_.size() && what.find("missing closing quote") != std::string_view::npos)
            return "EOF while parsing a string";
        // For "[1, ]" the count is 5 and i starts at 4, the bracket. The space moves i to 3, and
        // text_[2] is the comma.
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
            // Errors of other kinds have no position in their text:
            // "[json.exception.out_of_range.406] number overflow parsing '1e999'" loses just the
            // bracketed part.
            what.remove_prefix(br + 2);
        }
        return std::string(what);
    }

    // Value number 262144 is still kept and the next one stops the parse. Callers test skipping_
    // first, so the contents of a truncated container do not count. nlohmann does not call
    // parse_error after a callback returns false, so the failure set here stays.
    bool too_many() {
        if (++values_ <= kMaxJsonValues) return false;
        failure_ = ParseFailure{fmt::format("more than {} values", kMaxJsonValues), *consumed_};
        return true;
    }

    // Stamps the node and moves it to its final place: the root, the end of an array, or a member
    // under the waiting key. The returned address is what open() puts on the stack.
    JsonNode* place(JsonNode n) {
        n.offset = *consumed_;
        // The lexer reads one byte past a number to see where it ends.
        const bool number = n.kind == JsonNode::Kind::Negative || n.kind == JsonNode::Kind::Unsigned ||
                            n.kind == JsonNode::Kind::Float;
        // In "[12,3]" the count is 4 after the 12 because the comma has been read, so the offset
        // goes back to 3. A number that ends the text has no byte after it, and its own last digit
        // leaves the offset alone.
        if (number && n.offset > 0 && std::string_view("0123456789+-.eE").find(text_[n.offset - 1]) ==
                                          std::string_view::npos)
            --n.offset;
        if (stack_.empty()) {
            root_ = std::move(n);
            return &root_;
        }
        JsonNode* parent = stack_.back();
        if (parent->kind == JsonNode::Kind::Array) {
            parent->items.push_back(std::move(n));
            return &parent->items.back();
        }
        parent->members.push_back(JsonMember{std::move(key_), key_offset_, std::move(n)});
        key_.clear();
        return &parent->members.back().value;
    }

    bool scalar(JsonNode n) {
        if (skipping_ > 0) return true;
        if (too_many()) return false;
        place(std::move(n));
        // An empty stack means that this scalar is the whole document, as in "42".
        if (stack_.empty()) root_done_ = true;
        return true;
    }

    bool open(JsonNode::Kind kind) {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        if (too_many()) return false;
        JsonNode n;
        n.kind = kind;
        // Thirty-two containers can be open and kept; one opened inside them is placed as a
        // truncated node but not pushed, so nothing is added to it. This also limits how deep the
        // destruction of a tree recurses.
        if (stack_.size() >= kMaxJsonKeptDepth) {
            n.truncated = true;
            place(std::move(n));
            skipping_ = 1;
            return true;
        }
        stack_.push_back(place(std::move(n)));
        return true;
    }

    bool close() {
        // A truncated container closes here without touching the stack, so its node keeps `end` at
        // 0.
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
    JsonNode root_;
    std::vector<JsonNode*> stack_;
    // 0 outside a truncated container, 1 directly inside it, and one more for each container open
    // within it.
    size_t skipping_ = 0;
    size_t values_ = 0;
    bool root_done_ = false;
    std::string key_;
    size_t key_offset_ = 0;
    std::optional<ParseFailure> failure_;
};

}  // namespace

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        // Unsigned, so that the bytes of a multi-byte UTF-8 character compare above 0x20 and pass
        // through unchanged instead of looking like control characters.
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

Error json_error_at(std::string_view text, size_t offset, std::string_view message) {
    offset = std::min(offset, text.size());
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return Error(fmt::format("{} at line {} column {}", message, line, offset - line_start));
}

Result<JsonNode> parse_json_tree(std::string_view text) {
    // nlohmann would skip a byte-order mark; a configuration file has none.
    if (text.starts_with("\xEF\xBB\xBF")) return json_error_at(text, 1, "expected value");
    size_t consumed = 0;
    TreeBuilder builder(text, &consumed);
    const char* base = text.data();
    const bool parsed = nlohmann::json::sax_parse(CountingIterator(base, base, &consumed),
                                                  CountingIterator(base + text.size(), base, &consumed), &builder,
                                                  nlohmann::json::input_format_t::json, /*strict=*/true,
                                                  /*ignore_comments=*/false);
    // The builder's failure comes first because it has the specific message and position; the
    // general one below covers a parse that stopped without leaving any.
    if (const auto& f = builder.failure()) return json_error_at(text, f->offset, f->message);
    if (!parsed) return json_error_at(text, consumed, "invalid JSON");
    return std::move(builder.root());
}

std::string json_found(const JsonNode& n) {
    switch (n.kind) {
        case JsonNode::Kind::Null: return "null";
        case JsonNode::Kind::Bool: return fmt::format("boolean `{}`", n.boolean);
        case JsonNode::Kind::Negative: return fmt::format("integer `{}`", n.negative);
        case JsonNode::Kind::Unsigned: return fmt::format("integer `{}`", n.unsigned_value);
        // Uses the token rather than the double, so "2.0" is reported as it was written.
        case JsonNode::Kind::Float: return fmt::format("floating point `{}`", n.text);
        case JsonNode::Kind::String: return fmt::format("string {}", debug_quoted(n.text));
        case JsonNode::Kind::Array: return "sequence";
        case JsonNode::Kind::Object: return "map";
    }
    return "value";
}

nlohmann::ordered_json json_float(float v) {
    if (!std::isfinite(v)) return nullptr;
    // fmt prints the shortest decimal that reads back as the same float, and parsing that text as
    // a double gives the neighbour of the decimal, not of the float's binary value.
    const std::string s = fmt::format("{}", v);
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;  // nlohmann adds ".0" to whole numbers
}

std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace korvale::base
