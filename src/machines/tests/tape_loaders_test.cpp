// Tapes of the loader kinds users meet, made here from the BASIC loaders and the machine
// code of tests/asm/tape_loaders.asm: one whose code calls LD-BYTES past its set-up
// (0x0562, 0x0568) for headerless blocks, and one whose turbo edge loader never calls
// the ROM, in a TZX with turbo blocks. Each is loaded in the fast mode on the 48K, the
// 128K and the +3, put in after the ROM already waits in its loader, and in real time on
// the 48K for comparison; a load is judged by the bytes it placed and the code it ran.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"
#include "machines/tests/keyboard.hpp"
#include "platform/file.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

namespace korvale::machines {
namespace {

constexpr uint16_t kRan = 0x8F00;  // the loaded code writes 0x5A here, a failed load 0xEE

std::vector<uint8_t> read(const std::filesystem::path& p) {
    auto bytes = platform::read_file(p);
    EXPECT_TRUE(bytes) << p;
    return bytes ? *bytes : std::vector<uint8_t>{};
}

// Flag, payload and checksum: a block as the ROM saves it.
std::vector<uint8_t> saved_block(uint8_t flag, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> b{flag};
    b.insert(b.end(), payload.begin(), payload.end());
    uint8_t sum = 0;
    for (uint8_t x : b) sum ^= x;
    b.push_back(sum);
    return b;
}

// The blocks of a TAP file (each without its length word).
std::vector<std::vector<uint8_t>> tap_blocks(const std::vector<uint8_t>& tap) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + 2 <= tap.size();) {
        const size_t n = tap[at] | tap[at + 1] << 8;
        out.emplace_back(tap.begin() + long(at + 2), tap.begin() + long(at + 2 + n));
        at += 2 + n;
    }
    return out;
}

struct Payloads {
    std::vector<uint8_t> first = std::vector<uint8_t>(0x100);  // for 0x9000
    std::vector<uint8_t> second;                               // for 0xA000: code, then a pattern
    Payloads() {
        for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i * 7 + 3);
        second = {0x3E, 0x5A, 0x32, 0x00, 0x8F, 0xFB, 0xC9};  // LD A,0x5A; LD (RAN),A; EI; RET
        while (second.size() < 0x40) second.push_back(uint8_t(0xA5 ^ second.size()));
    }
};

// The standard blocks every tape starts with: the BASIC loader, then the machine code's
// header and block (the image from 0x8000 on).
std::vector<std::vector<uint8_t>> standard_head(const char* basic) {
    std::vector<std::vector<uint8_t>> blocks =
        tap_blocks(read(std::filesystem::path(KORVALE_MACHINES_TEST_TAPES) / (std::string(basic) + ".tap")));
    const std::vector<uint8_t> image = read(std::filesystem::path(KORVALE_MACHINES_TEST_ROMS) / "tape_loaders.rom");
    const std::vector<uint8_t> code(image.begin() + std::min<long>(0x8000, long(image.size())), image.end());
    std::vector<uint8_t> header{3, 'l', 'o', 'a', 'd', 'e', 'r', 's', ' ', ' ', ' '};
    for (const uint16_t w : {uint16_t(code.size()), uint16_t(0x8000), uint16_t(0x8000)})
        header.push_back(uint8_t(w)), header.push_back(uint8_t(w >> 8));
    blocks.push_back(saved_block(0x00, header));
    blocks.push_back(saved_block(0xFF, code));
    return blocks;
}

// A TAP of the BASIC loader, the code calling LD-BYTES past its set-up and the two
// headerless blocks it loads.
std::vector<uint8_t> rom_entry_tap() {
    const Payloads p;
    std::vector<std::vector<uint8_t>> blocks = standard_head("rom_entry_loader");
    blocks.push_back(saved_block(0xFF, p.first));
    blocks.push_back(saved_block(0xFF, p.second));
    std::vector<uint8_t> tap;
    for (const auto& b : blocks) {
        tap.push_back(uint8_t(b.size())), tap.push_back(uint8_t(b.size() >> 8));
        tap.insert(tap.end(), b.begin(), b.end());
    }
    return tap;
}

void put16(std::vector<uint8_t>& out, uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); }

// A TZX of the BASIC loader and the turbo loader's code as standard blocks, then the
// two payloads as turbo blocks at about twice the ROM's speed.
std::vector<uint8_t> turbo_tzx() {
    const Payloads p;
    std::vector<uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    for (const auto& b : standard_head("turbo_loader")) {
        tzx.push_back(0x10);
        put16(tzx, 1000);
        put16(tzx, uint32_t(b.size()));
        tzx.insert(tzx.end(), b.begin(), b.end());
    }
    for (const auto* data : {&p.first, &p.second}) {
        tzx.push_back(0x11);
        for (const uint32_t w : {1000u, 300u, 330u, 600u, 1200u, 2000u}) put16(tzx, w);
        tzx.push_back(8);
        put16(tzx, 500);
        const size_t n = data->size();
        tzx.push_back(uint8_t(n)), tzx.push_back(uint8_t(n >> 8)), tzx.push_back(uint8_t(n >> 16));
        tzx.insert(tzx.end(), data->begin(), data->end());
    }
    return tzx;
}

enum class Model { K48, K128, Plus3 };
const char* model_name(Model m) { return m == Model::K48 ? "48K" : m == Model::K128 ? "128K" : "+3"; }

// The model booted and its ROM waiting in the loader: LOAD "" on the 48K, the menu's
// loader on the others.
std::unique_ptr<Machine> waiting_in_loader(Model model, const std::filesystem::path& data) {
    std::unique_ptr<Machine> m;
    if (model == Model::K48) {
        if (auto made = Spectrum48K::from_rom_file(data / "roms" / "48.rom")) m = std::move(*made);
    } else if (model == Model::K128) {
        if (auto made = Spectrum128K::from_rom_folder(data / "roms")) m = std::move(*made);
    } else if (auto made = SpectrumPlus2A::from_rom_folder(data / "roms", true)) {
        m = std::move(*made);
    }
    if (!m) return nullptr;
    for (int i = 0; i < 200; ++i) m->run_frame_hooked();
    if (model == Model::K48) testing::type_load_quote_quote(*m);
    else testing::type_chords(*m, {{testing::kEnter}});
    for (int i = 0; i < 30; ++i) m->run_frame_hooked();
    return m;
}

struct LoadRun {
    int frames = -1;  // until the loaded code ran; -1 when it never did
    bool accelerated = false;
};

LoadRun run_until_loaded(Machine& m, int limit) {
    LoadRun r;
    for (int i = 0; i < limit; ++i) {
        if (m.read_memory(kRan, 1)[0] != 0) {
            r.frames = i;
            break;
        }
        m.run_frame_hooked();
        r.accelerated |= m.tape_accelerated();
    }
    return r;
}

void expect_loaded(const Machine& m, const std::string& what) {
    const Payloads p;
    EXPECT_EQ(m.read_memory(kRan, 1)[0], 0x5A) << what << ": the loaded code ran";
    EXPECT_EQ(m.read_memory(0x9000, uint16_t(p.first.size())), p.first) << what;
    EXPECT_EQ(m.read_memory(0xA000, uint16_t(p.second.size())), p.second) << what;
}

struct TapeKind {
    const char* name;
    const char* file;
    std::vector<uint8_t> (*make)();
    bool turbo;
};
const TapeKind kKinds[] = {
    {"ROM entries past LD-BYTES's set-up", "rom_entries.tap", rom_entry_tap, false},
    {"turbo edge loader", "turbo.tzx", turbo_tzx, true},
};

TEST(TapeLoaders, FastModeLoadsEveryKindOnEveryModelWhenPutInWhileTheRomWaits) {
    KORVALE_REQUIRE_TESTDATA(data);
    test_support::TempFolder dir("tape-loaders");
    for (const TapeKind& kind : kKinds) {
        const std::filesystem::path file = dir.path() / kind.file;
        ASSERT_TRUE(platform::write_file_atomic(file, kind.make()));
        for (const Model model : {Model::K48, Model::K128, Model::Plus3}) {
            const std::string what = std::string(kind.name) + " on the " + model_name(model);
            std::unique_ptr<Machine> m = waiting_in_loader(model, data);
            ASSERT_TRUE(m) << what;
            ASSERT_TRUE(m->insert_tape(file)) << what;
            m->set_tape_mode(TapeMode::Trap);
            const LoadRun run = run_until_loaded(*m, 3000);
            ASSERT_GE(run.frames, 0) << what << ": never loaded";
            expect_loaded(*m, what);
            // The trap takes the standard blocks at once; the turbo blocks play at the
            // machine's fastest for as long as the loader polls them.
            EXPECT_EQ(run.accelerated, kind.turbo) << what;
            if (!kind.turbo) {
                EXPECT_LT(run.frames, 150) << what << ": every block through the trap";
            }
            for (int i = 0; i < 2; ++i) m->run_frame_hooked();
            EXPECT_FALSE(m->tape_accelerated()) << what << ": back to the chosen speed";
            const std::optional<TapeProgress> progress = m->tape_progress();
            ASSERT_TRUE(progress) << what;
            EXPECT_GT(progress->fraction_played, 0.99f) << what << ": the status follows the blocks taken";
            EXPECT_EQ(m->queued_tape_blocks(), 0u) << what;
        }
    }
}

TEST(TapeLoaders, RealTimeLoadsTheSameTapes) {
    KORVALE_REQUIRE_TESTDATA(data);
    test_support::TempFolder dir("tape-loaders");
    for (const TapeKind& kind : kKinds) {
        const std::filesystem::path file = dir.path() / kind.file;
        ASSERT_TRUE(platform::write_file_atomic(file, kind.make()));
        std::unique_ptr<Machine> m = waiting_in_loader(Model::K48, data);
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->insert_tape(file));
        m->set_tape_mode(TapeMode::Edge);
        m->set_tape_playing(true);
        const LoadRun run = run_until_loaded(*m, 4000);
        ASSERT_GE(run.frames, 0) << kind.name << ": never loaded in real time";
        expect_loaded(*m, kind.name);
        EXPECT_FALSE(run.accelerated) << kind.name;
        EXPECT_GT(run.frames, 400) << kind.name << ": at tape speed";
        for (int i = 0; i < 80; ++i) m->run_frame_hooked();  // the last block's pause
        ASSERT_TRUE(m->tape_progress());
        EXPECT_FALSE(m->tape_progress()->playing) << kind.name << ": played to its end, the tape shows stopped";
    }
}

}  // namespace
}  // namespace korvale::machines
