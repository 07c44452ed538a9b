// Loading the symbol files a user names (--sld, or one more while running) into the
// running machine, with the outcome and a staleness warning in the log.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.hpp"

namespace korvale::debugger {

class DebugTarget;

// Hands the paths to load_symbol_paths with the target's two loading operations (all
// SLD files in one load_sld, then load_symbols per export) and logs (target
// frontend::run) "sld: loaded <paths> (<description>)". When `source` (the program the
// symbols describe) is given, warns for each symbol file older than it. A file that
// fails is the caller's to report: the error comes back as "sld: <error>", so that a
// capture asked for symbols it did not get fails instead of running without them.
Status sld_load(DebugTarget& target, const std::vector<std::filesystem::path>& paths,
              const std::optional<std::filesystem::path>& source);

}  // namespace korvale::debugger
