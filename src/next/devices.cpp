#include "next/devices.hpp"

namespace korvale::next {

void Ctc::ctc_write(uint8_t c, uint8_t value) {
    c &= 3;
    CtcChannel& ch = channel[c];
    if (time_constant_next[c]) {
        ch.time_constant = ch.counter = value ? value : 256;
        time_constant_next[c] = false;
    } else if (value & 1) {
        ch.control = value;
        time_constant_next[c] = value & 0x04;
    } else if (c == 0) {
        vector_base = value & 0xF8;
    }
}

void Ctc::ctc_set_int_enables(uint8_t value) {
    for (uint8_t n = 0; n < 4; ++n)
        channel[n].control = uint8_t((channel[n].control & 0x7F) | ((value >> n) & 1) << 7);
}

void Copper::copper_write_byte(uint8_t v) {
    if (write_index & 1) {
        program[write_index - 1] = data_stored;
        program[write_index] = v;
    } else {
        data_stored = v;
    }
    write_index = uint16_t((write_index + 1) & 0x7FF);
}

void Sprites::sprite_attr_upload(uint8_t v) {
    const uint16_t attribute = attr_index & 7;
    attributes[attr_index & 0x3FF] = v;
    const bool last = attribute == 4 || (attribute == 3 && !(v & 0x40));
    attr_index = last ? uint16_t((attr_index + 8) & 0x3F8) : uint16_t((attr_index + 1) & 0x3FF);
}

void Sprites::select_mirror_sprite(uint8_t v) {
    mirror_index = 7;
    mirror_inc = false;
    mirror_sprite = v;
    if (mirror_tie) set_upload_indices(v);
}

void Sprites::sprite_attr_write_nextreg(uint8_t v) {
    if (mirror_index > 4) return;
    attributes[size_t(mirror_sprite & 0x7F) * 8 + mirror_index] = v;
    if (mirror_inc) {
        mirror_sprite = uint8_t(((mirror_sprite + 1) & 0x7F) | (pattern_index & 0x80));
        if (mirror_tie) set_upload_indices(mirror_sprite);
    }
}

void AyChips::ay_select_write(uint8_t v, bool turbosound_en) {
    if ((v & 0x9C) == 0x9C && turbosound_en) {
        static constexpr uint8_t kChip[4] = {0, 2, 1, 0};
        ay_select = kChip[v & 3];
        ay_pan[ay_select] = {bool(v & 0x40), bool(v & 0x20)};
    } else if (v < 0x20) {
        selected_reg[ay_select] = v & 0x0F;
    }
}

void AyChips::ay_write_data(uint8_t v) {
    static constexpr uint8_t kMask[16] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                          0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};
    const uint8_t r = selected_reg[ay_select];
    regs[ay_select][r] = uint8_t(v & kMask[r]);
}

void Dac::dac_write_channel(uint32_t, uint8_t channel, uint8_t v) { channels[channel & 3] = v; }

std::pair<uint8_t, uint8_t> Dma::read_back() const {
    const uint8_t values[7] = {status, uint8_t(counter), uint8_t(counter >> 8), uint8_t(src), uint8_t(src >> 8),
                               uint8_t(dest), uint8_t(dest >> 8)};
    for (uint8_t k = 0; k < 7; ++k) {
        const uint8_t i = uint8_t((read_idx + k) % 7);
        if (read_mask & (1u << i)) return {values[i], i};
    }
    return {status, 0};
}

void Dma::dma_write_register(uint8_t v) {
    // The transfer engine decodes the register sequence; until then the bytes are kept
    // and the disable command is noticed.
    if (written.size() < 4096) written.push_back(v);
    if (v == 0x83) stop_request = true;
}

}  // namespace korvale::next
