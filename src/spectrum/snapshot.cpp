/*
 * Decodes .sna and .z80 files into 48K or 128K snapshots, and prints them. A caller supplies an
 * extension, or a path it is taken from, which picks the format; the loader for that format then
 * fills the registers from the fixed header and the RAM from raw banks or compressed blocks. RAM
 * is kept flat: 48K images start at $4000, 128K images hold bank n at n * 16384. parse_snapshot
 * also chooses between the two sizes, by file length for SNA and by hardware code for .z80, while
 * the 48k and 128k entry points refuse the other kind.
 */
#include "spectrum/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"

namespace korvale::spectrum {
namespace {

constexpr size_t kBank = 16384;

uint16_t pair(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>((hi << 8) | lo); }

// The 27-byte SNA header (SP as stored).
SnapshotRegisters sna_registers(std::span<const uint8_t> f) {
    // PC is left unset, since its place differs: the 48K loader takes it from the stack in RAM,
    // the 128K loader from offset 49179.
    SnapshotRegisters r;
    r.i = f[0];
    r.hl_alt = le16(f, 1);
    r.de_alt = le16(f, 3);
    r.bc_alt = le16(f, 5);
    r.af_alt = le16(f, 7);
    r.hl = le16(f, 9);
    r.de = le16(f, 11);
    r.bc = le16(f, 13);
    r.iy = le16(f, 15);
    r.ix = le16(f, 17);
    r.iff1 = f[19] & 0x01;
    r.iff2 = f[19] & 0x04;
    r.r = f[20];
    r.af = le16(f, 21);
    r.sp = le16(f, 23);
    r.im = f[25] & 3;
    r.border = f[26] & 7;
    return r;
}

// The 30-byte version 1 header, PC included.
SnapshotRegisters z80_registers(std::span<const uint8_t> f) {
    SnapshotRegisters r;
    // A comes before F here, so the accumulator pairs are read high byte first, unlike the
    // little-endian pairs around them.
    r.af = pair(f[0], f[1]);
    r.bc = le16(f, 2);
    r.hl = le16(f, 4);
    r.pc = le16(f, 6);
    r.sp = le16(f, 8);
    r.i = f[10];
    // Bit 7 of R is kept in bit 0 of byte 12, and the top bit of byte 11 is ignored: bytes 0x85
    // and 0x00 give 0x05, 0x05 and 0x01 give 0x85.
    r.r = static_cast<uint8_t>(((f[12] & 1) << 7) | (f[11] & 0x7F));
    r.border = (f[12] >> 1) & 7;
    r.de = le16(f, 13);
    r.bc_alt = le16(f, 15);
    r.de_alt = le16(f, 17);
    r.hl_alt = le16(f, 19);
    r.af_alt = pair(f[21], f[22]);
    r.iy = le16(f, 23);
    r.ix = le16(f, 25);
    r.iff1 = f[27] != 0;
    r.iff2 = f[28] != 0;
    r.im = f[29] & 3;
    return r;
}

// The one extra byte of length 55 is the last of the header, offset 86, where the 128K loader
// finds port 0x1FFD.
bool is_v3_length(unsigned addl) { return addl == 54 || addl == 55; }

// Walks the memory blocks after the extra header. `place` gives the RAM offset of a
// page, or none for a page that is stepped over.
template <class Place, class Msg>
Status read_z80_blocks(std::span<const uint8_t> f, size_t at, std::vector<uint8_t>& ram, Place place,
                       Msg truncated) {
    // Each block has a three-byte header, length then page; one or two leftover bytes end the walk
    // quietly. The caller must pass an `at` no larger than f.size(), or the unsigned difference
    // wraps.
    while (f.size() - at >= 3) {
        const uint16_t len = le16(f, at);
        const uint8_t page = f[at + 2];
        at += 3;
        const size_t left = f.size() - at;
        const std::optional<size_t> dest = place(page);
        // A skipped page must still be present in full, because the next block header is found by
        // its length.
        if (!dest) {
            // A length of 0xFFFF marks 16384 bytes stored without compression, not 65535 bytes.
            const size_t skip = len == 0xFFFF ? kBank : len;
            if (left < skip) return truncated(page, "data truncated");
            at += skip;
        } else if (len == 0xFFFF) {
            if (left < kBank) return truncated(page, "uncompressed data truncated");
            std::copy_n(f.begin() + at, kBank, ram.begin() + *dest);
            at += kBank;
        } else {
            if (left < len) return truncated(page, "compressed data truncated");
            // Asking for exactly one bank makes a block that expands short or long fail here, so
            // the copy below stays inside the page's own 16384 bytes.
            auto bank = TRY(z80_decompress(f.subspan(at, len), kBank));
            std::copy(bank.begin(), bank.end(), ram.begin() + *dest);
            at += len;
        }
    }
    return ok();
}

}  // namespace

Result<std::vector<uint8_t>> z80_decompress(std::span<const uint8_t> data, size_t expected) {
    // Drops the end marker 00 ED ED 00. Left in, it would be decoded as four literal bytes, since
    // ED ED 00 is one byte too short for a run, and the output would overrun `expected`.
    if (data.size() >= 4 && data[data.size() - 4] == 0x00 && data[data.size() - 3] == 0xED &&
        data[data.size() - 2] == 0xED && data[data.size() - 1] == 0x00)
        data = data.first(data.size() - 4);
    std::vector<uint8_t> out;
    out.reserve(expected);
    size_t i = 0;
    while (i < data.size()) {
        // A run is ED ED count value: ED ED 05 AA writes five AA bytes, and a count of 0 writes
        // none. A single ED, or a pair with fewer than two bytes after it, falls through and is
        // copied as it stands.
        if (data.size() - i >= 4 && data[i] == 0xED && data[i + 1] == 0xED) {
            const size_t count = data[i + 2];
            if (out.size() + count > expected)
                return Error(fmt::format("Z80 decompress: output overflow at offset {}", i));
            out.insert(out.end(), count, data[i + 3]);
            i += 4;
        } else {
            if (out.size() >= expected)
                return Error(fmt::format("Z80 decompress: output overflow at offset {}", i));
            out.push_back(data[i]);
            ++i;
        }
    }
    if (out.size() != expected)
        return Error(fmt::format("Z80 decompress: expected {} bytes, got {}", expected, out.size()));
    return out;
}

Result<Snapshot48> load_sna48(std::span<const uint8_t> f) {
    if (f.size() == kSna128Size || f.size() == kSna128DoubledSize)
        return Error(fmt::format("SNA of {} bytes is a 128K snapshot; run it with --machine 128k", f.size()));
    if (f.size() != kSna48Size)
        return Error(fmt::format("SNA must be exactly {} bytes, got {}", kSna48Size, f.size()));
    Snapshot48 s;
    static_cast<SnapshotRegisters&>(s) = sna_registers(f);
    // PC is two bytes on the stack, so both must lie in RAM. At the top limit, SP 0xFFFE, they are
    // ram[0xBFFE] and ram[0xBFFF], the last two of 49152.
    if (s.sp < 0x4000 || s.sp > 0xFFFE)
        return Error(fmt::format("SNA: SP {:#06x} outside RAM when reading PC", s.sp));
    s.ram.assign(f.begin() + 27, f.end());
    s.pc = pair(s.ram[s.sp - 0x4000 + 1], s.ram[s.sp - 0x4000]);
    // Finishes the pop of PC that a RETN would do; SP 0xFFFE wraps to 0x0000.
    s.sp = static_cast<uint16_t>(s.sp + 2);
    return s;
}

Result<Snapshot128> load_sna128(std::span<const uint8_t> f) {
    if (f.size() != kSna128Size && f.size() != kSna128DoubledSize)
        return Error(fmt::format("SNA 128K must be {} or {} bytes, got {}", kSna128Size, kSna128DoubledSize,
                                 f.size()));
    const unsigned paged = f[49181] & 7;
    // The first three blocks are banks 5, 2 and the paged one. If the paged one is 0, say, five
    // banks remain: 49183 + 5 * 16384 = 131103 bytes. If it is 2 or 5 it repeats a block, six
    // remain, and the file is 147487 bytes.
    const size_t need = paged == 2 || paged == 5 ? kSna128DoubledSize : kSna128Size;
    if (f.size() != need)
        return Error(fmt::format("SNA 128K with bank {} paged must be {} bytes, got {}", paged, need, f.size()));
    Snapshot128 s;
    static_cast<SnapshotRegisters&>(s) = sna_registers(f);
    s.pc = le16(f, 49179);
    s.port_7ffd = f[49181];
    s.ram.assign(8 * kBank, 0);
    size_t at = 27;
    auto copy_bank = [&](unsigned bank) -> Status {
        if (f.size() - at < kBank) return Error(fmt::format("SNA 128K: truncated at bank {}", bank));
        std::copy_n(f.begin() + at, kBank, s.ram.begin() + bank * kBank);
        at += kBank;
        return ok();
    };
    TRY(copy_bank(5));
    TRY(copy_bank(2));
    // When bank 2 or 5 is paged this writes it a second time, and the later copy stands.
    TRY(copy_bank(paged));
    // Three banks end at 27 + 3 * 16384 = 49179; PC, port 0x7FFD and one byte not read here fill
    // the four up to 49183.
    at = 49183;
    for (unsigned bank = 0; bank < 8; ++bank)
        if (bank != 2 && bank != 5 && bank != paged) TRY(copy_bank(bank));
    return s;
}

std::optional<Z80Hardware> z80_hardware(std::span<const uint8_t> f) {
    using F = Z80Hardware::Family;
    // A nonzero PC in the basic header means version 1, which has no hardware byte. The limit of
    // 38 makes byte 37, the last one read below, reachable.
    if (f.size() < 38 || le16(f, 6) != 0) return std::nullopt;
    const unsigned addl = le16(f, 30);
    if (addl != 23 && !is_v3_length(addl)) return std::nullopt;
    const uint8_t hw = f[34];
    // Bit 7 of byte 37 says the file was taken on the variant of its model: a 16K, a +2 or a +2A.
    const bool variant = f[37] & 0x80;
    const auto made = [&](F family, std::string_view name, std::string_view machine) {
        return Z80Hardware{family, hw, name, machine};
    };
    const auto k48 = [&] {
        return variant ? made(F::Spectrum48, "ZX Spectrum 16K", "16k") : made(F::Spectrum48, "ZX Spectrum 48K", "48k");
    };
    const auto k128 = [&] {
        return variant ? made(F::Spectrum128, "ZX Spectrum +2", "128k")
                       : made(F::Spectrum128, "ZX Spectrum 128K", "128k");
    };
    // The same code means different machines in versions 2 and 3: code 3 is a 128K after a 23-byte
    // extra header but a 48K after a longer one, so the length has to be settled first.
    if (addl == 23) {
        switch (hw) {
            case 0: case 1: return k48();
            case 3: case 4: return k128();
            case 2: return made(F::Other, "SamRam", "");
            default: return made(F::Other, "", "");
        }
    }
    switch (hw) {
        case 0: case 1: case 2: case 3: return k48();
        case 4: case 5: case 6: return k128();
        case 12: return made(F::Spectrum128, "ZX Spectrum +2", "128k");
        case 7: case 8:
            return variant ? made(F::Plus3, "ZX Spectrum +2A", "plus2a") : made(F::Plus3, "ZX Spectrum +3", "plus3");
        case 13: return made(F::Plus3, "ZX Spectrum +2A", "plus2a");
        case 9: return made(F::Other, "Pentagon", "");
        case 10: return made(F::Other, "Scorpion", "");
        case 11: return made(F::Other, "Didaktik Kompakt", "");
        case 14: return made(F::Other, "TC2048", "");
        case 15: return made(F::Other, "TC2068", "");
        case 128: return made(F::Other, "TS2068", "");
        default: return made(F::Other, "", "");
    }
}

Error z80_hardware_elsewhere(const Z80Hardware& hw) {
    if (hw.machine.empty())
        return Error(hw.name.empty()
                         ? fmt::format("Z80 snapshot of an unknown hardware type (hw={}), which no --machine runs", hw.code)
                         : fmt::format("Z80 snapshot taken on a {} (hw={}), which no --machine runs", hw.name, hw.code));
    return Error(fmt::format("Z80 snapshot taken on a {} (hw={}); run it with --machine {}", hw.name, hw.code,
                             hw.machine));
}

Result<Snapshot48> load_z80_48(std::span<const uint8_t> f) {
    if (f.size() < 30) return Error("Z80 file too short");
    Snapshot48 s;
    static_cast<SnapshotRegisters&>(s) = z80_registers(f);
    // PC is 0 in version 2 and 3 files, which keep the real one in the extra header; any other
    // value marks version 1.
    if (s.pc != 0) {
        if (f[12] & 0x20) {
            // Version 1 packs the whole 48K as one stream, with no page headers, so it must expand
            // to exactly 49152 bytes.
            s.ram = TRY(z80_decompress(f.subspan(30), 3 * kBank));
        } else {
            if (f.size() - 30 < 3 * kBank)
                return Error(fmt::format("Z80 v1 uncompressed: expected 49152 bytes, got {}", f.size() - 30));
            s.ram.assign(f.begin() + 30, f.begin() + 30 + 3 * kBank);
        }
        return s;
    }
    if (f.size() < 32) return Error("Z80 v2/v3 file too short for extra header");
    const unsigned addl = le16(f, 30);
    if (addl == 23) {
        if (f.size() <= 55) return Error("Z80 v2: data truncated before blocks");
    } else if (is_v3_length(addl)) {
        if (f.size() <= 32 + addl) return Error("Z80 v3: data truncated before blocks");
    } else {
        return Error(fmt::format("Z80: unknown additional header length {}", addl));
    }
    // This has a value here: PC is 0, the extra length is a known one, and the file is longer than
    // 55 bytes, which are the three things z80_hardware asks for.
    const Z80Hardware hw = *z80_hardware(f);
    if (hw.family != Z80Hardware::Family::Spectrum48) return z80_hardware_elsewhere(hw);
    s.pc = le16(f, 32);
    // Pages the file does not carry stay zero.
    s.ram.assign(3 * kBank, 0);
    TRY(read_z80_blocks(
        f, 32 + addl, s.ram,
        [](uint8_t page) -> std::optional<size_t> {
            // Page numbers are not in address order: 8 is $4000, 4 is $8000 and 5 is $C000.
            // Others, such as a ROM page, are stepped over.
            switch (page) {
                case 8: return 0;
                case 4: return kBank;
                case 5: return 2 * kBank;
                default: return std::nullopt;
            }
        },
        [](uint8_t page, const char* what) { return Error(fmt::format("Z80 block page {}: {}", page, what)); }));
    return s;
}

// Takes files of the 128K family and of the +2A/+3; the model decides whether it runs the
// latter (`port_1ffd` is set for them).
Result<Snapshot128> load_z80_128(std::span<const uint8_t> f) {
    if (f.size() < 30) return Error("Z80 file too short");
    Snapshot128 s;
    static_cast<SnapshotRegisters&>(s) = z80_registers(f);
    // Checked before the hardware lookup, which returns nothing for a version 1 file and is
    // dereferenced below.
    if (s.pc != 0) return Error("Z80 v1 format does not support 128K snapshots");
    if (f.size() < 32) return Error("Z80 v2/v3 file too short");
    const unsigned addl = le16(f, 30);
    if (addl != 23 && !is_v3_length(addl))
        return Error(fmt::format("Z80: unknown additional header length {}", addl));
    if (f.size() <= 32 + addl) return Error("Z80 128K: data truncated before blocks");
    s.hardware = *z80_hardware(f);
    using F = Z80Hardware::Family;
    if (s.hardware.family != F::Spectrum128 && s.hardware.family != F::Plus3)
        return Error(fmt::format("Z80 file is not a 128K snapshot (hw={}, addl_len={})", f[34], addl));
    s.port_7ffd = f[35];
    // Only the longer version 3 header holds 0x1FFD; without it the +2A/+3 runs in the
    // normal paging mode with the ROM pair that holds 48 BASIC.
    if (s.hardware.family == F::Plus3) s.port_1ffd = addl == 55 ? f[86] : uint8_t(0x04);
    s.pc = le16(f, 32);
    s.ram.assign(8 * kBank, 0);
    TRY(read_z80_blocks(
        f, 32 + addl, s.ram,
        [](uint8_t page) -> std::optional<size_t> {
            // Page 3 is bank 0 and page 10 is bank 7, so the offset stays within the eight banks.
            if (page < 3 || page > 10) return std::nullopt;
            return size_t(page - 3) * kBank;
        },
        [](uint8_t page, const char*) { return Error(fmt::format("Z80 128K block page {}: data truncated", page)); }));
    return s;
}

namespace {

enum class Kind { Sna, Z80, Other };

Kind kind_of(std::string_view lowered) {
    if (lowered == "sna" || lowered == "snx") return Kind::Sna;
    if (lowered == "z80") return Kind::Z80;
    return Kind::Other;
}

// Lets callers pass "sna", ".sna" or ".SNA" alike.
std::string normalise_extension(std::string_view ext) {
    while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    return text::to_lower(ext);
}

Error unsupported(const std::string& lowered) { return Error("unsupported snapshot extension: " + lowered); }

Result<std::vector<uint8_t>> read_snapshot_file(const std::filesystem::path& path, Kind kind) {
    auto bytes = platform::read_bounded(path, platform::kMaxProgramFileBytes);
    if (!bytes)
        return Error((kind == Kind::Sna ? "cannot read SNA: " : "cannot read Z80: ") + path.string(),
                     bytes.error().root_cause());
    return bytes;
}

// True when a v2/v3 Z80 header names hardware the 128K reader accepts; that reader's
// verdict is then the one to report.
bool z80_names_128k_hardware(std::span<const uint8_t> f) {
    const auto hw = z80_hardware(f);
    return hw && (hw->family == Z80Hardware::Family::Spectrum128 || hw->family == Z80Hardware::Family::Plus3);
}

template <class Snap, class Sna, class Z80>
Result<Snap> read_by_extension(const std::filesystem::path& path, Sna sna, Z80 z80) {
    const std::string ext = text::to_lower(path_extension(path.string()).value_or(""));
    const Kind kind = kind_of(ext);
    // Refused on the name alone, before the file is opened.
    if (kind == Kind::Other) return unsupported(ext);
    const auto bytes = TRY(read_snapshot_file(path, kind));
    return kind == Kind::Sna ? sna(bytes) : z80(bytes);
}

}  // namespace

Result<Snapshot48> parse_snapshot_48k(std::string_view extension, std::span<const uint8_t> file) {
    const std::string ext = normalise_extension(extension);
    switch (kind_of(ext)) {
        case Kind::Sna: return load_sna48(file);
        case Kind::Z80: return load_z80_48(file);
        default: return unsupported(ext);
    }
}

Result<Snapshot128> parse_snapshot_128k(std::string_view extension, std::span<const uint8_t> file) {
    const std::string ext = normalise_extension(extension);
    switch (kind_of(ext)) {
        case Kind::Sna: return load_sna128(file);
        case Kind::Z80: return load_z80_128(file);
        default: return unsupported(ext);
    }
}

Result<Snapshot48> read_snapshot_48k(const std::filesystem::path& path) {
    return read_by_extension<Snapshot48>(path, load_sna48, load_z80_48);
}

Result<Snapshot128> read_snapshot_128k(const std::filesystem::path& path) {
    return read_by_extension<Snapshot128>(path, load_sna128, load_z80_128);
}

Result<Snapshot> parse_snapshot(std::string_view extension, std::span<const uint8_t> bytes) {
    const std::string ext = normalise_extension(extension);
    const Kind kind = kind_of(ext);
    if (kind == Kind::Other) return unsupported(ext);
    if (kind == Kind::Sna) {
        const size_t size = bytes.size();
        // Settled before choosing a loader, so that a wrong size gets a message listing all three
        // accepted ones.
        if (size != kSna48Size && size != kSna128Size && size != kSna128DoubledSize)
            return Error(fmt::format("unrecognised SNA size {} (expected {}, {} or {})", size, kSna48Size,
                                     kSna128Size, kSna128DoubledSize));
    }
    // For a .z80 file, anything not recognised as 128K or +3 hardware goes to the 48K loader:
    // version 1 files load there, and short files or unknown hardware get their error from it.
    const bool big = kind == Kind::Sna ? bytes.size() != kSna48Size : z80_names_128k_hardware(bytes);
    Result<Snapshot> out{std::in_place, std::in_place_index<0>};
    if (big) {
        auto s = kind == Kind::Sna ? load_sna128(bytes) : load_z80_128(bytes);
        if (!s) return std::move(s).error();
        out->emplace<1>(std::move(*s));
    } else {
        auto s = kind == Kind::Sna ? load_sna48(bytes) : load_z80_48(bytes);
        if (!s) return std::move(s).error();
        out->emplace<0>(std::move(*s));
    }
    return out;
}

Result<Snapshot> load_snapshot_path(const std::filesystem::path& path) {
    const std::string ext = text::to_lower(path_extension(path.string()).value_or(""));
    const Kind kind = kind_of(ext);
    if (kind == Kind::Other) return unsupported(ext);
    if (kind == Kind::Sna) {
        // A missing SNA is told by its stat, before any read.
        std::error_code ec;
        (void)std::filesystem::file_size(path, ec);
        if (ec) return Error("cannot stat " + path.string(), Error(ec.message()));
    }
    const auto bytes = TRY(read_snapshot_file(path, kind));
    return parse_snapshot(ext, bytes);
}

// "games/a.b.SNA" gives "SNA", case kept; "a." gives an empty string; "a" and ".z80" give none,
// since a leading dot starts a hidden name, not an extension.
std::optional<std::string> path_extension(std::string_view path) {
    // The file name is the last component, trailing separators and "." components aside.
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        // Dropping "/." can expose another trailing slash or "/.", hence the loop: "a.sna/./" ends
        // as "a.sna".
        if (path.size() >= 2 && path.ends_with("/.")) {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

namespace {

std::string register_lines(const SnapshotRegisters& r) {
    return fmt::format(
        "pc={:04X} sp={:04X} af={:04X} bc={:04X} de={:04X} hl={:04X} ix={:04X} iy={:04X}\n"
        "af'={:04X} bc'={:04X} de'={:04X} hl'={:04X} i={:02X} r={:02X} im={} iff1={} iff2={} border={}",
        r.pc, r.sp, r.af, r.bc, r.de, r.hl, r.ix, r.iy, r.af_alt, r.bc_alt, r.de_alt, r.hl_alt, r.i, r.r, r.im,
        int(r.iff1), int(r.iff2), r.border);
}

}  // namespace

std::string describe(const Snapshot48& s) {
    return "format: 48K SNA/Z80\n" + register_lines(s) + "\nram: 48K image $4000-$FFFF (banks 5,2,0)";
}

std::string describe(const Snapshot128& s) {
    std::string banks;
    for (unsigned b = 0; b < 8; ++b) {
        // Clamping both ends to the RAM size turns a bank beyond a short image into an empty
        // range, which counts as zero.
        const auto first = s.ram.begin() + std::min(s.ram.size(), size_t(b) * kBank);
        const auto last = s.ram.begin() + std::min(s.ram.size(), size_t(b + 1) * kBank);
        if (std::any_of(first, last, [](uint8_t v) { return v != 0; }))
            banks += (banks.empty() ? "" : ", ") + std::to_string(b);
    }
    const std::string port_1ffd = s.port_1ffd ? fmt::format(" $1FFD={:02X}", *s.port_1ffd) : "";
    // port_1ffd is set by the .z80 loader for +2A/+3 hardware, so its presence tells the two
    // families apart.
    return (s.port_1ffd ? "format: +2A/+3 Z80\n" : "format: 128K SNA/Z80\n") + register_lines(s) +
           fmt::format("\n$7FFD={:02X} (bank{} at $C000, ROM{}, shadow={}){} banks-nonzero=[{}]", s.port_7ffd,
                       s.port_7ffd & 7, (s.port_7ffd >> 4) & 1, (s.port_7ffd >> 3) & 1, port_1ffd, banks);
}

std::string describe(const Snapshot& s) {
    return std::visit([](const auto& snap) { return describe(snap); }, s);
}

}  // namespace korvale::spectrum
