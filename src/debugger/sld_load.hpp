// Loading the symbol files a user names (--sld, or one more while running) into the
// running machine, with the outcome and a staleness warning in the log.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace korvale::debugger {

class DebugTarget;

// Hands the paths to load_symbol_paths with the target's two loading operations (all
// SLD files in one load_sld, then load_symbols per export) and logs (target
// frontend::run) "sld: <error>" or "sld: loaded <paths> (<description>)". When `source`
// (the program the symbols describe) is given, warns for each symbol file older than
// it. Nothing is reported to the caller.
void sld_load(DebugTarget& target, const std::vector<std::filesystem::path>& paths,
              const std::optional<std::filesystem::path>& source);

}  // namespace korvale::debugger
