// Start-up's resolution of the command line against the configuration: the
// resolved arguments `Args` that the run modes work from, with the warnings for
// options that do not apply and the one write-back (--roms-dir).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/args.hpp"
#include "frontend/config.hpp"

namespace korvale::cli {

struct Args {
    // Machine and what it loads
    MachineKind machine = MachineKind::Spectrum48K;
    std::optional<std::filesystem::path> load;  // a program FILE, else the first --load
    std::vector<std::filesystem::path> load_rest;
    std::vector<std::filesystem::path> load_with;
    std::vector<std::filesystem::path> sld;
    std::optional<std::filesystem::path> tape;
    std::optional<TapeMode> tape_mode;
    std::optional<std::filesystem::path> disk;
    std::optional<std::filesystem::path> loadstate;
    NexRoute nex_route = NexRoute::Auto;
    bool no_boot_cache = false;

    // ROMs, cards and flash
    std::filesystem::path roms_dir;
    bool roms_missing = false;
    std::optional<std::filesystem::path> sd0;
    std::optional<std::filesystem::path> sd1;
    bool sd0_from_cli = false;
    bool sd1_from_cli = false;
    bool sd_read_only = false;
    bool sd0_read_only = false;
    bool sd1_read_only = false;
    std::optional<std::filesystem::path> flash;
    bool flash_read_only = false;
    Board board;

    // Next hardware settings
    std::optional<uint8_t> max_speed;
    bool no_mem_wait = false;
    bool no_im2_daisy = false;
    bool no_rtc = false;
    VideoOutput video_output = VideoOutput::Vga;
    EspEndpointKind esp = EspEndpointKind::Null;
    uint16_t esp_port = 0;

    // Debugging and diagnostics
    bool hdp = false;
    bool dzrp = false;
    uint16_t hdp_port = 0;
    std::optional<IpAddress> hdp_bind;
    std::optional<std::filesystem::path> script;
    std::optional<std::filesystem::path> inspect_snapshot;
    std::optional<std::filesystem::path> pc_trace;
    uint32_t pc_trace_from = 0;
    uint32_t pc_trace_to = 0;
    bool esxdos_trace = false;
    std::optional<std::filesystem::path> run_tests;
    std::optional<uint16_t> image_org;

    // Headless runs and captures
    bool headless = false;
    bool player = false;
    std::optional<std::filesystem::path> screenshot;
    std::optional<std::filesystem::path> video;
    uint32_t screenshot_frames = 0;
    std::optional<std::string> keys;
    std::optional<std::string> mouse;
    bool select = false;
    std::optional<uint32_t> auto_keys;
    std::optional<uint32_t> max_boot_frames;
    std::optional<std::filesystem::path> savestate;
    bool savestate_raw = false;
    std::optional<std::filesystem::path> state_json;
    std::optional<std::filesystem::path> wav;
    std::optional<std::filesystem::path> wav_sources;

    // Copied from the configuration only
    frontend::View view;
    frontend::Audio audio;
    frontend::Controller controller;
    std::optional<frontend::Window> window;
    std::optional<float> overlay_zoom;
    bool mouse_enabled = false;
    bool classic_kempston_enabled = false;
    uint8_t next_joy_left = 0;
    uint8_t next_joy_right = 0;
    ClassicInterface classic_interface = ClassicInterface::None;
};

// The version text of -V/--version: the program's version, a line feed and the
// description of the configured board.
std::string version_text_for(const Board& board);

// The configured board: emulation.board, with ks1_two_mb for the KS1.
Board configured_board(const frontend::Config& config);

// The configuration's default_machine: white space trimmed, ASCII case ignored,
// "16"/"16k", "48"/"48k", "128"/"128k", "2a"/"+2a"/"plus2a", "3"/"+3"/"plus3", "next".
std::optional<MachineKind> parse_machine_text(std::string_view text);
// "Spectrum16K", ..., "SpectrumNext".
std::string_view machine_variant_name(MachineKind kind);

// On/off pair: on when the positive option was typed, else off when its "no_"
// partner was, else the configured value.
bool resolve_flag_pair(const Matches& matches, std::string_view id, bool configured);

// Everything parse_args does with the given arguments (the first is the program
// path), returning the parser's exit instead of ending the process.
std::variant<Args, ParserExit> resolve_command_line(std::span<const std::string> args);

// Prints the exit's text where it belongs and ends the process with its status.
[[noreturn]] void exit_with(const ParserExit& exit);

// The process's own arguments resolved; ends the process on help, version or a
// command-line error.
Args parse_args(int argc, char** argv);

}  // namespace korvale::cli
