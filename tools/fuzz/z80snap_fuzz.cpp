// fuzz-deps: korvale::spectrum
// Z80 snapshots (versions 1 to 3, both readers) and the run-length decoder.
#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum/snapshot.hpp"

// Gives the same bytes to both readers and the decoder in turn, so a rejection by one does not
// skip the others.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale::spectrum;
    std::span<const uint8_t> in(data, size);
    if (auto s = load_z80_48(in)) {
        if (s->ram.size() != 49152) __builtin_trap();
        (void)describe(*s);
    }
    if (auto s = load_z80_128(in)) {
        if (s->ram.size() != 131072) __builtin_trap();
        (void)describe(*s);
    }
    // A refused input passes; a successful decode must fill exactly the 16384 bytes asked for.
    if (auto d = z80_decompress(in, 16384); d && d->size() != 16384) __builtin_trap();
    return 0;
}
