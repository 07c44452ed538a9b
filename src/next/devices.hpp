// The Next's devices as the ports and NextREGs reach them: their registers with their
// reset state and the operations a port or NextREG write calls. What they do over time
// (counting, sound, the serial line, the cards, the transfer engine) arrives with their
// own subsystems.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "next/flash.hpp"
#include "next/nextregs.hpp"
#include "next/rtc.hpp"
#include "next/uart.hpp"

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
    bool int_pending = false;
};

struct Ctc {
    std::array<CtcChannel, 4> channel{};
    uint8_t vector_base = 0;
    bool time_constant_next[4] = {};

    // Ports 0x183B-0x1B3B. Only the register side is here: the states and the counting
    // come with the CTC's own behaviour.
    void ctc_write(uint8_t c, uint8_t value);
    // NextREG 0xC5: bit n enables channel n's interrupt.
    void ctc_set_int_enables(uint8_t value);
};

struct Copper {
    std::vector<uint8_t> program = std::vector<uint8_t>(2048, 0);
    uint16_t write_index = 0;
    uint16_t pc = 0;
    uint8_t mode = 0;
    bool wait_pending = false;
    uint8_t data_stored = 0;

    // NextREG 0x63: bytes go in as pairs, the even one held until the odd one comes.
    void copper_write_byte(uint8_t v);
};

struct Sprites {
    std::vector<uint8_t> attributes = std::vector<uint8_t>(1024, 0);
    std::vector<uint8_t> patterns = std::vector<uint8_t>(16384, 0);
    uint8_t transparent_index = 0xE3;
    uint8_t mirror_index = 7;
    bool mirror_inc = false;
    bool mirror_tie = false;
    uint16_t pattern_index = 0;  // the pattern upload index, 0-0x3FFF
    uint16_t attr_index = 0;     // the attribute upload index, 0-0x3FF
    uint8_t mirror_sprite = 0;   // the sprite number NextREG 0x34 wrote, all 8 bits
    ClipWindow clip{};
    uint8_t clip_idx = 0;

    // Port 0x303B: the upload indices from a sprite number (bit 7 the pattern half).
    void set_upload_indices(uint8_t v) {
        pattern_index = uint16_t((v & 0x3F) * 256 + (v & 0x80));
        attr_index = uint16_t((v & 0x7F) * 8);
    }
    // Port 0x57: one attribute byte at the upload index.
    void sprite_attr_upload(uint8_t v);
    // NextREG 0x34: the sprite the attribute NextREGs write.
    void select_mirror_sprite(uint8_t v);
    // NextREGs 0x35-0x39 and 0x75-0x79: attribute `mirror_index` of the selected sprite.
    void sprite_attr_write_nextreg(uint8_t v);
    // Port 0x303B: bit 0 a collision, bit 1 a line with too many sprite pixels. The
    // sprite engine answers from its visible list; until it does, nothing collides.
    uint8_t status() const { return 0; }
};

struct Tilemap {
    ClipWindow clip{0, 159, 0, 255};
    uint8_t clip_idx = 0;
    uint8_t transp_index = 0x0F;
    uint8_t map_base = 0x2C;
    uint8_t tile_base = 0x0C;
    uint16_t scroll_x = 0;  // bits 9:0
    uint8_t scroll_y = 0;
    uint8_t control = 0;
    uint8_t default_attr = 0;
};

// Layer 2's picture state; its memory mapping is in the memory map.
struct Layer2 {
    bool enabled = false;
    uint16_t scroll_x = 0;  // bits 8:0
    uint8_t scroll_y = 0;
    uint8_t resolution = 0;
    uint8_t palette_offset = 0;
    ClipWindow clip{};
    uint8_t clip_idx = 0;
};

struct LoRes {
    bool enabled = false;
    uint8_t scroll_x = 0, scroll_y = 0;
    bool radastan = false, radastan_xor = false;
    uint8_t palette_offset = 0;
};

// The three AY chips as the ports reach them; their sound comes with the mixer.
struct AyChips {
    std::array<std::array<uint8_t, 16>, 3> regs{};
    std::array<uint8_t, 3> selected_reg{};
    std::array<bool, 3> aymode_ay{};
    std::array<std::array<bool, 2>, 3> ay_pan{{{true, true}, {true, true}, {true, true}}};
    uint8_t ay_select = 0;  // 0-2

    // Port 0xFFFD: a chip (with TurboSound) or a register of the current chip.
    void ay_select_write(uint8_t v, bool turbosound_en);
    // Port 0xBFFD: the selected register of the current chip, masked to its width.
    void ay_write_data(uint8_t v);
    uint8_t read_selected() const { return regs[ay_select][selected_reg[ay_select]]; }
};

// The four 8-bit DAC channels; their levels come with the mixer.
struct Dac {
    std::array<uint8_t, 4> channels{0x80, 0x80, 0x80, 0x80};
    void dac_write_channel(uint32_t time, uint8_t channel, uint8_t v);
};

// The zxnDMA's read-back side and its register file as the ports reach it.
struct Dma {
    bool zxn_mode = false;
    uint8_t status = 0x3A;
    uint16_t counter = 0, src = 0, dest = 0;
    uint8_t read_mask = 0x7F;
    uint8_t read_idx = 0;
    bool active = false;
    bool stop_request = false;
    std::vector<uint8_t> written;  // bytes written, for the transfer engine to decode

    // The read-back byte at `read_idx` (wrapping, the first whose mask bit is set) and
    // where the sequence stops.
    std::pair<uint8_t, uint8_t> read_back() const;
    void dma_write_register(uint8_t v);
    void dma_burst_step() {}
};

struct Mouse {
    bool mouse_enabled = false;
    uint8_t x = 0, y = 0;
    uint8_t buttons = 0;  // bit 0 left, 1 right, 2 middle
    uint8_t wheel = 0;    // 4 bits
};

}  // namespace korvale::next
