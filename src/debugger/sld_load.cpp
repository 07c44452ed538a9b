/*
 * Loads symbol files into a DebugTarget through load_symbol_paths, then reports the outcome in the
 * log. Only the load itself can fail the call; the age check afterwards merely warns.
 */
#include "debugger/sld_load.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "base/log.hpp"
#include "debugger/debug_target.hpp"
#include "debugger/symbol_files.hpp"

namespace korvale::debugger {

namespace {
constexpr std::string_view LOG = "frontend::run";
}

Status sld_load(DebugTarget& target, const std::vector<std::filesystem::path>& paths,
              const std::optional<std::filesystem::path>& source) {
    auto described = load_symbol_paths(
        paths, [&](const std::vector<std::filesystem::path>& slds) { return target.load_sld(slds); },
        [&](const std::filesystem::path& p) { return target.load_symbols(p); });
    if (!described) return std::move(described).error().context("sld");
    // Checked up front so the joined path list is not built when nobody will see it.
    if (logging::enabled(LOG, logging::Level::Info)) {
        std::string shown;
        for (const auto& p : paths) {
            if (!shown.empty()) shown += ", ";
            shown += p.string();
        }
        logging::info(LOG, "sld: loaded {} ({})", shown, *described);
    }
    if (!source || !logging::enabled(LOG, logging::Level::Warn)) return ok();
    std::error_code ec;
    const auto source_time = std::filesystem::last_write_time(*source, ec);
    // An unreadable source time leaves nothing to compare with, and the symbols are already
    // loaded, so this still counts as success.
    if (ec) return ok();
    for (const auto& p : paths) {
        const auto time = std::filesystem::last_write_time(p, ec);
        // Equal times pass as current, and a file whose time cannot be read is skipped without
        // ending the loop.
        if (ec || !(time < source_time)) continue;
        logging::warn(LOG, "sld: {} is older than {} \u2014 symbols and source positions may name the wrong things",
                      p.string(), source->string());
    }
    return ok();
}

}  // namespace korvale::debugger
