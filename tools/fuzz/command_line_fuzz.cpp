// fuzz-deps: korvale::cli_lib
// The command line: any arguments (the input split at NUL bytes) resolve into the run's
// arguments or a parser exit with a text, and each option value type's parser takes any
// text. The settings file is the process's scratch one, pointed at before the run, so
// no --config in the input can send a write anywhere else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/option_types.hpp"
#include "cli/resolve.hpp"
#include "fuzz_support.hpp"
#include "platform/config_store.hpp"

using korvale::fuzz::require;

namespace {

using namespace korvale;

void value_types(std::string_view text) {
    (void)cli::parse_ip_address(text);
    (void)cli::parse_cli_address(text);
    (void)cli::parse_bounded(text, 0, 65535);
    (void)cli::parse_bounded(text, 1, UINT64_MAX);
    for (auto values : {cli::machine_values(), cli::tape_mode_values(), cli::debug_protocol_values(),
                        cli::esp_values(), cli::video_output_values(), cli::nex_route_values(), cli::board_values()}) {
        (void)cli::parse_enum(values, text);
        (void)cli::match_enum(values, text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args = {"korvale"};
    size_t start = 0;
    for (size_t i = 0; i <= input.size() && args.size() < 64; ++i) {
        if (i == input.size() || input[i] == '\0') {
            args.emplace_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    for (size_t i = 1; i < args.size(); ++i) value_types(args[i]);

    platform::ConfigStore store(fuzz::scratch_folder() / "config.json");
    require(store.point_at(fuzz::scratch_folder() / "config.json"), "the scratch store was pointed already");
    auto resolved = cli::resolve_command_line(args, store);
    if (auto* exit = std::get_if<cli::ParserExit>(&resolved))
        require(exit->status == 0 || !exit->text.empty(), "a failing exit without a text");
    return 0;
}
