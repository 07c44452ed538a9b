/*
 * Implements the script's value: reading, changing, comparing, showing and releasing it. Larger
 * kinds sit behind shared pointers, and the mutable accessors copy the content first if another
 * value holds it too. Reads and writes both pass through a shared cell when there is one, so the
 * holders of a cell see each other's changes. Showing and comparing recurse up to a depth limit,
 * while destruction works through a list so that deep nesting does not use up the stack.
 */
#include "rhai/value.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"
#include "rhai/ast.hpp"

namespace korvale::rhai {
namespace {

// Display and comparison follow nested containers this many levels at most; a
// deeper value shows as "…" and compares unequal, so no value can exhaust the
// C++ stack through them.
constexpr int kMaxWalkDepth = 128;

// Whole numbers below 1e16 get one decimal, so 42 as a float shows as 42.0 and stays distinct from
// the integer. Larger and fractional ones use fmt's shortest form, such as 123.5.
std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    if (d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
    return fmt::format("{}", d);
}

void quote(std::string& out, std::string_view s, char q) {
    out += q;
    for (const char c : s) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default:
            // Just the delimiter in use is escaped, so an apostrophe inside a double-quoted string
            // stays bare. Bytes of multi-byte UTF-8 characters pass unchanged; the unsigned cast
            // keeps them from counting as negative and being taken for control characters.
            if (c == q) {
                out += '\\';
                out += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    out += q;
}

// Appends the text of `v`; false once the text passes `cap` bytes, so that showing
// an array holding a million references to one large string stops early instead of
// building terabytes.
bool write(std::string& out, const Value& v, bool debug, int depth, size_t cap) {
    switch (v.type()) {
    case Value::Type::Unit:
        // A unit shows as nothing in display form and as () in debug form.
        if (debug) out += "()";
        break;
    case Value::Type::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Value::Type::Int: out += fmt::format("{}", v.as_int()); break;
    case Value::Type::Float: out += float_text(v.as_float()); break;
    case Value::Type::Char: {
        std::string c;
        text::append_utf8(c, v.as_char());
        if (debug) quote(out, c, '\'');
        else out += c;
        break;
    }
    case Value::Type::String:
        // Refuses a long string before copying it: with a cap of 10 and 4 bytes written, 7 more do
        // not fit. The min keeps the unsigned subtraction from wrapping once the text is already
        // past the cap.
        if (v.as_string().size() > cap - std::min(cap, out.size())) return false;
        if (debug) quote(out, v.as_string(), '"');
        else out += v.as_string();
        break;
    case Value::Type::Range: {
        const Range& r = v.as_range();
        out += fmt::format("{}{}{}", r.start, r.inclusive ? "..=" : "..", r.end);
        break;
    }
    case Value::Type::FnPtr: out += fmt::format("Fn({})", v.as_fn().name); break;
    case Value::Type::Custom: out += v.as_custom().type->name; break;
    case Value::Type::Array: {
        // Too much depth shortens the text but is not a failure; false is kept for the size cap.
        if (depth >= kMaxWalkDepth) {
            out += "[…]";
            break;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v.as_array()) {
            if (!first) out += ", ";
            first = false;
            // Elements use the debug form even in display, so a string inside an array keeps its
            // quotes.
            if (!write(out, e, true, depth + 1, cap)) return false;
        }
        out += ']';
        break;
    }
    case Value::Type::Map: {
        if (depth >= kMaxWalkDepth) {
            out += "#{…}";
            break;
        }
        out += "#{";
        bool first = true;
        for (const auto& [k, e] : v.as_map()) {
            if (!first) out += ", ";
            first = false;
            quote(out, k, '"');
            out += ": ";
            if (!write(out, e, true, depth + 1, cap)) return false;
        }
        out += '}';
        break;
    }
    }
    // Short pieces are appended first and measured here; a text of exactly `cap` bytes still
    // passes.
    return out.size() <= cap;
}

// There is no numeric conversion: the integer 1 and the float 1.0 differ by type and compare
// unequal.
bool equal(const Value& a, const Value& b, int depth) {
    const Value::Type t = a.type();
    if (t != b.type()) return false;
    switch (t) {
    case Value::Type::Unit: return true;
    case Value::Type::Bool: return a.as_bool() == b.as_bool();
    case Value::Type::Int: return a.as_int() == b.as_int();
    case Value::Type::Float: return a.as_float() == b.as_float();
    case Value::Type::Char: return a.as_char() == b.as_char();
    case Value::Type::String: return a.as_string() == b.as_string();
    case Value::Type::Range: return a.as_range() == b.as_range();
    // Arguments already bound and captured variables do not take part in the comparison.
    case Value::Type::FnPtr: return a.as_fn().name == b.as_fn().name && a.as_fn().def == b.as_fn().def;
    case Value::Type::Custom: return a.as_custom().data == b.as_custom().data;
    case Value::Type::Array: {
        const Array& x = a.as_array();
        const Array& y = b.as_array();
        // An array is equal to itself without a walk, even if it is nested past the depth limit or
        // holds a NaN.
        if (&x == &y) return true;
        if (x.size() != y.size() || depth >= kMaxWalkDepth) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!equal(x[i], y[i], depth + 1)) return false;
        return true;
    }
    case Value::Type::Map: {
        const Map& x = a.as_map();
        const Map& y = b.as_map();
        if (&x == &y) return true;
        if (x.size() != y.size() || depth >= kMaxWalkDepth) return false;
        // Walking both maps in step relies on equal key sets being iterated in the same order.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !equal(i->second, j->second, depth + 1)) return false;
        return true;
    }
    }
    return false;
}

}  // namespace

Value::Value(std::string s) : v_(std::make_shared<std::string>(std::move(s))) {}
Value::Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
Value::Value(Map m) : v_(std::make_shared<Map>(std::move(m))) {}
Value::Value(FnPtr f) : v_(std::make_shared<FnPtr>(std::move(f))) {}

Value Value::make_shared(Value v) {
    Value out;
    // The value goes through flat() before it is wrapped, because get() follows one cell and no
    // further.
    out.v_ = std::make_shared<SharedCell>(SharedCell{std::move(v).flat()});
    return out;
}

const Value& Value::get() const {
    if (const auto* c = std::get_if<CellPtr>(&v_)) return (*c)->value;
    return *this;
}

Value& Value::get_mut() {
    if (auto* c = std::get_if<CellPtr>(&v_)) return (*c)->value;
    return *this;
}

Value::Type Value::type() const {
    const Value& v = get();
    // The numbers are positions in the variant v_, so its alternatives and these cases have to
    // change together.
    switch (v.v_.index()) {
    case 0: return Type::Unit;
    case 1: return Type::Bool;
    case 2: return Type::Int;
    case 3: return Type::Float;
    case 4: return Type::Char;
    case 5: return Type::String;
    case 6: return Type::Array;
    case 7: return Type::Map;
    case 8: return Type::Range;
    case 9: return Type::FnPtr;
    case 10: return Type::Custom;
    default: return Type::Unit;
    }
}

// Copy on write: with two holders, the first to write gets its own copy, and the other, now alone,
// later writes in place. The copy is shallow, so nested containers stay shared until they are
// written themselves.
template <class P>
static auto& unshare(P& p) {
    if (p.use_count() > 1) p = std::make_shared<typename P::element_type>(*p);
    return *p;
}

// std::get throws if the value is of another type, so the type has to be known before calling
// these three.
std::string& Value::string_mut() { return unshare(std::get<StrPtr>(get_mut().v_)); }
Array& Value::array_mut() { return unshare(std::get<ArrPtr>(get_mut().v_)); }
Map& Value::map_mut() { return unshare(std::get<MapPtr>(get_mut().v_)); }

std::string Value::type_name() const {
    switch (type()) {
    case Type::Unit: return "()";
    case Type::Bool: return "bool";
    case Type::Int: return "i64";
    case Type::Float: return "f64";
    case Type::Char: return "char";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Map: return "map";
    case Type::Range: return as_range().inclusive ? "range=" : "range";
    case Type::FnPtr: return "Fn";
    case Type::Custom: return as_custom().type->name;
    }
    return "?";
}

bool operator==(const Value& a, const Value& b) { return equal(a, b, 0); }

// ---- release without recursion ----------------------------------------------------

bool Value::holds_unique_container() const {
    // The pointer is tested first because a moved-from one is null. Leaving out empty containers
    // also ends the loop in release_deep: a container it has just emptied would otherwise queue
    // itself again when destroyed.
    if (const auto* a = std::get_if<ArrPtr>(&v_)) return *a && a->use_count() == 1 && !(*a)->empty();
    if (const auto* m = std::get_if<MapPtr>(&v_)) return *m && m->use_count() == 1 && !(*m)->empty();
    if (const auto* f = std::get_if<FnPtrPtr>(&v_))
        return *f && f->use_count() == 1 && (!(*f)->curried.empty() || !(*f)->captures.empty());
    if (const auto* c = std::get_if<CellPtr>(&v_)) return *c && c->use_count() == 1 && !(*c)->value.is_unit();
    return false;
}

namespace {
thread_local bool t_releasing = false;
// Points to the list on the stack of the outermost release_deep of this thread, and is valid only
// while t_releasing is set.
thread_local std::vector<Value>* t_pending = nullptr;
}  // namespace

Value::~Value() {
    // A container with other holders just loses one reference here, and its content stays alive.
    if (holds_unique_container()) release_deep();
}

void Value::release_deep() {
    Value taken;
    taken.v_ = std::exchange(v_, std::monostate{});
    // A destructor that runs while the loop below is at work hands over its content and returns.
    // For [[[1]]] the loop makes three rounds, one per array, instead of three nested calls.
    if (t_releasing) {
        t_pending->push_back(std::move(taken));
        return;
    }
    std::vector<Value> pending;
    t_releasing = true;
    t_pending = &pending;
    pending.push_back(std::move(taken));
    while (!pending.empty()) {
        // Moved out before the slot is removed, since clearing the container may push onto the
        // same list and move its storage.
        Value v = std::move(pending.back());
        pending.pop_back();
        // Emptying the container destroys its children, which, being unique
        // containers themselves, land on the list instead of recursing.
        if (auto* a = std::get_if<ArrPtr>(&v.v_)) (*a)->clear();
        else if (auto* m = std::get_if<MapPtr>(&v.v_)) (*m)->clear();
        else if (auto* f = std::get_if<FnPtrPtr>(&v.v_)) {
            (*f)->curried.clear();
            (*f)->captures.clear();
        } else if (auto* c = std::get_if<CellPtr>(&v.v_)) {
            (*c)->value = Value();
        }
    }
    t_pending = nullptr;
    t_releasing = false;
}

// ---- text forms ----------------------------------------------------------------

std::string to_display(const Value& v) {
    std::string out;
    // With the largest size_t as cap the text cannot outgrow it, so the result needs no check.
    write(out, v, false, 0, std::numeric_limits<size_t>::max());
    return out;
}

std::string to_debug(const Value& v) {
    std::string out;
    write(out, v, true, 0, std::numeric_limits<size_t>::max());
    return out;
}

std::optional<std::string> text_within(const Value& v, bool debug, size_t max_bytes) {
    std::string out;
    // A text cut off at the cap is dropped, so the caller gets it whole or not at all.
    if (!write(out, v, debug, 0, max_bytes)) return std::nullopt;
    return out;
}

std::u32string utf8_chars(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The first byte gives the length of the sequence, and the input is expected to be valid
        // UTF-8. For é, C3 A9, n is 2: the first byte leaves 3, and 3 << 6 joined with 0x29 is
        // 0xE9. A sequence cut off by the end of the text yields the bits read so far.
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n && i + size_t(k) < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
        out += cp;
        i += size_t(n);
    }
    return out;
}

std::string utf8_text(std::u32string_view chars) {
    std::string out;
    for (const char32_t c : chars) text::append_utf8(out, c);
    return out;
}

}  // namespace korvale::rhai
