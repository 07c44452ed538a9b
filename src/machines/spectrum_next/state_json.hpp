// The JSON form of the Next's saved records, from their `visit` lists: the keys of
// every object in ascending byte order (the order the text shows), and every array or
// byte store of more than 512 elements replaced by {"_elided_len": n} while converting,
// so the 4 MB of RAM never becomes millions of JSON numbers. Numbers are decimal,
// enumerations their variant's name, an absent optional null, a float that is not
// finite null, a variant with fields {"Name": {fields}}, a map keyed by a number an
// object keyed by its decimal text, a pair a two-element array, a clip window its four
// bytes (x1, x2, y1, y2) as an array.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "next/nextregs.hpp"
#include "z80/state.hpp"

namespace korvale::machines::spectrum_next::state_json {

using Json = nlohmann::ordered_json;

// Arrays longer than this are elided.
inline constexpr size_t kLargestArray = 512;

inline Json elided(size_t n) {
    Json o = Json::object();
    o["_elided_len"] = n;
    return o;
}

// An object from its members, inserted in byte order of their keys.
Json object_of(std::vector<std::pair<std::string, Json>> members);

// A small hand-built value with every object's keys put in byte order.
Json sorted(const Json& v);

template <class T>
Json convert(const T& v);

// Collects a record's fields through its visit list.
struct Fields {
    std::vector<std::pair<std::string, Json>> members;
    template <class T>
    void operator()(std::string_view name, T&& field) {
        members.emplace_back(std::string(name), convert(field));
    }
};

template <class R>
Json record(const R& r) {
    Fields f;
    const_cast<R&>(r).visit(f);
    return object_of(std::move(f.members));
}

template <class Seq>
Json array(const Seq& seq) {
    if (seq.size() > kLargestArray) return elided(seq.size());
    Json a = Json::array();
    for (const auto& x : seq) a.push_back(convert(x));
    return a;
}

// A bus cycle: {"Kind": {"address": a}} or {"Kind": {"port": p}}, with "value" for the
// two write kinds.
Json bus_cycle(const z80::BusCycle& c);
// The core record without the flag latch the JSON state does not show.
Json z80_core(const z80::Z80& core);

template <class T>
Json convert(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (requires { { v.codec_json() } -> std::convertible_to<Json>; }) {
        return sorted(v.codec_json());
    } else if constexpr (std::is_same_v<U, z80::Z80>) {
        return z80_core(v);
    } else if constexpr (std::is_same_v<U, z80::BusCycle>) {
        return bus_cycle(v);
    } else if constexpr (std::is_same_v<U, z80::FinishedCycle>) {
        if (!v.cycle) return nullptr;
        return Json::array({bus_cycle(*v.cycle), v.t_states});
    } else if constexpr (std::is_same_v<U, next::ClipWindow>) {
        return Json::array({v.x1, v.x2, v.y1, v.y2});
    } else if constexpr (std::is_same_v<U, bool> || codec::Integer<U>) {
        return v;
    } else if constexpr (std::is_floating_point_v<U>) {
        if (!std::isfinite(v)) return nullptr;
        return double(v);
    } else if constexpr (std::is_enum_v<U>) {
        static_assert(codec::NamedEnum<U>, "an enumeration in a record needs an ADL enum_names(E) table");
        return std::string(codec::enum_name(v));
    } else if constexpr (std::is_same_v<U, std::string>) {
        return text::utf8_lossy(v);
    } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
        return text::utf8_lossy(v.native());
    } else if constexpr (codec::detail::is_std_array<U>::value || codec::detail::is_spec_v<U, std::vector> ||
                         codec::detail::is_spec_v<U, std::deque>) {
        return array(v);
    } else if constexpr (codec::detail::is_block<U>::value) {
        return array(v.data);
    } else if constexpr (codec::detail::is_spec_v<U, std::optional>) {
        if (!v) return nullptr;
        return convert(*v);
    } else if constexpr (codec::detail::is_spec_v<U, std::map>) {
        static_assert(codec::Integer<typename U::key_type>, "a map in the JSON state is keyed by a number");
        std::vector<std::pair<std::string, Json>> members;
        members.reserve(v.size());
        for (const auto& [k, x] : v) members.emplace_back(fmt::format("{}", k), convert(x));
        return object_of(std::move(members));
    } else if constexpr (codec::detail::is_spec_v<U, std::pair>) {
        return Json::array({convert(v.first), convert(v.second)});
    } else if constexpr (codec::detail::is_spec_v<U, std::variant>) {
        return std::visit(
            [](const auto& alt) -> Json {
                using A = std::remove_cvref_t<decltype(alt)>;
                Json fields = record(alt);
                if (fields.empty()) return std::string(A::variant_name);
                Json o = Json::object();
                o[std::string(A::variant_name)] = std::move(fields);
                return o;
            },
            v);
    } else if constexpr (codec::Record<U>) {
        return record(v);
    } else {
        static_assert(codec::detail::dependent_false<U>, "this field type has no JSON form");
    }
}

}  // namespace korvale::machines::spectrum_next::state_json
