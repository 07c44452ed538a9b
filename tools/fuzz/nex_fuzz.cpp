// fuzz-deps: korvale::spectrum
// NEX headers and bank location.
#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum/nex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale::spectrum;
    std::span<const uint8_t> in(data, size);
    (void)parse_nex_header(in);
    if (auto img = load_nex(in)) {
        for (const auto& b : img->banks) {
            // Each bank must be exactly kNexBankSize bytes and lie wholly inside the input buffer,
            // so a bank copied to other storage would trap just like an overrun.
            if (b.data.size() != kNexBankSize || b.data.data() < data || b.data.data() + b.data.size() > data + size)
                __builtin_trap();
        }
    }
    return 0;
}
