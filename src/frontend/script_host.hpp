// The script host of a run mode. Scripting is not part of this build yet: the host
// answers for a run without a script (no script loaded, so no hook is ever called),
// and a --script is refused rather than silently not run.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "frontend/args.hpp"
#include "machines/machine.hpp"

namespace korvale::frontend {

class ScriptHost {
public:
    bool loaded() const { return false; }
    bool stop_requested() const { return false; }
};

// "script load failed: {}".
Error script_load_error(std::string_view text);

// The capture's host: empty without --script; with one, the file's read error or the
// refusal, since no script engine exists yet.
Result<ScriptHost> load_headless_script(const Args& args, machines::Machine& machine);

}  // namespace korvale::frontend
