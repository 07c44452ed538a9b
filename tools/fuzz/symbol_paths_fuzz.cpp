// fuzz-deps: korvale::debugger
// Symbol-file detection: any bytes as one or two files given to --sld are told apart as
// SLD files or symbol exports by their first line and loaded by the matching reader,
// which gives tables or an error that names a file; every file is routed to exactly one.
// The first byte splits the rest into the two files (0: one file only).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"
#include "debugger/symbol_files.hpp"
#include "fuzz_support.hpp"

using korvale::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale;
    fuzz::quiet_logging();
    if (size == 0) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    const size_t cut = data[0] == 0 ? rest.size() : rest.size() * data[0] / 256;
    std::vector<std::filesystem::path> paths = {fuzz::scratch_file("a.sld", rest.first(cut))};
    if (data[0] != 0) paths.push_back(fuzz::scratch_file("b.sym", rest.subspan(cut)));

    size_t routed = 0;
    debugger::SymbolExport exports;
    const auto described = debugger::load_symbol_paths(
        paths,
        [&](const std::vector<std::filesystem::path>& slds) -> korvale::Status {
            routed += slds.size();
            TRY(debugger::load_sld_files(slds));
            return korvale::ok();
        },
        [&](const std::filesystem::path& p) {
            ++routed;
            return debugger::load_symbol_file(exports, p);
        });
    if (described) require(routed == paths.size(), "a file was loaded twice or not at all");
    else require(!described.error().to_string().empty(), "an error without a text");
    return 0;
}
