// fuzz-deps: korvale::debugger
// "!debug" annotations: any text, with or without a message, gives an action or none;
// and an excerpt of any text for a message stays within its few characters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "debugger/annotations.hpp"
#include "debugger/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale;
    if (size == 0) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    // The first byte chooses whether the text carries a message, and where it is cut.
    std::optional<std::string> message;
    std::string_view text = all;
    if (data[0] & 1) {
        const size_t cut = all.size() * (data[0] >> 1) / 128;
        text = all.substr(0, cut);
        message = std::string(all.substr(cut));
    }
    (void)debugger::parse_debug_annotation(text, message);
    const size_t chars = data[0] % 64;
    const std::string shown = debugger::text::excerpt(all, chars);
    if (shown.size() > 4 * chars + 3 || (shown.size() < all.size() && !shown.ends_with("..."))) std::abort();
    return 0;
}
