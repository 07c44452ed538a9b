// Loading the symbol files a user names (--sld, or one more while running) into the
// running machine, with the outcome and a staleness warning in the log.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.hpp"

namespace korvale::debugger {

using LoadExport = std::function<Status(const std::filesystem::path&)>;
using LoadSlds = std::function<Status(const std::vector<std::filesystem::path>&)>;

// Hands the paths to load_symbol_paths with the machine's two loading operations and
// logs (target frontend::run) "sld: <error>" or "sld: loaded <paths> (<description>)".
// When `source` (the program the symbols describe) is given, warns for each symbol file
// older than it. Nothing is reported to the caller.
void sld_load(const LoadExport& load_exports, const LoadSlds& load_slds,
              const std::vector<std::filesystem::path>& paths, const std::optional<std::filesystem::path>& source);

}  // namespace korvale::debugger
