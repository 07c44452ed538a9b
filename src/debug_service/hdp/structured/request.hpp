// The JSON request form of HDP: one object per line carrying a request number, one
// text command and the name of the client it runs for. The command passes the same
// gate and interpreter as a text line; the answer is one compact JSON object, a result
// with the reply text, the status report and a typed view, or an error with a stable
// code.
#pragma once

#include <string>
#include <string_view>

#include "debug_service/context.hpp"

namespace korvale::debug_service::hdp::structured {

// The longest command a request may carry, in bytes.
inline constexpr size_t kMaxStructuredCommand = 65536;

// Never fails: every fault is an error reply. Runs on the emulation thread between
// frames; the script view reads the context's script host, which may be null.
std::string handle_structured_request(CommandContext& ctx, std::string_view line);

}  // namespace korvale::debug_service::hdp::structured
