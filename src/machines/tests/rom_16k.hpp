// A 16K Spectrum on a ROM image of zeros that starts with `code`: the machine tests'
// smallest running machine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "machines/spectrum16k.hpp"

namespace korvale::machines::testing {

inline std::unique_ptr<Spectrum16K> make_16k(std::vector<uint8_t> code = {}) {
    std::vector<uint8_t> rom(16384, 0);
    std::copy(code.begin(), code.end(), rom.begin());
    auto m = Spectrum16K::create(rom);
    EXPECT_TRUE(m);
    return std::move(*m);
}

}  // namespace korvale::machines::testing
