// fuzz-deps: korvale::dez80
// Any bytes: the disassembler never fails, a 4-byte window gives 1 to 4 bytes that are the
// window's own, and a decoded instruction rebuilds to exactly the bytes it was read from.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "dez80/decoder.hpp"
#include "dez80/disassembler.hpp"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "dez80_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale::dez80;
    const std::span<const uint8_t> all(data, size);
    const auto window = all.first(size < 4 ? size : 4);
    for (const bool z80n : {false, true}) {
        const auto line = disassemble(window, z80n);
        if (window.empty()) {
            require(line.length == 0 && line.text.empty() && line.bytes.empty(), "empty input gave a line");
            continue;
        }
        require(line.length >= 1 && line.length <= window.size(), "length outside the window");
        require(!line.text.empty(), "empty text");
        std::string hex;
        for (size_t i = 0; i < line.length; ++i) hex += fmt::format("{}{:02X}", i ? " " : "", window[i]);
        require(line.bytes == hex, "bytes are not the window's own");
    }
    if (auto ins = decode(all)) {
        const auto bytes = ins->to_bytes();
        require(bytes.size() == ins->length() && bytes.size() >= 1 && bytes.size() <= size, "length");
        require(std::equal(bytes.begin(), bytes.end(), all.begin()), "rebuilt bytes differ from the input");
        (void)to_string(*ins);
    }
    return 0;
}
