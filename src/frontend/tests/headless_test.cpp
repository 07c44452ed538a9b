#include "frontend/headless.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "base/log.hpp"
#include "frontend/build_machine.hpp"
#include "platform/file.hpp"
#include "test_support/testdata.hpp"
#include "test_support/next_stand_in_rom.hpp"
#include "test_support/png_screen.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using test_support::TempFolder;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A capture on a 48K ROM, copied in as the machine's ROM folder: the Sinclair ROM of
// the test data, or the free one where a test only needs a machine that boots.
struct Capture {
    TempFolder dir;
    std::filesystem::path rom;
    Args args;

    explicit Capture(const std::filesystem::path& testdata, MachineKind kind = MachineKind::Spectrum48K)
        : Capture(test_support::BootRom48{testdata / "roms" / "48.rom", "", true}, kind) {}
    explicit Capture(const test_support::BootRom48& boot, MachineKind kind = MachineKind::Spectrum48K) {
        rom = dir.folder("roms") / "48.rom";
        std::filesystem::copy_file(boot.path, rom);
        args.machine = kind;
        args.roms_dir = dir / "roms";
        args.screenshot = dir / "out.png";
    }
    std::vector<std::string> screen() const {
        const auto png = test_support::decode_png(*args.screenshot);
        if (!png) return {"(no PNG)"};
        EXPECT_EQ(png->width, 352u);
        EXPECT_EQ(png->height, 296u);
        return test_support::picture_text(*png, rom);
    }
};


TEST(Headless, ScreenshotShowsTheStartUpScreen) {
    KORVALE_REQUIRE_48K_ROM(boot);
    for (MachineKind kind : {MachineKind::Spectrum16K, MachineKind::Spectrum48K}) {
        Capture c(boot, kind);
        c.args.screenshot_frames = 200;
        c.args.state_json = c.dir / "state.json";
        auto r = run_headless(c.args);
        ASSERT_TRUE(r) << r.error().to_string();
        const auto text = c.screen();
        ASSERT_EQ(text.size(), 24u);
        EXPECT_EQ(text[23], boot.banner) << machines::machine_id(kind);
        // The classic models' state: the processor, the ULA, the paging and the tape.
        const nlohmann::json state = nlohmann::json::parse(slurp(*c.args.state_json), nullptr, false);
        ASSERT_TRUE(state.is_object()) << slurp(*c.args.state_json);
        EXPECT_EQ(state["machine"], std::string(machines::machine_id(kind)));
        EXPECT_TRUE(state["cpu"]["pc"].is_number());
        EXPECT_TRUE(state["cpu"].contains("iff1"));
        EXPECT_EQ(state["frame"], 200);
        EXPECT_EQ(state["memory"]["slot_pages"].size(), 8u);
        EXPECT_EQ(state.contains("tape"), kind == MachineKind::Spectrum48K) << "the 16K has no deck";
    }
}

TEST(Headless, TypedKeysShowOnTheScreenAndTheVideoHoldsEveryFrame) {
    KORVALE_REQUIRE_TESTDATA(data);
    Capture c(data, MachineKind::Spectrum16K);
    c.args.screenshot_frames = 300;
    c.args.video = c.dir / "v.png";
    // K mode makes P the PRINT keyword; then the digits in L mode.
    c.args.keys = "200:p 220:1 240:2 260:caps+z";
    logging::CaptureSink log;
    auto r = run_headless(c.args);
    ASSERT_TRUE(r) << r.error().to_string();
    const auto text = c.screen();
    ASSERT_EQ(text.size(), 24u);
    EXPECT_TRUE(text[23].starts_with("PRINT 12")) << text[23];
    EXPECT_EQ(test_support::apng_frame_count(*c.args.video), 300u);
    EXPECT_TRUE(log.messages(logging::Level::Warn).empty());
}

// Both savestates named: both written, one compressed and one raw, and either carries
// the run into the next one.
TEST(Headless, SavestateCarriesTheRunIntoTheNextOne) {
    KORVALE_REQUIRE_TESTDATA(data);
    Capture first(data, MachineKind::Spectrum48K);
    first.args.screenshot_frames = 250;
    first.args.keys = "200:p 220:7";
    first.args.savestate = first.dir / "s.kvst";
    first.args.savestate_raw = first.dir / "raw.kvst";
    auto r = run_headless(first.args);
    ASSERT_TRUE(r) << r.error().to_string();
    const std::vector<uint8_t> packed = platform::read_file(*first.args.savestate).value();
    const std::vector<uint8_t> raw = platform::read_file(*first.args.savestate_raw).value();
    ASSERT_GT(packed.size(), 16u);
    ASSERT_GT(raw.size(), 16u);
    EXPECT_LT(packed.size(), raw.size()) << "the --savestate file is the compressed one";

    for (const std::filesystem::path& state : {*first.args.savestate, *first.args.savestate_raw}) {
        // The second run resumes the frame counter, so the key script counts on from 250.
        Capture second(data, MachineKind::Spectrum48K);
        second.args.loadstate = state;
        second.args.screenshot_frames = 50;
        second.args.keys = "260:8";
        logging::CaptureSink log;
        r = run_headless(second.args);
        ASSERT_TRUE(r) << r.error().to_string();
        const auto infos = log.messages(logging::Level::Info);
        EXPECT_NE(std::find(infos.begin(), infos.end(),
                            "loaded savestate " + state.string() + " (frame counter resumes at 250)"),
                  infos.end());
        const auto text = second.screen();
        ASSERT_EQ(text.size(), 24u);
        EXPECT_TRUE(text[23].starts_with("PRINT 78")) << text[23] << " " << state;
    }
}

TEST(Headless, NoFramesStillWritesOneVideoFrame) {
    KORVALE_REQUIRE_48K_ROM(boot);
    Capture c(boot, MachineKind::Spectrum16K);
    c.args.screenshot_frames = 0;
    c.args.video = c.dir / "v.png";
    auto r = run_headless(c.args);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(test_support::apng_frame_count(*c.args.video), 1u);
    EXPECT_TRUE(std::filesystem::exists(*c.args.screenshot));
}

// The Next from the command line: its card in slot 0 writable, its ESP UART on the
// loopback, a picture after 200 frames.
TEST(Headless, TheNextStartsWithItsCardAndTheLoopback) {
    TempFolder dir;
    dir.sized_file(std::filesystem::path("roms") / "tbblue_loader.rom", 8192);
    const auto card = dir.sized_file("card.img", 512 * 64);
    Args args;
    args.machine = MachineKind::SpectrumNext;
    args.board.model = Board::Model::Ks3;
    args.roms_dir = dir / "roms";
    args.sd0 = card;
    args.esp = EspEndpointKind::Loopback;
    args.screenshot = dir / "s.png";
    args.screenshot_frames = 200;
    logging::CaptureSink log(logging::Level::Info);
    auto r = run_headless(args);
    ASSERT_TRUE(r) << r.error().to_string();
    const auto lines = log.messages(logging::Level::Info);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "attached SD slot 0 (read-write): " + card.string()), lines.end());
    for (const std::string& w : log.messages(logging::Level::Warn)) EXPECT_FALSE(w.starts_with("esp")) << w;
    const auto png = test_support::decode_png(*args.screenshot);
    ASSERT_TRUE(png);
}

// A --load on the Next waits for the boot: until idle, ENTER, idle again, at most
// --max-boot-frames, and then goes in through the Next's loader; only a boot that went
// idle is cached. The boot's frames are not the capture's.
TEST(Headless, TheNextLoadsItsProgramAfterTheBoot) {
    struct Case {
        const char* what;
        std::vector<uint8_t> rom;
        std::string loaded;  // the log line of the load
        bool cached;
    };
    // Each leaves the configuration mode at once, as the firmware does on handing over.
    const std::vector<uint8_t> still = test_support::next_stand_in_rom(test_support::StandIn::Still);
    const Case cases[] = {
        {"runs through its memory", test_support::next_stand_in_rom(test_support::StandIn::Restless),
         "--load: loaded after 150 boot frames", false},
        {"sits in a loop", still, "--load: loaded after 109 boot frames", true},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        dir.bytes(std::filesystem::path("roms") / "tbblue_loader.rom", c.rom);
        // A 48K snapshot whose PC (0x8000, on the stack) is a JR $.
        std::vector<uint8_t> sna(49179, 0);
        sna[23] = 0x00, sna[24] = 0xFF;  // SP 0xFF00
        sna[27 + 0xFF00 - 0x4000] = 0x00, sna[27 + 0xFF01 - 0x4000] = 0x80;
        sna[27 + 0x8000 - 0x4000] = 0x18, sna[27 + 0x8001 - 0x4000] = 0xFE;
        Args args;
        args.machine = MachineKind::SpectrumNext;
        args.board.model = Board::Model::Ks2;
        args.roms_dir = dir / "roms";
        args.load = dir.bytes("game.sna", sna);
        args.max_boot_frames = 150;
        args.screenshot = dir / "s.png";
        args.screenshot_frames = 10;
        args.savestate_raw = dir / "after.kvst";
        logging::CaptureSink log(logging::Level::Info);
        auto r = run_headless(args, dir / "config.json");
        ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
        const auto lines = log.messages(logging::Level::Info);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.loaded), lines.end()) << c.what;
        EXPECT_EQ(std::filesystem::exists(dir / "boot-states"), c.cached) << c.what;
        // The program runs, and the frame counter holds the boot and the capture.
        auto m = build_machine(machine_inputs(args, false));
        ASSERT_TRUE(m) << m.error().to_string();
        const std::vector<uint8_t> saved = platform::read_file(*args.savestate_raw).value();
        ASSERT_TRUE(m->machine->load_state(saved));
        EXPECT_EQ(m->machine->pc(), 0x8000) << c.what;
        EXPECT_EQ(m->machine->frame_count(), (c.cached ? 109u : 150u) + 10u) << c.what;
    }
}

// The script's hooks run in the capture: its breakpoint is placed at load, on_frame
// sees each frame, prints reach the log after the hook, and stop() ends the run.
TEST(Headless, AScriptHooksTheRunAndStopsIt) {
    KORVALE_REQUIRE_48K_ROM(boot);
    Capture c(boot, MachineKind::Spectrum48K);
    c.args.screenshot_frames = 200;
    c.args.script = c.dir.file("hooks.rhai", R"(
        let hits = 0;
        breakpoint(0x0038);
        fn on_breakpoint(id, pc) { hits += 1; }
        fn on_frame(f) {
            if f == 150 { print(`hits ${hits > 0} pc ${pc_of()}`); stop(); }
        }
        fn pc_of() { get_machine_state().pc >= 0 }
    )");
    logging::CaptureSink log(logging::Level::Info);
    auto r = run_headless(c.args);
    ASSERT_TRUE(r) << r.error().to_string();
    const auto lines = log.messages(logging::Level::Info);
    auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(has("script: loaded " + c.args.script->string() + " [on_breakpoint, on_frame, pc_of]"));
    EXPECT_TRUE(has("\t[script] hits true pc true"));
    EXPECT_TRUE(has("script: stop() ended the run at frame 150"));
    EXPECT_TRUE(std::filesystem::exists(*c.args.screenshot));
}

// A hook that fails at every frame does not write a line a frame: its report comes once,
// then once a second with the count, the count left over when the run ends.
TEST(Headless, AHookThatFailsEveryFrameIsLoggedWithACount) {
    KORVALE_REQUIRE_48K_ROM(boot);
    Capture c(boot, MachineKind::Spectrum48K);
    c.args.screenshot_frames = 200;
    c.args.script = c.dir.file("fails.rhai", "fn on_frame(f) { let x = f / 0; }");
    logging::CaptureSink log(logging::Level::Error);
    const auto started = std::chrono::steady_clock::now();
    auto r = run_headless(c.args);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(r) << r.error().to_string();
    const auto lines = log.messages(logging::Level::Error);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(double(lines.size()), seconds + 2) << "once, then at most once a second, then what is left";
    for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("[script on_frame error: ")) << line;
    EXPECT_EQ(lines[0].find(" more"), std::string::npos) << lines[0];
    EXPECT_NE(lines.back().find(" more"), std::string::npos) << lines.back();
}

TEST(Headless, FailuresEndTheRunAndWriteNothing) {
    const test_support::ScopedEnv no_system_roms("KORVALE_SYSTEM_ROMS", "");  // no free ROM stands in
    KORVALE_REQUIRE_48K_ROM(boot);
    struct Case {
        const char* what;
        void (*setup)(Capture&);
        std::string (*expected)(const Capture&);
    };
    const Case cases[] = {
        {"missing ROM", [](Capture& c) { std::filesystem::remove(c.rom); },
         [](const Capture& c) { return "failed to read ROM: " + c.rom.string() + ": No such file or directory"; }},
        {"script whose top level fails", [](Capture& c) { c.args.script = c.dir.file("s.rhai", "throw \"boom\";"); },
         [](const Capture& c) {
             return "script load failed: " + c.args.script->string() + ": runtime error: boom (line 1, position 1)";
         }},
        {"missing script", [](Capture& c) { c.args.script = c.dir / "none.rhai"; },
         [](const Capture& c) { return "open " + c.args.script->string() + ": No such file or directory"; }},
        {"disk on a 16K", [](Capture& c) { c.args.disk = c.dir.file("d.dsk", "x"); },
         [](const Capture& c) {
             return "insert disk " + c.args.disk->string() + ": insert_media not implemented for ZX Spectrum 16K";
         }},
        {"savestate that is none", [](Capture& c) { c.args.loadstate = c.dir.file("bad.kvst", "not a state"); },
         [](const Capture& c) { return "--loadstate " + c.args.loadstate->string() + ": not a Korvale savestate (bad magic)"; }},
        {"state JSON into a missing folder", [](Capture& c) { c.args.state_json = c.dir / "none" / "state.json"; },
         [](const Capture& c) { return "write " + c.args.state_json->string() + ": No such file or directory"; }},
        {"screenshot at a folder", [](Capture& c) { c.args.screenshot = c.dir.folder("shots"); },
         [](const Capture& c) { return "--screenshot " + c.args.screenshot->string() + ": is a folder, not a regular file"; }},
    };
    for (const auto& k : cases) {
        Capture c(boot, MachineKind::Spectrum16K);
        c.args.screenshot_frames = 5;
        // Every output is asked for: a failed run must leave none of them, not even the
        // video whose encoder was already running.
        c.args.video = c.dir / "v.png";
        c.args.savestate = c.dir / "s.kvst";
        c.args.state_json = c.dir / "state.json";
        k.setup(c);
        const std::vector<std::string> before = c.dir.entries();
        auto r = run_headless(c.args);
        ASSERT_FALSE(r) << k.what;
        EXPECT_EQ(r.error().to_string(), k.expected(c)) << k.what;
        EXPECT_EQ(c.dir.entries(), before) << k.what;
    }
}

}  // namespace
}  // namespace korvale::frontend
