// Loading the symbol files a user names for a machine: each is an SLD file or a
// plain symbol export, told apart by its first line.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvale::debugger {

// True when the text's first line (without its CR) begins "|SLD.data.version|".
bool is_sld_text(std::string_view text);

// Reads every path before loading anything ("failed to read <path>" for the first
// that cannot be read), then hands all SLD files in one call to load_slds and each
// export to load_export, in the given order; the first error ends the call. The
// callbacks are the machine's own loading operations. Describes what was loaded:
// "sld", "<n> slds", "<n> sld, <m> symbols" or "symbols".
Result<std::string> load_symbol_paths(
    const std::vector<std::filesystem::path>& paths,
    const std::function<Status(const std::vector<std::filesystem::path>&)>& load_slds,
    const std::function<Status(const std::filesystem::path&)>& load_export);

}  // namespace korvale::debugger
