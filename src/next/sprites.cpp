#include "next/sprites.hpp"

namespace korvale::next {

void Sprites::sprite_attr_upload(uint8_t v) {
    const uint16_t attribute = attr_index & 7;
    attr[attr_index & 0x3FF] = v;
    const bool last = attribute == 4 || (attribute == 3 && !(v & 0x40));
    attr_index = last ? uint16_t((attr_index + 8) & 0x3F8) : uint16_t((attr_index + 1) & 0x3FF);
}

void Sprites::sprite_pattern_upload(uint8_t v) {
    pattern[pattern_index & 0x3FFF] = v;
    pattern_index = uint16_t((pattern_index + 1) & 0x3FFF);
}

void Sprites::select_mirror_sprite(uint8_t v) {
    mirror_index = 7;
    mirror_inc = false;
    mirror_sprite = v;
    if (mirror_tie) set_upload_indices(v);
}

void Sprites::sprite_attr_write_nextreg(uint8_t v) {
    if (mirror_index > 4) return;
    attr[size_t(mirror_sprite & 0x7F) * 8 + mirror_index] = v;
    if (mirror_inc) {
        mirror_sprite = uint8_t(((mirror_sprite + 1) & 0x7F) | (pattern_index & 0x80));
        if (mirror_tie) set_upload_indices(mirror_sprite);
    }
}

uint8_t Sprites::status(uint32_t) const { return 0; }

SpriteList resolve_sprites(std::span<const uint8_t>) { return {}; }

void sprite_pass(const Sprites&, const SpriteLook&, const SpriteCanvas&, uint32_t, uint32_t) {}

}  // namespace korvale::next
