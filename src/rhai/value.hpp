// The dynamic value of a Rhai script. Strings, arrays and maps are shared between
// copies and copied on the first write, so passing a large array by value, or
// reading a variable, costs a reference count and not a copy. A variable that a
// closure captures becomes a shared cell: the closure and the scope then read and
// write the same value. Cells never travel as ordinary values: every read of a
// variable hands out the value inside.
//
// Destroying a deeply nested value (an array a million arrays deep) releases the
// levels one after another from a work list, not by recursion, so no script can
// overflow the C++ stack by building one.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

namespace korvale::rhai {

struct FnDef;
struct Module;
class Value;

using Array = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

// `a..b` or `a..=b`.
struct Range {
    int64_t start = 0;
    int64_t end = 0;
    bool inclusive = false;
    friend bool operator==(const Range&, const Range&) = default;
};

// A type the host registered: the name scripts see from type_of and in messages.
struct CustomTypeInfo {
    std::string name;
    std::type_index id = typeid(void);
};

struct CustomValue {
    std::shared_ptr<const CustomTypeInfo> type;
    std::shared_ptr<const void> data;
};

struct FnPtr;
struct SharedCell;

class Value {
public:
    enum class Type : uint8_t { Unit, Bool, Int, Float, Char, String, Array, Map, Range, FnPtr, Custom };

    Value() = default;
    Value(bool b) : v_(b) {}  // NOLINT: values convert implicitly, as in scripts
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char32_t> && !std::same_as<T, char>)
    Value(T i) : v_(int64_t(i)) {}  // NOLINT
    Value(double d) : v_(d) {}      // NOLINT
    Value(char32_t c) : v_(c) {}    // NOLINT
    Value(std::string s);           // NOLINT
    Value(std::string_view s) : Value(std::string(s)) {}  // NOLINT
    Value(const char* s) : Value(std::string(s)) {}       // NOLINT
    Value(Array a);                 // NOLINT
    Value(Map m);                   // NOLINT
    Value(Range r) : v_(r) {}       // NOLINT
    Value(FnPtr f);                 // NOLINT
    Value(CustomValue c) : v_(std::make_shared<const CustomValue>(std::move(c))) {}  // NOLINT

    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value();

    // A new shared cell holding `v`.
    static Value make_shared(Value v);
    bool is_shared() const { return std::holds_alternative<CellPtr>(v_); }
    const std::shared_ptr<SharedCell>& cell() const { return std::get<CellPtr>(v_); }

    // The value itself, or the one in its cell when it is shared.
    const Value& get() const;
    Value& get_mut();
    // A copy of the value, out of its cell.
    Value flat() const { return get(); }

    Type type() const;
    bool is_unit() const { return type() == Type::Unit; }
    bool is_int() const { return type() == Type::Int; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_map() const { return type() == Type::Map; }

    bool as_bool() const { return std::get<bool>(get().v_); }
    int64_t as_int() const { return std::get<int64_t>(get().v_); }
    double as_float() const { return std::get<double>(get().v_); }
    char32_t as_char() const { return std::get<char32_t>(get().v_); }
    const std::string& as_string() const { return *std::get<StrPtr>(get().v_); }
    const Array& as_array() const { return *std::get<ArrPtr>(get().v_); }
    const Map& as_map() const { return *std::get<MapPtr>(get().v_); }
    const Range& as_range() const { return std::get<Range>(get().v_); }
    const FnPtr& as_fn() const { return *std::get<FnPtrPtr>(get().v_); }
    const CustomValue& as_custom() const { return *std::get<CustomPtr>(get().v_); }

    // Writable contents, copied first when another value shares them.
    std::string& string_mut();
    Array& array_mut();
    Map& map_mut();

    // "i64", "string", "map", a custom type's registered name, …
    std::string type_name() const;

    // Equal values of one type; values of different types are never equal.
    friend bool operator==(const Value& a, const Value& b);

private:
    using StrPtr = std::shared_ptr<std::string>;
    using ArrPtr = std::shared_ptr<Array>;
    using MapPtr = std::shared_ptr<Map>;
    using FnPtrPtr = std::shared_ptr<FnPtr>;
    using CustomPtr = std::shared_ptr<const CustomValue>;
    using CellPtr = std::shared_ptr<SharedCell>;

    bool holds_unique_container() const;
    void release_deep();

    std::variant<std::monostate, bool, int64_t, double, char32_t, StrPtr, ArrPtr, MapPtr, Range, FnPtrPtr,
                 CustomPtr, CellPtr>
        v_;
};

struct SharedCell {
    Value value;
};

// A function by name, or an anonymous function with the variables it captured.
// `curried` arguments come first in every call; `captures` are bound by name as
// the closure's shared variables.
struct FnPtr {
    std::string name;
    std::shared_ptr<const FnDef> def;  // a closure's body; null for a named function
    std::vector<std::pair<std::string, Value>> captures;
    std::vector<Value> curried;
    // The module whose functions the name or body refers to; null for the main script.
    std::shared_ptr<const Module> module;

    bool is_anonymous() const { return def != nullptr; }
};

// The text `print` shows: strings and characters raw, () as nothing, containers in
// their bracketed forms.
std::string to_display(const Value& v);
// The text `debug` shows: like to_display, with strings and characters quoted and
// () as "()".
std::string to_debug(const Value& v);
// The display (or debug) text, or nullopt once it would pass `max_bytes`: what a
// script builds from a value is held to the string cap before it is built whole.
std::optional<std::string> text_within(const Value& v, bool debug, size_t max_bytes);

// The characters of UTF-8 text as code points, and back. Script strings index and
// count by character.
std::u32string utf8_chars(std::string_view s);
std::string utf8_text(std::u32string_view chars);

}  // namespace korvale::rhai
