// The user's settings: the records of config.json with their defaults, and the
// file itself (where it lives, reading it strictly, writing it back whole).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "machines/machine_types.hpp"

namespace korvale::frontend {

// The Next video connector being watched.
using machines::VideoOutput;
// The Next board: ks1 is board issue 2, ks2 issue 4, ks3 issue 5.
enum class BoardChoice : uint8_t { Ks1, Ks2, Ks3 };

std::string_view video_output_name(VideoOutput v);  // "vga", "hdmi"
std::string_view board_choice_name(BoardChoice b);  // "ks1", "ks2", "ks3"

// Fields are declared in the order they are written to the file.

struct Paths {
    std::optional<std::filesystem::path> sd0;
    std::optional<std::filesystem::path> sd1;
    bool sd0_read_only = false;
    bool sd1_read_only = false;
    std::optional<std::filesystem::path> flash;
    bool flash_read_only = false;
    friend bool operator==(const Paths&, const Paths&) = default;
};

// Linear gains of the Next's mixer; 1.0 is unity.
struct Audio {
    float master = 1.0f;
    float dac = 1.0f;
    float ay = 1.0f;
    float beeper = 1.0f;
    friend bool operator==(const Audio&, const Audio&) = default;
};

struct View {
    uint8_t scale = 2;
    bool maintain_aspect = true;
    bool show_statusbar = true;
    bool show_toolbar = true;
    bool autohide_statusbar = false;
    bool fullscreen = false;
    uint8_t scanlines = 0;
    VideoOutput video_output = VideoOutput::Vga;
    friend bool operator==(const View&, const View&) = default;
};

// Free texts, interpreted where they are used (an unknown name falls back there).
struct Input {
    std::string cursor_mode = "next_nav";
    bool mouse_enabled = true;
    std::string next_joy_left = "sinclair2";
    std::string next_joy_right = "kempston1";
    bool classic_kempston_enabled = true;
    std::string classic_interface = "none";
    friend bool operator==(const Input&, const Input&) = default;
};

// One game controller: the joystick port it drives ("left", "right", "none") and
// action name -> host input names.
struct DeviceMapping {
    std::string port = "none";
    std::map<std::string, std::vector<std::string>> bindings;
    friend bool operator==(const DeviceMapping&, const DeviceMapping&) = default;
};

struct Controller {
    float deadzone = 0.5f;
    std::map<std::string, DeviceMapping> devices;  // keyed by the controller's name
    friend bool operator==(const Controller&, const Controller&) = default;
};

struct Emulation {
    std::optional<uint8_t> max_speed;  // CPU speed cap as an exponent (0 = 3.5 MHz); none: uncapped
    bool mem_wait = true;
    bool im2_daisy = true;
    bool rtc = true;
    BoardChoice board = BoardChoice::Ks3;
    bool ks1_two_mb = true;
    friend bool operator==(const Emulation&, const Emulation&) = default;
};

struct Debug {
    std::string protocol = "none";  // "hdp", "dzrp", "both"; anything else: no server
    uint16_t hdp_port = 11001;
    friend bool operator==(const Debug&, const Debug&) = default;
};

struct Esp {
    std::string endpoint = "null";  // "null", "loopback", "bridge", "esp"
    uint16_t port = 11002;
    friend bool operator==(const Esp&, const Esp&) = default;
};

struct Update {
    bool check_enabled = true;
    std::string interval = "weekly";
    std::string last_check;  // "%Y-%m-%d", local time
    std::string skip_version;
    friend bool operator==(const Update&, const Update&) = default;
};

struct Overlay {
    std::optional<float> zoom;
    friend bool operator==(const Overlay&, const Overlay&) = default;
};

// The main window's geometry; when present in the file all four keys are required.
struct Window {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const Window&, const Window&) = default;
};

struct ConfigLoad;

// Every persistent setting. A default-constructed Config holds the built-in defaults.
struct Config {
    std::optional<std::filesystem::path> roms_dir;
    std::string default_machine = "next";
    Paths paths;
    Audio audio;
    View view;
    Input input;
    Controller controller;
    Emulation emulation;
    Debug debug;
    Esp esp;
    Update update;
    Overlay overlay;
    std::optional<Window> window;

    friend bool operator==(const Config&, const Config&) = default;

    // Reads the file (config_path()). Never fails: a missing file gets a template of
    // the defaults, and any other problem is logged and gives the defaults.
    static Config load();
    // The same, also telling where the record came from, so that a caller that
    // writes settings back can leave alone a file that could not be read.
    static ConfigLoad load_with_outcome();

    // Writes the whole record to config_path(), with its paths made absolute (the
    // record itself is unchanged). The file is replaced atomically.
    Status save() const;

    // Parses the complete text of a configuration file. Only JSON white space may
    // follow the root value. Errors read "<message> at line <l> column <c>".
    // With log_warnings false, a lenient value that falls back logs nothing.
    static Result<Config> deserialize(std::string_view text, bool log_warnings = true);
    // The file's text exactly as save() writes it (paths as they are in the record).
    Result<std::string> serialize() const;

    // Makes roms_dir, paths.sd0, paths.sd1 and paths.flash absolute (those that are set).
    void absolutize_paths();
};

// Where a loaded Config came from.
enum class ConfigSource : uint8_t {
    File,        // read from the file
    Missing,     // no file: the defaults, written out as a template (when that worked)
    NoHome,      // no path at all: the defaults, nothing written
    Unreadable,  // the file exists but was not read: the defaults; the file is left as it was
    Corrupt,     // the file was damaged: kept under a new name, the defaults written in its place
};

struct ConfigLoad {
    Config config;
    ConfigSource source = ConfigSource::File;
    std::optional<std::filesystem::path> kept_as;  // where a damaged file was kept

    bool fell_back() const { return source != ConfigSource::File; }
    // False when saving now would overwrite settings that were never read.
    bool may_write_back() const { return source != ConfigSource::Unreadable && source != ConfigSource::NoHome; }
};

// The configuration file: the override when set, else <home>/.korvale/config.json;
// none without a home folder.
std::optional<std::filesystem::path> config_path();

// Sets the process-wide location of the file (the --config value, already
// absolute). Only the first call counts; a later one is logged and dropped.
void set_config_path_override(std::filesystem::path path);

// The absolute form of a relative path against the current folder (with "." and
// ".." collapsed); absolute and empty paths, and any that fail, are returned as they are.
std::filesystem::path absolute_path(const std::filesystem::path& p);

// Reads the value of view.video_output: ASCII case is ignored; anything but vga
// or hdmi is vga, with a warning when log_warnings is set.
VideoOutput read_video_output(std::string_view text, bool log_warnings = true);

}  // namespace korvale::frontend
