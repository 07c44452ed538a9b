// fuzz-deps: korvale::debugger
// The SLD reader on arbitrary text, split into two sources at the first NUL so the
// cross-file rules (memory models, redefinitions) are reached too; then every lookup.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "debugger/sld.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    std::vector<korvale::debugger::SldSource> sources{{"a.sld", all.substr(0, cut)}};
    if (cut != std::string_view::npos) sources.push_back({"b.sld", all.substr(cut + 1)});
    auto r = korvale::debugger::load_sld(sources);
    if (!r) return 0;
    for (uint32_t a : {0u, 0x8000u, 0xFFFFu}) {
        (void)r->source_at(uint16_t(a));
        (void)r->source_at_page(3, uint16_t(a));
        (void)korvale::debugger::find_label_at(r->symbols, 3, uint16_t(a));
    }
    return 0;
}
