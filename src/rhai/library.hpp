// What the packages of the standard library share: how positions, counts and
// ranges select characters or elements, and the registration of each package.
// Every package is one table of native functions registered on an Engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "rhai/engine.hpp"

namespace korvale::rhai::library {

using Args = std::span<Value* const>;
using K = ParamSpec::Kind;

// A position counting from the end when negative, clamped into [0, n].
size_t position(int64_t pos, size_t n);
// The [begin, end) a start position and a count select: none when the count is at
// most 0, up to the end at most.
std::pair<size_t, size_t> span_of(int64_t start, int64_t count, size_t n);
// The [begin, end) a range selects, clamped into [0, n].
std::pair<size_t, size_t> span_of(const Range& r, size_t n);

size_t char_count(std::string_view s);

// The bits (first, count) a range selects, counted from bit 0 and cut at bit 63;
// nullopt for a start outside 0 to 63.
std::optional<std::pair<int64_t, int64_t>> bit_span(const Range& r);
int64_t get_bits(int64_t v, std::pair<int64_t, int64_t> bits);
int64_t set_bits(int64_t v, std::pair<int64_t, int64_t> bits, int64_t value);

// An ascending order for two values of one comparable type (numbers, strings,
// characters, booleans, units); `comparable` tells whether `sort` can order them.
bool comparable(const Value& a, const Value& b);
bool less(const Value& a, const Value& b);

void register_strings(Engine& e);
void register_numbers(Engine& e);
void register_arrays(Engine& e);
void register_maps(Engine& e);
void register_ranges(Engine& e);

}  // namespace korvale::rhai::library
