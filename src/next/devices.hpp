// The Next's devices that the machine carries before their own behaviour is built, as
// records holding their reset state. Their operations arrive with their subsystems.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "next/nextregs.hpp"

namespace korvale::next {

// The divMMC beyond its paging flags (those live in the memory map).
struct DivMmc {
    bool automap_hold_on = false;
    bool automap_hold_off = false;
    bool nmi_active = false;
    std::vector<uint8_t> rom = std::vector<uint8_t>(8192, 0xFF);
    std::vector<uint8_t> ram = std::vector<uint8_t>(131072, 0);
};

struct Multiface {
    bool nmi_active = false;
    bool invisible = true;
    bool port_io_dly = false;
    uint8_t mode = 0;
};

struct CtcChannel {
    uint8_t control = 0;
    uint16_t time_constant = 256;
    uint16_t counter = 0;
};

struct Copper {
    std::vector<uint8_t> program = std::vector<uint8_t>(2048, 0);
    uint16_t write_index = 0;
    uint16_t pc = 0;
    uint8_t mode = 0;
};

struct Sprites {
    std::vector<uint8_t> attributes = std::vector<uint8_t>(1024, 0);
    std::vector<uint8_t> patterns = std::vector<uint8_t>(16384, 0);
    uint8_t transparent_index = 0xE3;
    uint8_t mirror_index = 7;
};

struct Tilemap {
    ClipWindow clip{0, 159, 0, 255};
    uint8_t transp_index = 0x0F;
    uint8_t map_base = 0x2C;
    uint8_t tile_base = 0x0C;
};

// The configuration flash on the SPI bus: 16 MB on a KS1, 32 MB on later boards, erased.
struct SpiFlash {
    std::vector<uint8_t> image;
    explicit SpiFlash(Board b) : image(is_ks1(b) ? 16u << 20 : 32u << 20, 0xFF) {}
};

// Eight palettes of 256 nine-bit colours; the two ULA palettes start with the Spectrum's
// sixteen colours, ink and paper alike.
std::vector<uint16_t> default_palettes();

}  // namespace korvale::next
