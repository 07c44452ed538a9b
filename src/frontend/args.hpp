// The resolved start-up arguments that every run mode works from (`Args`), with the
// value types of their fields. The command line fills them in; the run modes only read them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/config.hpp"
#include "machines/machine_kind.hpp"
#include "machines/machine_types.hpp"

namespace korvale::frontend {

using machines::ClassicInterface;
using machines::MachineKind;
using machines::TapeMode;

enum class EspEndpointKind : uint8_t { Null = 0, Loopback = 1, Bridge = 2, Esp = 3 };
enum class NexRoute : uint8_t { Auto = 0, Inject = 1, Nexload = 2 };

// The Next board. code() numbers it as the rest of the program does: KS1 with
// 1 MB 0, KS1 with 2 MB 1, KS2 2, KS3 3.
struct Board {
    enum class Model : uint8_t { Ks1, Ks2, Ks3 };
    Model model = Model::Ks3;
    bool two_mb = false;  // meaningful on KS1 only
    uint8_t code() const {
        return model == Model::Ks1 ? (two_mb ? 1 : 0) : model == Model::Ks2 ? 2 : 3;
    }
    friend bool operator==(const Board&, const Board&) = default;
};

// The board the settings select: emulation.board, with ks1_two_mb for the KS1.
Board configured_board(const Config& config);

// An IPv4 or IPv6 address.
struct IpAddress {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4
    std::string to_string() const;
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct Args {
    // Taken from the command line as typed, one field per TAKEN row of option_list.inc
#define RESOLVED(field, type, row)
#define TAKEN(field, type, row) type field{};
#include "frontend/option_list.inc"
#undef RESOLVED
#undef TAKEN

    // Machine and what it loads
    MachineKind machine = MachineKind::Spectrum48K;
    std::optional<std::filesystem::path> load;  // a program FILE, else the first --load
    std::vector<std::filesystem::path> load_rest;
    std::optional<std::filesystem::path> disk;

    // ROMs, cards and flash
    std::filesystem::path roms_dir;
    bool roms_missing = false;
    std::optional<std::filesystem::path> sd0;
    std::optional<std::filesystem::path> sd1;
    bool sd0_from_cli = false;
    bool sd1_from_cli = false;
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
    // Not an option: the DZRP port is fixed, but tests of start-up choose a free one.
    uint16_t dzrp_port = 11000;

    // Headless runs and captures
    // Written at the end of a headless run: compressed, and uncompressed (each when named;
    // both when both are).
    std::optional<std::filesystem::path> savestate;
    std::optional<std::filesystem::path> savestate_raw;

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

}  // namespace korvale::frontend
