// The number packages: integers, floating-point numbers and integers as bit-fields.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "base/text.hpp"
#include "rhai/library.hpp"

namespace korvale::rhai::library {
namespace {

using T = Value::Type;

// `radix` must be from 2 to 16, the size of the digit table; it is not checked here, and the
// callers pass 16, 8 and 2.
std::string radix_text(int64_t v, unsigned radix) {
    // Negative numbers show their two's complement bits, as the bit patterns a
    // debugger is looking at.
    uint64_t x = uint64_t(v);
    // The loop below writes no digit for zero.
    if (x == 0) return "0";
    std::string out;
    // Remainders give the lowest digit first, hence the reversal: 6 in radix 2 yields 0, 1, 1 and
    // becomes 110. Being unsigned, -1 in radix 16 gives sixteen f digits and no minus sign.
    while (x) {
        out += "0123456789abcdef"[x % radix];
        x /= radix;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

EvalResult<Value> parse_int(NativeCall& call, const std::string& s, int64_t radix) {
    // Tested while still signed, because the cast to unsigned below would turn a negative radix
    // into a huge one.
    if (radix < 2 || radix > 36) return call.error(ErrorKind::Arithmetic, fmt::format("invalid radix {} for parse_int", radix));
    // Spaces around the number are dropped for parsing, but the error message quotes the text as
    // it was given.
    auto n = text::parse_number<int64_t>(text::trim(s), unsigned(radix));
    if (!n) return call.error(ErrorKind::Arithmetic, fmt::format("cannot parse '{}' as an integer: {}", s, text::number_error_text(n.error())));
    return Value(*n);
}

EvalResult<Value> to_int(NativeCall& call, double v) {
    // The bounds are -2^63, which fits, and 2^63, which does not; the largest int64_t has no exact
    // double, so the upper test is a strict one. The negated form also catches NaN, whose
    // comparisons are all false. Converting such values would be undefined.
    if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18))
        return call.error(ErrorKind::Arithmetic, fmt::format("{} does not fit an integer", v));
    // The cast cuts toward zero: 2.7 gives 2 and -2.7 gives -2.
    return Value(int64_t(v));
}

// A bit number counting from the most significant bit when negative.
EvalResult<int64_t> bit_number(NativeCall& call, int64_t bit) {
    // -1 becomes 63 and -64 becomes 0, while -65 becomes -1 and is refused. Callers shift by the
    // result, so it must stay within 0 to 63.
    const int64_t b = bit < 0 ? bit + 64 : bit;
    if (b < 0 || b >= 64) return call.error(ErrorKind::IndexOutOfBounds, fmt::format("bit {} out of bounds for an integer", bit));
    return b;
}

// The bits [start, start + count), cut at bit 63.
EvalResult<std::pair<int64_t, int64_t>> bit_span(NativeCall& call, int64_t start, int64_t count) {
    const int64_t b = TRY(bit_number(call, start));
    // Start 60 with count 10 gives 4 bits. A count of 0 or less gives an empty span and no error.
    const int64_t n = count < 1 ? 0 : std::min(count, 64 - b);
    return std::pair{b, n};
}

EvalResult<std::pair<int64_t, int64_t>> bit_span(NativeCall& call, const Range& r) {
    // The qualified name is needed: in this unnamed namespace a plain bit_span finds the overloads
    // here, which hide the outer one that takes a lone Range.
    auto s = library::bit_span(r);
    if (!s) return call.error(ErrorKind::IndexOutOfBounds, fmt::format("bit {} out of bounds for an integer", r.start));
    return *s;
}

// The lowest n bits set: 4 gives 0xf and 0 gives 0. A full 64 needs its own case because shifting
// a 64-bit value by 64 is undefined.
uint64_t mask_of(int64_t n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

// Lists the span as booleans, lowest bit first: 5 over {0, 4} gives true, false, true, false. An
// empty span gives an empty array.
Value bit_array(int64_t v, std::pair<int64_t, int64_t> s) {
    Array out;
    for (int64_t i = 0; i < s.second; ++i) out.emplace_back((uint64_t(v) >> (s.first + i) & 1) != 0);
    return Value(std::move(out));
}

// Anything but an integer is read as a float, so callers must pass one of the two. Integers beyond
// 2^53 may be rounded.
double as_number(const Value& v) { return v.is_int() ? double(v.as_int()) : v.as_float(); }

}  // namespace

// Turns a range into {first bit, length}. A start outside 0 to 63 gives nullopt, which the
// overload with a NativeCall turns into a script error.
std::optional<std::pair<int64_t, int64_t>> bit_span(const Range& r) {
    // Ranges count from the least significant bit only.
    if (r.start < 0 || r.start >= 64) return std::nullopt;
    // `end` is exclusive and at most 64. 4..=7 gives 8, and so {4, 4}; 4..100 gives 64, and so {4,
    // 60}. An inclusive end of 63 or more is caught before the + 1, which could overflow.
    const int64_t end = r.inclusive ? (r.end >= 63 ? 64 : r.end + 1) : std::min<int64_t>(r.end, 64);
    // An end before the start gives length 0: 8..4 becomes {8, 0}.
    return std::pair{r.start, std::max<int64_t>(0, end - r.start)};
}

int64_t get_bits(int64_t v, std::pair<int64_t, int64_t> s) {
    if (s.second == 0) return 0;
    // 0xAB with {4, 4} gives 0xA. The unsigned shift brings in zeros, so the result is negative
    // only when the span covers all 64 bits and v is negative.
    return int64_t((uint64_t(v) >> s.first) & mask_of(s.second));
}

int64_t set_bits(int64_t v, std::pair<int64_t, int64_t> s, int64_t bits) {
    // Expects a span from bit_span, whose first bit is below 64; a larger shift would be
    // undefined.
    const uint64_t m = mask_of(s.second) << s.first;
    // Clears the field, then puts in the new bits, and the mask drops those that don't fit. 0xAB
    // with {4, 4} and 0x1C keeps 0x0B, takes 0xC0 and gives 0xCB. An empty span changes nothing.
    return int64_t((uint64_t(v) & ~m) | ((uint64_t(bits) << s.first) & m));
}

void register_numbers(Engine& e) {
    auto raw = [&e](const char* name, std::vector<ParamSpec> params, NativeFn fn) { e.register_raw(name, std::move(params), std::move(fn)); };

    // ---- integers ----------------------------------------------------------------
    e.register_fn("to_hex", [](int64_t v) { return radix_text(v, 16); });
    e.register_fn("to_octal", [](int64_t v) { return radix_text(v, 8); });
    e.register_fn("to_binary", [](int64_t v) { return radix_text(v, 2); });
    e.register_fn("is_odd", [](int64_t v) { return (v & 1) != 0; });
    e.register_fn("is_even", [](int64_t v) { return (v & 1) == 0; });
    e.register_fn("is_zero", [](int64_t v) { return v == 0; });
    e.register_fn("abs", [](NativeCall& call, int64_t v) -> EvalResult<Value> {
        // The smallest integer has no positive counterpart, so negating it would overflow.
        if (v == std::numeric_limits<int64_t>::min()) return call.error(ErrorKind::Arithmetic, fmt::format("integer overflow: abs({})", v));
        return Value(v < 0 ? -v : v);
    });
    e.register_fn("sign", [](int64_t v) { return int64_t(v > 0) - int64_t(v < 0); });
    e.register_fn("min", [](int64_t a, int64_t b) { return std::min(a, b); });
    e.register_fn("max", [](int64_t a, int64_t b) { return std::max(a, b); });
    e.register_fn("to_float", [](int64_t v) { return double(v); });
    e.register_fn("to_int", [](int64_t v) { return v; });
    e.register_fn("to_int", [](char32_t c) { return int64_t(c); });
    e.register_fn("to_char", [](NativeCall& call, int64_t v) -> EvalResult<Value> {
        // A character must be a Unicode scalar value: at most 0x10FFFF and not a surrogate, 0xD800
        // to 0xDFFF.
        if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return call.error(ErrorKind::Arithmetic, fmt::format("{} is not a character", v));
        return Value(char32_t(v));
    });
    e.register_fn("parse_int", [](NativeCall& call, const std::string& s) { return parse_int(call, s, 10); });
    e.register_fn("parse_int", [](NativeCall& call, const std::string& s, int64_t radix) { return parse_int(call, s, radix); });
    e.register_fn("parse_float", [](NativeCall& call, const std::string& s) -> EvalResult<Value> {
        const std::string_view t = text::trim(s);
        double d = 0;
        // from_chars skips no leading spaces, hence the trim, and accepts no leading plus sign. It
        // ignores the locale and also reads inf and nan.
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        // `p` must reach the end, or "1.5x" would pass as 1.5. A number too large for a double
        // sets `ec` and fails as well.
        if (t.empty() || ec != std::errc() || p != t.data() + t.size())
            return call.error(ErrorKind::Arithmetic, fmt::format("cannot parse '{}' as a number", s));
        return Value(d);
    });

    // ---- bit-fields ----------------------------------------------------------------
    e.register_fn("get_bit", [](NativeCall& c, int64_t v, int64_t bit) -> EvalResult<Value> {
        const int64_t b = TRY(bit_number(c, bit));
        return Value((uint64_t(v) >> b & 1) != 0);
    });
    // Registered raw because it writes the new number back through a[0] and returns nothing useful
    // itself.
    raw("set_bit", {{K::Int}, {K::Int}, {K::Bool}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        const int64_t b = TRY(bit_number(c, a[1]->as_int()));
        // One bit at position b. Setting bit 1 of 5 gives 7, and clearing bit 0 of 5 gives 4.
        const uint64_t m = uint64_t(1) << b;
        const uint64_t v = uint64_t(a[0]->as_int());
        *a[0] = Value(int64_t(a[2]->as_bool() ? v | m : v & ~m));
        return Value();
    });
    e.register_fn("get_bits", [](NativeCall& c, int64_t v, int64_t start, int64_t n) -> EvalResult<Value> {
        return Value(get_bits(v, TRY(bit_span(c, start, n))));
    });
    e.register_raw("get_bits", {{K::Int}, {K::Range}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        // The range form refuses a negative start, while the forms with a start number count it
        // from the top.
        return Value(get_bits(a[0]->as_int(), TRY(bit_span(c, a[1]->as_range()))));
    });
    e.register_fn("get_bits", [](NativeCall& c, int64_t v, int64_t start) -> EvalResult<Value> {
        // 64 asks for everything from `start` up, and bit_span cuts it to what is left: start 8
        // gives 56 bits.
        return Value(get_bits(v, TRY(bit_span(c, start, 64))));
    });
    raw("set_bits", {{K::Int}, {K::Int}, {K::Int}, {K::Int}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        // The span is worked out first, so a start out of bounds returns before the number is
        // written.
        const auto s = TRY(bit_span(c, a[1]->as_int(), a[2]->as_int()));
        *a[0] = Value(set_bits(a[0]->as_int(), s, a[3]->as_int()));
        return Value();
    });
    raw("set_bits", {{K::Int}, {K::Range}, {K::Int}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        const auto s = TRY(bit_span(c, a[1]->as_range()));
        *a[0] = Value(set_bits(a[0]->as_int(), s, a[2]->as_int()));
        return Value();
    });
    // The whole integer is a fixed span, so this form needs no bounds check and cannot report one.
    e.register_fn("bits", [](int64_t v) { return bit_array(v, {0, 64}); });
    e.register_fn("bits", [](NativeCall& c, int64_t v, int64_t start) -> EvalResult<Value> {
        // Start 60, or -4, gives an array of 4 booleans.
        return bit_array(v, TRY(bit_span(c, start, 64)));
    });
    e.register_fn("bits", [](NativeCall& c, int64_t v, int64_t start, int64_t n) -> EvalResult<Value> {
        return bit_array(v, TRY(bit_span(c, start, n)));
    });
    raw("bits", {{K::Int}, {K::Range}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        return bit_array(a[0]->as_int(), TRY(bit_span(c, a[1]->as_range())));
    });

    // ---- floating-point numbers --------------------------------------------------
    using F = double (*)(double);
    // Lambdas without captures convert to plain function pointers, so one table and one loop
    // register them all. "log" is base 10 and "ln" the natural one. "int" and "fraction" cut
    // toward zero: -2.75 splits into -2 and -0.75. Arguments outside a function's domain give NaN,
    // as sqrt of -1 does, and no script error.
    const std::pair<const char*, F> unary[] = {
        {"floor", [](double v) { return std::floor(v); }},   {"ceiling", [](double v) { return std::ceil(v); }},
        {"round", [](double v) { return std::round(v); }},   {"int", [](double v) { return std::trunc(v); }},
        {"fraction", [](double v) { return v - std::trunc(v); }},
        {"sqrt", [](double v) { return std::sqrt(v); }},     {"exp", [](double v) { return std::exp(v); }},
        {"ln", [](double v) { return std::log(v); }},        {"log", [](double v) { return std::log10(v); }},
        {"sin", [](double v) { return std::sin(v); }},       {"cos", [](double v) { return std::cos(v); }},
        {"tan", [](double v) { return std::tan(v); }},       {"sinh", [](double v) { return std::sinh(v); }},
        {"cosh", [](double v) { return std::cosh(v); }},     {"tanh", [](double v) { return std::tanh(v); }},
        {"asin", [](double v) { return std::asin(v); }},     {"acos", [](double v) { return std::acos(v); }},
        {"atan", [](double v) { return std::atan(v); }},     {"asinh", [](double v) { return std::asinh(v); }},
        {"acosh", [](double v) { return std::acosh(v); }},   {"atanh", [](double v) { return std::atanh(v); }},
        {"abs", [](double v) { return std::fabs(v); }},      {"to_float", [](double v) { return v; }},
        {"to_degrees", [](double v) { return v * 180.0 / std::numbers::pi; }},
        {"to_radians", [](double v) { return v * std::numbers::pi / 180.0; }},
    };
    // `f` is captured by value because the table is a local that ends with this function.
    for (const auto& [name, f] : unary) e.register_fn(name, [f](double v) { return f(v); });
    // A quotient of two logarithms, so rounding can leave the result slightly off a whole number.
    e.register_fn("log", [](double v, double base) { return std::log(v) / std::log(base); });
    // Scripts pass x first, whereas atan2 wants y first. atan(0.0, 1.0) is therefore atan2(1, 0),
    // a quarter turn.
    e.register_fn("atan", [](double x, double y) { return std::atan2(y, x); });
    e.register_fn("hypot", [](double x, double y) { return std::hypot(x, y); });
    // NaN gives 0, since both comparisons are false.
    e.register_fn("sign", [](double v) { return int64_t(v > 0) - int64_t(v < 0); });
    e.register_fn("is_zero", [](double v) { return v == 0.0; });
    e.register_fn("is_nan", [](double v) { return std::isnan(v); });
    e.register_fn("is_finite", [](double v) { return std::isfinite(v); });
    e.register_fn("is_infinite", [](double v) { return std::isinf(v); });
    e.register_fn("to_int", [](NativeCall& call, double v) { return to_int(call, v); });
    e.register_fn("PI", [] { return std::numbers::pi; });
    e.register_fn("E", [] { return std::numbers::e; });
    // min and max also compare an integer with a floating-point number.
    for (const K x : {K::Int, K::Float})
        for (const K y : {K::Int, K::Float}) {
            // Two integers keep the versions registered above, which return an integer; those
            // below return a float.
            if (x == K::Int && y == K::Int) continue;
            raw("min", {{x}, {y}}, [](NativeCall&, Args a) {
                // min(2, 3.5) gives 2.0, a float even though the integer won. If one side is NaN,
                // fmin returns the other.
                return EvalResult<Value>(Value(std::fmin(as_number(*a[0]), as_number(*a[1]))));
            });
            raw("max", {{x}, {y}}, [](NativeCall&, Args a) {
                // As with fmin, a NaN on one side yields the other number.
                return EvalResult<Value>(Value(std::fmax(as_number(*a[0]), as_number(*a[1]))));
            });
        }
}

}  // namespace korvale::rhai::library
