// The version feed reader on arbitrary bytes: a feed or an error, never a crash; and
// whatever it reads, the offer rule hands on only https addresses.
// fuzz-deps: korvale::frontend
#include <cstdint>
#include <string_view>

#include "frontend/update_check.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale::frontend;
    korvale::fuzz::quiet_logging();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto feed = parse_version_feed(text);
    if (!feed) return 0;
    if (auto entry = feed_entry_for_product(*feed)) {
        if (auto offered = newer_version(*entry, "")) {
            korvale::fuzz::require(offered->notes_url.empty() || is_https_address(offered->notes_url),
                                   "a notes address other than https was offered");
            korvale::fuzz::require(compare_versions(offered->latest, "1.0.0") > 0, "an older version was offered");
        }
    }
    return 0;
}
