/*
 * Gathers the conversions the command handlers share, between text, lists of strings and JSON
 * values. The splitters return views into the text they were given, so that text must outlive the
 * pieces, while the JSON and hex helpers copy what they take. The writers replace bytes that are
 * not UTF-8, since nlohmann's default is to throw on them.
 */
#include "debug_service/hdp/helpers.hpp"

#include <fmt/format.h>

namespace korvale::debug_service::hdp {

json frame_run_json(const std::optional<debugger::BoundedRun>& run) {
    if (!run) return nullptr;
    json o = json::object();
    json_put_u32(o, "requested", run->limit);
    json_put_u32(o, "executed", run->done);
    json_put_u32(o, "start_frame", run->start_frame);
    json_put_u32(o, "end_frame", run->last_frame);
    o["active"] = run->active;
    json_put_opt_string(o, "reason", run->reason);
    return o;
}

void json_put_u32(json& object, std::string_view key, uint32_t value) { object[std::string(key)] = value; }

void json_put_opt_string(json& object, std::string_view key, const std::optional<std::string>& value) {
    object[std::string(key)] = value ? json(*value) : json(nullptr);
}

json json_string_value(std::string_view text) { return json(std::string(text)); }

std::string json_to_string(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json sorted_json(const nlohmann::ordered_json& value) {
    // The parse sorts the keys. It would throw on malformed text, which the replacing dump does
    // not produce.
    return json::parse(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::optional<std::pair<std::string_view, std::string_view>> split_once_char(std::string_view text, char c) {
    const size_t at = text.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    // For 6000-9FFF and a dash this gives 6000 and 9FFF; a separator at either end leaves that
    // part empty.
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

std::vector<std::string_view> split_commas(std::string_view text) { return split_on_char(text, ','); }

std::vector<std::string_view> split_on_char(std::string_view text, char c) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const size_t at = text.find(c);
        // When c is absent, at is npos and this takes the whole rest. So "a..b" split at dots
        // gives "a", an empty piece and "b", and an empty text gives one empty piece.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::vector<std::string> hex_byte_strings(std::span<const uint8_t> bytes) {
    std::vector<std::string> out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) out.push_back(fmt::format("{:02X}", b));
    return out;
}

std::vector<std::string> hash_id_strings(std::span<const uint16_t> ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (uint16_t id : ids) out.push_back(fmt::format("#{}", id));
    return out;
}

std::string serial_fault_text(const SerialFault& fault) {
    using Kind = SerialFault::Kind;
    switch (fault.kind) {
        case Kind::Drop: return fmt::format("Drop({})", fault.amount);
        case Kind::StallMs: return fmt::format("StallMs({})", fault.amount);
        case Kind::DelayMs: return fmt::format("DelayMs({})", fault.amount);
        case Kind::FramingError: return "FramingError";
        case Kind::Break: return fmt::format("Break({})", fault.on);
        case Kind::Clear: return "Clear";
    }
    // Reached only for a kind outside the enumerators above.
    return "Clear";
}

}  // namespace korvale::debug_service::hdp
