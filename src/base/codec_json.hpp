// The JSON form of a record, from the same `visit` field list as the binary codec
// (base/codec.hpp): an object with the fields in declaration order. Enumerations
// print their names; an optional prints null when absent; a variant alternative
// with no fields prints its name, one with fields {"Name": {fields}}; text and
// paths are made valid UTF-8 (invalid bytes become U+FFFD) so a dump never fails;
// a map with integer or text keys is an object keyed by the key's decimal text.
#pragma once

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/codec.hpp"
#include "base/text.hpp"

namespace korvale::codec {

template <class T>
nlohmann::ordered_json to_json(const T& v);

struct JsonVisitor {
    nlohmann::ordered_json& out;
    template <class T>
    void operator()(std::string_view name, T&& field) {
        out[std::string(name)] = to_json(field);
    }
};

namespace detail {

template <class R>
nlohmann::ordered_json record_json(const R& r) {
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    JsonVisitor sub{obj};
    const_cast<R&>(r).visit(sub);
    return obj;
}

template <class Seq>
nlohmann::ordered_json array_json(const Seq& seq) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& x : seq) arr.push_back(to_json(x));
    return arr;
}

}  // namespace detail

template <class T>
nlohmann::ordered_json to_json(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (requires { { v.codec_json() } -> std::convertible_to<nlohmann::ordered_json>; }) {
        return v.codec_json();
    } else if constexpr (std::is_same_v<U, bool> || Integer<U> || std::is_floating_point_v<U>) {
        return v;
    } else if constexpr (std::is_enum_v<U>) {
        static_assert(NamedEnum<U>, "an enumeration in a record needs an ADL enum_names(E) table");
        return std::string(codec::enum_name(v));
    } else if constexpr (std::is_same_v<U, std::string>) {
        return text::utf8_lossy(v);
    } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
        return text::utf8_lossy(v.native());
    } else if constexpr (detail::is_std_array<U>::value || detail::is_spec_v<U, std::vector> ||
                         detail::is_spec_v<U, std::deque>) {
        return detail::array_json(v);
    } else if constexpr (detail::is_block<U>::value) {
        return detail::array_json(v.data);
    } else if constexpr (detail::is_spec_v<U, std::optional>) {
        if (!v) return nullptr;
        return to_json(*v);
    } else if constexpr (detail::is_spec_v<U, std::map>) {
        using K = typename U::key_type;
        if constexpr (Integer<K> || std::is_same_v<K, std::string>) {
            nlohmann::ordered_json obj = nlohmann::ordered_json::object();
            for (const auto& [k, x] : v) {
                if constexpr (std::is_same_v<K, std::string>) obj[text::utf8_lossy(k)] = to_json(x);
                else obj[fmt::format("{}", k)] = to_json(x);
            }
            return obj;
        } else {
            nlohmann::ordered_json arr = nlohmann::ordered_json::array();
            for (const auto& [k, x] : v) arr.push_back(nlohmann::ordered_json::array({to_json(k), to_json(x)}));
            return arr;
        }
    } else if constexpr (detail::is_spec_v<U, std::pair>) {
        return nlohmann::ordered_json::array({to_json(v.first), to_json(v.second)});
    } else if constexpr (detail::is_spec_v<U, std::variant>) {
        return std::visit(
            [](const auto& alt) -> nlohmann::ordered_json {
                using A = std::remove_cvref_t<decltype(alt)>;
                const std::string name(A::variant_name);
                nlohmann::ordered_json fields = to_json(alt);
                if (fields.is_object() && fields.empty()) return name;
                nlohmann::ordered_json obj = nlohmann::ordered_json::object();
                obj[name] = std::move(fields);
                return obj;
            },
            v);
    } else if constexpr (Record<U>) {
        return detail::record_json(v);
    } else {
        static_assert(detail::dependent_false<U>, "this field type has no JSON form");
    }
}

}  // namespace korvale::codec
