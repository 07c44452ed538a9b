// The `data` member of a successful structured result: a typed view, verb by verb, of
// what the command showed or changed, formed after it ran. Forming it changes nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "debug_service/context.hpp"
#include "debug_service/hdp/helpers.hpp"

namespace korvale::debug_service::hdp::structured {

// Null for a verb without a view, or when its source gives nothing. words: the verb
// first; reply: the command's reply text; status: the report the result carries.
// The script view reads the context's script host, which may be null.
json structured_result_data(CommandContext& ctx, std::span<const std::string> words,
                            std::string_view reply, const json& status);

}  // namespace korvale::debug_service::hdp::structured
