/*
 * Checks how resolve_command_line turns an argument list and a settings file into either an Args
 * value or a ParserExit holding text and a status. The helper resolve() writes a Config to the
 * shared file, puts --config in front of the arguments, runs the call under a log capture and
 * hands back the result with the filtered messages as an Outcome; with() builds a Config by
 * changing the defaults. One test walks a table of arguments, settings, expected fields and
 * expected warnings, and the others look at info lines, parser errors, what is written back,
 * missing ROMs and the version text. The settings file and HOME are shared by the whole process,
 * so a test writes the settings it depends on before it resolves, and two such calls must not
 * overlap.
 */
#include "cli/resolve.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include <sys/stat.h>

#include "base/log.hpp"
#include "cli/tests/helpers.hpp"
#include "test_support/scoped_env.hpp"

namespace korvale::cli {
namespace {

namespace fs = std::filesystem;
using frontend::Config;
using logging::Level;

// Every case uses the same file and writes its own settings into it first. HOME points into the
// same folder, so nothing reaches the real home.
struct World {
    testing::TempFolder tmp;
    // Members are initialised in declaration order, so tmp has to stay above the two paths that
    // are built from it.
    fs::path config = tmp / "config.json";
    fs::path home = tmp.folder("home");
    // The last argument, 1, makes setenv replace a HOME that is already set; with 0 the real one
    // would stay in force.
    World() { setenv("HOME", home.c_str(), 1); }
};
// The static is built on the first call and lives until the process ends, so HOME changes only
// once this has been called. Call it before anything that may look HOME up, such as
// frontend::default_config_path().
World& world() {
    static World w;
    return w;
}

struct Outcome {
    // Holds Args when the run may go on, or ParserExit when the command line ends it, as with
    // --version (status 0) or a usage error (status 2).
    std::variant<Args, ParserExit> result;
    // Kept in the order they were logged; the table test compares the whole list, so order and
    // count matter.
    std::vector<std::string> warnings;  // korvale::args and frontend::run
    std::vector<std::string> infos;     // korvale::args

    // Returns a reference into this Outcome, so the Outcome must outlive its use. An unexpected
    // exit is recorded as a failure that does not stop the test, with the exit text in the
    // message.
    const Args& args() const {
        if (auto* e = std::get_if<ParserExit>(&result)) {
            ADD_FAILURE() << "exited: " << e->text;
            // Static because a reference to it is returned; the caller then goes on checking a
            // default Args instead of reading a variant that holds the other type.
            static const Args none;
            return none;
        }
        return std::get<Args>(result);
    }
};

// Takes args by value because it puts the program name and --config in front of them. The caller
// passes only the options under test, and leaving out config means the default settings.
Outcome resolve(std::vector<std::string> args, const Config& config = {}) {
    World& w = world();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before resolve_command_line reads it. A named stream could still hold the text in its
    // buffer at that point. value() throws if the settings cannot be serialized.
    std::ofstream(w.config, std::ios::binary) << config.serialize().value();
    args.insert(args.begin(), {"korvale", "--config", w.config.string()});
    // Must exist before the call below, or the messages logged during it would be missed.
    logging::CaptureSink capture;
    // The store starts from the default path under the temporary HOME, while --config names
    // another file. A new store for each call keeps one case's settings out of the next.
    platform::ConfigStore store(frontend::default_config_path());
    Outcome o{resolve_command_line(args, store), {}, {}};
    for (const auto& r : capture.records()) {
        // Filtering by target as well as level keeps messages from other parts of the program out
        // of the exact comparisons.
        if (r.level == Level::Warn && (r.target == "korvale::args" || r.target == "frontend::run"))
            o.warnings.push_back(r.message);
        if (r.level == Level::Info && r.target == "korvale::args") o.infos.push_back(r.message);
    }
    return o;
}

// Starts from a default Config, so a case states only the settings that differ and the rest follow
// the defaults.
Config with(std::function<void(Config&)> change) {
    Config c;
    change(c);
    return c;
}

TEST(ResolveCommandLine, OverridesPairsAndWarnings) {
    testing::TempFolder tmp;
    // These files drive the choice of machine. A typed --machine wins over a savestate, and a
    // savestate wins over the first --load file: the 128K state given together with the 48K .sna
    // yields the 128K. The savestate text is built with an explicit length of 9 because its sixth
    // byte is zero, where a plain C string would end.
    const auto z80_128 = tmp.bytes("snap128.z80", testing::z80_128_fixture());
    const auto sna48 = tmp.bytes("snap48.sna", testing::sna48_fixture());
    // Two bytes are too few to tell a machine from, so the case using this file expects the
    // configured plus3 instead.
    const auto broken = tmp.file("broken.z80", "xx");
    // A savestate's header as far as its machine marker (3: the 128K).
    const auto state128 = tmp.file("s128.kvst", std::string("SVST\x17\0\x01v\x03", 9) + "payload");
    const std::string sd = (tmp / "card.img").string();

    // One row of the table. check looks at the fields the row cares about, while warnings is the
    // complete expected list, so an empty one asserts that nothing was warned about.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Config config;
        std::function<void(const Args&)> check;
        std::vector<std::string> warnings;
    };
    // Rows about precedence use settings that differ from the defaults, so the source of a value
    // can be seen. With 12000 configured, no option gives 12000, and a typed --hdp-port 11001
    // gives 11001 although that equals the built-in default; the resolver therefore has to know
    // that an option was typed and cannot just compare it with the default. Some checks capture sd
    // by reference, which works because the table is used only inside this function.
    const Case cases[] = {
        {"defaults", {}, {}, [](const Args& a) {
             // An untouched configuration gives the Next, but an unrecognised name does not fall
             // back to it: "zx81" gives the 48K.
             EXPECT_EQ(a.machine, MachineKind::SpectrumNext);
             EXPECT_EQ(a.hdp_port, 11001);
             EXPECT_FALSE(a.hdp || a.dzrp);
             // Null is also the result for an endpoint that is not matched. Endpoint and protocol
             // names are compared exactly, so "Bridge" attaches nothing and warns, and "HDP"
             // switches on neither protocol without a warning. Machine names are looser: "NEXT"
             // and "next " both give the Next.
             EXPECT_EQ(a.esp, EspEndpointKind::Null);
             EXPECT_EQ(a.esp_port, 11002);
             // The extra parentheses stop the preprocessor from splitting the macro's argument at
             // the comma inside the braces. The flag becomes true for a KS1 with --ks1-ram 2,
             // where code() is 1; with --ks1-ram 1 code() is 0.
             EXPECT_EQ(a.board, (Board{Board::Model::Ks3, false}));
             EXPECT_FALSE(a.no_mem_wait || a.no_im2_daisy || a.no_rtc);
             EXPECT_EQ(a.nex_route, NexRoute::Auto);
             EXPECT_EQ(a.screenshot_frames, 600u);
             EXPECT_EQ(a.pc_trace_to, 4294967295u);
             // auto_keys has no value until asked for; --select alone fills in 160, and a typed
             // count such as 200 replaces that.
             EXPECT_FALSE(a.load || a.auto_keys || a.max_speed);
             EXPECT_EQ(a.next_joy_left, 0);
             EXPECT_EQ(a.next_joy_right, 1);
             EXPECT_EQ(a.classic_interface, ClassicInterface::None);
         }, {}},
        {"configured port", {}, with([](Config& c) { c.debug.hdp_port = 12000; }),
         [](const Args& a) { EXPECT_EQ(a.hdp_port, 12000); }, {}},
        {"typed port equal to the default", {"--hdp-port", "11001"}, with([](Config& c) { c.debug.hdp_port = 12000; }),
         [](const Args& a) { EXPECT_EQ(a.hdp_port, 11001); }, {}},
        {"configured speed cap", {}, with([](Config& c) { c.emulation.max_speed = 2; }),
         [](const Args& a) { EXPECT_EQ(a.max_speed, 2); }, {}},
        {"typed speed cap", {"--max-speed", "1"}, with([](Config& c) { c.emulation.max_speed = 2; }),
         [](const Args& a) { EXPECT_EQ(a.max_speed, 1); }, {}},
        {"mem-wait then no-mem-wait", {"--mem-wait", "--no-mem-wait"}, {},
         [](const Args& a) { EXPECT_TRUE(a.no_mem_wait); }, {}},
        {"no-mem-wait then mem-wait", {"--no-mem-wait", "--mem-wait"}, with([](Config& c) { c.emulation.mem_wait = false; }),
         [](const Args& a) { EXPECT_FALSE(a.no_mem_wait); }, {}},
        {"pairs from the configuration", {},
         with([](Config& c) { c.emulation.mem_wait = false; c.emulation.im2_daisy = false; c.emulation.rtc = false; }),
         [](const Args& a) { EXPECT_TRUE(a.no_mem_wait && a.no_im2_daisy && a.no_rtc); }, {}},
        {"configured protocol", {}, with([](Config& c) { c.debug.protocol = "both"; }),
         [](const Args& a) { EXPECT_TRUE(a.hdp && a.dzrp); }, {}},
        {"protocol compared exactly", {}, with([](Config& c) { c.debug.protocol = "HDP"; }),
         [](const Args& a) { EXPECT_FALSE(a.hdp || a.dzrp); }, {}},
        {"typed protocol", {"--debug-protocol", "hdp"}, with([](Config& c) { c.debug.protocol = "both"; }),
         [](const Args& a) { EXPECT_TRUE(a.hdp); EXPECT_FALSE(a.dzrp); }, {}},
        {"positional program before the --load files", {"--load", "b.sna", "a.nex", "--load", "c.txi"}, {},
         [](const Args& a) {
             // The positional file takes the first place even though --load b.sna was typed before
             // it. The --load files keep their own order behind it, so b.sna, a.nex, c.txi becomes
             // a.nex followed by b.sna and c.txi.
             EXPECT_EQ(a.load, fs::path("a.nex"));
             EXPECT_EQ(a.load_rest, (std::vector<fs::path>{"b.sna", "c.txi"}));
         }, {}},
        {"positional disk on a 48K", {"--machine", "48k", "game.dsk"}, {},
         [](const Args& a) { EXPECT_EQ(a.disk, fs::path("game.dsk")); EXPECT_EQ(a.machine, MachineKind::Spectrum48K); }, {}},
        {"positional tape and savestate", {"game.tzx", "--machine", "128k"}, {},
         [](const Args& a) { EXPECT_EQ(a.tape, fs::path("game.tzx")); }, {}},
        {"positional savestate", {"s.kvst"}, {},
         [](const Args& a) { EXPECT_EQ(a.loadstate, fs::path("s.kvst")); }, {}},
        {"--loadstate names its machine", {"--loadstate", state128.string(), "--load", sna48.string()}, {},
         [](const Args& a) { EXPECT_EQ(a.machine, MachineKind::Spectrum128K); }, {}},
        {"--machine wins over --loadstate", {"--loadstate", state128.string(), "--machine", "48k"}, {},
         [](const Args& a) { EXPECT_EQ(a.machine, MachineKind::Spectrum48K); }, {}},
        {"unreadable --loadstate gives the configured machine", {"--loadstate", "missing.kvst"},
         with([](Config& c) { c.default_machine = "plus3"; }),
         [](const Args& a) { EXPECT_EQ(a.machine, MachineKind::SpectrumPlus3); }, {}},
        {"first --load a 128K z80", {"--load", z80_128.string()}, {},
         [](const Args& a) { EXPECT_EQ(a.machine, MachineKind::Spectrum128K); }, {}},
        {"first --load a 48K sna", {"--load", sna48.string()}, {},
         [](const Args& a) { EXPECT_EQ(a.machine, MachineKind::Spectrum48K); }, {}},
        {"unreadable z80 gives the configured machine", {"--load", broken.string()},
         with([](Config& c) { c.default_machine = "plus3"; }),
         [](const Args& a) { EXPECT_EQ(a.machine, MachineKind::SpectrumPlus3); }, {}},
        {"nex gives the configured machine", {"--load", "x.nex"}, with([](Config& c) { c.default_machine = "128"; }),
         [](const Args& a) { EXPECT_EQ(a.machine, MachineKind::Spectrum128K); }, {}},
        {"TXI in capitals", {"--load", "x.TXI"}, with([](Config& c) { c.default_machine = "48k"; }),
         [](const Args& a) { EXPECT_EQ(a.machine, MachineKind::SpectrumNext); }, {}},
        {"default machine trimmed", {}, with([](Config& c) { c.default_machine = "next "; }),
         [](const Args& a) { EXPECT_EQ(a.machine, MachineKind::SpectrumNext); }, {}},
        {"default machine in capitals", {}, with([](Config& c) { c.default_machine = "NEXT"; }),
         [](const Args& a) { EXPECT_EQ(a.machine, MachineKind::SpectrumNext); }, {}},
        {"unknown default machine", {}, with([](Config& c) { c.default_machine = "zx81"; }),
         [](const Args& a) { EXPECT_EQ(a.machine, MachineKind::Spectrum48K); }, {}},
        {"ks2 with ks1 ram", {"--board", "ks2", "--ks1-ram", "2"}, {},
         [](const Args& a) { EXPECT_EQ(a.board, (Board{Board::Model::Ks2, false})); },
         {"--ks1-ram ignored: the ks2 has a fixed amount of RAM"}},
        {"ks1 ram on a configured ks1", {"--ks1-ram", "2"},
         with([](Config& c) { c.emulation.board = frontend::BoardChoice::Ks1; c.emulation.ks1_two_mb = false; }),
         [](const Args& a) { EXPECT_EQ(a.board, (Board{Board::Model::Ks1, true})); EXPECT_EQ(a.board.code(), 1); }, {}},
        {"ks1 ram 1 on a ks1", {"--board", "ks1", "--ks1-ram", "1"}, {},
         [](const Args& a) { EXPECT_EQ(a.board.code(), 0); }, {}},
        {"ks1 ram on a configured ks3", {"--ks1-ram", "2"}, {},
         [](const Args& a) { EXPECT_EQ(a.board.model, Board::Model::Ks3); },
         {"--ks1-ram ignored: the ks3 has a fixed amount of RAM"}},
        {"board on a classic machine", {"--machine", "48k", "--board", "ks1"}, {},
         [](const Args& a) { EXPECT_EQ(a.board.model, Board::Model::Ks1); },
         {"--board ignored: the board is a Next option (--machine next)"}},
        {"sd on a 48K", {"--machine", "48k", "--sd", sd}, {},
         [&](const Args& a) { EXPECT_EQ(a.sd0, fs::path(sd)); EXPECT_TRUE(a.sd0_from_cli); EXPECT_FALSE(a.sd1_from_cli); },
         {"--sd/--sd0/--sd1 ignored: SD card slots exist only on the Next (--machine next)"}},
        {"configured sd", {}, with([&](Config& c) { c.paths.sd1 = sd; c.paths.sd1_read_only = true; }),
         [&](const Args& a) { EXPECT_EQ(a.sd1, fs::path(sd)); EXPECT_FALSE(a.sd1_from_cli); EXPECT_TRUE(a.sd1_read_only); }, {}},
        {"flash on a classic machine", {"--machine", "plus3", "--flash", "f.bin", "--flash-ro"}, {},
         [](const Args& a) { EXPECT_TRUE(a.flash && a.flash->is_absolute()); EXPECT_TRUE(a.flash_read_only); },
         {"--flash ignored: the configuration flash exists only on the Next (--machine next)"}},
        {"endpoint differing in case", {}, with([](Config& c) { c.esp.endpoint = "Bridge"; }),
         [](const Args& a) { EXPECT_EQ(a.esp, EspEndpointKind::Null); },
         {"unknown esp.endpoint \"Bridge\"; nothing attached (expected null, loopback, bridge or esp)"}},
        {"configured bridge on a classic machine", {"--machine", "48k"}, with([](Config& c) { c.esp.endpoint = "bridge"; }),
         [](const Args& a) { EXPECT_EQ(a.esp, EspEndpointKind::Bridge); },
         {"--esp ignored: the ESP UART exists only on the Next (--machine next)"}},
        {"esp port with loopback", {"--esp", "loopback", "--esp-port", "5"}, {},
         [](const Args& a) { EXPECT_EQ(a.esp_port, 5); },
         {"--esp-port ignored: only the bridge endpoint listens on a port"}},
        {"esp port with bridge", {"--esp", "bridge", "--esp-port", "6"}, {},
         [](const Args& a) { EXPECT_EQ(a.esp, EspEndpointKind::Bridge); EXPECT_EQ(a.esp_port, 6); }, {}},
        {"both savestates", {"--savestate", "a.kvst", "--savestate-raw", "b.kvst"}, {},
         [](const Args& a) {
             // The two options fill separate fields and neither cancels the other; the next row
             // checks that the raw one stays empty when only --savestate is given.
             EXPECT_EQ(a.savestate, fs::path("a.kvst"));
             EXPECT_EQ(a.savestate_raw, fs::path("b.kvst"));
         }, {}},
        {"compressed savestate", {"--savestate", "a.kvst"}, {},
         [](const Args& a) { EXPECT_EQ(a.savestate, fs::path("a.kvst")); EXPECT_EQ(a.savestate_raw, std::nullopt); }, {}},
        {"select alone", {"--select"}, {},
         [](const Args& a) { EXPECT_EQ(a.auto_keys, 160u); EXPECT_TRUE(a.select); }, {}},
        {"select with auto-keys", {"--select", "--auto-keys", "200"}, {},
         [](const Args& a) { EXPECT_EQ(a.auto_keys, 200u); }, {}},
        {"select and auto-keys under --load", {"--auto-keys", "--select", "--load", "x.nex"}, {},
         [](const Args& a) { EXPECT_TRUE(a.select); EXPECT_EQ(a.auto_keys, 160u); },
         {"--select ignored: --load drives the boot keys from machine idle, not a frame count",
          "--auto-keys ignored: --load drives the boot keys from machine idle, not a frame count (--max-boot-frames "
          "bounds how long that boot may take)"}},
        {"max-boot-frames with nothing to load", {"--max-boot-frames", "900"}, {},
         [](const Args& a) { EXPECT_EQ(a.max_boot_frames, 900u); },
         {"--max-boot-frames ignored: it bounds a --load boot, and nothing is being loaded"}},
        {"video output override and configuration-only fields", {"--video-output", "hdmi"},
         with([](Config& c) {
             // These values differ from what the defaults row sees: the joystick ports start at 0
             // and 1, and here they must come out as 6 and 0.
             c.input.next_joy_left = "md2";
             c.input.next_joy_right = "Kempston1";
             c.input.classic_interface = "cursor";
             c.input.mouse_enabled = false;
             c.overlay.zoom = 1.5f;
             c.view.scale = 3;
         }),
         [](const Args& a) {
             // The typed output lands in its own field, while view keeps the configured Vga.
             // Keeping them apart lets a one-run override exist without changing the view
             // settings.
             EXPECT_EQ(a.video_output, VideoOutput::Hdmi);
             EXPECT_EQ(a.view.video_output, VideoOutput::Vga);
             EXPECT_EQ(a.next_joy_left, 6);
             EXPECT_EQ(a.next_joy_right, 0);
             EXPECT_EQ(a.classic_interface, ClassicInterface::Cursor);
             EXPECT_FALSE(a.mouse_enabled);
             // Exact comparison works here because 1.5 has an exact binary representation; a value
             // such as 1.1 would depend on how the file rounds it.
             EXPECT_EQ(a.overlay_zoom, 1.5f);
             EXPECT_EQ(a.view.scale, 3);
         }, {}},
    };
    for (const auto& c : cases) {
        // The rows share the same assertion lines, so without this a failure would not say which
        // row it came from.
        SCOPED_TRACE(c.what);
        // Kept in a named variable because args() refers into it and the warnings are read
        // afterwards.
        const Outcome o = resolve(c.args, c.config);
        c.check(o.args());
        // An "ignored" warning does not mean the field was cleared. With --esp loopback --esp-port
        // 5 the warning appears and esp_port is still 5, and --sd on a 48K still fills sd0.
        EXPECT_EQ(o.warnings, c.warnings);
    }
}

// The filled-in frame number is announced only when --select supplied it. The first call must log
// the line with 160, and the second, with its typed 200, must not log it at all.
TEST(ResolveCommandLine, SelectImpliesAutoKeysWithAnInfoLine) {
    const Outcome o = resolve({"--select"});
    EXPECT_NE(std::find(o.infos.begin(), o.infos.end(), "--select implies --auto-keys; starting the boot keys at frame 160"),
              o.infos.end());
    const Outcome given = resolve({"--select", "--auto-keys", "200"});
    for (const auto& m : given.infos) EXPECT_EQ(m.find("--select implies"), std::string::npos);
}

// A positional file is sorted by its extension and then clashes with the option for the same slot:
// game.tap is a tape, so it collides with --tape. The message names the positional file first even
// when the option was typed first, as in the savestate row.
TEST(ResolveCommandLine, FileErrorsGoThroughTheParserWithStatusTwo) {
    struct Case { std::vector<std::string> args; std::string message; };
    const Case cases[] = {
        {{"game.tap", "--tape", "other.tap"}, "game.tap and `--tape` both name a file to open"},
        {{"--loadstate", "a.kvst", "b.kvst"}, "b.kvst and `--loadstate` both name a file to open"},
        {{"notes.txt"}, "notes.txt: not a file Korvale opens (.nex .txi .sna .snx .z80 .tap .tzx .dsk .edsk .kvst)"},
    };
    for (const auto& c : cases) {
        const Outcome o = resolve(c.args);
        // An ASSERT, since std::get on the next line would throw if the result were an Args. It
        // ends the whole test, so later rows are not tried.
        ASSERT_TRUE(std::holds_alternative<ParserExit>(o.result)) << c.message;
        const auto& e = std::get<ParserExit>(o.result);
        EXPECT_EQ(e.status, 2);
        // rfind with position 0 can match only at the start, so this means "begins with". The
        // newline in the pattern makes the first line match in full, and the usage text may follow
        // it.
        EXPECT_EQ(e.text.rfind("error: " + c.message + "\n", 0), 0u) << e.text;
        EXPECT_NE(e.text.find("Usage: korvale"), std::string::npos);
    }
}

// Types many options at once and then compares the saved file with the one setting that may have
// changed.
TEST(ResolveCommandLine, OnlyRomsDirIsWrittenBack) {
    testing::TempFolder tmp;
    const fs::path roms = tmp.folder("roms");
    const auto here = fs::current_path();
    // Relative names such as "roms" and "card.img" can now be checked against known absolute
    // paths. The working directory belongs to the whole process, so it is put back right after the
    // call, ahead of the assertions.
    fs::current_path(tmp.path());
    const Outcome o = resolve({"--roms-dir", "roms", "--machine", "48k", "--sd", "card.img", "--sd1", "d.img",
                               "--flash", "f.bin", "--hdp-port", "4000", "--esp", "loopback", "--rtc"},
                              with([](Config& c) { c.default_machine = "128k"; }));
    fs::current_path(here);
    const Args& a = o.args();
    EXPECT_EQ(a.roms_dir, roms);
    EXPECT_EQ(a.sd0, tmp / "card.img");  // made absolute, used for this run only
    EXPECT_EQ(a.sd1, tmp / "d.img");
    // The list is complete and ordered, so a new info line from korvale::args breaks this test.
    // The port, flash, ESP and clock options add none, and sd1 is reported as a --sd override too.
    EXPECT_EQ(o.infos, (std::vector<std::string>{
                           fmt::format("config: using {} (--config)", world().config.string()),
                           fmt::format("roms dir: {}", roms.string()),
                           fmt::format("sd0: {} (--sd override, this session only)", (tmp / "card.img").string()),
                           fmt::format("sd1: {} (--sd override, this session only)", (tmp / "d.img").string()),
                       }));
    // The roms folder holds no file, yet nothing counts as missing: a typed card is enough, as the
    // next test checks on its own.
    EXPECT_FALSE(a.roms_missing);
    EXPECT_EQ(a.machine, MachineKind::Spectrum48K);

    auto saved = Config::deserialize(testing::read_text(world().config), false);
    // Stops here if the file no longer parses, because *saved below needs a value.
    ASSERT_TRUE(saved);
    // Built from defaults plus two fields. The machine stays "128k" although the run used
    // --machine 48k, and roms_dir is the absolute path, not the typed "roms".
    Config expected;
    expected.default_machine = "128k";
    expected.roms_dir = roms;
    EXPECT_EQ(*saved, expected);  // nothing else of the command line reached the file

    // Without --roms-dir the file is left exactly as it was.
    const Config before = with([](Config& c) { c.roms_dir = "/elsewhere"; });
    resolve({"--machine", "next", "--sd", "x.img"}, before);
    EXPECT_EQ(Config::deserialize(testing::read_text(world().config), false).value(), before);
}

// Goes from missing to found within one folder, so the order matters: the ROM file may be created
// only after the checks that expect it to be absent.
TEST(ResolveCommandLine, RomsMissingOnlyWhenNeitherFolderNorCardIsGiven) {
    // Set before the first call so that a value from the surrounding environment cannot decide the
    // result.
    const test_support::ScopedEnv no_system_roms("KORVALE_SYSTEM_ROMS", "");
    testing::TempFolder tmp;
    const Config config = with([&](Config& c) { c.roms_dir = tmp.path(); });
    // The configured folder is still empty and no card is named, so the flag is set and the info
    // line gives both the machine and the folder searched.
    const Outcome o = resolve({"--machine", "48k"}, config);
    EXPECT_TRUE(o.args().roms_missing);
    EXPECT_NE(std::find(o.infos.begin(), o.infos.end(),
                        fmt::format("onboarding: the Spectrum48K machine can't find its ROMs in {} — the UI will prompt",
                                    tmp.path().string())),
              o.infos.end());
    // A run without a window has no UI to prompt: the ROMs are still missing, unannounced.
    const Outcome capture = resolve({"--machine", "48k", "--screenshot", "x.png"}, config);
    // The flag and the message are separate: --screenshot silences the onboarding line but leaves
    // roms_missing true.
    EXPECT_TRUE(capture.args().roms_missing);
    EXPECT_TRUE(std::none_of(capture.infos.begin(), capture.infos.end(),
                             [](const std::string& line) { return line.starts_with("onboarding:"); }));
    // x.img is not created here; naming a card is enough to clear the flag.
    EXPECT_FALSE(resolve({"--machine", "48k", "--sd", "x.img"}, config).args().roms_missing);
    // 16384 bytes is 16 KiB, the size of the 48K Spectrum's ROM. With the file in place the same
    // arguments as in the first call no longer report missing ROMs.
    tmp.file("48.rom", std::string(16384, '\0'));
    EXPECT_FALSE(resolve({"--machine", "48k"}, config).args().roms_missing);
}

// Builds its argument lists by hand because resolve() always passes --config and its path as two
// entries, and both spellings have to lead to the configured board.
TEST(ResolveCommandLine, VersionNamesTheBoardOfTheNamedConfiguration) {
    const Config ks1 = with([](Config& c) { c.emulation.board = frontend::BoardChoice::Ks1; });
    for (bool attached : {false, true}) {
        // Called before default_config_path() so that HOME already points into the temporary
        // folder, even when this test runs alone.
        World& w = world();
        std::ofstream(w.config, std::ios::binary) << ks1.serialize().value();
        std::vector<std::string> args = {"korvale"};
        if (attached) {
            args.push_back("--config=" + w.config.string());
        } else {
            args.push_back("--config");
            args.push_back(w.config.string());
        }
        args.push_back("--version");
        platform::ConfigStore store(frontend::default_config_path());
        auto r = resolve_command_line(args, store);
        const auto& e = std::get<ParserExit>(r);
        EXPECT_EQ(e.status, 0);
        // The whole text is compared, so a change to the version line or core number means
        // updating this literal and the two KS3 ones below.
        EXPECT_EQ(e.text, "Korvale 1.0.0 (2026-11-01, 076b8d7)\nNext KS1 board, core 3.02.04\n");
    }
    // A broken file gives the defaults' board, and is not rewritten.
    std::ofstream(world().config, std::ios::binary) << "{ broken";
    platform::ConfigStore store(frontend::default_config_path());
    auto r = resolve_command_line(std::vector<std::string>{"korvale", "--config", world().config.string(), "-V"},
                                  store);
    EXPECT_EQ(std::get<ParserExit>(r).text, "Korvale 1.0.0 (2026-11-01, 076b8d7)\nNext KS3 board, core 3.02.04\n");
    // Compares the raw text, which shows that falling back to defaults did not save them over the
    // user's damaged file.
    EXPECT_EQ(testing::read_text(world().config), "{ broken");
    // A FIFO named by --config is refused at once rather than waited on.
    testing::TempFolder tmp;
    const fs::path fifo = tmp / "fifo.json";
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here,
    // so waiting on it would hang the test. The assertion matters: without a real FIFO the path
    // would merely be absent and the check would prove nothing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    platform::ConfigStore fifo_store(frontend::default_config_path());
    auto f = resolve_command_line(std::vector<std::string>{"korvale", "--config", fifo.string(), "-V"}, fifo_store);
    EXPECT_EQ(std::get<ParserExit>(f).text, "Korvale 1.0.0 (2026-11-01, 076b8d7)\nNext KS3 board, core 3.02.04\n");
    // A trailing --config is the parser's to refuse.
    platform::ConfigStore other(frontend::default_config_path());
    // The list ends right after --config, so there is no next entry to take as a path. The early
    // look for the settings file has to cope with that and leave the usage error, status 2, to the
    // parser.
    auto last = resolve_command_line(std::vector<std::string>{"korvale", "--config"}, other);
    EXPECT_EQ(std::get<ParserExit>(last).status, 2);
}

}  // namespace
}  // namespace korvale::cli
