#include "cli/resolve.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "base/version.hpp"
#include "base/json_tree.hpp"
#include "frontend/config_update.hpp"
#include "frontend/listings.hpp"
#include "frontend/media.hpp"
#include "frontend/roms.hpp"
#include "frontend/ui_shared.hpp"
#include "platform/file.hpp"
#include "spectrum/snapshot.hpp"

namespace korvale::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvale::args";

// The value of the first "--config <path>" or "--config=<path>"; a trailing bare
// "--config" is left to the parser, which reports the missing value.
std::optional<std::string> scan_config_arg(std::span<const std::string> args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--config" && i + 1 < args.size()) return args[i + 1];
        if (args[i].starts_with("--config=")) return args[i].substr(9);
    }
    return std::nullopt;
}

// The configuration read only to name the board in the version text: a missing or
// broken file gives the defaults, silently, and nothing is written.
frontend::Config early_config(std::span<const std::string> args, platform::ConfigStore& store) {
    const auto arg = scan_config_arg(args);
    if (!arg) return frontend::Config::load(store);
    // Bounded and never waiting, as the store reads: a FIFO here must not hang --help.
    auto text =
        platform::read_small_file(frontend::absolute_path(fs::path(*arg)), platform::ConfigStore::kMaxFileBytes);
    if (!text || !*text) return {};
    auto parsed = frontend::Config::deserialize(**text, /*log_warnings=*/false);
    return parsed ? *parsed : frontend::Config{};
}

MachineKind machine_of_first_program(const fs::path& program, MachineKind configured) {
    const auto ext = frontend::lower_extension(program);
    if (!ext) return configured;
    if (*ext == "txi") return MachineKind::SpectrumNext;
    if (*ext == "z80" || *ext == "sna") {
        auto snap = spectrum::load_snapshot_path(program);
        if (!snap) return configured;
        return std::holds_alternative<spectrum::Snapshot128>(*snap) ? MachineKind::Spectrum128K
                                                                     : MachineKind::Spectrum48K;
    }
    return configured;
}

std::string_view board_text(Board::Model m) {
    return m == Board::Model::Ks1 ? "ks1" : m == Board::Model::Ks2 ? "ks2" : "ks3";
}

}  // namespace

std::string version_text_for(const Board& board) {
    return fmt::format("{}\n{}", kVersionText, frontend::next_board_description(board.code()));
}

bool resolve_flag_pair(const Matches& matches, std::string_view id, bool configured) {
    const std::string negative = fmt::format("no_{}", id);
    if (matches.from_command_line(id) && matches.flag(id)) return true;
    if (matches.from_command_line(negative) && matches.flag(negative)) return false;
    return configured;
}

std::variant<Args, ParserExit> resolve_command_line(std::span<const std::string> args,
                                                   platform::ConfigStore& store) {
    // 2. The version text names the configured board, so the configuration is read
    // before the parse (and a missing default file is written even for --help).
    const std::string version_text = version_text_for(configured_board(early_config(args, store)));

    // 3. Parse. The matches stay untouched for the "was it typed?" questions.
    auto parsed = parse_command_line(args, version_text);
    if (auto* exit = std::get_if<ParserExit>(&parsed)) return std::move(*exit);
    const Matches& m = std::get<Matches>(parsed);
    auto converted = Cli::from_matches(m);
    if (auto* exit = std::get_if<ParserExit>(&converted)) return std::move(*exit);
    Cli& cli = std::get<Cli>(converted);

    // 4. The configuration proper.
    if (cli.config_path) {
        const fs::path path = frontend::absolute_path(*cli.config_path);
        logging::info(kTarget, "config: using {} (--config)", path.string());
        frontend::set_config_path_override(store, path);
    }
    const frontend::ConfigLoad loaded = frontend::Config::load_with_outcome(store);
    // A file the user named that cannot be read at all (a FIFO, a device, a folder, one
    // past the cap) is not quietly replaced by the defaults: the run would not be the
    // one asked for.
    if (cli.config_path && loaded.source == frontend::ConfigSource::Unreadable)
        return ParserExit{1, fmt::format("error: --config {}: the file cannot be read; nothing was run\n",
                                         frontend::absolute_path(*cli.config_path).string())};
    frontend::Config config = loaded.config;

    Args a;
    // What the run modes take as typed; the steps below resolve the rest (the FILE
    // may still replace tape and loadstate, and --select auto_keys).
#define RESOLVED(field, type, row)
#define TAKEN(field, type, row) a.field = cli.field;
#include "frontend/option_list.inc"
#undef RESOLVED
#undef TAKEN

    // 5. Debug protocols.
    if (cli.debug_protocol) {
        a.hdp = *cli.debug_protocol == DebugProtocol::Both || *cli.debug_protocol == DebugProtocol::Hdp;
        a.dzrp = *cli.debug_protocol == DebugProtocol::Both || *cli.debug_protocol == DebugProtocol::Dzrp;
    } else {
        const std::string& p = config.debug.protocol;
        a.hdp = p == "hdp" || p == "both";
        a.dzrp = p == "dzrp" || p == "both";
    }

    // 6. HDP port: the parser's default never stands in for the configured port.
    a.hdp_port = m.from_command_line("hdp_port") ? cli.hdp_port : config.debug.hdp_port;

    // 7. The positional FILE.
    const MachineKind configured_machine =
        machines::parse_machine_text(config.default_machine).value_or(MachineKind::Spectrum48K);
    std::vector<fs::path> load_list = cli.load;
    std::optional<MachineKind> implied;
    if (cli.file) {
        const fs::path& file = *cli.file;
        const auto kind = frontend::media_kind_of_path(file);
        if (!kind)
            return command_error(fmt::format(
                "{}: not a file Korvale opens (.nex .txi .sna .snx .z80 .tap .tzx .dsk .edsk .kvst)", file.string()));
        implied = frontend::machine_for_path(file, kind, configured_machine);
        switch (*kind) {
            case frontend::MediaKind::Program: load_list.insert(load_list.begin(), file); break;
            case frontend::MediaKind::Tape:
                if (cli.tape)
                    return command_error(fmt::format("{} and `{}` both name a file to open", file.string(), "--tape"));
                a.tape = file;
                break;
            case frontend::MediaKind::Disk: a.disk = file; break;
            case frontend::MediaKind::Savestate:
                if (cli.loadstate)
                    return command_error(
                        fmt::format("{} and `{}` both name a file to open", file.string(), "--loadstate"));
                a.loadstate = file;
                break;
        }
    }

    // 8. The machine. A savestate loads only into the machine it was saved from, so
    // --loadstate chooses it as the positional savestate does.
    if (cli.loadstate)
        if (auto kind = frontend::machine_for_path(*cli.loadstate, frontend::MediaKind::Savestate, configured_machine))
            implied = kind;
    if (cli.machine) a.machine = *cli.machine;
    else if (implied) a.machine = *implied;
    else if (!load_list.empty()) a.machine = machine_of_first_program(load_list.front(), configured_machine);
    else a.machine = configured_machine;
    const bool next = a.machine == MachineKind::SpectrumNext;

    // 9. ROM folder.
    if (cli.roms_dir) config.roms_dir = frontend::absolute_path(*cli.roms_dir);
    a.roms_dir = config.roms_dir ? *config.roms_dir : frontend::default_roms_dir();
    logging::info(kTarget, "roms dir: {}", a.roms_dir.string());

    // 10. Missing ROMs: a folder or card named on the command line is taken as meant.
    if (!cli.roms_dir && !cli.sd0) {
        a.roms_missing = !frontend::missing_roms(a.machine, a.roms_dir).empty();
        // Only the window prompts; a run without one fails later naming the missing file.
        const bool has_ui = !a.inspect_snapshot && !a.run_tests && !a.screenshot && !a.video && !a.headless;
        if (a.roms_missing && has_ui)
            logging::info(kTarget, "onboarding: the {} machine can't find its ROMs in {} — the UI will prompt",
                          machine_variant_name(a.machine), a.roms_dir.string());
    }

    // 11. SD slots.
    a.sd0_from_cli = cli.sd0.has_value();
    a.sd1_from_cli = cli.sd1.has_value();
    a.sd0 = cli.sd0 ? std::optional(frontend::absolute_path(*cli.sd0)) : config.paths.sd0;
    a.sd1 = cli.sd1 ? std::optional(frontend::absolute_path(*cli.sd1)) : config.paths.sd1;

    // 12. The one write-back. A file that exists but could not be read is left alone:
    // saving now would replace its settings with the defaults.
    if (cli.roms_dir) {
        if (!loaded.may_write_back()) {
            logging::warn(kTarget, "config: could not persist --roms-dir ({})",
                          loaded.read_only ? "the configuration file is read-only, so it is left as it was"
                                           : "the configuration file could not be read, so it is left as it was");
        } else if (auto saved = frontend::update_config(
                       store, [&](frontend::Config& file) { file.roms_dir = config.roms_dir; });
                   !saved) {
            logging::warn(kTarget, "config: could not persist --roms-dir ({})", saved.error().to_string());
        }
    }

    // 13. SD report.
    for (int slot = 0; slot < 2; ++slot) {
        const auto& path = slot == 0 ? a.sd0 : a.sd1;
        const bool from_cli = slot == 0 ? a.sd0_from_cli : a.sd1_from_cli;
        if (path && from_cli)
            logging::info(kTarget, "sd{}: {} (--sd override, this session only)", slot, path->string());
        else if (path)
            logging::info(kTarget, "sd{}: {} (from config)", slot, path->string());
        else
            logging::debug(kTarget, "sd{}: no card attached", slot);
    }
    if ((cli.sd0 || cli.sd1) && !next)
        logging::warn(kTarget, "--sd/--sd0/--sd1 ignored: SD card slots exist only on the Next (--machine next)");
    a.sd0_read_only = config.paths.sd0_read_only;
    a.sd1_read_only = config.paths.sd1_read_only;

    // 14. Board.
    const auto board_arg = cli.board ? match_enum(board_values(), *cli.board) : std::nullopt;
    if (board_arg) {
        a.board.model = static_cast<Board::Model>(*board_arg);
    } else {
        a.board = configured_board(config);
    }
    if (a.board.model == Board::Model::Ks1) {
        a.board.two_mb = cli.ks1_ram ? *cli.ks1_ram == 2 : config.emulation.ks1_two_mb;
    } else {
        a.board.two_mb = false;
        if (cli.ks1_ram)
            logging::warn(kTarget, "--ks1-ram ignored: the {} has a fixed amount of RAM", board_text(a.board.model));
    }
    if (cli.board && !next) logging::warn(kTarget, "--board ignored: the board is a Next option (--machine next)");

    // 15. Flash.
    a.flash = cli.flash ? std::optional(frontend::absolute_path(*cli.flash)) : config.paths.flash;
    a.flash_read_only = cli.flash_read_only || config.paths.flash_read_only;
    if (cli.flash && !next)
        logging::warn(kTarget, "--flash ignored: the configuration flash exists only on the Next (--machine next)");

    // 16. Speed cap and hardware toggles.
    a.max_speed = m.from_command_line("max_speed") ? cli.max_speed : config.emulation.max_speed;
    a.no_mem_wait = !resolve_flag_pair(m, "mem_wait", config.emulation.mem_wait);
    a.no_im2_daisy = !resolve_flag_pair(m, "im2_daisy", config.emulation.im2_daisy);
    a.no_rtc = !resolve_flag_pair(m, "rtc", config.emulation.rtc);

    // 17. ESP.
    if (cli.esp) {
        a.esp = *cli.esp;
    } else {
        const std::string& e = config.esp.endpoint;
        if (auto v = match_enum(esp_values(), e)) {
            a.esp = static_cast<EspEndpointKind>(*v);
        } else {
            a.esp = EspEndpointKind::Null;
            logging::warn("frontend::run", "unknown esp.endpoint {}; nothing attached (expected null, loopback, bridge or esp)",
                          base::debug_quoted(e));
        }
    }
    a.esp_port = cli.esp_port ? *cli.esp_port : config.esp.port;
    if (a.esp != EspEndpointKind::Null && !next)
        logging::warn(kTarget, "--esp ignored: the ESP UART exists only on the Next (--machine next)");
    if (a.esp != EspEndpointKind::Bridge && cli.esp_port)
        logging::warn(kTarget, "--esp-port ignored: only the bridge endpoint listens on a port");

    // 18. Savestate output: each option names its own file, so neither is dropped for
    // the other.
    a.savestate = cli.savestate;
    a.savestate_raw = cli.savestate_raw;

    // 19. Boot keys.
    if (!load_list.empty()) {
        if (cli.select)
            logging::warn(kTarget, "--select ignored: --load drives the boot keys from machine idle, not a frame count");
        if (cli.auto_keys)
            logging::warn(kTarget,
                          "--auto-keys ignored: --load drives the boot keys from machine idle, not a frame count "
                          "(--max-boot-frames bounds how long that boot may take)");
    } else {
        if (cli.select && !cli.auto_keys) {
            a.auto_keys = 160;
            logging::info(kTarget, "--select implies --auto-keys; starting the boot keys at frame {}", 160);
        }
        if (cli.max_boot_frames)
            logging::warn(kTarget, "--max-boot-frames ignored: it bounds a --load boot, and nothing is being loaded");
    }

    // 20. Assembly.
    if (!load_list.empty()) {
        a.load = load_list.front();
        a.load_rest.assign(load_list.begin() + 1, load_list.end());
    }
    a.video_output = cli.video_output ? *cli.video_output : config.view.video_output;
    a.view = config.view;
    a.audio = config.audio;
    a.controller = config.controller;
    a.window = config.window;
    a.overlay_zoom = config.overlay.zoom;
    a.mouse_enabled = config.input.mouse_enabled;
    a.classic_kempston_enabled = config.input.classic_kempston_enabled;
    a.next_joy_left = frontend::joystick_mode_from_name(config.input.next_joy_left);
    a.next_joy_right = frontend::joystick_mode_from_name(config.input.next_joy_right);
    a.classic_interface = frontend::classic_interface_from_name(config.input.classic_interface);
    return a;
}

void exit_with(const ParserExit& exit) {
    std::FILE* out = exit.to_stdout ? stdout : stderr;
    std::fwrite(exit.text.data(), 1, exit.text.size(), out);
    std::fflush(out);
    std::exit(exit.status);
}

Args parse_args(int argc, char** argv, platform::ConfigStore& store) {
    std::vector<std::string> args(argv, argv + argc);
    auto r = resolve_command_line(args, store);
    if (auto* exit = std::get_if<ParserExit>(&r)) exit_with(*exit);
    return std::move(std::get<Args>(r));
}

}  // namespace korvale::cli
