/*
 * Takes command lines from raw words to typed fields: parse_command_line returns either matches,
 * which become a Cli, or a ParserExit with a text, a status and the stream to print to. Tests of
 * accepted lines compare Cli fields; tests of refusals, help and version look at the ParserExit.
 * Two more tests walk option_table() itself, which keeps names, order and help text in step with
 * it, and the last tries the flat-image check on file names. The tests share no state and do not
 * start the program.
 */
#include "cli/args.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.hpp"

#include "cli/tests/helpers.hpp"

namespace korvale::cli {
namespace {

namespace fs = std::filesystem;

// The parser expects the program name as the first word, as main would get it. Both outcomes are
// kept: a ParserExit comes back as it is, and from_matches runs only on real matches.
std::variant<Cli, ParserExit> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "korvale");
    auto m = parse_command_line(args, "1.0.0 (test)");
    if (auto* e = std::get_if<ParserExit>(&m)) return *e;
    return Cli::from_matches(std::get<Matches>(m));
}

// For lines that must be accepted. A refusal is recorded with its text and a default Cli returned,
// so the test goes on and later checks may fail as well; read the first failure. ASSERT macros
// cannot stand here, because they return void.
Cli parsed(std::vector<std::string> args) {
    auto r = parse(args);
    if (auto* e = std::get_if<ParserExit>(&r)) {
        ADD_FAILURE() << "refused: " << e->text;
        return {};
    }
    return std::get<Cli>(r);
}

TEST(ParseCommandLine, NoArgumentsGiveTheDefaults) {
    const Cli c = parsed({});
    // file and auto_keys are optionals, so this asks whether a value is present, not what it is.
    EXPECT_FALSE(c.machine || c.file || c.tape || c.auto_keys || c.max_speed || c.esp_port || c.board);
    EXPECT_TRUE(c.load.empty() && c.sld.empty() && c.load_with.empty());
    EXPECT_FALSE(c.select || c.sd_read_only || c.flash_read_only || c.esxdos_trace || c.headless || c.player ||
                 c.mem_wait || c.no_mem_wait || c.im2_daisy || c.no_im2_daisy || c.rtc || c.no_rtc ||
                 c.no_boot_cache);
    EXPECT_EQ(c.hdp_port, 11001);
    EXPECT_EQ(c.pc_trace_from, 0u);
    // The largest uint32_t, so with a start of 0 the default range leaves no 32-bit value out.
    EXPECT_EQ(c.pc_trace_to, 4294967295u);
    EXPECT_EQ(c.screenshot_frames, 600u);
    EXPECT_EQ(c.nex_route, NexRoute::Auto);
}

TEST(ParseCommandLine, ValuesAliasesListsAndPairs) {
    {
        const Cli c = parsed({"--load", "a.nex", "--nex", "b.sna", "--snapshot", "c.z80", "--sd0", "card.img",
                              "--dump-snapshot", "s.sna", "--sd-readonly"});
        // The aliases --nex and --snapshot add to the same list as --load, and the order of the
        // command line holds across all three spellings.
        EXPECT_EQ(c.load, (std::vector<fs::path>{"a.nex", "b.sna", "c.z80"}));
        EXPECT_EQ(c.sd0, fs::path("card.img"));
        EXPECT_EQ(c.inspect_snapshot, fs::path("s.sna"));
        EXPECT_TRUE(c.sd_read_only);
    }
    {
        // --load can be repeated but takes one word each time, so b.sna is not swallowed by it.
        const Cli c = parsed({"--load", "a.nex", "b.sna"});  // the second path is the FILE
        EXPECT_EQ(c.load, (std::vector<fs::path>{"a.nex"}));
        EXPECT_EQ(c.file, fs::path("b.sna"));
    }
    // A flag and its negation override each other: the later one wins and clears the earlier, so
    // they are not both true. In the third row --rtc comes twice and still passes, as --no-rtc
    // stands between; --rtc --rtc alone is refused in the next test.
    struct Pair { std::vector<std::string> args; bool on, off; };
    const Pair pairs[] = {
        {{"--rtc", "--no-rtc"}, false, true},
        {{"--no-rtc", "--rtc"}, true, false},
        {{"--rtc", "--no-rtc", "--rtc"}, true, false},
    };
    for (const auto& p : pairs) {
        const Cli c = parsed(p.args);
        EXPECT_EQ(c.rtc, p.on) << p.args.size();
        EXPECT_EQ(c.no_rtc, p.off) << p.args.size();
    }
    // Two pairs on one line are settled separately, each by its own last flag.
    const Cli mw = parsed({"--mem-wait", "--no-mem-wait", "--no-im2-daisy", "--im2-daisy"});
    EXPECT_FALSE(mw.mem_wait);
    EXPECT_TRUE(mw.no_mem_wait);
    EXPECT_TRUE(mw.im2_daisy);
    EXPECT_FALSE(mw.no_im2_daisy);

    // The value of --auto-keys may be left out, at the end of the line or before another option,
    // and is then 160. A following word that is no option is taken as the value, which is why
    // "--auto-keys game.sna" is refused below. Without the option the field stays empty.
    struct AutoKeys { std::vector<std::string> args; std::optional<uint32_t> frame; };
    const AutoKeys autos[] = {
        {{"--auto-keys"}, 160}, {{"--auto-keys", "--headless"}, 160}, {{"--auto-keys=300"}, 300},
        {{"--auto-keys", "300"}, 300}, {{}, std::nullopt},
    };
    for (const auto& a : autos) EXPECT_EQ(parsed(a.args).auto_keys, a.frame) << a.args.size();

    // Range ends and alternative spellings that must pass: 0 and 255, a $ prefix for hex, and +2a,
    // which the list of possible values in a refusal does not show. The "--" ends the options;
    // without it -odd.tap would be read as one.
    const Cli typed = parsed({"--machine", "+2a", "--board", "ks1", "--ks1-ram", "1", "--max-speed=255",
                              "--hdp-port", "0", "--esp-port", "0", "--hdp-bind", "::1", "--dzrp-bind", "0.0.0.0",
                              "--image-org", "$8000",
                              "--tape-mode", "real", "--video-output", "hdmi", "--esp", "loopback",
                              "--debug-protocol", "dzrp", "--nex-route", "inject", "--keys", "1300:enter", "--",
                              "-odd.tap"});
    EXPECT_EQ(typed.machine, MachineKind::SpectrumPlus2A);
    EXPECT_EQ(typed.board, std::string("ks1"));
    EXPECT_EQ(typed.ks1_ram, 1);
    EXPECT_EQ(typed.max_speed, 255);
    EXPECT_EQ(typed.hdp_port, 0);
    EXPECT_EQ(typed.esp_port, 0);
    // The presence check comes first, so a missing address fails the test instead of reading an
    // empty optional.
    EXPECT_TRUE(typed.hdp_bind && typed.hdp_bind->v6);
    EXPECT_TRUE(typed.dzrp_bind && !typed.dzrp_bind->v6);
    EXPECT_EQ(typed.image_org, 0x8000);
    // The typed word and the enumerator differ here: "real" selects Edge.
    EXPECT_EQ(typed.tape_mode, TapeMode::Edge);
    EXPECT_EQ(typed.video_output, VideoOutput::Hdmi);
    EXPECT_EQ(typed.esp, EspEndpointKind::Loopback);
    EXPECT_EQ(typed.debug_protocol, DebugProtocol::Dzrp);
    EXPECT_EQ(typed.nex_route, NexRoute::Inject);
    EXPECT_EQ(typed.keys, std::string("1300:enter"));
    EXPECT_EQ(typed.file, fs::path("-odd.tap"));
}

TEST(ParseCommandLine, RefusalsExitWithStatusTwo) {
    // missing.bin is never created in here, and the folder itself serves below as a path that
    // exists.
    testing::TempFolder tmp;
    struct Case { std::vector<std::string> args; std::string message; };
    // A following option is not taken as a missing value (--tape --headless), but a negative
    // number is, so -1 reaches the range check. An alias counts as its main option: --sd0 after
    // --sd is a duplicate, reported as --sd. Value names are matched with case. 4294967296 is one
    // past a uint32_t and must still be reported by its range, so it has to be read into something
    // wider. A byte that is not UTF-8 is quoted as U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {{"--bogus"}, "unexpected argument '--bogus' found"},
        {{"-x"}, "unexpected argument '-x' found"},
        {{"a.sna", "b.sna"}, "unexpected argument 'b.sna' found"},
        {{"--tape"}, "a value is required for '--tape <TAPE>' but none was supplied"},
        {{"--tape", "--headless"}, "a value is required for '--tape <TAPE>'"},
        {{"--machine", "48k", "--machine", "next"}, "the argument '--machine <MACHINE>' cannot be used multiple times"},
        {{"--sd", "a.img", "--sd0", "b.img"}, "the argument '--sd <SD0>' cannot be used multiple times"},
        {{"--rtc", "--rtc"}, "the argument '--rtc' cannot be used multiple times"},
        {{"--rtc=yes"}, "unexpected value 'yes' for '--rtc' found"},
        {{"--machine", "48"}, "invalid value '48' for '--machine <MACHINE>'\n  [possible values: 16k, 48k, 128k, plus2a, plus3, next]"},
        {{"--machine", "NEXT"}, "[possible values: 16k, 48k, 128k, plus2a, plus3, next]"},
        {{"--debug-protocol", "gdb"}, "[possible values: both, dzrp, hdp, none]"},
        {{"--board", "KS1"}, "invalid value 'KS1' for '--board <BOARD>'\n  [possible values: ks1, ks2, ks3]"},
        {{"--ks1-ram", "0"}, "invalid value '0' for '--ks1-ram <KS1_RAM>': 0 is not in 1..=2"},
        {{"--ks1-ram", "3"}, "3 is not in 1..=2"},
        {{"--max-speed", "256"}, "256 is not in 0..=255"},
        {{"--hdp-port", "65536"}, "65536 is not in 0..=65535"},
        {{"--hdp-port", "-1"}, "invalid value '-1' for '--hdp-port <HDP_PORT>': -1 is not in 0..=65535"},
        {{"--hdp-port=0x10"}, "invalid digit found in string"},
        {{"--pc-trace-to", "4294967296"}, "4294967296 is not in 0..=4294967295"},
        {{"--auto-keys", "game.sna"}, "invalid value 'game.sna' for '--auto-keys [<AUTO_KEYS>]': invalid digit found in string"},
        {{"--load-with", (tmp / "missing.bin").string()}, (tmp / "missing.bin").string() + " does not exist"},
        {{"--run-tests", "nope.json"}, "nope.json does not exist"},
        {{"--hdp-bind", "localhost"}, "invalid IP address syntax"},
        {{"--image-org", "0x10000"}, "0x10000 is not an address from 0 to 65535"},
        {{"--keys", "\xff"}, "invalid UTF-8 was detected"},
        {{"--machine", "n\xffxt"}, "invalid value 'n\xEF\xBF\xBDxt' for '--machine <MACHINE>'"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.args);
        // std::get below would throw on an accepted line. The ASSERT ends the whole test, so the
        // rows after a failing one are not tried.
        ASSERT_TRUE(std::holds_alternative<ParserExit>(r)) << c.message;
        const auto& e = std::get<ParserExit>(r);
        EXPECT_EQ(e.status, 2) << c.message;
        EXPECT_FALSE(e.to_stdout);
        // Matched as a substring, so a row can give just the telling part of its message.
        EXPECT_NE(e.text.find(c.message), std::string::npos) << e.text;
        EXPECT_NE(e.text.find("Usage: korvale"), std::string::npos) << e.text;
    }
    // Existing paths pass, a folder included, and stay as typed.
    const Cli ok = parsed({"--load-with", tmp.path().string(), "--run-tests", tmp.path().string()});
    EXPECT_EQ(ok.load_with, std::vector<fs::path>{tmp.path()});
}

TEST(ParseCommandLine, HelpAndVersionExitWithZero) {
    for (std::string flag : {"-h", "--help"}) {
        // A valid option before the flag must not turn the answer into matches; help still wins.
        auto r = parse({"--machine", "48k", flag});
        const auto& e = std::get<ParserExit>(r);
        EXPECT_EQ(e.status, 0);
        EXPECT_TRUE(e.to_stdout);
        EXPECT_EQ(e.text, help_text());
    }
    for (std::string flag : {"-V", "--version"}) {
        const auto r = parse({flag});
        const auto& e = std::get<ParserExit>(r);
        EXPECT_EQ(e.status, 0);
        // The version is the string that parse() hands to the parser, put after the program's
        // name.
        EXPECT_EQ(e.text, "Korvale 1.0.0 (test)\n");
    }
}

TEST(HelpText, EveryArgumentInOrderAndNoHiddenAlias) {
    const std::string help = help_text();
    // The positional under its own heading first, then the options in declaration order.
    size_t at = 0;
    std::vector<OptionSpec> order;
    for (const auto& s : option_table())
        if (s.kind == OptionKind::Positional) order.push_back(s);
    for (const auto& s : option_table())
        if (s.kind != OptionKind::Positional) order.push_back(s);
    for (const auto& s : order) {
        const std::string head = s.kind == OptionKind::Positional ? "[FILE]" : fmt::format("--{}", s.long_name);
        // Searching from the previous option's text makes a wrong order fail just as a missing
        // entry does.
        const size_t found = help.find(head, at);
        ASSERT_NE(found, std::string::npos) << s.id;
        const size_t text = help.find(std::string(s.help), found);
        ASSERT_NE(text, std::string::npos) << s.id;
        at = text;
    }
    // The help texts mention the old names; no option line shows them.
    for (std::string_view alias : {"--nex ", "--snapshot ", "--dump-snapshot ", "--sd0 ", "--sd-readonly\n"})
        EXPECT_EQ(help.find(fmt::format("\n      {}", alias)), std::string::npos) << alias;
    // The newline and six spaces tie the match to an option line. --sd shows SD0 because the value
    // name comes from the id, not from the option's name.
    EXPECT_NE(help.find("\n      --sd <SD0>\n"), std::string::npos);
    EXPECT_NE(help.find("\n      --sd-ro\n"), std::string::npos);
    for (std::string_view d : {"[default: 11001]", "[default: 0]", "[default: 4294967295]", "[default: 600]",
                               "[default: auto]", "- fast: Trap the ROM `LD-BYTES` routine and hand the block over directly",
                               "- hdmi: The HDMI connector, which only nextreg `$11` profiles 0 and 1 drive",
                               "- nexload: Place the program on the card and load it with `.nexload`"})
        EXPECT_NE(help.find(d), std::string::npos) << d;
}

// Keeps the naming rules over the whole table: the id ks1_ram gives the value name KS1_RAM and the
// option --ks1-ram. A new option that needs a shorter name must be added to the exceptions here.
TEST(OptionTable, IdsNamesAndValueNames) {
    int aliases = 0, positionals = 0;
    for (const auto& s : option_table()) {
        // An alias slot may be empty, so only the filled ones are counted.
        for (auto a : s.aliases) aliases += !a.empty();
        positionals += s.kind == OptionKind::Positional;
        if (s.kind == OptionKind::Flag) {
            EXPECT_TRUE(s.value_name.empty()) << s.id;
        } else {
            EXPECT_EQ(s.value_name, text::to_upper(s.id)) << s.id;
        }
        std::string kebab(s.id);
        std::replace(kebab.begin(), kebab.end(), '_', '-');
        static const std::pair<std::string_view, std::string_view> shorter[] = {
            {"config_path", "config"}, {"sd0", "sd"}, {"sd_read_only", "sd-ro"}, {"flash_read_only", "flash-ro"}};
        // A view into kebab unless an exception replaces it, so kebab must stay alive and
        // unchanged until the comparison.
        std::string_view expected = kebab;
        for (auto [id, name] : shorter)
            if (s.id == id) expected = name;
        if (s.kind != OptionKind::Positional) {
            EXPECT_EQ(s.long_name, expected) << s.id;
        }
        if (!s.overrides.empty()) {
            // Overrides must point both ways. With one direction missing, the later flag would
            // clear the earlier in one order but not in the other.
            EXPECT_EQ(find_option(s.overrides)->overrides, s.id);
        }
    }
    EXPECT_EQ(option_table().size(), 57u);
    // As many as the old names the help test looks for; a new alias should be added there too.
    EXPECT_EQ(aliases, 5);
    EXPECT_EQ(positionals, 1);
}

TEST(FlatImage, ByExtensionWithoutCase) {
    EXPECT_TRUE(is_flat_image("prog.BIN"));
    // A name with no extension counts as flat, just like .bin.
    EXPECT_TRUE(is_flat_image("prog"));
    EXPECT_FALSE(is_flat_image("prog.HEX"));
    EXPECT_FALSE(is_flat_image("dir/game.Nex"));
    EXPECT_EQ(flat_image_error("t/prog.BIN"), "t/prog.BIN is a flat image with no load address: give it with --image-org");
}

}  // namespace
}  // namespace korvale::cli
