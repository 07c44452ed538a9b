#include "spectrum/nex.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/bytes.hpp"

namespace korvale::spectrum {
namespace {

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

Result<NexImage> load_nex(std::span<const uint8_t> f) {
    NexImage image{{}, TRY(parse_nex_header(f))};
    const NexHeader& h = image.header;
    const uint8_t flags = h.screen_flags;
    uint64_t at = kNexHeaderSize;
    if (!(flags & 0x80) && (flags & 0x05)) at += 512;  // palette
    if (flags & 0x01) at += 49152;
    if (flags & 0x02) at += 6912;
    if (flags & 0x04) at += 12288;
    if (flags & 0x08) at += 12288;
    if (flags & 0x10) at += 12288;
    if ((flags & 0x40) && h.screen_flags2 != 0) {
        // Screens of later types lie between these and the banks; only the header's
        // banks offset says where the banks begin.
        if (h.banks_offset < at)
            return Error(fmt::format(".nex loading screen type {} (flags 2) needs a banks offset of at least {}, "
                                     "the header gives {}",
                                     h.screen_flags2, at, h.banks_offset));
        at = h.banks_offset;
    }
    static constexpr uint8_t kFirst[] = {5, 2, 0, 1, 3, 4};
    auto take = [&](unsigned bank) -> Status {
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
