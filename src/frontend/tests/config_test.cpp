/*
 * Checks how the settings record travels between memory and its JSON file, using real files in a
 * throwaway home folder. Most file tests follow one path: TempHome redirects the home variables
 * and builds a store, the test writes a text, Config loads or saves through that store, and the
 * result is compared with the bytes on disk, the folder's names and the captured log. A
 * CaptureSink has to exist before the call whose messages it should hold. The environment
 * variables and the current folder belong to the whole process, so tests that change them must not
 * overlap within one process.
 */
#include "frontend/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "base/log.hpp"

namespace korvale::frontend {
namespace {

namespace fs = std::filesystem;
using logging::CaptureSink;
using logging::Level;

// Binary mode keeps the bytes exact for comparison. The open is not checked, so a missing file
// reads as an empty string, the same as an empty one.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folders first, because a new TempHome has no .korvale folder yet. An existing
// file is cut to nothing before the text goes in.
void write_text(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// The expected text comes from a file in the source tree, not from the serializer, so a change in
// the serializer's output shows up as a difference.
std::string golden_defaults() {
    return read_text(fs::path(KORVALE_SOURCE_DIR) / "src/frontend/tests/data/config/defaults.json");
}

// Points the home folder (USERPROFILE first, then HOME) at a fresh temporary folder
// and puts both variables back afterwards.
class TempHome {
public:
    TempHome() {
        std::string tmpl = (fs::temp_directory_path() / "korvale-config-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, so it needs the string's own writable buffer.
        // The fatal ASSERT macros cannot be used in a constructor, hence the abort.
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir_ = tmpl;
        for (const char* var : {"USERPROFILE", "HOME"}) {
            const char* v = std::getenv(var);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            ::setenv(var, dir_.c_str(), 1);
        }
        // Must come after the loop: the default path is derived from the home folder, and computed
        // earlier it would point at the real user's settings.
        store_ = std::make_unique<platform::ConfigStore>(default_config_path());
    }
    // Restores in the order the constructor saved. Two homes may be alive at once if they are
    // destroyed in reverse order: the inner one puts back the outer one's folder, then the outer
    // one puts back the original values.
    ~TempHome() {
        const char* vars[] = {"USERPROFILE", "HOME"};
        for (size_t i = 0; i < 2; ++i) {
            if (saved_[i]) ::setenv(vars[i], saved_[i]->c_str(), 1);
            else ::unsetenv(vars[i]);
        }
        // The error_code overload does not throw; an exception leaving a destructor would end the
        // process.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }
    // A store at the file's usual place under this home.
    platform::ConfigStore& store() { return *store_; }
    fs::path config() const { return dir_ / ".korvale" / "config.json"; }
    // Names in the config folder, so that leftovers of a save show up.
    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        // The iterator throws if .korvale does not exist, so call this only once something has
        // created the folder.
        for (const auto& e : fs::directory_iterator(dir_ / ".korvale")) names.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting makes the result comparable with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path dir_;
    // Index 0 belongs to USERPROFILE and 1 to HOME. An empty optional means the variable was not
    // set at all, which differs from being set to an empty string and is undone with unsetenv.
    std::vector<std::optional<std::string>> saved_;
    std::unique_ptr<platform::ConfigStore> store_;
};

TEST(ConfigFile, FreshHomeGetsTheDefaultsTemplate) {
    TempHome home;
    ASSERT_EQ(home.store().path(), home.config());
    CaptureSink capture;
    const ConfigLoad first = Config::load_with_outcome(home.store());
    EXPECT_EQ(first.source, ConfigSource::Missing);
    EXPECT_TRUE(first.may_write_back());
    EXPECT_EQ(first.config, Config{});
    // The template on disk and the serialized default record are both held to the same golden
    // text, so the two cannot drift apart.
    EXPECT_EQ(read_text(home.config()), golden_defaults());
    EXPECT_EQ(*Config{}.serialize(), golden_defaults());
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, Level::Info);
    EXPECT_EQ(capture.records()[0].target, "frontend::config");
    EXPECT_EQ(capture.records()[0].message,
              fmt::format("config: no {} yet — writing a defaults template", home.config().string()));
    EXPECT_EQ(home.folder_names(), std::vector<std::string>{"config.json"});

    // The second load reads what the first one wrote, which shows that the template loads without
    // a message at any level. Without the clear, the first load's Info record would still be
    // there.
    capture.clear();
    const ConfigLoad second = Config::load_with_outcome(home.store());
    EXPECT_EQ(second.source, ConfigSource::File);
    EXPECT_FALSE(second.fell_back());
    EXPECT_TRUE(capture.messages().empty());
}

// Each row is a file that must not load: the defaults come back, the user's bytes
// survive under a new name, and the file itself holds the defaults afterwards.
TEST(ConfigFile, DamagedFilesAreKeptAndReplacedByTheDefaults) {
    // The error field is the parser's part of the message alone; the loop below wraps it in the
    // full warning with both paths.
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    // Columns count from 1 and point at the last character of the offending token: in {"view":
    // {"scale": "2"}} the value fills columns 20 to 22, so 22 is reported. A repeated key is
    // reported at its own closing quote, before its value is read. Input that ends too early gives
    // the position reached, hence column 0 for the empty file. In the long root array the 13
    // top-level fields are used up by column 59, and the fourteenth element, the 0 at column 62,
    // is refused.
    const Case cases[] = {
        {"string for an integer", R"({"view": {"scale": "2"}})",
         R"(invalid type: string "2", expected u8 at line 1 column 22)"},
        {"number for a boolean", R"({"paths": {"sd0_read_only": 1}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 29"},
        {"fraction for an integer", R"({"view": {"scale": 2.0}})",
         "invalid type: floating point `2.0`, expected u8 at line 1 column 22"},
        {"exponent for an integer", R"({"debug": {"hdp_port": 1e2}})",
         "invalid type: floating point `1e2`, expected u16 at line 1 column 26"},
        {"u8 above range", R"({"view": {"scanlines": 256}})",
         "invalid value: integer `256`, expected u8 at line 1 column 26"},
        {"u16 above range", R"({"debug": {"hdp_port": 70000}})",
         "invalid value: integer `70000`, expected u16 at line 1 column 28"},
        {"negative u8", R"({"emulation": {"max_speed": -1}})",
         "invalid value: integer `-1`, expected u8 at line 1 column 30"},
        {"i32 above range", R"({"window": [2147483648, 0, 0, 0]})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 22"},
        {"f32 out of range", R"({"audio": {"master": 1e39}})",
         "invalid value: floating point `1e39`, expected f32 (out of range) at line 1 column 25"},
        {"string for a float", R"({"audio": {"master": "1"}})",
         R"(invalid type: string "1", expected f32 at line 1 column 24)"},
        {"top-level key twice", R"({"default_machine": "48k", "default_machine": "next"})",
         "duplicate field `default_machine` at line 1 column 44"},
        {"section key twice", "{\"view\": {\n  \"scale\": 1,\n  \"scale\": 3\n}}",
         "duplicate field `scale` at line 3 column 9"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"empty file", "", "EOF while parsing a value at line 1 column 0"},
        {"white space only", " \n", "EOF while parsing a value at line 2 column 0"},
        {"truncated in an object", R"({"view": {"scale": 2)", "EOF while parsing an object at line 1 column 20"},
        {"truncated in a string", R"({"input": {"cursor_mode": "next_)",
         "EOF while parsing a string at line 1 column 32"},
        {"trailing comma in an object", R"({"view": {"scale": 2,}})", "trailing comma at line 1 column 22"},
        {"trailing comma in an array", R"({"window": [1, 2, 3, 4,]})", "trailing comma at line 1 column 24"},
        {"object followed by text", "{} x", "trailing characters at line 1 column 4"},
        {"two objects", "{}{}", "trailing characters at line 1 column 3"},
        {"number as the root", "42", "invalid type: integer `42`, expected struct Config at line 1 column 2"},
        {"null as the root", "null", "invalid type: null, expected struct Config at line 1 column 4"},
        {"root array too long", R"([null, "next", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, null, 0])",
         "trailing characters at line 1 column 62"},
        {"section given as null", R"({"view": null})", "invalid type: null, expected struct View at line 1 column 13"},
        {"devices given as null", R"({"controller": {"devices": null}})",
         "invalid type: null, expected a map at line 1 column 31"},
        {"bindings given as null", R"({"controller": {"devices": {"pad": {"bindings": null}}}})",
         "invalid type: null, expected a map at line 1 column 52"},
        {"binding given as a string", R"({"controller": {"devices": {"pad": {"bindings": {"up": "south"}}}}})",
         R"(invalid type: string "south", expected a sequence at line 1 column 62)"},
        {"board in capitals", R"({"emulation": {"board": "KS2"}})",
         "unknown variant `KS2`, expected one of `ks1`, `ks2`, `ks3` at line 1 column 29"},
        {"board object with a value", R"({"emulation": {"board": {"ks1": 1}}})",
         "invalid type: integer `1`, expected unit variant at line 1 column 33"},
        {"video output as a number", R"({"view": {"video_output": 1}})",
         "invalid type: integer `1`, expected a string at line 1 column 27"},
        {"window without height", R"({"window": {"x": 1, "y": 2, "width": 3}})",
         "missing field `height` at line 1 column 39"},
        {"window array of two", R"({"window": [1, 2]})",
         "invalid length 2, expected struct Window with 4 elements at line 1 column 17"},
        {"malformed value under an unknown key", R"({"later": [1,})", "trailing comma at line 1 column 14"},
        {"single quotes", "{'view': {}}",
         "syntax error while parsing object key - invalid literal; last read: '{''; expected string literal at "
         "line 1 column 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each row, so that files kept from an earlier row cannot affect the folder
        // count.
        TempHome home;
        write_text(home.config(), c.text);
        CaptureSink capture;
        const ConfigLoad r = Config::load_with_outcome(home.store());
        EXPECT_EQ(r.config, Config{});
        EXPECT_EQ(r.source, ConfigSource::Corrupt);
        // Writing back is allowed although the load failed, because the user's bytes already
        // survive under the other name.
        EXPECT_TRUE(r.may_write_back());
        // Fatal, since the next lines dereference the optional. A failure here leaves the whole
        // test, so later rows do not run.
        ASSERT_TRUE(r.kept_as);
        EXPECT_EQ(r.kept_as->parent_path(), home.config().parent_path());
        EXPECT_TRUE(r.kept_as->filename().string().starts_with("config.json.corrupt-"));
        EXPECT_EQ(read_text(*r.kept_as), c.text);
        EXPECT_EQ(read_text(home.config()), golden_defaults());
        // Comparing the whole list also proves that there is exactly one warning. The kept file's
        // name is taken from the result, because the test fixes only its prefix.
        EXPECT_EQ(capture.messages(Level::Warn),
                  std::vector<std::string>{fmt::format(
                      "config: {} is corrupt ({}); using defaults and rewriting; the old file is kept as {}",
                      home.config().string(), c.error, r.kept_as->string())});
        EXPECT_EQ(home.folder_names().size(), 2u);  // no temporary file left behind
    }
}

TEST(ConfigFile, NotUtf8CountsAsUnreadableAndIsKept) {
    TempHome home;
    // The byte 0xFF cannot occur in UTF-8. Apart from it the text is well-formed JSON, so the
    // encoding alone causes the refusal.
    const std::string bytes = "{\"default_machine\": \"48k\xFF\"}";
    write_text(home.config(), bytes);
    CaptureSink capture;
    const ConfigLoad r = Config::load_with_outcome(home.store());
    EXPECT_EQ(r.config, Config{});
    ASSERT_TRUE(r.kept_as);
    EXPECT_EQ(read_text(*r.kept_as), bytes);
    EXPECT_EQ(read_text(home.config()), golden_defaults());
    // The message says "cannot read" where the damaged rows say "is corrupt", yet the outcome on
    // disk is the same: old bytes kept, defaults written.
    EXPECT_EQ(capture.messages(Level::Warn),
              std::vector<std::string>{fmt::format("config: cannot read {} (stream did not contain valid UTF-8); "
                                                   "using defaults; the old file is kept as {}",
                                                   home.config().string(), r.kept_as->string())});
}

TEST(ConfigFile, FileThatCannotBeReadIsNeverWrittenOver) {
    TempHome home;
    // A folder cannot be read as a file even by root, so this case does not depend on the user who
    // runs the tests, as permission bits would.
    fs::create_directories(home.config());  // a folder where the file should be
    write_text(home.config() / "keep.txt", "mine");
    CaptureSink capture;
    const ConfigLoad r = Config::load_with_outcome(home.store());
    EXPECT_EQ(r.config, Config{});
    EXPECT_EQ(r.source, ConfigSource::Unreadable);
    // The old content could not be obtained, so writing defaults might destroy something of value;
    // the flag has to say no here, unlike for a damaged file.
    EXPECT_FALSE(r.may_write_back());
    EXPECT_EQ(capture.messages(Level::Warn),
              std::vector<std::string>{
                  fmt::format("config: cannot read {} (Is a directory); using defaults", home.config().string())});
    // The inner file shows that the folder was neither emptied nor moved out of the way.
    EXPECT_EQ(read_text(home.config() / "keep.txt"), "mine");
    EXPECT_EQ(home.folder_names(), std::vector<std::string>{"config.json"});
}

TEST(ConfigFile, OversizedFileIsNotReadAndLeftAlone) {
    TempHome home;
    // Well-formed JSON, so size is the sole reason to refuse it: 5,242,880 letters plus 9 other
    // bytes make 5,242,889, against a cap of 4,194,304.
    const std::string big = "{\"x\": \"" + std::string(5u << 20, 'a') + "\"}";
    write_text(home.config(), big);
    CaptureSink capture;
    const ConfigLoad r = Config::load_with_outcome(home.store());
    EXPECT_EQ(r.source, ConfigSource::Unreadable);
    EXPECT_EQ(capture.messages(Level::Warn),
              std::vector<std::string>{fmt::format("config: cannot read {} (is {} bytes, more than the cap of 4 MiB); using defaults",
                                                   home.config().string(), big.size())});
    EXPECT_EQ(fs::file_size(home.config()), big.size());
}

// A file marked read-only (mode 444) is read and never written, for root as for anyone:
// not by a save, not when it is damaged.
TEST(ConfigFile, ReadOnlyFileIsReadAndNeverWritten) {
    for (const bool damaged : {false, true}) {
        TempHome home;
        const std::string text = damaged ? "{\"default_machine\": " : "{\"default_machine\": \"128k\"}";
        write_text(home.config(), text);
        // Has to follow write_text, which could not open a mode 444 file for writing as an
        // ordinary user. Root can write to it regardless, and renaming another file over it needs
        // rights on the folder alone, so a refusal cannot rely on the system reporting an error.
        fs::permissions(home.config(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        CaptureSink capture;
        const ConfigLoad r = Config::load_with_outcome(home.store());
        EXPECT_TRUE(r.read_only) << damaged;
        EXPECT_FALSE(r.may_write_back()) << damaged;
        // Even the damaged file is not moved aside: keeping a copy under a new name would already
        // change what the user locked.
        EXPECT_FALSE(r.kept_as) << damaged;
        if (!damaged) {
            EXPECT_EQ(r.config.default_machine, "128k");
            EXPECT_EQ(capture.messages(Level::Info),
                      std::vector<std::string>{fmt::format(
                          "config: {} is read-only; settings changed in this run are not saved", home.config().string())});
        } else {
            EXPECT_EQ(r.config, Config{});
            ASSERT_EQ(capture.messages(Level::Warn).size(), 1u);
            EXPECT_NE(capture.messages(Level::Warn)[0].find("is read-only, so it is left as it is"), std::string::npos)
                << capture.messages(Level::Warn)[0];
        }
        // Tries the save despite may_write_back being false, to show that save refuses by itself
        // and does not depend on the caller having looked at the flag.
        const Status saved = r.config.save(home.store());
        ASSERT_FALSE(saved) << damaged;
        EXPECT_EQ(saved.error().to_string(), home.config().string() + " is read-only, so it is left as it is");
        EXPECT_EQ(read_text(home.config()), text) << damaged;
        EXPECT_EQ(home.folder_names(), std::vector<std::string>{"config.json"}) << damaged;
    }
}

// Outside input may nest or repeat without limit; the reader's work stays bounded.
TEST(ConfigDeserialize, BoundsNestingAndValueCount) {
    // The nesting sits under an unknown key, so it is skipped and the load succeeds. A reader that
    // recursed once per level could run out of stack at 200,000 levels. The number also stays
    // below the value cap tested further down.
    const std::string deep = "{\"x\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_TRUE(Config::deserialize(deep));
    // The same kind of nesting where a string is expected: the first inner bracket already has the
    // wrong type, so the error names a sequence and the depth below it does not matter.
    const std::string deep_binding = R"({"controller": {"devices": {"p": {"bindings": {"up": [)" +
                                     std::string(100, '[') + std::string(100, ']') + "]}}}}}";
    const auto refused = Config::deserialize(deep_binding);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("invalid type: sequence, expected a string at line 1"));

    // Makes 300,001 zeros, above the limit of 262,144. They sit under an unknown key, so values
    // that are skipped count as well.
    std::string many = "{\"x\": [0";
    for (int i = 0; i < 300000; ++i) many += ",0";
    many += "]}";
    const auto too_many = Config::deserialize(many);
    ASSERT_FALSE(too_many);
    EXPECT_TRUE(too_many.error().to_string().starts_with("more than 262144 values at line 1")) << too_many.error().to_string();
}

TEST(ConfigDeserialize, QuietReadLogsNothing) {
    CaptureSink capture;
    // The value dvi is neither vga nor hdmi and would normally log a warning. With the flag off
    // the fallback to Vga still happens, but silently.
    const auto c = Config::deserialize(R"({"view": {"video_output": "dvi"}})", /*log_warnings=*/false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->view.video_output, VideoOutput::Vga);
    EXPECT_TRUE(capture.messages().empty());
}

// Files that load: the check sees the record, the file is not rewritten, and only
// the listed warnings appear.
TEST(ConfigFile, ValidFilesLoadAsWritten) {
    // Leaving out warnings means that the row must log nothing at all, not even at Info level.
    struct Case {
        const char* what;
        std::string text;
        std::function<void(const Config&)> check;
        std::vector<std::string> warnings = {};
    };
    // A repeated key is accepted here in two places where a known field would be refused: under an
    // unknown name such as "future", and as a device name, where the later entry wins. Key names
    // are case-sensitive, so "Scale" counts as unknown and leaves scale at its default, while the
    // value "HDMI" is matched regardless of case. An array fills fields by position and the rest
    // keep their defaults: in [null, "48k", [null, "sd1.img"]] the third element is paths and its
    // second element is sd1.
    const Case cases[] = {
        {"empty object", "{}", [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        {"white space after the object", "{}\n \t\r\n", [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        {"golden defaults", golden_defaults(), [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        {"empty view section", R"({"view": {}})", [](const Config& c) { EXPECT_EQ(c.view, View{}); }},
        {"unknown keys with any value", R"({"future": {"a": [1, {"b": null}]}, "future": 1, "view": {"Scale": 9}})",
         [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        {"root array, short", R"([null, "48k", [null, "sd1.img"]])",
         [](const Config& c) {
             Config want;
             want.default_machine = "48k";
             want.paths.sd1 = "sd1.img";
             // Loading turns relative paths into absolute ones, so the expected record needs the
             // same step before the two can be equal.
             want.absolutize_paths();
             EXPECT_EQ(c, want);
         }},
        {"video output in capitals", R"({"view": {"video_output": "HDMI"}})",
         [](const Config& c) { EXPECT_EQ(c.view.video_output, VideoOutput::Hdmi); }},
        {"unknown video output", R"({"view": {"video_output": "dvi\"x"}})",
         [](const Config& c) { EXPECT_EQ(c.view.video_output, VideoOutput::Vga); },
         {R"(config: view.video_output "dvi\"x" is not vga or hdmi; using vga)"}},
        {"board by name and as an object", R"({"emulation": {"board": {"ks1": null}}})",
         [](const Config& c) { EXPECT_EQ(c.emulation.board, BoardChoice::Ks1); }},
        {"max_speed, hdp_port 0, master as an integer", R"({"emulation": {"max_speed": 2}, "debug": {"hdp_port": 0},
          "audio": {"master": 2, "dac": 0.8}})",
         [](const Config& c) {
             EXPECT_EQ(c.emulation.max_speed, std::optional<uint8_t>(2));
             EXPECT_EQ(c.debug.hdp_port, 0);
             EXPECT_EQ(c.audio.master, 2.0f);
             EXPECT_EQ(c.audio.dac, 0.8f);
         }},
        {"nulls where optional", R"({"roms_dir": null, "paths": {"sd0": null}, "emulation": {"max_speed": null},
          "overlay": {"zoom": null}, "window": null})",
         [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        {"empty path stays empty", R"({"paths": {"sd0": ""}})",
         [](const Config& c) { EXPECT_EQ(c.paths.sd0, std::optional<fs::path>(fs::path())); }},
        {"window as an array", R"({"window": [-10, 20, 640, 480]})",
         [](const Config& c) { EXPECT_EQ(c.window, (Window{-10, 20, 640, 480})); }},
        {"devices: repeated name keeps the later, empty mapping, empty binding",
         R"({"controller": {"devices": {"pad": {"port": "left"}, "pad": {"port": "right",
           "bindings": {"fire": [], "up": ["dpad-up", "south"]}}, "other": {}}}})",
         [](const Config& c) {
             // A fatal check inside the lambda returns from the lambda alone; the loop's remaining
             // checks for this row still run.
             ASSERT_EQ(c.controller.devices.size(), 2u);
             const DeviceMapping& pad = c.controller.devices.at("pad");
             EXPECT_EQ(pad.port, "right");
             EXPECT_EQ(pad.bindings.at("fire"), std::vector<std::string>{});
             EXPECT_EQ(pad.bindings.at("up"), (std::vector<std::string>{"dpad-up", "south"}));
             EXPECT_EQ(c.controller.devices.at("other"), DeviceMapping{});
         }},
        {"input with one key", R"({"input": {"next_joy_left": "md1"}})",
         [](const Config& c) {
             Input want;
             want.next_joy_left = "md1";
             EXPECT_EQ(c.input, want);
         }},
        {"free texts are kept as written", R"({"default_machine": " Plus3 ", "debug": {"protocol": "HDP"}})",
         [](const Config& c) {
             EXPECT_EQ(c.default_machine, " Plus3 ");
             EXPECT_EQ(c.debug.protocol, "HDP");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        write_text(home.config(), c.text);
        CaptureSink capture;
        const ConfigLoad r = Config::load_with_outcome(home.store());
        EXPECT_EQ(r.source, ConfigSource::File);
        c.check(r.config);
        EXPECT_EQ(capture.messages(), c.warnings);
        // The text stays as the user wrote it, even where the record differs from it, as with a
        // path made absolute or an output replaced by vga.
        EXPECT_EQ(read_text(home.config()), c.text);
        EXPECT_EQ(home.folder_names().size(), 1u);
    }
}

// Gives a record for round trips, with values at the edges of their ranges. The braces fill fields
// in declaration order, and a field added at the end of one of these structs would silently keep
// its default here, so extend this function along with them. The base must be absolute, or the
// loaded paths would differ from the written ones.
Config every_field_changed(const fs::path& base) {
    Config c;
    c.roms_dir = base / "roms";
    c.default_machine = "plus3";
    c.paths = {base / "sd0 ünïcode.img", base / "sd1.img", true, true, base / "flash.img", true};
    // The last value is the largest finite float; it has to survive, while 1e39 in the damaged
    // rows is refused.
    c.audio = {0.8f, 0.0f, 1.25f, 3.4028235e38f};
    c.view = {4, false, false, false, true, true, 3, VideoOutput::Hdmi};
    c.input = {"classic", false, "md2", "io", false, "cursor"};
    c.controller.deadzone = 0.1f;
    // The quotes, tab and backslash in the name force escaping in a map key, not just in values.
    c.controller.devices["Pad \"1\"\t\\"] = {"left", {{"fire", {"south", "east"}}, {"up", {}}}};
    c.controller.devices["B"] = {"right", {}};
    c.emulation = {std::optional<uint8_t>(3), false, false, false, BoardChoice::Ks2, false};
    c.debug = {"both", 65535};
    c.esp = {"bridge", 1};
    // JSON requires \x01 to be escaped but lets \x7f stand as it is; the round trip test looks for
    // both forms.
    c.update = {false, "daily", "2026-01-02", "1.2.3\x01\x7f"};
    c.overlay.zoom = 1.5f;
    // Written as a difference because 2147483648 does not fit in an int, so the smallest int
    // cannot be spelled as one negated literal.
    c.window = Window{-2147483647 - 1, 2147483647, 800, 600};
    return c;
}

TEST(ConfigFile, SaveThenLoadGivesTheSameRecord) {
    TempHome home;
    const Config written = every_field_changed(home.dir());
    ASSERT_TRUE(written.save(home.store()));
    const std::string text = read_text(home.config());
    // Floats must appear in their short form: widened to double, 0.8f would print as about
    // 0.8000000119. Whole values keep their decimal point, as in 0.0.
    for (const char* fragment : {"\"master\": 0.8,", "\"dac\": 0.0,", "\"deadzone\": 0.1,",
                                 "\"skip_version\": \"1.2.3\\u0001\x7f\"", "\"Pad \\\"1\\\"\\t\\\\\": {",
                                 "\"sd0\": \"" /* followed by the absolute path */, "ünïcode", "\"board\": \"ks2\"",
                                 "\"x\": -2147483648,", "\"up\": []"})
        EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
    // "Pad" was inserted first, so insertion order would fail here; B (0x42) sorts before P
    // (0x50).
    EXPECT_LT(text.find("\"B\": {"), text.find("\"Pad"));  // map keys in byte order
    CaptureSink capture;
    const ConfigLoad r = Config::load_with_outcome(home.store());
    EXPECT_EQ(r.source, ConfigSource::File);
    // Floats are compared exactly too, so the short text has to read back as the identical value.
    EXPECT_EQ(r.config, written);
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(home.folder_names(), std::vector<std::string>{"config.json"});
}

TEST(ConfigFile, UnknownKeysAreGoneAfterTheNextSave) {
    TempHome home;
    write_text(home.config(), R"({"default_machine": "48k", "extra": [1, 2], "view": {"Scale": 3}})");
    Config c = Config::load(home.store());
    ASSERT_TRUE(c.save(home.store()));
    Config want;
    want.default_machine = "48k";
    // The record has no place for unknown keys, so the file must equal a default record with just
    // the machine changed, byte for byte.
    EXPECT_EQ(read_text(home.config()), *want.serialize());
}

TEST(ConfigFile, RelativePathsAreResolvedAgainstTheCurrentFolder) {
    TempHome home;
    const fs::path old_cwd = fs::current_path();
    const fs::path work = home.dir() / "work";
    fs::create_directories(work);
    fs::current_path(work);
    // With home/work as the current folder, "../roms" becomes home/roms and "card.img" becomes
    // home/work/card.img. The empty path stays empty and "/f.img" is already absolute.
    write_text(home.config(), R"({"roms_dir": "../roms", "paths": {"sd0": "card.img", "sd1": "", "flash": "/f.img"}})");
    const Config c = Config::load(home.store());
    // Goes back before the first check, so that the process does not stay in a folder that
    // TempHome is about to delete.
    fs::current_path(old_cwd);
    EXPECT_EQ(c.roms_dir, std::optional<fs::path>(home.dir() / "roms"));
    EXPECT_EQ(c.paths.sd0, std::optional<fs::path>(work / "card.img"));
    EXPECT_EQ(c.paths.sd1, std::optional<fs::path>(fs::path()));
    EXPECT_EQ(c.paths.flash, std::optional<fs::path>("/f.img"));

    // A save makes the copy absolute, not the caller's record.
    Config relative;
    relative.paths.sd0 = "card.img";
    fs::current_path(work);
    const Status saved = relative.save(home.store());
    fs::current_path(old_cwd);
    ASSERT_TRUE(saved);
    EXPECT_EQ(relative.paths.sd0, std::optional<fs::path>("card.img"));
    // This load runs from the old folder and still yields work/card.img, so the file itself must
    // hold the absolute path, resolved when it was saved.
    EXPECT_EQ(Config::load(home.store()).paths.sd0, std::optional<fs::path>(work / "card.img"));
}

TEST(ConfigFile, FailedSavesLeaveTheFileAsItWas) {
    TempHome home;
    write_text(home.config(), "{}");
    Config bad;
    // 0xC3 opens a two-byte UTF-8 sequence, but "(" is not a valid second byte. JSON text has to
    // be UTF-8, so such a path cannot be stored.
    bad.paths.flash = fs::path("/tmp/\xC3(.img");
    const Status r = bad.save(home.store());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_text(home.config()), "{}");

    // A second home redirects the variables again. The first store was given its path at
    // construction, so it can still be used below.
    TempHome blocked;
    // A plain file named .korvale stops the folder from being created, so the save fails before
    // there is a place for config.json.
    write_text(blocked.dir() / ".korvale", "a file where the folder should be");
    const Status r2 = Config{}.save(blocked.store());
    ASSERT_FALSE(r2);
    EXPECT_FALSE(r2.error().to_string().empty());
    EXPECT_EQ(read_text(blocked.dir() / ".korvale"), "a file where the folder should be");

    // A save the reader would refuse (past its 4 MiB) would cost every later start its
    // settings: it is refused and the file stays readable.
    Config huge;
    huge.update.skip_version = std::string(9'000'000, '9');
    const Status r3 = huge.save(home.store());
    ASSERT_FALSE(r3);
    EXPECT_THAT(r3.error().to_string(), ::testing::HasSubstr("more than the cap of 4 MiB"));
    EXPECT_EQ(read_text(home.config()), "{}");
}

// Loads and saves from several threads: each load must see a whole file, never one
// that a save on another thread has only half written.
TEST(ConfigFile, ConcurrentLoadsAndSavesNeverSeeAPartialFile) {
    TempHome home;
    // The file must exist before the threads start; otherwise an early load could report Missing
    // and be counted as a failure.
    ASSERT_TRUE(every_field_changed(home.dir()).save(home.store()));
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &bad, &home] {
            for (int i = 0; i < 40; ++i) {
                ConfigLoad r = Config::load_with_outcome(home.store());
                if (r.source != ConfigSource::File) ++bad;
                // Gives each save its own text, for example "2-17", so the file really changes.
                // One thread's value may be overwritten by another's; the test asks for whole
                // files, not for merged updates.
                r.config.update.last_check = fmt::format("{}-{}", t, i);
                if (!r.config.save(home.store())) ++bad;
            }
        });
    }
    // The threads hold references to home and bad, so they must finish before either is read for
    // the last time or destroyed.
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(home.folder_names(), std::vector<std::string>{"config.json"});
}

// A settings dialog and a debug server saving at once: whatever the interleaving,
// the file ends as one whole save, never a mix of the two or a truncated text.
TEST(ConfigFile, TwoThreadsSavingLeaveOneOfTheirFiles) {
    TempHome home;
    Config one = every_field_changed(home.dir());
    Config two;
    two.default_machine = "48k";
    // The 200 names add at least 1,599 bytes to the second text and make it differ clearly from
    // the first, so a mixture would equal neither record.
    two.controller.devices["pad"] = {"right", {{"fire", std::vector<std::string>(200, "south")}}};
    std::atomic<int> failed{0};
    auto saver = [&](const Config& c) {
        for (int i = 0; i < 1000; ++i)
            if (!c.save(home.store())) ++failed;
    };
    // std::cref keeps std::thread from copying the records; both outlive the joins below.
    std::thread a(saver, std::cref(one)), b(saver, std::cref(two));
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0);
    // Parses the text directly, because a load would replace a damaged file with the defaults;
    // this way the parse error can be printed.
    const auto back = Config::deserialize(read_text(home.config()));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_TRUE(*back == one || *back == two);
    EXPECT_EQ(home.folder_names(), std::vector<std::string>{"config.json"});
}

TEST(ConfigPath, OverrideIsSetOnceAndMovesTheFile) {
    TempHome home;
    // Neither of the two folders exists yet, so the load also has to create the whole chain before
    // it can write the template.
    const fs::path chosen = home.dir() / "elsewhere" / "deeper" / "c.json";
    CaptureSink capture;
    set_config_path_override(home.store(), chosen);
    EXPECT_EQ(home.store().path(), chosen);
    const ConfigLoad r = Config::load_with_outcome(home.store());
    EXPECT_EQ(r.source, ConfigSource::Missing);
    EXPECT_EQ(read_text(chosen), golden_defaults());
    EXPECT_FALSE(fs::exists(home.dir() / ".korvale"));  // the usual folder is left alone
    // The second call changes nothing but logs a warning. The sink was there for the first call
    // too, so the single expected message also shows that the first call was silent.
    set_config_path_override(home.store(), home.dir() / "second.json");
    EXPECT_EQ(home.store().path(), chosen);
    EXPECT_EQ(capture.messages(Level::Warn),
              std::vector<std::string>{"config: --config was applied more than once; keeping the first"});
}

TEST(ConfigPath, AbsolutePath) {
    // An empty path must not turn into the current folder, since empty is a value of its own that
    // survives loading.
    EXPECT_EQ(absolute_path(""), fs::path());
    EXPECT_EQ(absolute_path("/a/../b"), fs::path("/a/../b"));  // already absolute: unchanged
    // The x and the ".." after it cancel out and "." is dropped, which leaves y/z below the
    // current folder.
    EXPECT_EQ(absolute_path("x/../y/./z"), fs::current_path() / "y" / "z");
}

}  // namespace
}  // namespace korvale::frontend
