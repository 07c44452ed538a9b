// fuzz-deps: korvale::frontend
// Media sniffing: any bytes under any of the names Korvale opens decide a media kind
// and a machine, or none, from the name and the file's first bytes alone. The second
// byte onwards is the file; the first picks its extension.
#include <cstdint>
#include <span>
#include <string>

#include "frontend/media.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale;
    static const char* const kExtensions[] = {"sna", "SNA", "z80", "kvst", "tap", "tzx", "dsk", "edsk",
                                              "nex", "txi", "snx", "bin", "Z80", ""};
    if (size == 0) return 0;
    const std::string name = std::string("media.") + kExtensions[data[0] % std::size(kExtensions)];
    const auto path = fuzz::scratch_file(name, std::span(data + 1, size - 1));
    const auto kind = frontend::media_kind_of_path(path);
    for (frontend::MachineKind running : {frontend::MachineKind::Spectrum48K, frontend::MachineKind::SpectrumNext})
        (void)frontend::machine_for_path(path, kind, running);
    return 0;
}
