#include "frontend/script_host.hpp"

#include <fmt/format.h>

#include "platform/bounded_read.hpp"
#include "platform/file.hpp"

namespace korvale::frontend {

Error script_load_error(std::string_view text) { return Error(fmt::format("script load failed: {}", text)); }

Result<ScriptHost> load_headless_script(const Args& args, machines::Machine&) {
    if (!args.script) return ScriptHost{};
    TRY(platform::read_bounded(*args.script, platform::kMaxScriptFileBytes));
    return script_load_error(
        fmt::format("{}: scripting is not available yet in this build", args.script->string()));
}

}  // namespace korvale::frontend
