// Damaging a saved payload where a field's value stands, for the restore refusal tests:
// the field is found by its saved bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvale::machines::testing {

// The payload with the first f64 equal to `from` (its little-endian bytes) set to `to`.
inline std::vector<uint8_t> with_f64_replaced(std::vector<uint8_t> bytes, double from, double to) {
    uint8_t pattern[8];
    std::memcpy(pattern, &from, 8);
    auto at = std::search(bytes.begin(), bytes.end(), pattern, pattern + 8);
    EXPECT_NE(at, bytes.end()) << "no f64 " << from << " in the payload";
    if (at != bytes.end()) std::memcpy(&*at, &to, 8);
    return bytes;
}

}  // namespace korvale::machines::testing
