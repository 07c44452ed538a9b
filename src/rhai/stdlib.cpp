// The slice of the standard library scripts use: strings, numbers, arrays, maps
// and function pointers. Functions that grow a value check the size caps first and
// charge for the data they copy.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"
#include "rhai/engine.hpp"

namespace korvale::rhai {
namespace {

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// A start position counted from the end when negative, clamped into [0, n].
size_t clamp_start(int64_t start, size_t n) {
    if (start < 0) start += int64_t(n);
    if (start < 0) return 0;
    return std::min(size_t(start), n);
}

std::string radix_text(int64_t v, unsigned radix) {
    uint64_t x = uint64_t(v);
    if (x == 0) return "0";
    std::string out;
    while (x) {
        out += "0123456789abcdef"[x % radix];
        x /= radix;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

EvalResult<Value> parse_int(NativeCall& call, const std::string& s, int64_t radix) {
    if (radix < 2 || radix > 36) return call.error(ErrorKind::Arithmetic, fmt::format("invalid radix {} for parse_int", radix));
    auto n = text::parse_number<int64_t>(text::trim(s), unsigned(radix));
    if (!n) return call.error(ErrorKind::Arithmetic, fmt::format("cannot parse '{}' as an integer: {}", s, text::number_error_text(n.error())));
    return Value(*n);
}

EvalResult<Value> sort_array(NativeCall& call, Value& arr) {
    const Array& a = arr.as_array();
    if (a.empty()) return Value();
    const Value::Type t = a.front().type();
    for (const auto& e : a)
        if (e.type() != t || (t != Value::Type::Int && t != Value::Type::Float && t != Value::Type::String &&
                              t != Value::Type::Char && t != Value::Type::Bool))
            return call.error(ErrorKind::MismatchType, "sort needs an array of numbers, strings, characters or booleans of one type");
    TRY(call.charge(a.size() * sizeof(Value) * 8));
    Array& m = arr.array_mut();
    std::stable_sort(m.begin(), m.end(), [t](const Value& x, const Value& y) {
        switch (t) {
        case Value::Type::Int: return x.as_int() < y.as_int();
        case Value::Type::Float: return x.as_float() < y.as_float();
        case Value::Type::String: return x.as_string() < y.as_string();
        case Value::Type::Char: return x.as_char() < y.as_char();
        default: return !x.as_bool() && y.as_bool();
        }
    });
    return Value();
}

}  // namespace

void Engine::register_standard_library() {
    using T = Value::Type;

    // ---- text forms and types ---------------------------------------------------
    register_fn("to_string", [](const Value& v) { return to_display(v); });
    register_fn("to_debug", [](const Value& v) { return to_debug(v); });

    // ---- strings ----------------------------------------------------------------
    register_fn("len", [](const std::string& s) { return int64_t(char_count(s)); });
    register_fn("is_empty", [](const std::string& s) { return s.empty(); });
    register_fn("contains", [](const std::string& s, const std::string& x) { return s.find(x) != std::string::npos; });
    register_fn("contains", [](const std::string& s, char32_t c) { return s.find(to_display(Value(c))) != std::string::npos; });
    register_fn("starts_with", [](const std::string& s, const std::string& x) { return s.starts_with(x); });
    register_fn("ends_with", [](const std::string& s, const std::string& x) { return s.ends_with(x); });
    auto index_of = [](const std::string& s, const std::string& x) -> int64_t {
        const size_t at = s.find(x);
        if (at == std::string::npos) return -1;
        return int64_t(utf8_chars(std::string_view(s).substr(0, at)).size());
    };
    register_fn("index_of", index_of);
    register_fn("index_of", [index_of](const std::string& s, char32_t c) { return index_of(s, to_display(Value(c))); });
    register_fn("sub_string", [](const std::string& s, int64_t start, int64_t len) {
        const std::u32string c = utf8_chars(s);
        const size_t b = clamp_start(start, c.size());
        const size_t n = len < 0 ? 0 : std::min(size_t(len), c.size() - b);
        return utf8_text(std::u32string_view(c).substr(b, n));
    });
    register_fn("sub_string", [](const std::string& s, int64_t start) {
        const std::u32string c = utf8_chars(s);
        return utf8_text(std::u32string_view(c).substr(clamp_start(start, c.size())));
    });
    register_fn("split", [](NativeCall& call, const std::string& s, const std::string& sep) -> EvalResult<Value> {
        Array out;
        if (sep.empty()) {
            for (const char32_t c : utf8_chars(s)) out.emplace_back(utf8_text(std::u32string(1, c)));
        } else {
            size_t from = 0;
            while (true) {
                TRY(call.check_size(T::Array, out.size() + 1));
                const size_t at = s.find(sep, from);
                out.emplace_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
                if (at == std::string::npos) break;
                from = at + sep.size();
            }
        }
        TRY(call.check_size(T::Array, out.size()));
        TRY(call.charge(s.size() + out.size() * sizeof(Value)));
        return Value(std::move(out));
    });
    register_raw("trim", {{ParamSpec::Kind::String}}, [](NativeCall&, std::span<Value* const> a) -> EvalResult<Value> {
        Value& v = *a[0];
        const std::string& s = v.as_string();
        const size_t b = s.find_first_not_of(" \t\r\n");
        const size_t e = s.find_last_not_of(" \t\r\n");
        std::string t = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        if (t.size() != s.size()) v.string_mut() = std::move(t);
        return Value();
    });
    register_fn("to_upper", [](const std::string& s) { return text::to_upper(s); });
    register_fn("to_lower", [](const std::string& s) { return text::to_lower(s); });
    register_fn("to_upper", [](char32_t c) { return c < 0x80 ? char32_t(std::toupper(int(c))) : c; });
    register_fn("to_lower", [](char32_t c) { return c < 0x80 ? char32_t(std::tolower(int(c))) : c; });
    auto replace = [](NativeCall& call, Value& v, const std::string& find, const std::string& with) -> EvalResult<Value> {
        if (!v.is_string() || find.empty()) return Value();
        const std::string& s = v.as_string();
        std::string out;
        size_t from = 0;
        while (true) {
            const size_t at = s.find(find, from);
            out.append(s, from, at == std::string::npos ? std::string::npos : at - from);
            if (at == std::string::npos) break;
            out += with;
            from = at + find.size();
            TRY(call.check_size(T::String, out.size()));
        }
        TRY(call.charge(out.size()));
        v.string_mut() = std::move(out);
        return Value();
    };
    register_raw("replace", {{ParamSpec::Kind::String}, {ParamSpec::Kind::String}, {ParamSpec::Kind::String}},
                 [replace](NativeCall& call, std::span<Value* const> a) { return replace(call, *a[0], a[1]->as_string(), a[2]->as_string()); });
    register_raw("replace", {{ParamSpec::Kind::String}, {ParamSpec::Kind::Char}, {ParamSpec::Kind::Char}},
                 [replace](NativeCall& call, std::span<Value* const> a) {
                     return replace(call, *a[0], to_display(*a[1]), to_display(*a[2]));
                 });
    register_raw("pad", {{ParamSpec::Kind::String}, {ParamSpec::Kind::Int}, {ParamSpec::Kind::Char}},
                 [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
                     const int64_t want = a[1]->as_int();
                     const int64_t have = int64_t(char_count(a[0]->as_string()));
                     if (want <= have) return Value();
                     const std::string fill = to_display(*a[2]);
                     TRY(call.check_size(T::String, a[0]->as_string().size() + size_t(want - have) * fill.size()));
                     TRY(call.charge(size_t(want - have) * fill.size()));
                     std::string& s = a[0]->string_mut();
                     for (int64_t i = have; i < want; ++i) s += fill;
                     return Value();
                 });
    register_fn("chars", [](NativeCall& call, const std::string& s) -> EvalResult<Value> {
        Array out;
        for (const char32_t c : utf8_chars(s)) out.emplace_back(c);
        TRY(call.check_size(T::Array, out.size()));
        return Value(std::move(out));
    });

    // ---- numbers ----------------------------------------------------------------
    register_fn("to_hex", [](int64_t v) { return radix_text(v, 16); });
    register_fn("to_octal", [](int64_t v) { return radix_text(v, 8); });
    register_fn("to_binary", [](int64_t v) { return radix_text(v, 2); });
    register_fn("abs", [](NativeCall& call, int64_t v) -> EvalResult<Value> {
        if (v == std::numeric_limits<int64_t>::min()) return call.error(ErrorKind::Arithmetic, fmt::format("integer overflow: abs({})", v));
        return Value(v < 0 ? -v : v);
    });
    register_fn("abs", [](double v) { return std::fabs(v); });
    register_fn("sign", [](int64_t v) { return int64_t(v > 0) - int64_t(v < 0); });
    register_fn("sign", [](double v) { return int64_t(v > 0) - int64_t(v < 0); });
    register_fn("min", [](int64_t a, int64_t b) { return std::min(a, b); });
    register_fn("max", [](int64_t a, int64_t b) { return std::max(a, b); });
    register_fn("min", [](double a, double b) { return std::min(a, b); });
    register_fn("max", [](double a, double b) { return std::max(a, b); });
    register_fn("parse_int", [](NativeCall& call, const std::string& s) { return parse_int(call, s, 10); });
    register_fn("parse_int", [](NativeCall& call, const std::string& s, int64_t radix) { return parse_int(call, s, radix); });
    register_fn("parse_float", [](NativeCall& call, const std::string& s) -> EvalResult<Value> {
        double d = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (s.empty() || ec != std::errc() || p != s.data() + s.size())
            return call.error(ErrorKind::Arithmetic, fmt::format("cannot parse '{}' as a number", s));
        return Value(d);
    });
    register_fn("to_float", [](int64_t v) { return double(v); });
    register_fn("to_float", [](double v) { return v; });
    register_fn("to_int", [](int64_t v) { return v; });
    register_fn("to_int", [](char32_t c) { return int64_t(c); });
    register_fn("to_int", [](NativeCall& call, double v) -> EvalResult<Value> {
        if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18))
            return call.error(ErrorKind::Arithmetic, fmt::format("{} does not fit an integer", v));
        return Value(int64_t(v));
    });
    register_fn("to_char", [](NativeCall& call, int64_t v) -> EvalResult<Value> {
        if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return call.error(ErrorKind::Arithmetic, fmt::format("{} is not a character", v));
        return Value(char32_t(v));
    });
    register_fn("floor", [](double v) { return std::floor(v); });
    register_fn("ceiling", [](double v) { return std::ceil(v); });
    register_fn("round", [](double v) { return std::round(v); });
    register_fn("sqrt", [](double v) { return std::sqrt(v); });

    // ---- arrays -----------------------------------------------------------------
    register_fn("len", [](const Array& a) { return int64_t(a.size()); });
    register_fn("is_empty", [](const Array& a) { return a.empty(); });
    register_raw("push", {{ParamSpec::Kind::Array}, {}}, [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
        TRY(call.check_size(T::Array, a[0]->as_array().size() + 1));
        a[0]->array_mut().push_back(a[1]->flat());
        return Value();
    });
    register_raw("append", {{ParamSpec::Kind::Array}, {ParamSpec::Kind::Array}},
                 [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
                     const Array add = a[1]->as_array();
                     TRY(call.check_size(T::Array, a[0]->as_array().size() + add.size()));
                     TRY(call.charge(add.size() * sizeof(Value)));
                     Array& arr = a[0]->array_mut();
                     arr.insert(arr.end(), add.begin(), add.end());
                     return Value();
                 });
    register_raw("insert", {{ParamSpec::Kind::Array}, {ParamSpec::Kind::Int}, {}},
                 [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
                     TRY(call.check_size(T::Array, a[0]->as_array().size() + 1));
                     TRY(call.charge(a[0]->as_array().size() * sizeof(Value)));
                     const size_t at = clamp_start(a[1]->as_int(), a[0]->as_array().size());
                     Array& arr = a[0]->array_mut();
                     arr.insert(arr.begin() + ptrdiff_t(at), a[2]->flat());
                     return Value();
                 });
    register_raw("pop", {{ParamSpec::Kind::Array}}, [](NativeCall&, std::span<Value* const> a) -> EvalResult<Value> {
        if (a[0]->as_array().empty()) return Value();
        Array& arr = a[0]->array_mut();
        Value v = std::move(arr.back());
        arr.pop_back();
        return v;
    });
    register_raw("shift", {{ParamSpec::Kind::Array}}, [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
        if (a[0]->as_array().empty()) return Value();
        TRY(call.charge(a[0]->as_array().size() * sizeof(Value)));
        Array& arr = a[0]->array_mut();
        Value v = std::move(arr.front());
        arr.erase(arr.begin());
        return v;
    });
    register_raw("remove", {{ParamSpec::Kind::Array}, {ParamSpec::Kind::Int}},
                 [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
                     const int64_t n = int64_t(a[0]->as_array().size());
                     int64_t i = a[1]->as_int();
                     if (i < 0) i += n;
                     if (i < 0 || i >= n) return Value();
                     TRY(call.charge(size_t(n) * sizeof(Value)));
                     Array& arr = a[0]->array_mut();
                     Value v = std::move(arr[size_t(i)]);
                     arr.erase(arr.begin() + i);
                     return v;
                 });
    register_raw("clear", {{ParamSpec::Kind::Array}}, [](NativeCall&, std::span<Value* const> a) -> EvalResult<Value> {
        *a[0] = Value(Array{});
        return Value();
    });
    register_raw("reverse", {{ParamSpec::Kind::Array}}, [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
        TRY(call.charge(a[0]->as_array().size() * sizeof(Value)));
        Array& arr = a[0]->array_mut();
        std::reverse(arr.begin(), arr.end());
        return Value();
    });
    register_raw("sort", {{ParamSpec::Kind::Array}},
                 [](NativeCall& call, std::span<Value* const> a) { return sort_array(call, *a[0]); });
    register_raw("contains", {{ParamSpec::Kind::Array}, {}}, [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
        TRY(call.charge(a[0]->as_array().size() * sizeof(Value)));
        for (const auto& e : a[0]->as_array())
            if (e == *a[1]) return Value(true);
        return Value(false);
    });
    register_raw("index_of", {{ParamSpec::Kind::Array}, {}}, [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
        const Array& arr = a[0]->as_array();
        TRY(call.charge(arr.size() * sizeof(Value)));
        for (size_t i = 0; i < arr.size(); ++i)
            if (arr[i] == *a[1]) return Value(int64_t(i));
        return Value(int64_t(-1));
    });
    register_raw("map", {{ParamSpec::Kind::Array}, {ParamSpec::Kind::FnPtr}},
                 [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
                     const Array src = a[0]->as_array();
                     const Value fn = a[1]->flat();
                     Array out;
                     out.reserve(src.size());
                     for (const auto& e : src) out.push_back(TRY(call.call(fn, {e})).flat());
                     return Value(std::move(out));
                 });
    register_raw("filter", {{ParamSpec::Kind::Array}, {ParamSpec::Kind::FnPtr}},
                 [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
                     const Array src = a[0]->as_array();
                     const Value fn = a[1]->flat();
                     Array out;
                     for (const auto& e : src) {
                         const Value keep = TRY(call.call(fn, {e}));
                         if (keep.type() != T::Bool)
                             return call.error(ErrorKind::MismatchType, fmt::format("filter expects a boolean, found {}", keep.type_name()));
                         if (keep.as_bool()) out.push_back(e);
                     }
                     return Value(std::move(out));
                 });
    register_raw("reduce", {{ParamSpec::Kind::Array}, {ParamSpec::Kind::FnPtr}, {}},
                 [](NativeCall& call, std::span<Value* const> a) -> EvalResult<Value> {
                     const Array src = a[0]->as_array();
                     const Value fn = a[1]->flat();
                     Value acc = a[2]->flat();
                     for (const auto& e : src) acc = TRY(call.call(fn, {acc, e})).flat();
                     return acc;
                 });

    // ---- maps -------------------------------------------------------------------
    register_fn("len", [](const Map& m) { return int64_t(m.size()); });
    register_fn("is_empty", [](const Map& m) { return m.empty(); });
    register_fn("contains", [](const Map& m, const std::string& k) { return m.contains(k); });
    register_fn("keys", [](const Map& m) {
        Array out;
        for (const auto& [k, v] : m) out.emplace_back(k);
        return out;
    });
    register_fn("values", [](const Map& m) {
        Array out;
        for (const auto& [k, v] : m) out.push_back(v);
        return out;
    });
    register_raw("remove", {{ParamSpec::Kind::Map}, {ParamSpec::Kind::String}},
                 [](NativeCall&, std::span<Value* const> a) -> EvalResult<Value> {
                     const std::string& k = a[1]->as_string();
                     if (!a[0]->as_map().contains(k)) return Value();
                     Map& m = a[0]->map_mut();
                     auto it = m.find(k);
                     Value v = std::move(it->second);
                     m.erase(it);
                     return v;
                 });
    register_raw("clear", {{ParamSpec::Kind::Map}}, [](NativeCall&, std::span<Value* const> a) -> EvalResult<Value> {
        *a[0] = Value(Map{});
        return Value();
    });

    // ---- ranges -----------------------------------------------------------------
    register_raw("contains", {{ParamSpec::Kind::Range}, {ParamSpec::Kind::Int}},
                 [](NativeCall&, std::span<Value* const> a) -> EvalResult<Value> {
                     const Range& r = a[0]->as_range();
                     const int64_t x = a[1]->as_int();
                     return Value(x >= r.start && (r.inclusive ? x <= r.end : x < r.end));
                 });
}

}  // namespace korvale::rhai
