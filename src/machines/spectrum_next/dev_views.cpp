// The Next's developer views: layers, sprites, the copper and the DMA as the debugger
// and the windows show them. The JSON views are built in a sorted object, so their keys
// come out in byte order whatever order they are set in.
#include "machines/spectrum_next/dev_views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {
namespace {

// A sorted object as the ordered one the interface hands out: keys stay in byte order.
nlohmann::ordered_json ordered(const nlohmann::json& j) { return nlohmann::ordered_json::parse(j.dump()); }

// Each slot takes eight bytes in `attr`, of which the first five are handed out: slot 3 is bytes
// 24 to 28. The span points into the sprite record, so it must not outlive it, and `slot` is not
// checked here: callers keep it below 128.
std::span<const uint8_t> slot_attributes(const next::Sprites& s, uint32_t slot) {
    return std::span<const uint8_t>(s.attr).subspan(size_t(slot) * 8, 5);
}

// Widens a three-bit level to eight bits, the + 3 rounding to the nearest value: 3 gives 768 / 7 =
// 109, 4 gives 1023 / 7 = 146, and 7 reaches exactly 255.
constexpr uint8_t channel(uint32_t c) { return uint8_t((c * 255 + 3) / 7); }

}  // namespace

// Walks the log once, building the transfer list and the set of ports written to side by side.
// Entries are logged when a transfer starts, so the addresses are the first ones and the count is
// the planned one, even while the bytes are still moving.
nlohmann::json dma_view(std::span<const next::DmaLogEntry> log) {
    nlohmann::json j;
    j["capacity"] = next::DmaLog::kCapacity;
    std::vector<uint8_t> ports;
    nlohmann::json transfers = nlohmann::json::array();
    for (const next::DmaLogEntry& e : log) {
        // Ports are told apart by their low byte, so destinations 0x016B and 0x026B give a single
        // 0x6B. They stand in order of first use, and a transfer into memory adds none.
        if (e.dest_io && std::find(ports.begin(), ports.end(), uint8_t(e.dest)) == ports.end())
            ports.push_back(uint8_t(e.dest));
        transfers.push_back({{"count", e.count},
                             {"destination", e.dest},
                             {"destination_io", e.dest_io},
                             {"destination_mode", e.dest_mode},
                             {"source", e.src},
                             {"source_io", e.src_io},
                             {"source_mode", e.src_mode}});
    }
    j["io_destination_ports"] = ports.empty() ? nlohmann::json::array() : nlohmann::json(ports);
    j["transfers"] = std::move(transfers);
    return j;
}

// Decodes the whole program memory, whatever the mode or the execution address. Each word falls in
// exactly one of three kinds, so waits, moves and nops add up to 1024.
nlohmann::json copper_view(const next::Copper& c) {
    nlohmann::json j;
    j["dout_pending"] = c.dout_pending;
    j["exec_addr"] = c.exec_addr;
    j["mode"] = c.mode;
    j["write_addr"] = c.write_addr;
    uint32_t waits = 0, moves = 0, nops = 0;
    nlohmann::json list = nlohmann::json::array();
    for (uint16_t i = 0; i < 1024; ++i) {
        const uint16_t word = c.instruction(i);
        nlohmann::json op;
        // This test has to come first: a word with a zero high byte also has bit 15 clear, and
        // would otherwise be listed as a move to register 0.
        if ((word >> 8) == 0) {
            ++nops;
            op = {{"kind", "nop"}};
        } else if (word & 0x8000) {
            ++waits;
            const uint32_t hcol = (word >> 9) & 0x3F;
            op = {{"hcol", hcol}, {"hcount", hcol * 8 + 12}, {"kind", "wait"}, {"line", word & 0x1FF}};
        } else {
            ++moves;
            // The high byte is the register and the low byte the value: 0x4105 writes 5 to
            // register 0x41.
            op = {{"kind", "move"}, {"register", (word >> 8) & 0x7F}, {"value", word & 0xFF}};
        }
        list.push_back({{"address", i}, {"operation", std::move(op)}, {"word", word}});
    }
    j["instructions"] = std::move(list);
    j["moves"] = moves;
    j["nops"] = nops;
    j["waits"] = waits;
    return j;
}

// Every element is a pair that starts with a string, which is what makes the JSON library read the
// braces as an object and not as an array of arrays.
nlohmann::json layers_view(const LayerToggles& l) {
    return {{"layer2", l.layer2}, {"lores", l.lores}, {"sprites", l.sprites}, {"tilemap", l.tilemap}, {"ula", l.ula}};
}

// Shows the sprites twice: `raw` has all 128 slots as stored, drawn or not, while `resolved` has
// just what `resolve_sprites` returns, with `slot` leading back to the raw entry.
nlohmann::json sprites_view(const next::Sprites& s) {
    nlohmann::json j;
    j["attr_index"] = s.attr_index;
    j["pattern_index"] = s.pattern_index;
    j["transparent_index"] = s.transparent_index;
    nlohmann::json raw = nlohmann::json::array();
    for (uint32_t slot = 0; slot < 128; ++slot) {
        const std::span<const uint8_t> a = slot_attributes(s, slot);
        raw.push_back({{"attributes", std::vector<uint8_t>(a.begin(), a.end())}, {"slot", slot}});
    }
    j["raw"] = std::move(raw);
    nlohmann::json resolved = nlohmann::json::array();
    uint32_t order = 0;
    const next::SpriteList drawn = next::resolve_sprites(s.attr);
    for (const next::SpriteInstance& i : drawn.view()) {
        // `order` is the position in the resolved list, which need not equal the slot. `rel_type`
        // is worked out from the slot's raw attributes, the other values come from the resolved
        // instance.
        resolved.push_back({{"h4", i.four_bit},
                            {"order", order++},
                            {"paloff", i.palette_offset},
                            {"pattern7", i.pattern},
                            {"rel_type", is_relative_sprite(slot_attributes(s, i.slot))},
                            {"rotate", i.rotate},
                            {"slot", i.slot},
                            {"x", i.x},
                            {"xmir", i.mirror_x},
                            {"xscale", i.x_scale},
                            {"y", i.y},
                            {"ymir", i.mirror_y},
                            {"yscale", i.y_scale}});
    }
    j["resolved"] = std::move(resolved);
    return j;
}

// The result is `count` * 256 bytes long wherever `first` lies, so a caller can rely on its size.
// With 16384 bytes of memory, first 62 and count 4 give 1024 bytes: 512 copied from 15872 on, then
// 512 zeros.
std::vector<uint8_t> pattern_bytes(std::span<const uint8_t> memory, uint8_t first, uint8_t count) {
    // In size_t: first × 256 and the count × 256 bytes never wrap a byte's range.
    std::vector<uint8_t> out(size_t(count) * 256, 0);
    const size_t from = size_t(first) * 256;
    // Without this check the unsigned subtraction below would wrap for a start past the end, and
    // the copy would read outside the memory.
    if (from < memory.size()) {
        const size_t n = std::min(out.size(), memory.size() - from);
        std::copy_n(memory.begin() + ptrdiff_t(from), n, out.begin());
    }
    return out;
}

std::string patterns_json(std::span<const uint8_t> memory, uint64_t first, uint64_t last) {
    // A `last` beyond the memory is cut to its final whole pattern: 16384 bytes give 63.
    const uint64_t end = std::min<uint64_t>(last, memory.size() / 256 - 1);
    // Catches both a range given backwards and one that starts past the final pattern.
    if (first > end) return "[]";
    std::string out = "[";
    for (uint64_t p = first; p <= end; ++p) {
        out += p == first ? "{\"bytes\":[" : ",{\"bytes\":[";
        for (size_t k = 0; k < 256; ++k) {
            if (k) out += ',';
            out += fmt::format("{}", memory[size_t(p) * 256 + k]);
        }
        // The slot is the pattern's own number, not its place in the answer: patterns 3 to 4 come
        // out as slots 3 and 4. The doubled brace is the format library's way to write a single
        // one.
        out += fmt::format("],\"slot\":{}}}", p);
    }
    return out + "]";
}

// Converts the palette once, then paints the patterns cell by cell into an image that starts out
// black, so whatever no pattern covers stays black.
FrameImage pattern_sheet(const next::Sprites& s, const next::Palettes& palettes) {
    FrameImage image{kSheetSide, kSheetSide, std::vector<uint8_t>(size_t(kSheetSide) * kSheetSide * 3, 0)};
    const uint8_t palette = palettes.sprite_palette_sel ? 6 : 2;
    std::array<std::array<uint8_t, 3>, 256> rgb;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint16_t e = palettes.entry(palette, uint8_t(i));
        // An entry holds three bits each of red, green and blue from bit 8 down: 0x1C7 is 7, 0, 7
        // and becomes 255, 0, 255.
        rgb[i] = {channel((e >> 6) & 7), channel((e >> 3) & 7), channel(e & 7)};
    }
    for (uint32_t p = 0; p < 64; ++p) {
        // A pattern fills 32 of its cell's 34 pixels, leaving a two-pixel gap to the right and
        // below. Pattern 10 starts at left 68, top 34; pattern 63 at 238, 238 ends inside the 272.
        const uint32_t left = 34 * (p % 8), top = 34 * (p / 8);
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                const uint8_t index = s.pattern[size_t(p) * 256 + y * 16 + x];
                std::array<uint8_t, 3> c = rgb[index];
                // Transparency goes by the index in the pattern, before the palette: another index
                // with the same colour is still painted solid.
                if (index == s.transparent_index) {
                    const uint8_t grey = (x + y) % 2 ? 55 : 30;
                    c = {grey, grey, grey};
                }
                for (uint32_t dy = 0; dy < 2; ++dy) {
                    // Each pass writes one image row, two equal pixels of three bytes. Pattern 10
                    // at x 1, y 2 starts in column 70 of row 38, at byte (38 * 272 + 70) * 3 =
                    // 31218.
                    uint8_t* at = image.rgb.data() + (size_t(top + 2 * y + dy) * kSheetSide + left + 2 * x) * 3;
                    std::copy(c.begin(), c.end(), at);
                    std::copy(c.begin(), c.end(), at + 3);
                }
            }
        }
    }
    return image;
}

// ---- the machine's answers

std::vector<uint8_t> SpectrumNext::sprite_attributes(uint8_t first, uint8_t count) const {
    std::vector<uint8_t> out(size_t(count) * 5, 0);
    // Slots past 127 keep their zeros and the length stays `count` * 5: first 126 with count 4
    // gives 20 bytes, the last ten zero.
    for (size_t k = 0; k < count && size_t(first) + k < 128; ++k) {
        const std::span<const uint8_t> a = slot_attributes(sprites, uint32_t(first + k));
        std::copy(a.begin(), a.end(), out.begin() + ptrdiff_t(k * 5));
    }
    return out;
}

std::vector<uint8_t> SpectrumNext::sprite_patterns(uint8_t first, uint8_t count) const {
    return pattern_bytes(sprites.pattern, first, count);
}

// The palette in force, 256 entries of two bytes, low byte first.
std::vector<uint8_t> SpectrumNext::sprite_palette() const {
    // The same choice as in `pattern_sheet`; the two must change together, or the sheet and these
    // bytes would show different palettes.
    const uint8_t palette = palettes.sprite_palette_sel ? 6 : 2;
    std::vector<uint8_t> out(512);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint16_t e = palettes.entry(palette, uint8_t(i)) & 0x1FF;
        // An entry has nine bits, so the second byte is 0 or 1: 0x1C7 is stored as 0xC7, 0x01.
        out[2 * i] = uint8_t(e), out[2 * i + 1] = uint8_t(e >> 8);
    }
    return out;
}

// Packs x1, x2, y1, y2 and register 0x15 into one number, lowest byte first: a window of 0, 255,
// 0, 191 with the register at 1 gives 0x1BF00FF00. Each value is widened before its shift, since a
// shift by 32 would not fit an int.
uint64_t SpectrumNext::sprite_clip_and_control() const {
    const next::ClipWindow& c = sprites.clip;
    return uint64_t(c.x1) | uint64_t(c.x2) << 8 | uint64_t(c.y1) << 16 | uint64_t(c.y2) << 24 |
           uint64_t(map.nextreg.regs[0x15]) << 32;
}

std::string SpectrumNext::layer_status() const {
    const next::DivMmcPaging& d = map.divmmc;
    const next::Layer2Mapping& l2 = map.layer2;
    std::string slots;
    for (size_t k = 0; k < 8; ++k) slots += fmt::format("{}{}", k ? "," : "", map.slots[k]);
    return fmt::format(
        "overlays: bootrom={} config_mode={}(nr04={}) rom_bank={} altrom={}(8c={:02X}) divmmc={}(con={} amap={}) "
        "l2_rd={} l2_wr={} l2_seg={} regtl={} | MMU8k slots[{}]",
        map.bootrom_active, map.nr_03_config_mode, map.nr_04_romram_bank, map.rom_bank, map.paging.altrom_en,
        map.nextreg.regs[0x8C], d.conmem || d.automap != 0, d.conmem, d.automap != 0, l2.map_rd_en, l2.map_wr_en,
        l2.segment, timeline.entries.size(), slots);
}

std::string SpectrumNext::overlays_text() const { return layer_status(); }

// Answers from the machine's state at the moment of the call. A name that matches no view gives an
// empty optional rather than an error.
std::optional<nlohmann::ordered_json> SpectrumNext::dev_view_json(std::string_view view) const {
    if (view == "dma") return ordered(dma_view(dma_log.entries));
    if (view == "copper") return ordered(copper_view(copper));
    if (view == "layers") return ordered(layers_view(compositor.layers));
    if (view == "sprites") return ordered(sprites_view(sprites));
    if (view != "overlays") return std::nullopt;
    const next::DivMmcPaging& d = map.divmmc;
    nlohmann::json banks = nlohmann::json::array();
    for (uint8_t k = 0; k < 8; ++k) {
        // `banks` is read from registers 0x50 to 0x57, while `mmu_slots` further down comes from
        // the map's own slots. A page from `kFirstRomPage` on is shown as null, with its position
        // kept.
        const uint8_t page = map.nextreg.regs[0x50 + k];
        banks.push_back(page < next::kFirstRomPage ? nlohmann::json(page) : nlohmann::json(nullptr));
    }
    nlohmann::json next_state = {{"altrom", map.paging.altrom_en},
                                 {"automap", d.automap != 0},
                                 {"bootrom", map.bootrom_active},
                                 {"config_mode", map.nr_03_config_mode},
                                 {"conmem", d.conmem},
                                 {"divmmc", d.conmem || d.automap != 0},
                                 {"layer2_read", map.layer2.map_rd_en},
                                 {"layer2_segment", map.layer2.segment},
                                 {"layer2_write", map.layer2.map_wr_en},
                                 {"mmu_slots", std::vector<uint8_t>(map.slots.begin(), map.slots.end())},
                                 {"nr04", map.nr_04_romram_bank},
                                 {"nr8c", map.nextreg.regs[0x8C]},
                                 {"register_timeline_entries", timeline.entries.size()},
                                 {"rom_bank", map.rom_bank}};
    return ordered({{"banks", std::move(banks)}, {"machine", "next"}, {"next", std::move(next_state)}});
}

std::string SpectrumNext::sprite_list_text() const { return sprite_listing(sprites.attr); }

std::optional<FrameImage> SpectrumNext::sprite_sheet_image() const { return pattern_sheet(sprites, palettes); }

std::string SpectrumNext::sprite_patterns_view(uint8_t first, uint8_t last) const {
    return patterns_json(sprites.pattern, first, last);
}

std::string SpectrumNext::copper_text() const { return copper_listing(copper); }

// `switch_layer` answers in text, and a failure is recognised by how that text begins: rewording
// its message for an unknown layer would make this report success. Any other answer is dropped.
Result<void> SpectrumNext::set_layer_enabled(std::string_view layer, bool on) {
    const std::string text = switch_layer(compositor.layers, layer, on ? 1 : 0);
    if (text.starts_with("unknown layer")) return Error(text);
    return ok();
}

// A missing `on` is passed as 2, distinct from 0 for off and 1 for on. The text goes back as it
// is, so an unknown layer shows up in the wording and not as an error.
std::string SpectrumNext::set_layer_state(std::optional<std::string_view> layer, std::optional<bool> on) {
    return switch_layer(compositor.layers, layer, on ? uint8_t(*on) : uint8_t(2));
}

FrameImage SpectrumNext::bank_frame_image(uint8_t page) const { return recomposed_picture(compositor.layers, page); }

}  // namespace korvale::machines::spectrum_next
