// The standard library: the text forms and one package per kind of value. Functions
// that grow a value check the size caps before they build it and charge for the
// data they copy.
#include <algorithm>
#include <cmath>
#include <limits>

#include "rhai/engine.hpp"
#include "rhai/library.hpp"

namespace korvale::rhai {
namespace library {

size_t position(int64_t pos, size_t n) {
    if (pos < 0) pos += int64_t(n);
    if (pos < 0) return 0;
    return std::min(size_t(pos), n);
}

std::pair<size_t, size_t> span_of(int64_t start, int64_t count, size_t n) {
    const size_t b = position(start, n);
    if (count <= 0) return {b, b};
    return {b, b + std::min(size_t(count), n - b)};
}

std::pair<size_t, size_t> span_of(const Range& r, size_t n) {
    auto clamp = [n](int64_t x) { return x <= 0 ? size_t(0) : std::min(uint64_t(x), uint64_t(n)); };
    const size_t b = clamp(r.start);
    const int64_t end = r.inclusive && r.end < std::numeric_limits<int64_t>::max() ? r.end + 1 : r.end;
    return {b, std::max(b, size_t(clamp(end)))};
}

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool comparable(const Value& a, const Value& b) {
    using T = Value::Type;
    const T t = a.type();
    return t == b.type() && (t == T::Int || t == T::Float || t == T::String || t == T::Char || t == T::Bool || t == T::Unit);
}

bool less(const Value& a, const Value& b) {
    switch (a.type()) {
    case Value::Type::Int: return a.as_int() < b.as_int();
    case Value::Type::Float: {
        // NaN after every number, so that the order stays total.
        const double x = a.as_float(), y = b.as_float();
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
        return x < y;
    }
    case Value::Type::String: return a.as_string() < b.as_string();
    case Value::Type::Char: return a.as_char() < b.as_char();
    case Value::Type::Bool: return !a.as_bool() && b.as_bool();
    default: return false;
    }
}

}  // namespace library

void Engine::register_standard_library() {
    register_raw("to_string", {{}}, [](NativeCall& call, library::Args a) -> EvalResult<Value> {
        return Value(TRY(call.text_of(*a[0], false)));
    });
    register_raw("to_debug", {{}}, [](NativeCall& call, library::Args a) -> EvalResult<Value> {
        return Value(TRY(call.text_of(*a[0], true)));
    });
    library::register_strings(*this);
    library::register_numbers(*this);
    library::register_arrays(*this);
    library::register_maps(*this);
    library::register_ranges(*this);
}

}  // namespace korvale::rhai
