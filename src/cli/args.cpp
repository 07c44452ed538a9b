#include "cli/args.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"

namespace korvale::cli {

namespace {

using K = OptionKind;
using T = ValueType;

constexpr OptionSpec value(std::string_view id, std::string_view long_name, std::string_view value_name, T type,
                           std::string_view help) {
    return OptionSpec{id, long_name, {}, value_name, K::Value, type, {}, {}, 0, 0, {}, help};
}
constexpr OptionSpec flag(std::string_view id, std::string_view long_name, std::string_view help) {
    return OptionSpec{id, long_name, {}, {}, K::Flag, T::None, {}, {}, 0, 0, {}, help};
}
constexpr OptionSpec with_aliases(OptionSpec s, std::string_view a, std::string_view b = {}) {
    s.aliases[0] = a;
    s.aliases[1] = b;
    return s;
}
constexpr OptionSpec with_bounds(OptionSpec s, uint32_t lo, uint32_t hi) {
    s.lo = lo;
    s.hi = hi;
    return s;
}
constexpr OptionSpec with_default(OptionSpec s, std::string_view d) {
    s.default_text = d;
    return s;
}
constexpr OptionSpec with_kind(OptionSpec s, OptionKind k) {
    s.kind = k;
    return s;
}
constexpr OptionSpec overriding(OptionSpec s, std::string_view other) {
    s.overrides = other;
    return s;
}

constexpr uint32_t kU8 = 0xFF, kU16 = 0xFFFF, kU32 = 0xFFFFFFFF;

// The four numeric defaults are the decimal text of typed constants, so that help
// and the parsed value cannot drift apart.
constexpr uint16_t kDefaultHdpPort = 11001;
constexpr uint32_t kDefaultPcTraceFrom = 0;
constexpr uint32_t kDefaultPcTraceTo = 4294967295u;
constexpr uint32_t kDefaultScreenshotFrames = 600;
static_assert(kDefaultHdpPort == 11001 && kDefaultPcTraceFrom == 0 && kDefaultPcTraceTo == kU32 &&
              kDefaultScreenshotFrames == 600);

const OptionSpec kOptions[] = {
    value("machine", "machine", "MACHINE", T::Machine,
          "Machine to emulate. Not persisted. Without it, a `.z80` or `.sna` given to `--load` runs on the 48K or "
          "128K it was taken on; otherwise the config's `default_machine` decides (`next` on a fresh install), set "
          "from Preferences"),
    with_kind(value("file", "", "FILE", T::Path,
                    "A file to open, by its extension: a `.nex`, `.txi`, `.sna`, `.snx` or `.z80` loads as `--load` "
                    "does, a `.tap` or `.tzx` as `--tape`, a `.dsk` or `.edsk` goes in drive A, and a `.kvst` restores "
                    "as `--loadstate`. Without `--machine`, the file chooses the machine"),
              K::Positional),
    value("tape", "tape", "TAPE", T::Path, "Tape file to insert (`.tap`/`.tzx`)"),
    value("tape_mode", "tape-mode", "TAPE_MODE", T::TapeMode,
          "Tape loading: `fast` traps the ROM's LD-BYTES routine, `real` streams the EAR signal at tape speed. "
          "Applied after `--tape`, so it overrides the mode the load picks for the format"),
    with_kind(with_aliases(value("load", "load", "LOAD", T::Path,
                                 "Load a program after boot — `.nex`, `.txi`, `.sna`, `.snx` or `.z80`. Given more "
                                 "than once, each file loads in order over the one before. (Was `--nex`/`--snapshot`, "
                                 "which named one format and the wrong category; both still work.)"),
                           "nex", "snapshot"),
              K::List),
    value("config_path", "config", "CONFIG_PATH", T::Path,
          "Use this config file instead of `~/.korvale/config.json`, for both reading and writing — so a scratch run "
          "cannot disturb your real settings"),
    flag("select", "select",
         "Headless: press ENTER once when the browser is up to launch the highlighted item. Implies `--auto-keys`, "
         "which it cannot work without"),
    value("savestate", "savestate", "SAVESTATE", T::Path,
          "After a headless run, write a compressed savestate to this path"),
    value("savestate_raw", "savestate-raw", "SAVESTATE_RAW", T::Path,
          "After a headless run, write an *uncompressed* savestate (the raw record in its compact binary form) to "
          "this path"),
    value("loadstate", "loadstate", "LOADSTATE", T::Path,
          "Before running, restore a savestate (skips boot/nav) and continue from there"),
    value("state_json", "state-json", "STATE_JSON", T::Path,
          "After a headless run, write the machine state as JSON to this path"),
    value("debug_protocol", "debug-protocol", "DEBUG_PROTOCOL", T::DebugProtocol,
          "Which debugger protocol server(s) to start. Not persisted — without it the config's `debug.protocol` "
          "decides (`none` on a fresh install)"),
    with_default(with_bounds(value("hdp_port", "hdp-port", "HDP_PORT", T::U16,
                                   "HDP text-protocol TCP port. Not persisted — without it the config's "
                                   "`debug.hdp_port` is used"),
                             0, kU16),
                 "11001"),
    value("hdp_bind", "hdp-bind", "HDP_BIND", T::Ip, "HDP listener IP address; defaults to all IPv4 interfaces"),
    value("esp", "esp", "ESP", T::Esp,
          "What to wire to the Next's ESP UART: `null` (nothing attached — the default), `loopback` (everything the "
          "guest sends comes back), `bridge` (the wire is exposed on a host TCP port, see `--esp-port`) or `esp` "
          "(Korvale answers the AT commands itself and services connections with host sockets). Not persisted — "
          "without it the config's `esp.endpoint` decides"),
    with_bounds(value("esp_port", "esp-port", "ESP_PORT", T::U16,
                      "TCP port for `--esp bridge`, on localhost. Not persisted — without it the config's `esp.port` "
                      "is used"),
                0, kU16),
    value("script", "script", "SCRIPT", T::Path, "Rhai script to load at startup (debugger event handlers)"),
    with_aliases(value("inspect_snapshot", "inspect-snapshot", "INSPECT_SNAPSHOT", T::Path,
                       "Print a `.sna`/`.snx`/`.z80` snapshot's contents and exit without emulating. (Was "
                       "`--dump-snapshot`, a keystroke away from `--snapshot`, which did the opposite; still works.)"),
                 "dump-snapshot"),
    value("roms_dir", "roms-dir", "ROMS_DIR", T::Path,
          "Directory holding the machine ROMs + SD image. **Persisted** — this one is written back to the config, so "
          "it changes every later launch. Default: `~/Documents/Korvale`"),
    with_aliases(value("sd0", "sd", "SD0", T::Path,
                       "SD image for slot 0 (Next only). Not persisted — attaches for this run only, so it cannot "
                       "silently repoint the card every later launch. Choose one permanently in Preferences"),
                 "sd0"),
    value("sd1", "sd1", "SD1", T::Path,
          "SD image for slot 1 (Next only — the guest's D: drive). Not persisted; see `--sd`"),
    with_aliases(flag("sd_read_only", "sd-ro",
                      "Open `--sd*` images read-only (copy-on-write RAM overlay; backing file never mutated)"),
                 "sd-readonly"),
    value("board", "board", "BOARD", T::Board,
          "The Next board to emulate: `ks1` (board issue 2), `ks2` (issue 4) or `ks3` (issue 5). Not persisted — "
          "without it the config's `emulation.board` decides (`ks3` on a fresh install)"),
    with_bounds(value("ks1_ram", "ks1-ram", "KS1_RAM", T::U8,
                      "KS1's SRAM in MB: 1 or 2. Not persisted — without it the config's `emulation.ks1_two_mb` "
                      "decides (2 on a fresh install)"),
                1, 2),
    value("flash", "flash", "FLASH", T::Path,
          "Image file for the Next's configuration flash, 32 MB or 16 MB on KS1. Programs and erases are written "
          "back to it. A shorter image is followed by erased (`$FF`) bytes; a longer one is refused. Not persisted; "
          "the config's `paths.flash` names one permanently. Without either, the flash starts erased"),
    flag("flash_read_only", "flash-ro",
         "Keep flash programs and erases in memory, leaving the `--flash` image unchanged"),
    value("pc_trace", "pc-trace", "PC_TRACE", T::Path,
          "Diagnostic: append every instruction's `pc sp` to this file (Next only). Unbounded"),
    with_default(with_bounds(value("pc_trace_from", "pc-trace-from", "PC_TRACE_FROM", T::U32,
                                   "Inclusive first frame for `--pc-trace`"),
                             0, kU32),
                 "0"),
    with_default(with_bounds(value("pc_trace_to", "pc-trace-to", "PC_TRACE_TO", T::U32,
                                   "Inclusive last frame for `--pc-trace`"),
                             0, kU32),
                 "4294967295"),
    flag("esxdos_trace", "esxdos-trace", "Diagnostic: log every esxDOS/NextZXOS `RST $08` call (Next only)"),
    flag("headless", "headless",
         "Headless server: run the emulator with the debug server(s) bound but NO window, continuously, until killed "
         "(Ctrl-C) — for CI-testing an HDP/DZRP client. Unlike `--screenshot` (fixed frames then exit), this keeps "
         "running. For the Next it auto-picks / requires an SD image"),
    flag("player", "player",
         "Player mode: a full-screen window with no menu bar, toolbar or status bar — the overlay (hold Select on a "
         "pad) is the only chrome. For a Steam library entry on a handheld. The view prefs and window geometry it "
         "runs with are not persisted"),
    value("screenshot", "screenshot", "SCREENSHOT", T::Path,
          "Headless screenshot: run N frames, save a PNG here, then exit"),
    with_default(with_bounds(value("screenshot_frames", "screenshot-frames", "SCREENSHOT_FRAMES", T::U32,
                                   "Frames to run before the headless screenshot/video"),
                             0, kU32),
                 "600"),
    value("video", "video", "VIDEO", T::Path,
          "Headless video: record every frame of the run to this path as an APNG, then exit"),
    [] {
        OptionSpec s = with_bounds(
            value("auto_keys", "auto-keys", "AUTO_KEYS", T::U32,
                  "Headless: pulse ENTER from this frame to answer the Next's boot prompt (bare flag → 160). One "
                  "press, not a cadence — repeated keys drove the file browser off its own listing. Ignored under "
                  "`--load`, where the press is driven by the machine going idle instead; use `--max-boot-frames` to "
                  "bound that boot"),
            0, kU32);
        s.kind = K::OptionalValue;
        s.bare_text = "160";
        return s;
    }(),
    with_bounds(value("max_boot_frames", "max-boot-frames", "MAX_BOOT_FRAMES", T::U32,
                      "Headless: give up on a `--load` boot after this many frames (default 1300). The boot ends "
                      "when the machine goes idle; this bounds a card that never does, such as one whose browser "
                      "carries a blinking cursor or a clock"),
                0, kU32),
    value("video_output", "video-output", "VIDEO_OUTPUT", T::VideoOutput,
          "The Next video connector being watched: `vga`, or `hdmi`, which nextreg `$11` profiles 2 to 6 do not "
          "drive and which then shows VGA. Not persisted — without it the config's `view.video_output` decides"),
    overriding(flag("mem_wait", "mem-wait",
                    "Enable the 28 MHz SRAM read-wait for this run, whatever the config says. The later of "
                    "`--mem-wait` and `--no-mem-wait` wins"),
               "no_mem_wait"),
    overriding(flag("no_mem_wait", "no-mem-wait",
                    "Diagnostic: DISABLE the 28 MHz SRAM read-wait (on by default; hardware-faithful). Not persisted "
                    "— without it the config's `emulation.mem_wait` decides"),
               "mem_wait"),
    overriding(flag("im2_daisy", "im2-daisy",
                    "Enable the IM2 hardware daisy-chain vector for this run, whatever the config says. The later of "
                    "`--im2-daisy` and `--no-im2-daisy` wins"),
               "no_im2_daisy"),
    overriding(flag("no_im2_daisy", "no-im2-daisy",
                    "Diagnostic: DISABLE the IM2 hardware daisy-chain vector (on by default; hardware-faithful). Not "
                    "persisted — without it the config's `emulation.im2_daisy` decides"),
               "im2_daisy"),
    overriding(flag("rtc", "rtc",
                    "Run as a Next with an RTC fitted for this run, whatever the config says. The later of `--rtc` "
                    "and `--no-rtc` wins"),
               "no_rtc"),
    overriding(flag("no_rtc", "no-rtc",
                    "Run as a Next with no RTC fitted, which not every Next has (the clock leaves the boot menu). Not "
                    "persisted — without it the config's `emulation.rtc` decides"),
               "rtc"),
    flag("no_boot_cache", "no-boot-cache",
         "Always boot for `--load` instead of reusing the cached post-boot state (and don't write one). The escape "
         "hatch for when a program needs a boot the cache has skipped"),
    with_bounds(value("max_speed", "max-speed", "MAX_SPEED", T::U8,
                      "Diagnostic: cap the CPU-speed selector exponent (0=3.5, 1=7, 2=14, 3=28 MHz). Not persisted — "
                      "without it the config's `emulation.max_speed` is used"),
                0, kU8),
    value("log_file", "log-file", "LOG_FILE", T::Path,
          "Also write the log to this file, as well as to the terminal. Read directly from the command line before "
          "logging starts, so the startup lines are captured too"),
    with_kind(value("sld", "sld", "SLD", T::Path,
                    "Load an SLD, so the debugger and scripts can use symbol names and source positions. A plain "
                    "symbol export is accepted here too and told apart by its contents. Repeat the flag for a program "
                    "built as several independently linked images"),
              K::List),
    with_kind(value("load_with", "load-with", "LOAD_WITH", T::ExistingPath,
                    "A file or directory to place on the card beside a `--load` program, in the same card directory. "
                    "Repeat the flag for each one"),
              K::List),
    with_default(value("nex_route", "nex-route", "NEX_ROUTE", T::NexRoute,
                       "How a `.nex` given to `--load` reaches the Next: `auto` loads it with NextZXOS's `.nexload` "
                       "from the card where its header asks for an open file handle or extra files, and writes it "
                       "into RAM otherwise. `inject` and `nexload` choose one way for every file"),
                 "auto"),
    value("run_tests", "run-tests", "RUN_TESTS", T::ExistingPath,
          "Run every test in a Tessarc test description file (`tessarc link --tests`) on the Next, print a line per "
          "test and a summary, and exit 1 if any failed. `--script` serves a `!debug` that calls a function"),
    value("image_org", "image-org", "IMAGE_ORG", T::Address,
          "Where a flat `.bin` image named by `--run-tests` loads: `0x8000`, `$8000` or `32768`"),
    value("keys", "keys", "KEYS", T::Text, "Headless key script, e.g. `\"1300:enter 1360:enter\"`"),
    value("mouse", "mouse", "MOUSE", T::Text,
          "Headless mouse script — `frame:dx,dy,buttons[,wheel]` entries, e.g. `\"120:+8,0,0 130:0,0,1 134:0,0,0\"`. "
          "Buttons are a bitmask (1 left, 2 right, 4 middle) and every entry states them, holding until the next "
          "entry; motion lands on its own frame only"),
    value("wav", "wav", "WAV", T::Path,
          "Dump the audio sent to the speakers to this path, as a 32-bit float WAVE at the device's rate and channel "
          "count. Windowed only — headless plays nothing, so nothing is written"),
    value("wav_sources", "wav-sources", "WAV_SOURCES", T::Path,
          "Diagnostic: capture each audio source (beeper/AY/DAC) as its own unity-mono 32-bit float WAVE in this dir "
          "(for measuring the mixer balance). Next only. Headless captures at 44100 and windowed at the device's "
          "rate, so the two are not directly comparable; each file states its own rate in its header"),
};

constexpr size_t kOptionCount = std::size(kOptions);
static_assert(kOptionCount == 56);

size_t index_of(std::string_view id) {
    for (size_t i = 0; i < kOptionCount; ++i)
        if (kOptions[i].id == id) return i;
    // An id that is not in the table is a programming error, never input.
    std::fprintf(stderr, "no command-line argument with the id `%.*s`\n", int(id.size()), id.data());
    std::abort();
}

const OptionSpec* find_long(std::string_view name) {
    for (const auto& s : kOptions) {
        if (s.kind == K::Positional) continue;
        if (s.long_name == name) return &s;
        for (auto a : s.aliases)
            if (!a.empty() && a == name) return &s;
    }
    return nullptr;
}

std::span<const EnumValue> enum_values(ValueType t) {
    switch (t) {
        case T::Machine: return machine_values();
        case T::TapeMode: return tape_mode_values();
        case T::DebugProtocol: return debug_protocol_values();
        case T::Esp: return esp_values();
        case T::VideoOutput: return video_output_values();
        case T::NexRoute: return nex_route_values();
        case T::Board: return board_values();
        default: return {};
    }
}

// How help and errors name an argument: "--machine <MACHINE>", "--auto-keys [<AUTO_KEYS>]", "[FILE]".
std::string display_name(const OptionSpec& s) {
    switch (s.kind) {
        case K::Positional: return fmt::format("[{}]", s.value_name);
        case K::Flag: return fmt::format("--{}", s.long_name);
        case K::OptionalValue: return fmt::format("--{} [<{}>]", s.long_name, s.value_name);
        default: return fmt::format("--{} <{}>", s.long_name, s.value_name);
    }
}

constexpr std::string_view kUsageLine = "Usage: korvale [OPTIONS] [FILE]";

ParserExit error_exit(std::string_view message, bool with_usage = true) {
    ParserExit e;
    e.status = 2;
    e.text = fmt::format("error: {}\n", message);
    if (with_usage) e.text += fmt::format("\n{}\n\nFor more information, try '--help'.\n", kUsageLine);
    return e;
}

std::string possible_values_list(std::span<const EnumValue> values) {
    std::string out;
    for (const auto& v : values) {
        if (!out.empty()) out += ", ";
        out += v.name;
    }
    return out;
}

// Turns one value text into the option's typed value.
std::variant<Value, ParserExit> convert(const OptionSpec& s, const std::string& text) {
    auto invalid = [&](const ValueError& e) -> ParserExit {
        switch (e.kind) {
            case ValueError::Kind::InvalidUtf8: return error_exit("invalid UTF-8 was detected");
            case ValueError::Kind::PossibleValues:
                return error_exit(fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]",
                                              text::utf8_lossy(text), display_name(s),
                                              possible_values_list(enum_values(s.type))));
            case ValueError::Kind::Reason: break;
        }
        return error_exit(
            fmt::format("invalid value '{}' for '{}': {}", text::utf8_lossy(text), display_name(s), e.reason));
    };
    auto enumerated = [&]<class E>(std::type_identity<E>) -> std::variant<Value, ParserExit> {
        auto v = parse_enum(enum_values(s.type), text);
        if (!v) return invalid(v.error());
        return Value(std::in_place_type<E>, static_cast<E>(*v));
    };
    switch (s.type) {
        case T::None: return Value(std::in_place_type<bool>, true);
        case T::Path: return Value(std::in_place_type<std::filesystem::path>, text);
        case T::Text:
            if (!text::is_valid_utf8(text)) return invalid({ValueError::Kind::InvalidUtf8, {}});
            return Value(std::in_place_type<std::string>, text);
        case T::Board: {
            if (!text::is_valid_utf8(text)) return invalid({ValueError::Kind::InvalidUtf8, {}});
            auto v = parse_enum(board_values(), text);
            if (!v) return invalid(v.error());
            return Value(std::in_place_type<std::string>, text);
        }
        case T::Machine: return enumerated(std::type_identity<MachineKind>{});
        case T::TapeMode: return enumerated(std::type_identity<TapeMode>{});
        case T::DebugProtocol: return enumerated(std::type_identity<DebugProtocol>{});
        case T::Esp: return enumerated(std::type_identity<EspEndpointKind>{});
        case T::VideoOutput: return enumerated(std::type_identity<VideoOutput>{});
        case T::NexRoute: return enumerated(std::type_identity<NexRoute>{});
        case T::Ip: {
            auto v = parse_ip_address(text);
            if (!v) return invalid(v.error());
            return Value(std::in_place_type<IpAddress>, *v);
        }
        case T::ExistingPath: {
            auto v = parse_existing_path(text);
            if (!v) return invalid(v.error());
            return Value(std::in_place_type<std::filesystem::path>, *v);
        }
        case T::Address: {
            auto v = parse_cli_address(text);
            if (!v) return invalid(v.error());
            return Value(std::in_place_type<uint16_t>, *v);
        }
        case T::U8:
        case T::U16:
        case T::U32: {
            auto v = parse_bounded(text, s.lo, s.hi);
            if (!v) return invalid(v.error());
            if (s.type == T::U8) return Value(std::in_place_type<uint8_t>, static_cast<uint8_t>(*v));
            if (s.type == T::U16) return Value(std::in_place_type<uint16_t>, static_cast<uint16_t>(*v));
            return Value(std::in_place_type<uint32_t>, static_cast<uint32_t>(*v));
        }
    }
    return error_exit("internal error: unknown value type");
}

// An argument that the parser reads as an option rather than as a value: "--x",
// "-h", "-V"; a lone "-" and a negative number stay values.
bool looks_like_option(const std::string& a) {
    if (a.size() < 2 || a[0] != '-') return false;
    if (a[1] >= '0' && a[1] <= '9') return false;
    return true;
}

ParserExit help_exit() { return ParserExit{0, help_text(), true}; }

}  // namespace

std::span<const OptionSpec> option_table() { return kOptions; }

const OptionSpec* find_option(std::string_view id) {
    for (const auto& s : kOptions)
        if (s.id == id) return &s;
    return nullptr;
}

Matches::Matches() : entries_(kOptionCount) {}

const Matches::Entry& Matches::entry(std::string_view id) const { return entries_[index_of(id)]; }
Matches::Entry& Matches::entry(std::string_view id) { return entries_[index_of(id)]; }

bool Matches::present(std::string_view id) const { return entry(id).present; }

bool Matches::from_command_line(std::string_view id) const {
    const Entry& e = entry(id);
    return e.present && e.source == ValueSource::CommandLine;
}

bool Matches::flag(std::string_view id) const {
    const Entry& e = entry(id);
    if (!e.present || e.values.empty()) return false;
    const bool* b = std::get_if<bool>(&e.values.front());
    return b && *b;
}

ParserExit command_error(std::string_view message) { return error_exit(message); }

ParserExit missing_required_error(std::string_view message) { return error_exit(message, false); }

std::string version_output(std::string_view version_text) { return fmt::format("{} {}\n", kCommandName, version_text); }

std::string help_text() {
    std::string out = fmt::format("{}\n\n{}\n\nArguments:\n", kAbout, kUsageLine);
    auto describe = [&](const OptionSpec& s) {
        out += s.kind == K::Positional ? fmt::format("  {}\n", display_name(s))
                                       : fmt::format("      {}\n", display_name(s));
        out += fmt::format("          {}\n", s.help);
        const auto values = enum_values(s.type);
        const bool with_help = !values.empty() && !values.front().help.empty();
        if (with_help) {
            out += "\n          Possible values:\n";
            for (const auto& v : values) out += fmt::format("          - {}: {}\n", v.name, v.help);
        } else if (!values.empty()) {
            out += fmt::format("\n          [possible values: {}]\n", possible_values_list(values));
        }
        if (!s.default_text.empty()) out += fmt::format("\n          [default: {}]\n", s.default_text);
        out += "\n";
    };
    for (const auto& s : kOptions)
        if (s.kind == K::Positional) describe(s);
    out += "Options:\n";
    for (const auto& s : kOptions)
        if (s.kind != K::Positional) describe(s);
    out += "  -h, --help\n          Print help\n\n  -V, --version\n          Print version\n";
    return out;
}

std::variant<Matches, ParserExit> parse_command_line(std::span<const std::string> args,
                                                     std::string_view version_text) {
    Matches m;
    bool only_positionals = false;
    // Every loop here advances through a finite argument list.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!only_positionals && arg == "--") {
            only_positionals = true;
            continue;
        }
        if (!only_positionals && arg.starts_with("--")) {
            std::string_view name = std::string_view(arg).substr(2);
            std::optional<std::string> attached;
            if (size_t eq = name.find('='); eq != std::string_view::npos) {
                attached = std::string(name.substr(eq + 1));
                name = name.substr(0, eq);
            }
            if (!attached && name == "help") return help_exit();
            if (!attached && name == "version") return ParserExit{0, version_output(version_text), true};
            const OptionSpec* spec = find_long(name);
            if (!spec)
                return error_exit(fmt::format("unexpected argument '{}' found", text::utf8_lossy(arg)));
            Matches::Entry& e = m.entry(spec->id);
            const bool repeatable = spec->kind == K::List;
            if (e.present && !repeatable)
                return error_exit(fmt::format("the argument '{}' cannot be used multiple times", display_name(*spec)));
            std::string text;
            if (spec->kind == K::Flag) {
                if (attached)
                    return error_exit(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                  text::utf8_lossy(*attached), display_name(*spec)));
                if (!spec->overrides.empty()) {
                    Matches::Entry& other = m.entry(spec->overrides);
                    other = Matches::Entry{};
                }
            } else if (attached) {
                text = *attached;
            } else if (spec->kind == K::OptionalValue) {
                if (i + 1 < args.size() && !looks_like_option(args[i + 1]) && !(args[i + 1] == "--"))
                    text = args[++i];
                else
                    text = std::string(spec->bare_text);
            } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                text = args[++i];
            } else {
                return error_exit(
                    fmt::format("a value is required for '{}' but none was supplied", display_name(*spec)));
            }
            auto v = convert(*spec, text);
            if (auto* exit = std::get_if<ParserExit>(&v)) return std::move(*exit);
            if (!e.present) e.values.clear();
            e.present = true;
            e.source = ValueSource::CommandLine;
            e.values.push_back(std::move(std::get<Value>(v)));
            continue;
        }
        if (!only_positionals && looks_like_option(arg)) {
            if (arg == "-h") return help_exit();
            if (arg == "-V") return ParserExit{0, version_output(version_text), true};
            return error_exit(fmt::format("unexpected argument '{}' found", text::utf8_lossy(arg)));
        }
        const OptionSpec& file = kOptions[index_of("file")];
        Matches::Entry& e = m.entry(file.id);
        if (e.present) return error_exit(fmt::format("unexpected argument '{}' found", text::utf8_lossy(arg)));
        auto v = convert(file, arg);
        if (auto* exit = std::get_if<ParserExit>(&v)) return std::move(*exit);
        e.present = true;
        e.source = ValueSource::CommandLine;
        e.values.push_back(std::move(std::get<Value>(v)));
    }
    // Defaults for what was not given, marked as such so that start-up can tell.
    for (const auto& s : kOptions) {
        Matches::Entry& e = m.entry(s.id);
        if (e.present) continue;
        if (s.kind == K::Flag) {
            e.present = true;
            e.source = ValueSource::Default;
            e.values = {Value(std::in_place_type<bool>, false)};
        } else if (!s.default_text.empty()) {
            auto v = convert(s, std::string(s.default_text));
            if (auto* exit = std::get_if<ParserExit>(&v)) return std::move(*exit);
            e.present = true;
            e.source = ValueSource::Default;
            e.values = {std::move(std::get<Value>(v))};
        }
    }
    return m;
}

// ---- Conversion into Cli -----------------------------------------------------------

namespace {

template <class V>
const V& typed(std::string_view id, const Value& v) {
    const V* p = std::get_if<V>(&v);
    if (!p) {
        // The table and the record disagree: a programming error, not input.
        std::fprintf(stderr,
                     "Mismatch between definition and access of `%.*s`. Could not downcast to the field's type "
                     "(the stored value has type index %zu)\n",
                     int(id.size()), id.data(), v.index());
        std::abort();
    }
    return *p;
}

// An always-present field.
template <class V>
std::optional<ParserExit> take(const Matches& m, std::string_view id, V& out) {
    const auto& e = m.entry(id);
    if (!e.present || e.values.empty())
        return missing_required_error(fmt::format("the following required argument was not provided: {}", id));
    out = typed<V>(id, e.values.front());
    return std::nullopt;
}

template <class V>
std::optional<ParserExit> take(const Matches& m, std::string_view id, std::optional<V>& out) {
    const auto& e = m.entry(id);
    if (e.present && !e.values.empty()) out = typed<V>(id, e.values.front());
    return std::nullopt;
}

template <class V>
std::optional<ParserExit> take(const Matches& m, std::string_view id, std::vector<V>& out) {
    const auto& e = m.entry(id);
    if (e.present)
        for (const auto& v : e.values) out.push_back(typed<V>(id, v));
    return std::nullopt;
}

}  // namespace

std::variant<Cli, ParserExit> Cli::from_matches(const Matches& m) {
    Cli c;
#define KORVALE_TAKE(field, id) \
    if (auto e = take(m, id, c.field)) return std::move(*e);
    KORVALE_TAKE(machine, "machine")
    KORVALE_TAKE(file, "file")
    KORVALE_TAKE(tape, "tape")
    KORVALE_TAKE(tape_mode, "tape_mode")
    KORVALE_TAKE(load, "load")
    KORVALE_TAKE(config_path, "config_path")
    KORVALE_TAKE(select, "select")
    KORVALE_TAKE(savestate, "savestate")
    KORVALE_TAKE(savestate_raw, "savestate_raw")
    KORVALE_TAKE(loadstate, "loadstate")
    KORVALE_TAKE(state_json, "state_json")
    KORVALE_TAKE(debug_protocol, "debug_protocol")
    KORVALE_TAKE(hdp_port, "hdp_port")
    KORVALE_TAKE(hdp_bind, "hdp_bind")
    KORVALE_TAKE(esp, "esp")
    KORVALE_TAKE(esp_port, "esp_port")
    KORVALE_TAKE(script, "script")
    KORVALE_TAKE(inspect_snapshot, "inspect_snapshot")
    KORVALE_TAKE(roms_dir, "roms_dir")
    KORVALE_TAKE(sd0, "sd0")
    KORVALE_TAKE(sd1, "sd1")
    KORVALE_TAKE(sd_read_only, "sd_read_only")
    KORVALE_TAKE(board, "board")
    KORVALE_TAKE(ks1_ram, "ks1_ram")
    KORVALE_TAKE(flash, "flash")
    KORVALE_TAKE(flash_read_only, "flash_read_only")
    KORVALE_TAKE(pc_trace, "pc_trace")
    KORVALE_TAKE(pc_trace_from, "pc_trace_from")
    KORVALE_TAKE(pc_trace_to, "pc_trace_to")
    KORVALE_TAKE(esxdos_trace, "esxdos_trace")
    KORVALE_TAKE(headless, "headless")
    KORVALE_TAKE(player, "player")
    KORVALE_TAKE(screenshot, "screenshot")
    KORVALE_TAKE(screenshot_frames, "screenshot_frames")
    KORVALE_TAKE(video, "video")
    KORVALE_TAKE(auto_keys, "auto_keys")
    KORVALE_TAKE(max_boot_frames, "max_boot_frames")
    KORVALE_TAKE(video_output, "video_output")
    KORVALE_TAKE(mem_wait, "mem_wait")
    KORVALE_TAKE(no_mem_wait, "no_mem_wait")
    KORVALE_TAKE(im2_daisy, "im2_daisy")
    KORVALE_TAKE(no_im2_daisy, "no_im2_daisy")
    KORVALE_TAKE(rtc, "rtc")
    KORVALE_TAKE(no_rtc, "no_rtc")
    KORVALE_TAKE(no_boot_cache, "no_boot_cache")
    KORVALE_TAKE(max_speed, "max_speed")
    KORVALE_TAKE(log_file, "log_file")
    KORVALE_TAKE(sld, "sld")
    KORVALE_TAKE(load_with, "load_with")
    KORVALE_TAKE(nex_route, "nex_route")
    KORVALE_TAKE(run_tests, "run_tests")
    KORVALE_TAKE(image_org, "image_org")
    KORVALE_TAKE(keys, "keys")
    KORVALE_TAKE(mouse, "mouse")
    KORVALE_TAKE(wav, "wav")
    KORVALE_TAKE(wav_sources, "wav_sources")
#undef KORVALE_TAKE
    return c;
}

bool is_flat_image(const std::filesystem::path& image) {
    const std::string name = image.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return true;
    const std::string ext = text::to_lower(std::string_view(name).substr(dot + 1));
    for (std::string_view known : {"nex", "sna", "snx", "z80", "txi", "hex"})
        if (ext == known) return false;
    return true;
}

std::string flat_image_error(const std::filesystem::path& image) {
    return fmt::format("{} is a flat image with no load address: give it with --image-org", image.string());
}

}  // namespace korvale::cli
