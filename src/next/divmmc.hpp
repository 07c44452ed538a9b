// The divMMC's control port 0xE3: CONMEM, the sticky MAPRAM and the RAM bank.
#pragma once

#include <cstdint>

#include "next/memory.hpp"

namespace korvale::next {

// MAPRAM, once set, stays set: only NextREG 0x09 bit 3 or a reset clears it.
void divmmc_write_control(DivMmcPaging& divmmc, uint8_t b);

}  // namespace korvale::next
