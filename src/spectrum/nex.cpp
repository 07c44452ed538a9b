/*
 * Reads a .nex file into a header and a set of spans over the caller's buffer, copying no block or
 * bank data. The header is decoded first; its flags then predict which palette, screens and copper
 * code follow, and their summed sizes say where the banks must start. That sum is checked against
 * the header's own banks offset before a block is cut out, and the banks are taken last, in a
 * fixed order, from the position so found.
 */
#include "spectrum/nex.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/bytes.hpp"

namespace korvale::spectrum {
namespace {

// Does no bounds check: the caller must know that at + N bytes are there, as parse_nex_header does
// after its size test.
template <size_t N>
std::array<uint8_t, N> bytes_at(std::span<const uint8_t> f, size_t at) {
    std::array<uint8_t, N> a{};
    std::copy_n(f.begin() + at, N, a.begin());
    return a;
}

}  // namespace

Result<NexHeader> parse_nex_header(std::span<const uint8_t> f) {
    if (f.size() < kNexHeaderSize)
        return Error(fmt::format("not a .nex file: {} bytes, shorter than the {}-byte header", f.size(),
                                 kNexHeaderSize));
    if (!(f[0] == 'N' && f[1] == 'e' && f[2] == 'x' && f[3] == 't'))
        return Error("not a .nex file: missing 'Next' signature");
    NexHeader h;
    h.version = bytes_at<4>(f, 4);
    h.ram_required = f[8];
    h.bank_count = f[9];
    h.screen_flags = f[10];
    h.border = f[11] & 7;
    h.sp = le16(f, 12);
    h.pc = le16(f, 14);
    h.extra_files = le16(f, 16);
    h.banks_present = bytes_at<kNexBanks>(f, 18);
    h.loading_bar = f[130];
    h.loading_bar_colour = f[131];
    h.bank_delay = f[132];
    h.start_delay = f[133];
    h.preserve_nextregs = f[134];
    h.core_version = bytes_at<3>(f, 135);
    h.timex_hires_colour = f[138];
    h.entry_bank = f[139];
    h.file_handle_address = le16(f, 140);
    h.expansion_bus_enable = f[142];
    h.has_checksum = f[143];
    h.banks_offset = le32(f, 144);
    h.command_line_address = le16(f, 148);
    h.command_line_size = le16(f, 150);
    h.screen_flags2 = f[152];
    h.has_copper_code = f[153];
    h.tilemap_settings = bytes_at<4>(f, 154);
    h.byte158 = f[158];
    h.checksum = le32(f, 508);
    return h;
}

namespace {

constexpr size_t kPaletteSize = 512;
constexpr size_t kCopperCodeSize = 2048;
constexpr size_t kBank5Size = 16384;

// One block the header announces before the banks; a size of 0 is not known from the
// header alone (the tilemap screen, which the banks offset bounds).
struct Block {
    enum What : uint8_t { Palette, Screen, Copper } what;
    NexScreenKind kind = NexScreenKind::Ula;
    uint64_t size = 0;
};

// The palette, the loading screens and the copper code, in file order.
std::vector<Block> announced_blocks(const NexHeader& h) {
    const uint8_t flags = h.screen_flags;
    // The second flags byte counts when bit 6 of the first is set; otherwise a stray value there
    // announces nothing.
    const uint8_t later = (flags & 0x40) ? h.screen_flags2 : 0;  // 1 Layer 2 320x256, 2 Layer 2 640x256, 3 tilemap
    std::vector<Block> blocks;
    // Layer 2 and LoRes (mask 0x05) and the second-flags screens bring a palette unless bit 7 is
    // set; ULA and Timex screens alone do not.
    if (!(flags & 0x80) && ((flags & 0x05) || later != 0)) blocks.push_back({Block::Palette, {}, kPaletteSize});
    auto screen = [&](NexScreenKind kind, uint64_t size) { blocks.push_back({Block::Screen, kind, size}); };
    if (flags & 0x01) screen(NexScreenKind::Layer2, 49152);
    if (flags & 0x02) screen(NexScreenKind::Ula, 6912);
    if (flags & 0x04) screen(NexScreenKind::LoRes, 12288);
    if (flags & 0x08) screen(NexScreenKind::TimexHiRes, 12288);
    if (flags & 0x10) screen(NexScreenKind::TimexHiColour, 12288);
    // One value picks one screen, so at most one block has size 0, and load_nex can give it the
    // whole gap before the banks.
    if (later == 1) screen(NexScreenKind::Layer2_320, 81920);
    else if (later == 2) screen(NexScreenKind::Layer2_640, 81920);
    else if (later == 3) screen(NexScreenKind::Tilemap, 0);
    else if (later != 0) screen(NexScreenKind::Unknown, 0);
    if (h.has_copper_code) blocks.push_back({Block::Copper, {}, kCopperCodeSize});
    return blocks;
}

}  // namespace

unsigned nex_version(const NexHeader& h) {
    const auto& v = h.version;
    const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    if (v[0] != 'V' || !digit(v[1]) || v[2] != '.' || !digit(v[3])) return 0;
    return unsigned(v[1] - '0') * 10 + unsigned(v[3] - '0');
}

Result<NexImage> load_nex(std::span<const uint8_t> f) {
    NexImage image{{}, TRY(parse_nex_header(f)), {}, {}, {}};
    const NexHeader& h = image.header;
    const std::vector<Block> blocks = announced_blocks(h);
    // Where the blocks end; inexact when one of them has no size of its own.
    uint64_t end = kNexHeaderSize;
    bool exact = true;
    // With only a Layer 2 screen and its palette, end is 512 + 512 + 49152 = 50176. A block of
    // size 0 adds nothing, so end is then a lower bound.
    for (const Block& b : blocks) end += b.size, exact = exact && b.size != 0;
    uint64_t banks_at = end;
    if (h.banks_offset != 0) {
        // A writer that sets the offset says where the banks are; one that disagrees with
        // its own flags has written a file whose banks cannot be trusted either way.
        if (exact ? h.banks_offset != end : h.banks_offset < end)
            return Error(fmt::format(".nex banks offset {} disagrees with the palette, screens and copper code the "
                                     "header announces, which end at {}{}",
                                     h.banks_offset, end, exact ? "" : " or later"));
        banks_at = h.banks_offset;
    } else if (!exact) {
        return Error(fmt::format(".nex loading screen type {} (flags 2) has no known size and the header gives no "
                                 "banks offset; the screens end at {} or later",
                                 h.screen_flags2, end));
    }
    // The blocks themselves: the one without a size takes what the banks offset leaves.
    uint64_t at = kNexHeaderSize;
    for (const Block& b : blocks) {
        // The checks above leave banks_at at or beyond end, so this cannot wrap. For a tilemap
        // with palette and copper code, end is 512 + 512 + 2048 = 3072; a banks offset of 19456
        // gives the tilemap 16384 bytes.
        const uint64_t size = b.size != 0 ? b.size : banks_at - end;
        if (b.size == 0 && b.kind == NexScreenKind::Tilemap && size > kBank5Size)
            return Error(fmt::format(".nex tilemap screen of {} bytes at offset {} is larger than the {} bytes of "
                                     "bank 5 it is shown from",
                                     size, at, kBank5Size));
        // Testing `at` first keeps f.size() - at from wrapping below zero.
        if (at > f.size() || f.size() - at < size)
            return Error(fmt::format(".nex truncated: the block at offset {} runs past the end of file", at));
        const std::span<const uint8_t> data = f.subspan(at, size);
        if (b.what == Block::Palette) image.palette = data;
        else if (b.what == Block::Copper) image.copper = data;
        else image.screens.push_back({b.kind, data});
        at += size;
    }
    at = banks_at;
    // Banks lie in the file in this order, not by number, so changing it would attach data to the
    // wrong bank.
    static constexpr uint8_t kFirst[] = {5, 2, 0, 1, 3, 4};
    auto take = [&](unsigned bank) -> Status {
        // A bank not marked present takes no space in the file, so the position stays put for the
        // next one. The presence table decides this; bank_count is not consulted.
        if (!h.banks_present[bank]) return ok();
        if (at > f.size() || f.size() - at < kNexBankSize)
            return Error(fmt::format(".nex truncated: bank {} extends past the end of file", bank));
        image.banks.push_back({static_cast<uint8_t>(bank), f.subspan(at, kNexBankSize)});
        at += kNexBankSize;
        return ok();
    };
    for (uint8_t bank : kFirst) TRY(take(bank));
    for (unsigned bank = 6; bank < kNexBanks; ++bank) TRY(take(bank));
    return image;
}

}  // namespace korvale::spectrum
