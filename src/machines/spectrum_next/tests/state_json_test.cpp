/*
 * Tests the machine's JSON debug state and the binary save state it is compared with. A small
 * guest program is run, saved, loaded into a second machine and run on, and the JSON of both must
 * agree. Other tests set fields on a bare machine and check how they appear, covering key order,
 * nulls, enumerations and the shortening of long arrays. Plain records with a visit method
 * exercise the converter alone, and the last test compares a whole fresh state with a stored text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "debugger/breakpoints.hpp"
#include "machines/machine.hpp"
#include "machines/spectrum_next/savestate.hpp"
#include "machines/spectrum_next/state_json.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"
#include "platform/file.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;
using state_json::Json;
using Bytes = std::vector<uint8_t>;

// A bare Next (blank boot ROM) running the assembled guest of next_state.asm from 0x8000.
constexpr uint16_t kLoopHead = 0x8040;
std::unique_ptr<SpectrumNext> guest(Board board = Board::Ks3) {
    auto m = bare(board);
    const Bytes rom = test_rom("next_state");
    // Only the first 0x100 bytes are copied, to 0x8000 through 0x80FF, which includes the loop
    // head at 0x8040. Memory and registers are set before any frame runs.
    m->write_memory(0x8000, Bytes(rom.begin(), rom.begin() + 0x100));
    m->set_register(1, 0xBFF0);  // SP
    m->set_register(0, 0x8000);  // PC
    return m;
}

// Where two states differ, as a JSON patch cut short.
std::string difference(const Json& a, const Json& b) {
    // The patch turns a into b, so the values it shows come from b; pass the expected state first.
    const std::string patch = nlohmann::json::diff(nlohmann::json(a), nlohmann::json(b)).dump();
    return patch.substr(0, 600);
}

void frames(SpectrumNext& m, int n) {
    // A call returns early when a breakpoint stops it, so n calls make n frames only while no
    // breakpoint is hit. A call made in the middle of a frame finishes that frame.
    for (int i = 0; i < n; ++i) m.run_frame_hooked();
}

std::vector<std::string> keys(const Json& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
}

// Every object of the value shows its keys in byte order.
void expect_sorted(const Json& v, const std::string& at) {
    // Recurses through objects and arrays alike, since an unsorted object could sit inside an
    // array. The path is built on the way down, with [] for any array element, to name the place
    // in a failure.
    if (v.is_object()) {
        const std::vector<std::string> k = keys(v);
        EXPECT_TRUE(std::is_sorted(k.begin(), k.end())) << at;
        for (const auto& [key, x] : v.items()) expect_sorted(x, at + "." + key);
    } else if (v.is_array()) {
        for (const Json& x : v) expect_sorted(x, at + "[]");
    }
}

TEST(NextStateJson, AGuestSavedLoadedAndSavedAgainGivesTheSameBytesAndFuture) {
    auto a = guest();
    frames(*a, 20);
    // Guards against an empty pass: a guest that never ran would also save and load to equal
    // bytes.
    ASSERT_GT(a->read_memory(0xC004, 1)[0], 10) << "the guest's interrupts count frames";
    const Bytes first = a->save_state(true).value();

    auto b = bare();
    ASSERT_TRUE(b->load_state(first));
    // Equal bytes show that loading lost nothing the save holds; the JSON comparison below gives a
    // readable difference if they part.
    EXPECT_EQ(b->save_state(true).value(), first);
    EXPECT_TRUE(b->debug_state_json() == a->debug_state_json())
        << difference(a->debug_state_json(), b->debug_state_json());
    // Both machines run on equally, so state that the save left out would show up as a different
    // future.
    frames(*a, 7), frames(*b, 7);
    EXPECT_EQ(b->save_state(false).value(), a->save_state(false).value());
}

TEST(NextStateJson, ASaveAtABreakpointMidFrameResumesAsTheRunThatNeverStopped) {
    auto a = guest();
    frames(*a, 6);
    const uint16_t id = *a->add_breakpoint(debugger::pc_spec(kLoopHead));
    // Each call runs to the next stop at the loop head. The limit of 2000 keeps a guest that never
    // gets there from hanging the test, and the asserts after the loop catch that case.
    a->set_breakpoints_armed(true);
    // Round the loop from stop to stop until the frame is well under way.
    for (int i = 0; i < 2000 && !(a->pc() == kLoopHead && a->frame_started && a->frame_clock > 30'000); ++i) {
        a->run_frame_hooked();
        (void)a->take_break_hit();
    }
    ASSERT_EQ(a->pc(), kLoopHead);
    ASSERT_TRUE(a->frame_started) << "stopped inside a frame";
    const Bytes mid = a->save_state(false).value();
    // Removed only after the save. Left in place, it would stop the frames run below and the two
    // machines would not reach the same point.
    a->remove_breakpoint(id);
    a->set_breakpoints_armed(false);

    auto b = bare();
    ASSERT_TRUE(b->load_state(mid));
    EXPECT_TRUE(b->frame_started);
    EXPECT_EQ(b->frame_clock, a->frame_clock);
    // The first call completes the interrupted frame and the other five run whole frames, so both
    // machines end on a frame boundary.
    frames(*a, 1 + 5), frames(*b, 1 + 5);
    auto never_stopped = guest();
    // The number of frames that a has run is not known here, so the third machine runs until its
    // frame base catches up. States can be compared only at the same time, which the asserts
    // check.
    for (int i = 0; i < 100 && never_stopped->frame_base_t < a->frame_base_t; ++i) never_stopped->run_frame_hooked();
    ASSERT_EQ(never_stopped->frame_base_t, a->frame_base_t);
    ASSERT_EQ(b->frame_base_t, a->frame_base_t);
    const Json want = never_stopped->debug_state_json();
    EXPECT_TRUE(a->debug_state_json() == want) << "stopping changed the future: "
                                               << difference(want, a->debug_state_json());
    EXPECT_TRUE(b->debug_state_json() == want) << "the restored machine went another way: "
                                               << difference(want, b->debug_state_json());
}

TEST(NextStateJson, TopLevelKeysElisionAndEnumerationsOfEachBoard) {
    struct Case {
        Board board;
        size_t ram;
        const char* config;
        // The two KS1 boards appear as an object carrying two_mb, the others as a bare name, so
        // the expected value is JSON and not text.
        Json board_json;
        const char* flash;
    };
    const std::vector<Case> cases = {
        {Board::Ks1, 1u << 20, "OneMb", Json::parse(R"({"Ks1": {"two_mb": false}})"), "W25q128jv"},
        {Board::Ks1TwoMb, 2u << 20, "TwoMb", Json::parse(R"({"Ks1": {"two_mb": true}})"), "W25q128jv"},
        {Board::Ks2, 2u << 20, "TwoMb", "Ks2", "Mx25l25645g"},
        {Board::Ks3, 4u << 20, "FourMb", "Ks3", "Mx25l25645g"},
    };
    for (const Case& c : cases) {
        auto m = bare(c.board);
        const Json j = m->debug_state_json();
        EXPECT_EQ(keys(j), (std::vector<std::string>{"bus", "cpu", "int_hold", "prev_int", "turbo_acc"}));
        const Json& bus = j["bus"];
        // RAM is given by its length only: for the first board 1u << 20 makes {"_elided_len":
        // 1048576}.
        EXPECT_EQ(bus["memory"]["ram"], Json::parse(R"({"_elided_len": )" + std::to_string(c.ram) + "}"));
        EXPECT_EQ(bus["memory"]["config"], c.config);
        EXPECT_EQ(bus["next_regs"]["board"], c.board_json);
        EXPECT_EQ(bus["spi"]["flash"]["part"], c.flash);
    }

    auto m = bare();
    // JSON has no number for NaN or infinity, so both must come out as null below. The negative
    // movement checks that signed fields keep their sign.
    m->ay.chip[1].tone_frac = std::nan("");
    m->ay.chip[2].accumulated = INFINITY;
    m->mouse.pending_dy = -3;
    const Json j = m->debug_state_json();
    const Json& bus = j["bus"];
    expect_sorted(j, "");
    EXPECT_EQ(keys(bus["ula"]),
              (std::vector<std::string>{"frame", "frame_complete", "hc", "last_advance_from", "timing", "vc"}));
    const std::map<std::string, size_t> elided = {
        {"/memory/ram", 4u << 20}, {"/divmmc/rom", 8192},   {"/divmmc/ram", 131072},   {"/copper/ram", 2048},
        {"/bootloader_rom", 8192}, {"/layer2/palettes", 2048}, {"/sprites/attr", 1024}, {"/sprites/pattern", 16384},
    };
    for (const auto& [path, n] : elided)
        EXPECT_EQ(bus[Json::json_pointer(path)], Json::parse(R"({"_elided_len": )" + std::to_string(n) + "}")) << path;
    EXPECT_EQ(bus["next_regs"]["regs"].size(), 256u);
    EXPECT_FALSE(bus.contains("mmu"));
    EXPECT_EQ(bus["memory"]["mmu"]["slots"].size(), 8u);
    const Json& rx = bus["uart"]["uarts"][1]["rx_fifo"];
    ASSERT_TRUE(rx.is_array());
    // 512 elements is the longest array still written in full, so this one shows each of its
    // entries.
    EXPECT_EQ(rx.size(), 512u);
    EXPECT_EQ(rx[0], Json::parse("[0, false]"));
    EXPECT_EQ(bus["ay"][1]["tone_frac"], nullptr);
    EXPECT_EQ(bus["ay"][2]["accumulated"], nullptr);
    EXPECT_TRUE(bus["ay"][0]["threshold"].is_number_float());
    EXPECT_EQ(bus["mouse"]["pending_dy"], -3);
    EXPECT_EQ(bus["ay_pan"][0], Json::parse("[true, true]"));
    EXPECT_EQ(bus["im2"]["periph"].size(), 14u);
    EXPECT_EQ(bus["im2"]["periph"][0]["device"], Json::parse(R"({"state": "S0"})"));
    EXPECT_EQ(bus["kempston"], Json::parse(R"({"a": false, "down": false, "fire": false, "fire2": false,
                                               "left": false, "right": false, "start": false, "up": false})"));
    EXPECT_EQ(bus["divmmc"]["retn_state"], "Waiting");
    EXPECT_EQ(bus["ctc"]["ch"][0]["state"], "Reset");
    EXPECT_EQ(bus["dma"]["seq"], "Idle");
    EXPECT_EQ(bus["rtc"]["state"], "Idle");
    EXPECT_EQ(bus["flash_boot"], nullptr);
    EXPECT_EQ(bus["spi"]["flash"]["page"][0], nullptr);
    EXPECT_EQ(bus["ula_port"]["keys"]["rows"].size(), 8u);
    EXPECT_EQ(bus["ula_clip"], Json::parse("[0, 255, 0, 191]"));
    EXPECT_EQ(bus["next_regs"]["clip"][3], Json::parse("[0, 159, 0, 255]")) << "the tilemap's window";
    // Compares a second reading with the first, so a conversion that altered the machine would
    // fail here.
    EXPECT_EQ(m->debug_state_json(), j) << "taking the state changes nothing";
}

TEST(NextStateJson, JoystickBitsAndTheCardsInTheirSlots) {
    auto m = bare();
    m->joystick[1] = 0x81;  // right and start
    // 64 KiB of zeros, enough for a card to be present; slot 1 stays empty and must show as null.
    ASSERT_TRUE(m->insert_sd_bytes(0, Bytes(512 * 128)));
    Json bus = m->debug_state_json()["bus"];
    EXPECT_EQ(bus["kempston2"]["right"], true);
    EXPECT_EQ(bus["kempston2"]["start"], true);
    EXPECT_EQ(bus["kempston2"]["left"], false);
    EXPECT_EQ(bus["spi"]["sd1"], nullptr);
    EXPECT_EQ(bus["spi"]["sd0"]["write_overlay"], Json::object());
    EXPECT_EQ(bus["spi"]["sd0"]["phase"], "Idle");
    EXPECT_EQ(bus["spi"]["sd0"]["pending"], "Idle");
    EXPECT_EQ(bus["spi"]["sd0"]["last_command"], nullptr);

    // Sector keys are decimal text in byte order; a sector's 512 bytes are not elided.
    for (uint32_t sector : {9u, 10u, 100u}) m->spi.sd0->write_overlay.entries()[sector] = Bytes(512, uint8_t(sector));
    // A variant with data becomes an object named after it, while one without data, such as Idle
    // above, is just its name. All six buffer bytes appear although the count is 2, and 0x51 shows
    // as 81.
    m->spi.sd0->phase = sdcard::card_phase::Collecting{2, {0x51, 0, 0, 0, 0, 0}};
    m->spi.sd0->pending = sdcard::pending_transfer::ReadMulti{7};
    // The JSON is a snapshot, so it has to be taken again to show the fields just set.
    bus = m->debug_state_json()["bus"];
    const Json& overlay = bus["spi"]["sd0"]["write_overlay"];
    EXPECT_EQ(keys(overlay), (std::vector<std::string>{"10", "100", "9"}));
    EXPECT_EQ(overlay["9"].size(), 512u);
    EXPECT_EQ(overlay["100"][511], 100);
    EXPECT_EQ(bus["spi"]["sd0"]["phase"], Json::parse(R"({"Collecting": {"buf": [81, 0, 0, 0, 0, 0], "count": 2}})"));
    EXPECT_EQ(bus["spi"]["sd0"]["pending"], Json::parse(R"({"ReadMulti": {"sector": 7}})"));
}

TEST(NextStateJson, TheCpuCoreObject) {
    auto m = bare();
    Json core = m->debug_state_json()["cpu"]["core"];
    EXPECT_EQ(core["opened_cycle"], nullptr);
    EXPECT_EQ(core["finished_cycle"], nullptr);
    EXPECT_EQ(core["last_command"], nullptr);
    EXPECT_FALSE(core.contains("flags_q"));
    EXPECT_EQ(keys(core).size(), 28u);
    EXPECT_EQ(core["variant"], "Z80n");

    z80::Z80& c = m->cpu;
    c.opened_cycle = z80::BusCycle{z80::CycleKind::MemoryWrite, 32768, 255};
    // A pair becomes an array of two. The port read shows only its port, 0x253B or 9531, and the 9
    // given here does not appear.
    c.finished_cycle = {z80::BusCycle{z80::CycleKind::PortRead, 0x253B, 9}, 4};
    c.last_command = z80::Z80nCommand::MulDe;
    c.registers.af = 0x12A5;
    c.registers.interrupt_mode = z80::InterruptMode::Mode2;
    // This None is an enumerator and must appear as the text "None", unlike an absent optional,
    // which is null.
    c.alu_op_r = z80::AluOp::None;
    const Json cpu = m->debug_state_json()["cpu"];
    core = cpu["core"];
    // Compared as text, so the order of the keys counts here as well.
    EXPECT_EQ(core["opened_cycle"].dump(), R"({"MemoryWrite":{"address":32768,"value":255}})");
    EXPECT_EQ(core["finished_cycle"], Json::parse(R"([{"PortRead": {"port": 9531}}, 4])"));
    EXPECT_EQ(core["last_command"], "MulDe");
    EXPECT_EQ(core["registers"]["af"], 0x12A5);
    EXPECT_EQ(core["registers"]["interrupt_mode"], "Mode2");
    EXPECT_EQ(core["alu_op_r"], "None");
    EXPECT_EQ(keys(cpu), (std::vector<std::string>{"core", "frame_ts", "int_active"}));
}

// Records made up for the conversion rules alone.
struct Inner {
    std::vector<uint8_t> small;
    std::vector<uint16_t> large;
    template <class V>
    void visit(V& v) {
        // Visited in reverse alphabetical order on purpose for the check: the converter, not the
        // record, has to sort the keys.
        v("zeta", small), v("alpha", large);
    }
};
struct Outer {
    std::vector<Inner> items;
    // The map iterates by number as 9, 10, 1000, but the JSON keys are text and must come out as
    // "10", "1000", "9".
    std::map<uint32_t, uint8_t> by_number;
    std::optional<uint8_t> absent;
    double nan = std::nan("");
    double half = 0.5;
    int32_t negative = -7;
    template <class V>
    void visit(V& v) {
        v("items", items), v("by_number", by_number), v("absent", absent), v("nan", nan), v("half", half);
        v("negative", negative);
    }
};

TEST(NextStateJson, ArraysAbove512ElementsAreElidedWhereverTheyAre) {
    Outer o;
    // Pairs either side of the limit: 512 bytes stay a full array, while 513 values become
    // {"_elided_len": 513}. The long array is the 16-bit one in the first item and the byte one in
    // the second, so the rule counts elements, not bytes.
    o.items = {Inner{Bytes(512, 1), std::vector<uint16_t>(513, 2)}, Inner{Bytes(513), std::vector<uint16_t>(3, 4)}};
    o.by_number = {{9, 1}, {10, 2}, {1000, 3}};
    const Json j = state_json::convert(o);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"absent", "by_number", "half", "items", "nan", "negative"}));
    EXPECT_EQ(keys(j["items"][0]), (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(j["items"][0]["zeta"].size(), 512u);
    EXPECT_EQ(j["items"][0]["alpha"], Json::parse(R"({"_elided_len": 513})"));
    EXPECT_EQ(j["items"][1]["zeta"], Json::parse(R"({"_elided_len": 513})"));
    EXPECT_EQ(j["items"][1]["alpha"], Json::parse("[4, 4, 4]"));
    EXPECT_EQ(keys(j["by_number"]), (std::vector<std::string>{"10", "1000", "9"}));
    EXPECT_EQ(j["absent"], nullptr);
    EXPECT_EQ(j["nan"], nullptr);
    EXPECT_EQ(j["half"], 0.5);
    EXPECT_EQ(j["negative"], -7);
    // The rule also holds for an array of records: 513 items are replaced as a whole, so none of
    // their contents are shown.
    o.items.assign(513, Inner{});
    EXPECT_EQ(state_json::convert(o)["items"], Json::parse(R"({"_elided_len": 513})"));
}

// The reviewed state of a KS3 as built, kept beside this file.
TEST(NextStateJson, AFreshKs3MatchesTheReviewedGoldenState) {
    const auto golden = std::filesystem::path(KORVALE_NEXT_GOLDEN) / "fresh_ks3_state.json";
    // The comparison is on exact text, so the two-space indent and the final newline are part of
    // the golden file's format.
    const std::string got = bare(Board::Ks3)->debug_state_json().dump(2) + "\n";
    const auto want = platform::read_file(golden);
    ASSERT_TRUE(want) << golden;
    if (std::string(want->begin(), want->end()) != got) {
        // The new state goes to the temporary folder and the golden file is left untouched, so
        // accepting a change means copying it over by hand.
        const auto out = std::filesystem::temp_directory_path() / "fresh_ks3_state.json";
        (void)platform::write_file_atomic(out, std::span(reinterpret_cast<const uint8_t*>(got.data()), got.size()));
        FAIL() << "the state differs from " << golden << "; the new one is in " << out;
    }
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
