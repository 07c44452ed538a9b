/*
 * Sorts symbol files into SLD and plain exports by their content, then has the caller's callbacks
 * load them, SLD files first whatever order the paths came in.
 */
#include "debugger/symbol_files.hpp"

#include <fmt/format.h>

#include "debugger/text.hpp"

namespace korvale::debugger {

bool is_sld_text(std::string_view text) {
    // Without a newline find gives npos, and substr then takes the whole text as the first line.
    std::string_view first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    return first.starts_with("|SLD.data.version|");
}

Result<std::string> load_symbol_paths(
    const std::vector<std::filesystem::path>& paths,
    const std::function<Status(const std::vector<std::filesystem::path>&)>& load_slds,
    const std::function<Status(const std::filesystem::path&)>& load_export) {
    std::vector<std::filesystem::path> slds, exports;
    for (const auto& p : paths) {
        auto content = text::read_utf8_file(p);
        // The content serves only to classify the file; the callbacks receive paths, not text.
        if (!content) return std::move(content).error().context(fmt::format("failed to read {}", p.string()));
        (is_sld_text(*content) ? slds : exports).push_back(p);
    }
    if (!slds.empty()) TRY(load_slds(slds));
    for (const auto& p : exports) TRY(load_export(p));
    // An empty path list calls neither callback and yields "0 slds".
    if (exports.empty()) return slds.size() == 1 ? std::string("sld") : fmt::format("{} slds", slds.size());
    if (slds.empty()) return std::string("symbols");
    return fmt::format("{} sld, {} symbols", slds.size(), exports.size());
}

}  // namespace korvale::debugger
