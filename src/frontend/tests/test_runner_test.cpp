// The test-runner mode on images that need no boot: test files and images written into
// a scratch folder, the result lines read back from the stream the run writes to.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "base/log.hpp"
#include "frontend/test_runner.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "test_support/next_stand_in_rom.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::TempFolder;

// Every test starts from this state: stack at $FF00, interrupts off, and one 8K page number for
// each of eight slots. Slot 4 holds page 4, so a body at $8000 lies in bank 2. A push writes below
// $FF00, which leaves an image placed at $FF00 intact.
constexpr std::string_view kRunnerState = R"({"sp": 65280, "slots": [255, 255, 10, 11, 4, 5, 0, 1], "interrupts": false})";

// A test at $8000 with a body in Base64 and its commands as JSON.
std::string runner_test_json(std::string_view name, std::string_view body, std::string_view commands = "[]",
                      std::string_view extra = "", uint16_t address = 0x8000) {
    // The texts are pasted in unescaped, so they must already be valid JSON. `extra` follows the
    // cycle limit directly and has to bring its own leading comma.
    return fmt::format(R"({{"name": "{}", "file": "t.s", "line": 12, "address": {}, "body": "{}", "state": {}, )"
                       R"("commands": {}, "cycle_limit": 1000{}}})",
                       name, address, body, kRunnerState, commands, extra);
}

constexpr std::string_view kHalt = "dg==";  // 76
// A JR to itself: the offset FE is -2, back to the start of the instruction. It never reaches a
// HALT and can end only at the cycle limit.
constexpr std::string_view kLoop = "GP4=";  // 18 FE
constexpr std::string_view kA5 = R"([{"assert_reg": {"register": "a", "value": 5}}])";

struct Outcome {
    int status = -1;
    std::string out;
    std::vector<std::string> errors;  // logged at error level
};

// The arguments persist between calls to run(), so a test can change one of them, run again and
// compare.
struct Rig {
    TempFolder tmp{"test-runner"};
    Args args;

    // Writes the image and a test file naming it with its digest (or `digest`).
    void files(const std::string& image_name, const Bytes& image, const std::vector<std::string>& tests,
               std::optional<std::string> digest = std::nullopt, std::string_view ready = "") {
        // The image lies in the scratch folder and the test file in T/, so the "../" name below is
        // found only if the runner resolves it against the test file's own folder.
        tmp.bytes(image_name, image);
        std::string list;
        for (const std::string& t : tests) list += (list.empty() ? "" : ", ") + t;
        // `ready` is pasted right after the image object and brings its own leading comma; left
        // empty, the file has no ready point. Without `digest` the true hash goes in, which lets
        // the run past the digest check.
        tmp.file("T/t.json",
                 fmt::format(R"({{"image": {{"file": "../{}", "blake3": "{}"}}{}, "tests": [{}]}})", image_name,
                             digest ? *digest : base::blake3_hex(image), ready, list));
        args.run_tests = tmp / "T/t.json";
    }

    Outcome run() {
        // The sink has to exist before the run starts, and its messages are read before it goes
        // out of scope. Failures of single tests are expected in `out`, while errors that end the
        // whole run are expected here.
        logging::CaptureSink log;
        std::ostringstream out;
        Outcome o;
        // Nothing is written at the configuration path, but its folder matters: the ready-point
        // test finds the boot-states cache beside it.
        o.status = run_test_suite(args, tmp / "config.json", out);
        o.out = out.str();
        o.errors = log.messages(logging::Level::Error);
        return o;
    }
};

const Bytes kRunnerLdA5Halt = {0x3E, 0x05, 0x76};

TEST(TestRunner, ReportsEachTestAndTheSummary) {
    struct Case {
        const char* what;
        std::vector<std::string> tests;
        int status;
        std::string out;
    };
    const std::string pass = runner_test_json("a_is_5", "PgV2", kA5);  // 3E 05 76
    const std::string wrong = runner_test_json("a_is_6", "PgV2", R"([{"assert_reg": {"register": "a", "value": 6}}])");
    const std::string loop = runner_test_json("spins", std::string(kLoop));
    // A failing test prints its error and then t.s:12, the file and line from runner_test_json,
    // and the next test still runs. One failure is enough for status 1. The 1000 T-states reported
    // for the loop are the cycle_limit in the JSON.
    const Case cases[] = {
        {"no tests", {}, 0, "test result: 0 passed, 0 failed\n"},
        {"one passing test", {pass}, 0, "test a_is_5 ... ok\ntest result: 1 passed, 0 failed\n"},
        {"one failure among three",
         {pass, wrong, pass},
         1,
         "test a_is_5 ... ok\ntest a_is_6 ... FAILED\nError [E1091]: assert_reg A: expected 6, got 5\nt.s:12\n"
         "test a_is_5 ... ok\ntest result: 2 passed, 1 failed\nError [E1138]: 1 test failed\n"},
        {"two failures, one of them a loop",
         {wrong, loop},
         1,
         "test a_is_6 ... FAILED\nError [E1091]: assert_reg A: expected 6, got 5\nt.s:12\n"
         "test spins ... FAILED\nError [E1104]: test `spins` did not halt within 1000 T-states\nt.s:12\n"
         "test result: 0 passed, 2 failed\nError [E1138]: 2 tests failed\n"},
        {"a debug call without --script, and a test error",
         {runner_test_json("calls", std::string(kHalt), "[]",
                    R"(, "annotations": [{"file": "t.s", "line": 13, "offset": 0, "text": "!debug probe"}])"),
          runner_test_json("names_pc", std::string(kHalt), R"([{"init_reg": {"register": "PC", "value": 1}}])")},
         1,
         "test calls ... FAILED\nError [E1091]: t.s:13: debug calls `probe` and no --script is loaded\nt.s:12\n"
         "test names_pc ... FAILED\nError [E1091]: register `pc` is not one a test can name\nt.s:12\n"
         "test result: 0 passed, 2 failed\nError [E1138]: 2 tests failed\n"},
    };
    for (const Case& c : cases) {
        Rig rig;
        // A flat image needs a load address even though these tests never run it. Its one byte
        // goes to $9000, clear of the bodies at $8000.
        rig.args.image_org = 0x9000;
        rig.files("img.bin", Bytes{0}, c.tests);
        const Outcome o = rig.run();
        EXPECT_EQ(o.status, c.status) << c.what;
        EXPECT_EQ(o.out, c.out) << c.what;
        EXPECT_EQ(o.errors, std::vector<std::string>{}) << c.what;
    }
}

TEST(TestRunner, PutsTheImageInByItsExtension) {
    // Each image holds LD A,5; HALT at `at`, and the test's body jumps there.
    const std::string hex = ":039000003E0576B4\n:00000001FF\n";
    // A full 256 bytes, because the last byte is what the fit cases turn on: $FF00 + $100 is
    // $10000, exactly the end of memory, while $FF01 + $100 is one past it.
    Bytes top(0x100, 0);
    std::copy(kRunnerLdA5Halt.begin(), kRunnerLdA5Halt.end(), top.begin());
    struct Case {
        const char* what;
        std::string name;
        Bytes image;
        std::optional<uint16_t> org;
        uint16_t at;
        std::string error;  // the fatal error logged, with {} for the image's folder
    };
    // The HEX record carries its own address, 9000, so it needs no org. Its bytes 03 90 00 00 3E
    // 05 76 add up to $14C, and the checksum B4 brings the low byte to zero. The name `.hex`
    // counts as flat because, as in std::filesystem, a leading dot alone does not start an
    // extension.
    const Case cases[] = {
        {"flat at --image-org", "img.bin", kRunnerLdA5Halt, 0x9000, 0x9000, ""},
        {"Intel HEX, whatever the case of its extension", "img.HEX", Bytes(hex.begin(), hex.end()), std::nullopt,
         0x9000, ""},
        {"a name that is only an extension is a flat image", ".hex", kRunnerLdA5Halt, std::nullopt, 0x9000,
         "{}/.hex is a flat image with no load address: give it with --image-org"},
        {"256 bytes fit at 0xFF00", "img.bin", top, 0xFF00, 0xFF00, ""},
        {"but not at 0xFF01", "img.bin", top, 0xFF01, 0xFF01, "{}/img.bin is 256 bytes and does not fit at 0xFF01"},
        {"a broken Intel HEX image", "img.hex", Bytes{':', '0'}, std::nullopt, 0x9000, "{}/img.hex: line 1: "},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.args.image_org = c.org;
        // The low byte comes first, so $9000 gives C3 00 90. The comparison then picks the
        // matching Base64 text, and any other address gets the jump to $FF00. The $FF01 case gets
        // that one too, which does not matter because its run ends before a test starts.
        const Bytes jump = {0xC3, uint8_t(c.at), uint8_t(c.at >> 8)};
        const std::string body = jump == Bytes{0xC3, 0x00, 0x90} ? "wwCQ" : "wwD/";  // JP $9000, JP $FF00
        rig.files(c.name, c.image, {runner_test_json("jumps", body, kA5)});
        const Outcome o = rig.run();
        if (c.error.empty()) {
            EXPECT_EQ(o.status, 0) << c.what;
            EXPECT_EQ(o.errors, std::vector<std::string>{}) << c.what;
            EXPECT_EQ(o.out, "test jumps ... ok\ntest result: 1 passed, 0 failed\n") << c.what;
            continue;
        }
        EXPECT_EQ(o.status, 1) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
        ASSERT_EQ(o.errors.size(), 1u) << c.what;
        const std::string folder = (rig.tmp / "T/..").string();
        EXPECT_TRUE(o.errors[0].starts_with(fmt::format(fmt::runtime(c.error), folder))) << o.errors[0];
    }
}

TEST(TestRunner, FatalProblemsEndTheRunBeforeAnyTest) {
    Rig digest;
    digest.args.image_org = 0x9000;
    // The test is a lone HALT and would pass, so the empty output below shows that the digest is
    // checked before any test runs and that not even a summary line is printed.
    digest.files("img.bin", kRunnerLdA5Halt, {runner_test_json("t", std::string(kHalt))}, std::string(64, '0'));
    Outcome o = digest.run();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.errors, std::vector<std::string>{fmt::format(
                            "{} is not the image these tests were linked against: blake3 {}, expected {}",
                            (digest.tmp / "T/../img.bin").string(), base::blake3_hex(kRunnerLdA5Halt), std::string(64, '0'))});

    // A ready point needs a card named on the command line; one from the configuration
    // does not count.
    Rig ready;
    // With sd0_from_cli left alone, this path counts as one from the configuration. The bytes
    // written as img.nex are no NEX image, yet the card is the only complaint expected, so that
    // check has to come before the image is parsed.
    ready.args.sd0 = ready.tmp / "card.img";
    ready.files("img.nex", kRunnerLdA5Halt, {}, std::nullopt, R"(, "ready": {"address": 32768, "cycle_limit": 10})");
    o = ready.run();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.errors, std::vector<std::string>{"a test file with a `ready` point needs a card: pass --sd"});

    Rig missing;
    missing.args.run_tests = missing.tmp / "none.json";
    o = missing.run();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.errors,
              std::vector<std::string>{fmt::format("reading {}: No such file or directory", (missing.tmp / "none.json").string())});

    Rig script;
    script.args.script = script.tmp / "broken.rhai";
    script.tmp.file("broken.rhai", "fn (");
    // No image_org is given, which is fatal for a flat image by itself. Since the script error is
    // the only one expected, the script has to be loaded before the image is placed.
    script.files("img.bin", kRunnerLdA5Halt, {});
    o = script.run();
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_TRUE(o.errors[0].starts_with(fmt::format("script {}: ", script.args.script->string()))) << o.errors[0];
}

TEST(TestRunner, ScriptFunctionsServeDebugCalls) {
    Rig rig;
    rig.args.image_org = 0x9000;
    rig.args.script = rig.tmp.file("probe.rhai", "fn probe() { print(\"probed\"); }");
    rig.files("img.bin", kRunnerLdA5Halt,
              {runner_test_json("calls", std::string(kHalt), "[]",
                         R"(, "annotations": [{"file": "t.s", "line": 13, "offset": 0, "text": "!debug probe"}])")});
    const Outcome o = rig.run();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "test calls ... ok\ntest result: 1 passed, 0 failed\n");
}

TEST(TestRunner, CardsAreAttachedThroughTheOverlay) {
    // Without --sd-ro the user's card is still never written by a test run.
    TempFolder tmp{"test-runner-card"};
    const auto card = tmp.sized_file("card.img", 1 << 20);
    Args args;
    args.sd0 = card;
    args.sd0_from_cli = true;
    // No such file is created, so attaching it by mistake would make the attach below fail.
    args.sd1 = tmp / "config-only.img";  // from the configuration: never attached
    args.sd_read_only = false;
    const SdCardSet cards = test_cards(args);
    auto m = std::make_unique<machines::spectrum_next::SpectrumNext>(Bytes(8192, 0xFF), false, next::Board::Ks3,
                                                                     next::RamConfig::FourMb);
    ASSERT_TRUE(attach_sd_cards(*m, cards));
    const auto [slot0, slot1] = m->sd_card_info();
    ASSERT_TRUE(slot0);
    EXPECT_TRUE(slot0->read_only);
    EXPECT_FALSE(slot1);

    SdCardSet bad = cards;
    bad.sd0 = tmp / "absent.img";
    const Status r = attach_sd_cards(*m, bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with(fmt::format("SD card {}: ", bad.sd0->string())))
        << r.error().to_string();
}

// A NEX image of bank 2 alone (CPU $8000 under the standard layout), entered at $8000.
Bytes nex_image(const Bytes& code) {
    // Addresses in the header are stored low byte first. The byte at 18 plus a bank's number marks
    // that bank as present, so f[20] announces bank 2, and its 0x4000 bytes then follow the
    // 512-byte header. `code` goes to the start of the bank and must not be longer than it.
    Bytes f(512, 0);
    const char magic[] = "NextV1.2";
    std::copy(magic, magic + 8, f.begin());
    f[12] = 0xF0, f[13] = 0xBF;  // SP $BFF0
    f[14] = 0x00, f[15] = 0x80;  // PC $8000
    f[18 + 2] = 1;
    Bytes bank(0x4000, 0);
    std::copy(code.begin(), code.end(), bank.begin());
    f.insert(f.end(), bank.begin(), bank.end());
    return f;
}

TEST(TestRunner, StartsEveryTestAtTheReadyPoint) {
    // A boot ROM that hands over and stands still is idle at once; the image runs two NOPs to its ready
    // point at $8002, where $AB is stored. The test, placed at $9000, reads it.
    const Bytes image = nex_image({0x00, 0x00, 0xAB});
    const std::string sees_image = runner_test_json("sees_image", "OgKAdg==",  // LD A,($8002); HALT
                                             R"([{"assert_reg": {"register": "a", "value": 171}}])", "", 0x9000);
    // The ROM, its folder and the card are set up on the first call only; sd0 being set marks them
    // as done. A later call rewrites the image and the test file with the new limit, so the limit
    // is all that differs between runs.
    auto rig_with = [&](Rig& rig, uint64_t limit) {
        if (!rig.args.sd0) {
            rig.tmp.bytes("roms/tbblue_loader.rom", test_support::next_stand_in_rom(test_support::StandIn::Still));
            rig.args.roms_dir = rig.tmp / "roms";
            rig.args.sd0 = rig.tmp.sized_file("card.img", 1 << 20);
            rig.args.sd0_from_cli = true;
        }
        rig.files("img.nex", image, {sees_image}, std::nullopt,
                  fmt::format(R"(, "ready": {{"address": 32770, "cycle_limit": {}}})", limit));
    };
    const std::string passed = "test sees_image ... ok\ntest result: 1 passed, 0 failed\n";

    Rig rig;
    // Two NOPs of 4 T-states each take the pc from $8000 to $8002, well within 100.
    rig_with(rig, 100);
    Outcome o = rig.run();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, passed);
    EXPECT_EQ(o.errors, std::vector<std::string>{});
    ASSERT_TRUE(std::filesystem::is_directory(rig.tmp / "boot-states"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rig.tmp / "boot-states"), {}), 1);

    // The limit is not part of the cache key: a limit of 0 cannot be met by a boot, so
    // a pass shows the cached state was used.
    rig_with(rig, 0);
    o = rig.run();
    EXPECT_EQ(o.status, 0) << fmt::format("{}", fmt::join(o.errors, "\n"));
    EXPECT_EQ(o.out, passed);

    // Without the cache the boot runs, and a limit of 0 holds only where the load left the pc.
    rig.args.no_boot_cache = true;
    o = rig.run();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // The pc is still at the entry point from the NEX header, two bytes short of the ready point.
    EXPECT_EQ(o.errors, std::vector<std::string>{
                            "the image did not reach its ready point $8002 within 0 T-states; PC is $8000"});

    Rig uncached;
    uncached.args.no_boot_cache = true;
    rig_with(uncached, 100);
    o = uncached.run();
    EXPECT_EQ(o.out, passed);
    EXPECT_FALSE(std::filesystem::exists(uncached.tmp / "boot-states"));
}

}  // namespace
}  // namespace korvale::frontend
