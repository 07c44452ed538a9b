// The configuration reader on arbitrary bytes: it must return a value or an error,
// and whatever it accepts must write out and read back as the same record.
// fuzz-deps: korvale::frontend
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/config.hpp"

using korvale::frontend::Config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = Config::deserialize(text, /*log_warnings=*/false);
    if (!config) return 0;
    auto written = config->serialize();
    if (!written) std::abort();
    auto again = Config::deserialize(*written, false);
    if (!again || !(*again == *config)) std::abort();
    auto rewritten = again->serialize();
    if (!rewritten || *rewritten != *written) std::abort();
    return 0;
}
