// Intel HEX test images: data and end-of-file records only, since a test image
// lives in a 16-bit address space and nothing else in it has a meaning here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvale::frontend {

struct HexRecord {
    uint16_t address = 0;
    std::vector<uint8_t> data;
    template <class V> void visit(V& v) { v("address", address); v("data", data); }
    bool operator==(const HexRecord&) const = default;
};

// The data records in line order, up to the end-of-file record (or the end of the
// text); the first faulty line ends the parse with "line N: ...".
Result<std::vector<HexRecord>> parse_intel_hex(std::span<const uint8_t> bytes);

}  // namespace korvale::frontend
