#include "frontend/nexload.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <variant>

#include "base/log.hpp"
#include "debug_service/tests/fake_machine.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "sdcard/reformat.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using test_support::TempFolder;
using debug_service::testing::FakeMachine;

// A NEX file of just its 512-byte header, asking for extra files and an open file
// handle as given.
std::vector<uint8_t> nex_bytes(uint16_t extra_files, uint16_t file_handle) {
    std::vector<uint8_t> f(512, 0);
    f[0] = 'N', f[1] = 'e', f[2] = 'x', f[3] = 't';
    f[16] = uint8_t(extra_files), f[17] = uint8_t(extra_files >> 8);
    f[140] = uint8_t(file_handle), f[141] = uint8_t(file_handle >> 8);
    return f;
}

struct NextRig {
    FakeMachine m;
    explicit NextRig(bool card) {
        m.become_next();
        m.program_pc = 0x8000;
        if (card) {
            machines::SdCardInfo info;
            info.path = "/cards/c.img";
            info.bytes = 64u << 20;
            m.next_views.card0 = info;
        }
    }
    bool loaded_directly(const std::filesystem::path& p) const {
        return std::find(m.calls.begin(), m.calls.end(), "load_program_file " + p.string()) != m.calls.end();
    }
};

std::string outcome(const Status& s) { return s ? std::string("ok") : s.error().to_string(); }

TEST(NexLoad, TheRouteTable) {
    TempFolder tmp;
    enum Header { Plain, Extra, Handle };
    enum Way { Direct, Card };
    struct Case {
        Header header;
        bool card;
        NexRoute route;
        std::variant<Way, std::string> expected;
    };
    const std::string no_card = "--nex-route nexload needs a card in SD slot 0";
    const std::vector<Case> cases = {
        {Plain, true, NexRoute::Auto, Direct},    {Plain, false, NexRoute::Auto, Direct},
        {Extra, true, NexRoute::Auto, Card},      {Handle, true, NexRoute::Auto, Card},
        {Handle, false, NexRoute::Auto, Direct},  {Plain, true, NexRoute::Inject, Direct},
        {Handle, true, NexRoute::Inject, Direct}, {Plain, true, NexRoute::Nexload, Card},
        {Handle, false, NexRoute::Nexload, no_card},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("header {} card {} route {}", int(c.header), c.card, int(c.route)));
        const auto game = tmp.bytes("GAME.NEX", nex_bytes(c.header == Extra ? 2 : 0, c.header == Handle ? 0x4000 : 0));
        NextRig rig(c.card);
        logging::CaptureSink log;
        const Status r = run_nexload(rig.m, game, {}, {}, c.route);
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            EXPECT_EQ(outcome(r), *text);
            EXPECT_FALSE(rig.loaded_directly(game));
            continue;
        }
        ASSERT_TRUE(r) << r.error().to_string();
        const bool card = std::get<Way>(c.expected) == Card;
        EXPECT_EQ(rig.loaded_directly(game), !card);
        EXPECT_EQ(rig.m.next_views.placed, card ? std::vector<std::string>{game.string()} : std::vector<std::string>{});
        EXPECT_EQ(rig.m.next_views.dot_commands,
                  card ? std::vector<std::string>{"nexload GAME.NEX"} : std::vector<std::string>{});
        if (card) {
            EXPECT_EQ(log.messages(logging::Level::Info),
                      std::vector<std::string>{"--load: " + game.string() + " loads through .nexload from /tmp/GAME.NEX"});
        }
    }
}

TEST(NexLoad, NamesThatAreNexFiles) {
    for (const char* name : {"GAME.NEX", "game.Nex", "game.nex", "/x.y/z/a.nEx"}) EXPECT_TRUE(is_nex_file_name(name)) << name;
    for (const char* name : {".nex", "game.nexx", "game.ne", "..", "nex", "dir.nex/"}) EXPECT_FALSE(is_nex_file_name(name)) << name;

    // Not a NEX name: the route does not apply, and --load-with is said to be ignored.
    TempFolder tmp;
    const std::vector<std::filesystem::path> with = {tmp.file("data.bin")};
    for (const char* name : {".nex", "game.nexx", "game.sna"}) {
        NextRig rig(true);
        const auto p = tmp.file(name, "not a nex");
        logging::CaptureSink log;
        ASSERT_TRUE(run_nexload(rig.m, p, with, {}, NexRoute::Nexload)) << name;
        EXPECT_TRUE(rig.loaded_directly(p)) << name;
        EXPECT_TRUE(rig.m.next_views.placed.empty()) << name;
        EXPECT_EQ(log.messages(logging::Level::Warn),
                  std::vector<std::string>{"--load-with ignored: " + p.string() +
                                           " is written into RAM, not loaded from the card"})
            << name;
    }
    // A .snx whose files are to go with it, or which the card is to load, is refused:
    // the system starts it with a command the card route cannot run.
    for (const bool with_files : {true, false}) {
        NextRig rig(true);
        const auto snx = tmp.file("GAME.SNX", "snapshot");
        const Status r = run_nexload(rig.m, snx, with_files ? with : std::vector<std::filesystem::path>{}, {},
                                     with_files ? NexRoute::Auto : NexRoute::Nexload);
        EXPECT_EQ(outcome(r), snx.string() +
                                  ": a .snx opens its files from the folder NextZXOS starts it in, through its SPECTRUM "
                                  "command, which Korvale's card route cannot run: copy it and its files onto the "
                                  "card and start it from the Browser");
        EXPECT_FALSE(rig.loaded_directly(snx));
        EXPECT_TRUE(rig.m.next_views.placed.empty());
    }
    NextRig rig(true);
    const auto plain = tmp.file("plain.snx", "snapshot");
    ASSERT_TRUE(run_nexload(rig.m, plain, {}, {}, NexRoute::Auto));
    EXPECT_TRUE(rig.loaded_directly(plain));
}

TEST(NexLoad, FailuresComeBeforeAnythingIsLoadedOrPlaced) {
    TempFolder tmp;
    NextRig rig(true);
    // Named .nex but not one: the header parser's error, for every route.
    const auto fake = tmp.file("fake.nex", std::string(600, 'x'));
    EXPECT_EQ(outcome(run_nexload(rig.m, fake, {}, {}, NexRoute::Inject)),
              "not a .nex file: missing 'Next' signature");
    EXPECT_EQ(outcome(run_nexload(rig.m, tmp / "missing.nex", {}, {}, NexRoute::Auto)),
              (tmp / "missing.nex").string() + ": No such file or directory");

    const auto game = tmp.bytes("game.nex", nex_bytes(0, 0));
    const std::vector<std::filesystem::path> rest = {tmp / "b.sna", tmp / "c.sna"};
    EXPECT_EQ(outcome(run_nexload(rig.m, game, {}, rest, NexRoute::Nexload)),
              game.string() + " loads through .nexload, which has not loaded it when " + rest[0].string() +
                  " would go in: pass --nex-route inject to load it first");
    // A blank or a quote in the name would split the command line.
    for (const char* name : {"my game.nex", "it's.nex", "say\"hi\".nex"}) {
        const auto odd = tmp.bytes(name, nex_bytes(0, 0));
        const std::string r = outcome(run_nexload(rig.m, odd, {}, {}, NexRoute::Nexload));
        EXPECT_TRUE(r.starts_with(fmt::format("the card name \"{}\" holds", name))) << r;
    }
    EXPECT_TRUE(rig.m.next_views.placed.empty());
    EXPECT_TRUE(rig.m.next_views.dot_commands.empty());
    EXPECT_EQ(std::count_if(rig.m.calls.begin(), rig.m.calls.end(),
                            [](const std::string& c) { return c.starts_with("load_program_file"); }),
              0);
}

// On a Next a name with a blank goes to .nexload as the 8.3 name its card's FAT gave the
// copy; a name whose short form still splits the line is refused.
TEST(NexLoad, ANameWithABlankLoadsByItsShortName) {
    using machines::spectrum_next::SpectrumNext;
    TempFolder tmp;
    const std::filesystem::path card = tmp.sized_file("card.img", 0);
    std::filesystem::resize_file(card, 40u << 20);
    ASSERT_TRUE(sdcard::reformat_image(card));
    SpectrumNext m(std::vector<uint8_t>(next::kBootRomBytes, 0xFF), false, next::Board::Ks2,
                   next::ram_for_board(next::Board::Ks2));
    ASSERT_TRUE(m.attach_sd(0, card, false));
    const auto game = tmp.bytes("my game.nex", nex_bytes(0, 0x4000));
    logging::CaptureSink log(logging::Level::Info);
    ASSERT_TRUE(run_nexload(m, game, {}, {}, NexRoute::Nexload));
    const auto info = log.messages(logging::Level::Info);
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "--load: " + game.string() + " loads through .nexload from /tmp/my game.nex (as MYGAME~1.NEX)"),
              info.end());
    const std::vector<uint8_t> stub = m.read_memory(0xBE60, 64);
    EXPECT_NE(std::string(stub.begin(), stub.end()).find("nexload MYGAME~1.NEX"), std::string::npos);

    const auto quoted = tmp.bytes("it's.nex", nex_bytes(0, 0x4000));
    const std::string r = outcome(run_nexload(m, quoted, {}, {}, NexRoute::Nexload));
    EXPECT_TRUE(r.starts_with("the card name \"IT'S.NEX\" holds")) << r;
}

// A V1.3 file that needs the card is not handed to the card's loader on the automatic
// route: the distribution's .nexload takes files up to V1.2. The named route hands it
// over, with a warning.
TEST(NexLoad, TheAutomaticRouteRefusesAV13FileThatNeedsTheCard) {
    TempFolder tmp;
    std::vector<uint8_t> bytes = nex_bytes(0, 0x4000);
    bytes[4] = 'V', bytes[5] = '1', bytes[6] = '.', bytes[7] = '3';
    const auto game = tmp.bytes("new.nex", bytes);
    NextRig rig(true);
    EXPECT_EQ(outcome(run_nexload(rig.m, game, {}, {}, NexRoute::Auto)),
              game.string() +
                  ": the program needs the card (a file handle or extra files), but it is a V1.3 file, and the "
                  ".nexload of System/Next 1.4.1 (v16) takes files up to V1.2 only (it stops with \"Update "
                  ".nexload\"): pass --nex-route inject to load it into memory without its file, or --nex-route "
                  "nexload if the card's .nexload is newer");
    EXPECT_TRUE(rig.m.next_views.placed.empty());
    EXPECT_FALSE(rig.loaded_directly(game));
    logging::CaptureSink log;
    ASSERT_TRUE(run_nexload(rig.m, game, {}, {}, NexRoute::Nexload));
    EXPECT_EQ(rig.m.next_views.dot_commands, std::vector<std::string>{"nexload new.nex"});
    EXPECT_EQ(log.messages(logging::Level::Warn),
              std::vector<std::string>{"--load: " + game.string() + " is a V1.3 file, which the .nexload of "
                                       "System/Next 1.4.1 (v16) refuses with \"Update .nexload\""});
}

TEST(NexLoad, CompanionsGoOnTheCardOnlyWithTheCardRoute) {
    TempFolder tmp;
    const auto game = tmp.bytes("game.nex", nex_bytes(1, 0));
    const std::vector<std::filesystem::path> with = {tmp.file("level1.dat"), tmp.folder("music")};
    {
        NextRig rig(true);
        ASSERT_TRUE(run_nexload(rig.m, game, with, {}, NexRoute::Auto));
        EXPECT_EQ(rig.m.next_views.placed, (std::vector<std::string>{game.string(), with[0].string(), with[1].string()}));
        EXPECT_EQ(rig.m.next_views.dot_commands, std::vector<std::string>{"nexload game.nex"});
        EXPECT_EQ(rig.m.next_views.dot_directories, std::vector<std::string>{"/tmp"});
    }
    NextRig rig(true);
    logging::CaptureSink log;
    const std::vector<std::filesystem::path> rest = {tmp.file("b.sna")};
    ASSERT_TRUE(run_nexload(rig.m, game, with, rest, NexRoute::Inject));
    EXPECT_TRUE(rig.m.next_views.placed.empty());
    EXPECT_TRUE(rig.loaded_directly(game) && rig.loaded_directly(rest[0]));
    EXPECT_EQ(log.messages(logging::Level::Warn),
              std::vector<std::string>{"--load-with ignored: " + game.string() +
                                       " is written into RAM, not loaded from the card"});
}

TEST(NexLoad, FurtherFilesLoadInOrderUntilOneFails) {
    FakeMachine m;
    std::vector<std::string> loaded;
    const ProgramLoad load = [&](machines::Machine&, const std::filesystem::path& p) -> Status {
        if (p == "bad.z80") return Error("not a snapshot");
        loaded.push_back(p.string());
        return ok();
    };
    logging::CaptureSink log;
    EXPECT_TRUE(load_then_files(m, load, {}));
    const std::vector<std::filesystem::path> two = {"b.sna", "c.sna"};
    ASSERT_TRUE(load_then_files(m, load, two));
    EXPECT_EQ(log.messages(logging::Level::Info),
              (std::vector<std::string>{"--load: then loaded b.sna", "--load: then loaded c.sna"}));
    const std::vector<std::filesystem::path> failing = {"d.sna", "bad.z80", "e.sna"};
    EXPECT_EQ(outcome(load_then_files(m, load, failing)), "--load bad.z80: not a snapshot");
    EXPECT_EQ(loaded, (std::vector<std::string>{"b.sna", "c.sna", "d.sna"}));
}

TEST(NexLoad, EachOutcomeIsLoggedOnceWhileItLasts) {
    FakeMachine m;
    const std::vector<NexLoadOutcome> reports = {{255, 0}, {1, 5}, {1, 5}, {255, 0}, {1, 5},
                                                 {0, 3},   {0, 3}, {2, 7}, {9, 7}, {1, 0}};
    size_t at = 0;
    const NexLoadProbe probe = [&](machines::Machine&) { return reports[at++]; };
    NexLoadOutcome last;
    logging::CaptureSink log;
    for (size_t i = 0; i < reports.size(); ++i) nexload_step(m, probe, last);
    EXPECT_EQ(log.messages(logging::Level::Error),
              (std::vector<std::string>{"--load: nexload returned esxDOS error 5", "--load: nexload returned esxDOS error 5",
                                        "--load: changing into /tmp returned esxDOS error 3",
                                        "--load: nexload stopped with ERR_NR 7", "--load: nexload stopped with ERR_NR 7"}));
    // A return without an error is no failure.
    EXPECT_EQ(log.messages(logging::Level::Info),
              std::vector<std::string>{"--load: nexload returned to NextZXOS without an error"});
    EXPECT_EQ(last, (NexLoadOutcome{1, 0}));
}

}  // namespace
}  // namespace korvale::frontend
