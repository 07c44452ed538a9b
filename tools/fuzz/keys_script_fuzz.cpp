// The --keys and --mouse readers on arbitrary text: they never fail, and what they
// accept is always in range (a row 0-7 with at least one key, buttons below 8), so the
// per-frame input built from it is well formed.
// fuzz-deps: korvale::frontend
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/log.hpp"
#include "frontend/keys_script.hpp"

using namespace korvale::frontend;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every refused entry is a warning; only errors reach the terminal.
    static const bool quiet = [] {
        korvale::logging::Filter filter;
        filter.default_level = korvale::logging::Level::Error;
        (void)korvale::logging::init_with(filter, korvale::logging::Style::Never, nullptr);
        return true;
    }();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto keys = parse_key_script(text);
    for (const KeyEntry& k : keys)
        if (k.row > 7 || k.mask == 0) std::abort();
    const auto mouse = parse_mouse_script(text);
    for (const MouseEntry& m : mouse)
        if (m.buttons > 7) std::abort();
    const uint32_t frame = keys.empty() ? 0 : keys.front().frame;
    (void)key_rows_for_frame(keys, frame);
    (void)mouse_for_frame(mouse, mouse.empty() ? frame : mouse.back().frame);
    return 0;
}
