// The object map and range packages.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "rhai/library.hpp"

namespace korvale::rhai::library {
namespace {

using T = Value::Type;

// Callbacks take the key and, when they want it, the value; without it the value is
// `this`.
EvalResult<bool> test_entry(NativeCall& c, const Value& fn, const std::string& key, const Value& value, const char* name) {
    // The callback gets `this` through a mutable pointer while `value` is const, so a local Value
    // is bound instead.
    Value self = value;
    const Value r = TRY(c.call_flexible(fn, &self, {Value(key), value}));
    // There is no truthiness: a callback that gives 1 or a string stops the whole operation.
    // `name` serves only the message.
    if (r.type() != T::Bool) return c.error(ErrorKind::MismatchType, fmt::format("{} expects a boolean from its callback, found {}", name, r.type_name()));
    return r.as_bool();
}

// Keeps the entries the predicate says `keep_matches` of; gives back the others.
EvalResult<Value> sift(NativeCall& c, Value& v, const Value& fn, bool keep_matches, const char* name) {
    // Callbacks run while the loop is under way, so it walks its own copy and not the map inside
    // `v`.
    const Map src = v.as_map();
    Map kept, gone;
    // An entry stays when the callback's answer equals `keep_matches`. With false, an entry that
    // tests true goes to `gone`; with true, it goes to `kept`.
    for (const auto& [k, x] : src) (TRY(test_entry(c, fn, k, x, name)) == keep_matches ? kept : gone).emplace(k, x);
    // `v` is written only once every callback has succeeded. An error in the middle returns from
    // the loop and both partial maps are dropped.
    v = Value(std::move(kept));
    return Value(std::move(gone));
}

// Appends `s` in quotes. Bytes from 0x80 up pass through unchanged, so UTF-8 text stays as it is.
void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (const char ch : s) {
        const auto u = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) out += fmt::format("\\u{:04x}", u);
            else out += ch;
        }
    }
    out += '"';
}

// Bounds the recursion of to_json. The outermost value has depth 0, so a value at depth 128 is
// still written and one at 129 is an error.
constexpr int kMaxJsonDepth = 128;

// Appends the text of `v` to the one string that all levels of the recursion share. After an error
// that string holds a partial text, so the caller must not use it.
EvalResult<void> to_json(NativeCall& c, std::string& out, const Value& v, int depth) {
    if (depth > kMaxJsonDepth) return c.error(ErrorKind::DataTooLarge, fmt::format("to_json: values nested more than {} deep", kMaxJsonDepth));
    // Checked again for every nested value, so a huge array or map stops soon after the text
    // passes the limit and not at the end.
    TRY(c.check_size(T::String, out.size()));
    switch (v.type()) {
    case T::Unit: out += "null"; return {};
    case T::Bool: out += v.as_bool() ? "true" : "false"; return {};
    case T::Int: out += fmt::format("{}", v.as_int()); return {};
    case T::Float:
        // JSON has no spelling for NaN or the infinities.
        if (!std::isfinite(v.as_float())) return c.error(ErrorKind::MismatchType, fmt::format("to_json: {} has no JSON form", v.as_float()));
        out += fmt::format("{}", v.as_float());
        return {};
    case T::Char:
    case T::String: {
        const std::string s = TRY(c.text_of(v, false));
        // Counts the text before quotes and escapes lengthen it; a later check sees the full size.
        TRY(c.check_size(T::String, out.size() + s.size()));
        json_string(out, s);
        return {};
    }
    case T::Array: {
        out += '[';
        bool first = true;
        // The comma goes before each element but the first, so an empty array gives [] and no
        // comma trails.
        for (const auto& e : v.as_array()) {
            if (!first) out += ',';
            first = false;
            TRY(to_json(c, out, e, depth + 1));
        }
        out += ']';
        return {};
    }
    case T::Map: {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v.as_map()) {
            if (!first) out += ',';
            first = false;
            // The key is appended without a check of its own. The nested call for its value
            // measures `out` first and so counts it.
            json_string(out, k);
            out += ':';
            TRY(to_json(c, out, e, depth + 1));
        }
        out += '}';
        return {};
    }
    // An unsupported value fails the whole conversion, even deep inside an array or map; it is not
    // left out or written as null.
    default: return c.error(ErrorKind::MismatchType, fmt::format("to_json: a {} has no JSON form", v.type_name()));
    }
}

}  // namespace

void register_maps(Engine& e) {
    auto raw = [&e](const char* name, std::vector<ParamSpec> params, NativeFn fn) { e.register_raw(name, std::move(params), std::move(fn)); };
    const std::vector<ParamSpec> map = {{K::Map}};

    e.register_fn("len", [](const Map& m) { return int64_t(m.size()); });
    e.register_fn("is_empty", [](const Map& m) { return m.empty(); });
    e.register_fn("contains", [](const Map& m, const std::string& k) { return m.contains(k); });
    // A missing key gives a default Value and no error. Use contains to tell that from an entry
    // that holds such a value.
    raw("get", {{K::Map}, {K::String}}, [](NativeCall&, Args a) -> EvalResult<Value> {
        auto it = a[0]->as_map().find(a[1]->as_string());
        return it == a[0]->as_map().end() ? Value() : it->second;
    });
    raw("set", {{K::Map}, {K::String}, {}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        // Only a new key makes the map larger, so an existing entry can still be overwritten when
        // the map is at its size limit.
        if (!a[0]->as_map().contains(a[1]->as_string())) TRY(c.check_size(T::Map, a[0]->as_map().size() + 1));
        a[0]->map_mut()[a[1]->as_string()] = a[2]->flat();
        return Value();
    });
    raw("keys", map, [](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.check_size(T::Array, a[0]->as_map().size()));
        // The limit and the charge come before the array is built, so a refusal costs no work. The
        // charge covers one Value per entry and not the length of the keys.
        TRY(c.charge(a[0]->as_map().size() * sizeof(Value)));
        Array out;
        for (const auto& [k, v] : a[0]->as_map()) out.emplace_back(k);
        return Value(std::move(out));
    });
    raw("values", map, [](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.check_size(T::Array, a[0]->as_map().size()));
        // Counts the Value slots of the new array, not what nested arrays or maps hold.
        TRY(c.charge(a[0]->as_map().size() * sizeof(Value)));
        Array out;
        for (const auto& [k, v] : a[0]->as_map()) out.push_back(v);
        return Value(std::move(out));
    });
    raw("remove", {{K::Map}, {K::String}}, [](NativeCall&, Args a) -> EvalResult<Value> {
        const std::string& k = a[1]->as_string();
        // A missing key returns before map_mut() is called, so the map is then only read.
        if (!a[0]->as_map().contains(k)) return Value();
        Map& m = a[0]->map_mut();
        // The search is made in the map that map_mut() returned, because erase needs an iterator
        // of that same map. The value is moved out first, as erase destroys the entry.
        auto it = m.find(k);
        Value v = std::move(it->second);
        m.erase(it);
        return v;
    });
    raw("clear", map, [](NativeCall&, Args a) -> EvalResult<Value> {
        *a[0] = Value(Map{});
        return Value();
    });
    // mixin replaces what both have; fill_with adds only what is missing.
    for (const bool replace : {true, false}) {
        raw(replace ? "mixin" : "fill_with", {{K::Map}, {K::Map}}, [replace](NativeCall& c, Args a) -> EvalResult<Value> {
            // The copy keeps the source steady while the target changes, also when both arguments
            // are the same map.
            const Map add = a[1]->as_map();
            size_t grows = 0;
            // Counts the keys that are new to the target. With {a, b} and an added {b, c} that is
            // 1, so size 3 is checked. It holds for both names, since both add missing keys.
            for (const auto& [k, v] : add) grows += !a[0]->as_map().contains(k);
            TRY(c.check_size(T::Map, a[0]->as_map().size() + grows));
            // Every entry of the second map is charged, also those that replace a value or are
            // skipped. Both checks precede the first write, so a refusal leaves the target
            // unchanged.
            TRY(c.charge(add.size() * sizeof(Value)));
            Map& m = a[0]->map_mut();
            for (const auto& [k, v] : add)
                if (replace) m[k] = v;
                else m.emplace(k, v);
            return Value();
        });
    }
    // The callback may be given as a K::FnPtr or as a K::String value; the same bodies serve both.
    for (const K fk : {K::FnPtr, K::String}) {
        raw("filter", {{K::Map}, {fk}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
            // Unlike drain and retain, filter leaves its map alone and returns the matches as a
            // new one.
            const Map src = a[0]->as_map();
            Map out;
            for (const auto& [k, v] : src)
                if (TRY(test_entry(c, *a[1], k, v, "filter"))) out.emplace(k, v);
            return Value(std::move(out));
        });
        // Both change the map and return what left it. With {a: 1, b: 2} and a test for values
        // over 1, drain leaves {a: 1} and returns {b: 2}; retain does the reverse.
        raw("drain", {{K::Map}, {fk}}, [](NativeCall& c, Args a) { return sift(c, *a[0], a[1]->flat(), false, "drain"); });
        raw("retain", {{K::Map}, {fk}}, [](NativeCall& c, Args a) { return sift(c, *a[0], a[1]->flat(), true, "retain"); });
    }
    raw("to_json", map, [](NativeCall& c, Args a) -> EvalResult<Value> {
        std::string out;
        TRY(to_json(c, out, *a[0], 0));
        // Catches what was appended after the last nested check, such as escapes and closing
        // brackets.
        TRY(c.check_size(T::String, out.size()));
        TRY(c.charge(out.size()));
        return Value(std::move(out));
    });
}

void register_ranges(Engine& e) {
    auto raw = [&e](const char* name, std::vector<ParamSpec> params, NativeFn fn) { e.register_raw(name, std::move(params), std::move(fn)); };
    e.register_raw("start", {{K::Range}}, [](NativeCall&, Args a) -> EvalResult<Value> { return Value(a[0]->as_range().start); });
    e.register_raw("end", {{K::Range}}, [](NativeCall&, Args a) -> EvalResult<Value> { return Value(a[0]->as_range().end); });
    raw("is_inclusive", {{K::Range}}, [](NativeCall&, Args a) -> EvalResult<Value> { return Value(a[0]->as_range().inclusive); });
    raw("is_exclusive", {{K::Range}}, [](NativeCall&, Args a) -> EvalResult<Value> { return Value(!a[0]->as_range().inclusive); });
    raw("is_empty", {{K::Range}}, [](NativeCall&, Args a) -> EvalResult<Value> {
        const Range& r = a[0]->as_range();
        // An inclusive range with equal ends holds one number: 3..=3 is not empty, while 3..3 is.
        return Value(r.inclusive ? r.start > r.end : r.start >= r.end);
    });
    raw("contains", {{K::Range}, {K::Int}}, [](NativeCall&, Args a) -> EvalResult<Value> {
        const Range& r = a[0]->as_range();
        const int64_t x = a[1]->as_int();
        // The end is compared directly, not as end + 1, which would overflow for an inclusive end
        // at the largest integer.
        return Value(x >= r.start && (r.inclusive ? x <= r.end : x < r.end));
    });
    // Two integers give a Range value and build no list; the overloads with a step return an
    // array.
    e.register_fn("range", [](int64_t from, int64_t to) { return Value(Range{from, to, false}); });
    // With a step the numbers are listed, within the array cap.
    auto stepped = [](NativeCall& c, int64_t from, int64_t to, int64_t step) -> EvalResult<Value> {
        if (step == 0) return c.error(ErrorKind::Arithmetic, "range: the step cannot be 0");
        Array out;
        // `to` is never listed: 0 to 10 by 3 gives 0, 3, 6, 9. A step that points away from `to`
        // gives an empty array.
        for (int64_t x = from; step > 0 ? x < to : x > to;) {
            TRY(c.check_size(T::Array, out.size() + 1));
            out.emplace_back(x);
            // An overflow means that the next number would lie beyond every integer and so beyond
            // `to`; the list is already complete.
            if (__builtin_add_overflow(x, step, &x)) break;
        }
        TRY(c.charge(out.size() * sizeof(Value)));
        return Value(std::move(out));
    };
    e.register_fn("range", stepped);
    // Floating-point ranges step by 1.0 unless told, and list their numbers as above.
    auto float_stepped = [](NativeCall& c, double from, double to, double step) -> EvalResult<Value> {
        // NaN must be refused here because its comparisons are false and would quietly end the
        // loop. Infinite bounds do pass, and the size check in the loop is what stops an endless
        // list.
        if (step == 0.0 || std::isnan(step) || std::isnan(from) || std::isnan(to))
            return c.error(ErrorKind::Arithmetic, step == 0.0 ? "range: the step cannot be 0" : "range: not a number");
        Array out;
        // x is a running sum, so rounding carries from one item to the next. 0.0 to 1.0 by 0.25 is
        // exact and lists 0, 0.25, 0.5 and 0.75.
        for (double x = from; step > 0 ? x < to : x > to; x += step) {
            TRY(c.check_size(T::Array, out.size() + 1));
            out.emplace_back(x);
        }
        TRY(c.charge(out.size() * sizeof(Value)));
        return Value(std::move(out));
    };
    e.register_fn("range", float_stepped);
    // Two floating-point bounds produce the list at once, unlike two integers.
    e.register_fn("range", [float_stepped](NativeCall& c, double from, double to) { return float_stepped(c, from, to, 1.0); });
    raw("range", {{K::Range}, {K::Int}}, [stepped](NativeCall& c, Args a) {
        const Range& r = a[0]->as_range();
        int64_t to = r.end;
        // `stepped` leaves its end out, so an inclusive end moves one further in the direction of
        // the step. 1..=10 by 3 uses 11 and lists 1, 4, 7, 10; 10..=1 by -3 uses 0 and lists 10,
        // 7, 4, 1. The limit tests keep the move from overflowing, and a step of 0 is left for
        // `stepped` to report.
        if (r.inclusive) {
            const int64_t step = a[1]->as_int();
            if (step > 0 && to < std::numeric_limits<int64_t>::max()) ++to;
            else if (step < 0 && to > std::numeric_limits<int64_t>::min()) --to;
        }
        return stepped(c, r.start, to, a[1]->as_int());
    });
}

}  // namespace korvale::rhai::library
