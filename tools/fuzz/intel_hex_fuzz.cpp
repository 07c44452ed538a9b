// The Intel HEX reader on arbitrary bytes: a value or an error, and every record it
// returns holds no more data bytes than a count byte can say.
// fuzz-deps: korvale::frontend
#include <cstdint>
#include <cstdlib>

#include "frontend/intel_hex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto records = korvale::frontend::parse_intel_hex({data, size});
    if (!records) return 0;
    for (const auto& r : *records)
        if (r.data.size() > 255) std::abort();
    return 0;
}
