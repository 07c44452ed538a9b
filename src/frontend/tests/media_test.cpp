#include "frontend/media.hpp"

#include <gtest/gtest.h>

#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using test_support::TempFolder;
using MK = MachineKind;
constexpr std::optional<MK> kNone = std::nullopt;

TEST(MediaKindOfPath, ByExtension) {
    struct Case { std::string path; std::optional<MediaKind> kind; };
    const Case cases[] = {
        {"ROMS/Game.TZX", MediaKind::Tape},  {"game.Tap", MediaKind::Tape},
        {"a.b.kvst", MediaKind::Savestate},  {"x.png", std::nullopt},
        {".tzx", std::nullopt},              {"tzx", std::nullopt},
        {"game.", std::nullopt},             {"..", std::nullopt},
        {"dir/..", std::nullopt},            {"/", std::nullopt},
        {"dir/", std::nullopt},              {"p.NEX", MediaKind::Program},
        {"p.txi", MediaKind::Program},       {"p.sna", MediaKind::Program},
        {"p.snx", MediaKind::Program},       {"p.Z80", MediaKind::Program},
        {"d.dsk", MediaKind::Disk},          {"d.EDSK", MediaKind::Disk},
        {"x.\xff\x74\x61\x70", std::nullopt}, {"x.tapx", std::nullopt},
        {"...tap", MediaKind::Tape},
    };
    for (const auto& c : cases) EXPECT_EQ(media_kind_of_path(c.path), c.kind) << c.path;
}

std::string z80_header(uint16_t pc, uint16_t extra_len, uint8_t mode) {
    std::string h(36, '\0');
    h[6] = static_cast<char>(pc & 0xFF);
    h[7] = static_cast<char>(pc >> 8);
    h[30] = static_cast<char>(extra_len & 0xFF);
    h[31] = static_cast<char>(extra_len >> 8);
    h[34] = static_cast<char>(mode);
    return h + std::string(64, '\x55');
}

TEST(MachineForMedia, FromNameSizeAndHeader) {
    TempFolder d;
    struct Case { std::filesystem::path path; MK running; std::optional<MK> want; const char* what; };
    const Case cases[] = {
        {d.sized_file("a.sna", 49'179), MK::SpectrumNext, MK::Spectrum48K, "48K snapshot"},
        {d.sized_file("b.SNA", 131'103), MK::Spectrum48K, MK::Spectrum128K, "128K snapshot"},
        {d.sized_file("c.sna", 147'487), MK::Spectrum48K, MK::Spectrum128K, "long 128K snapshot"},
        {d.sized_file("d.sna", 16'411), MK::Spectrum48K, MK::Spectrum16K, "16K snapshot"},
        {d / "missing.sna", MK::Spectrum128K, MK::Spectrum48K, "unreadable .sna"},
        {d.file("short.z80", std::string(10, '\0')), MK::SpectrumNext, MK::Spectrum48K, "10-byte .z80"},
        {d.file("v1.z80", z80_header(0x8000, 23, 3)), MK::SpectrumNext, MK::Spectrum48K, "version 1"},
        {d.file("v2m3.z80", z80_header(0, 23, 3)), MK::Spectrum48K, MK::Spectrum128K, "version 2 mode 3"},
        {d.file("v2m4.z80", z80_header(0, 23, 4)), MK::Spectrum48K, MK::Spectrum128K, "version 2 mode 4"},
        {d.file("v2m5.z80", z80_header(0, 23, 5)), MK::Spectrum128K, MK::Spectrum48K, "version 2 mode 5"},
        {d.file("v3m5.z80", z80_header(0, 54, 5)), MK::Spectrum48K, MK::Spectrum128K, "version 3 mode 5"},
        {d.file("v3m4.z80", z80_header(0, 55, 4)), MK::Spectrum48K, MK::Spectrum128K, "version 3 (55) mode 4"},
        {d.file("v3m6.z80", z80_header(0, 54, 6)), MK::Spectrum128K, MK::Spectrum48K, "version 3 mode 6"},
        {d.file("odd.z80", z80_header(0, 30, 4)), MK::Spectrum128K, MK::Spectrum48K, "unknown header length"},
        {d.folder("dir.z80"), MK::Spectrum128K, MK::Spectrum48K, "a folder named .z80"},
        {d / "m.edsk", MK::SpectrumPlus2A, MK::SpectrumPlus3, ".edsk"},
        {d / "m.DSK", MK::SpectrumPlus2A, MK::SpectrumPlus3, ".dsk"},
        {d / "p.nex", MK::SpectrumNext, MK::SpectrumNext, ".nex"},
        {d / "p.snx", MK::Spectrum48K, MK::SpectrumNext, ".snx"},
        {d / "p.txi", MK::Spectrum48K, MK::SpectrumNext, ".txi"},
        {d / "t.tap", MK::SpectrumNext, MK::Spectrum128K, "tape on the Next"},
        {d / "t.tzx", MK::Spectrum48K, kNone, "tape on the 48K"},
        {d / "t.tzx", MK::SpectrumPlus3, kNone, "tape on the +3"},
        {d / "s.kvst", MK::Spectrum48K, kNone, "savestate by name"},
        {d / "x.png", MK::Spectrum48K, kNone, "unknown"},
        {d / "noext", MK::Spectrum48K, kNone, "no extension"},
    };
    for (const auto& c : cases) EXPECT_EQ(machine_for_media(c.path, c.running), c.want) << c.what;
}

std::string savestate(uint8_t creator_len, std::optional<uint8_t> marker, const char* magic = "SVST") {
    std::string s(magic, 4);
    s += '\x17';
    s += '\0';
    s += static_cast<char>(creator_len);
    s += std::string(creator_len, 'v');
    if (marker) s += static_cast<char>(*marker);
    return s;
}

TEST(MachineForPath, SavestateNamesItsMachine) {
    TempFolder d;
    struct Case { std::filesystem::path path; std::optional<MK> want; const char* what; };
    const Case cases[] = {
        {d.file("next.kvst", savestate(5, 6) + "payload"), MK::SpectrumNext, "marker 6"},
        {d.file("16k.kvst", savestate(0, 1)), MK::Spectrum16K, "marker 1, no creator text"},
        {d.file("p3.kvst", savestate(255, 5)), MK::SpectrumPlus3, "longest creator text"},
        {d.file("m0.kvst", savestate(5, 0)), kNone, "marker 0"},
        {d.file("m7.kvst", savestate(5, 7)), kNone, "marker 7"},
        {d.file("magic.kvst", savestate(5, 6, "SVSX")), kNone, "wrong magic"},
        {d.file("short.kvst", "SVST\x17\0"), kNone, "fewer than 7 bytes"},
        {d.file("cut.kvst", savestate(5, std::nullopt)), kNone, "ends before the marker"},
        {d / "missing.kvst", kNone, "unreadable"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(machine_for_path(c.path, MediaKind::Savestate, MK::Spectrum48K), c.want) << c.what;
    // Other kinds are judged as media.
    EXPECT_EQ(machine_for_path(d / "t.tap", MediaKind::Tape, MK::SpectrumNext), MK::Spectrum128K);
    EXPECT_EQ(machine_for_path(d.sized_file("x.sna", 16'411), MediaKind::Program, MK::SpectrumNext), MK::Spectrum16K);
}

}  // namespace
}  // namespace korvale::frontend
