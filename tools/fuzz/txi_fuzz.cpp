// fuzz-deps: korvale::spectrum
// TXI relocatable images.
#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum/txi.hpp"

// Parses the whole input once and drops the result, so a rejected image is a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale::spectrum;
    (void)parse_txi(std::span<const uint8_t>(data, size));
    return 0;
}
