// get <path>: one field of the machine's JSON state dump, named by a dotted path with
// optional [index] parts ("bus.memory.mmu.slots[3]"), replied as compact JSON.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::machines {
class Machine;
}

namespace korvale::debug_service::hdp {

// The value the path selects in the state. Empty segments select nothing; a segment is
// a field name, an [index], or both ("slots[2]"). The error names the first segment
// that fails: "no such field: x" or "index 9 out of range".
Result<const nlohmann::ordered_json*> select_state_path(const nlohmann::ordered_json& state, std::string_view path);
// The selected value as compact JSON with its keys in ascending order.
Result<std::string> read_state_path(const nlohmann::ordered_json& state, std::string_view path);

HdpReply hdp_get_command(std::optional<std::string_view> path, const machines::Machine& machine);
// The dispatcher's entry: the path is the second word.
HdpReply hdp_get_verb(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
