/*
 * Unpacks a control byte into the paging flags, comparing CONMEM and the bank with their old
 * values first so that only real changes are logged.
 */
#include "next/divmmc.hpp"

#include "base/log.hpp"

namespace korvale::next {

namespace {
constexpr std::string_view kTarget = "next::divmmc";
}

void divmmc_write_control(DivMmcPaging& d, uint8_t b) {
    const bool conmem = b & 0x80;
    if (conmem != d.conmem)
        logging::debug(kTarget, "[divmmc] CONMEM {} → {} (E3=${:02X})", d.conmem, conmem, b);
    if ((b & 0x0F) != d.ram_bank) logging::trace(kTarget, "[divmmc] RAM bank {} → {}", d.ram_bank, b & 0x0F);
    d.conmem = conmem;
    d.mapram = d.mapram || (b & 0x40);
    d.ram_bank = b & 0x0F;
}

}  // namespace korvale::next
