// The schema of config.json: one record per section, each naming its fields once
// in file order (`visit`), and that list drives the reader, the writer and, through
// the members' initialisers, the defaults. Readers are strict: a wrong type, a value
// out of range or a known key given twice is an error naming its line and column.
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

namespace korvale::platform {
class ConfigStore;
}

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
    static constexpr std::string_view record_name = "Paths";
    template <class V>
    void visit(V& v) {
        v("sd0", sd0); v("sd1", sd1); v("sd0_read_only", sd0_read_only); v("sd1_read_only", sd1_read_only);
        v("flash", flash); v("flash_read_only", flash_read_only);
    }
    friend bool operator==(const Paths&, const Paths&) = default;
};

// Linear gains of the Next's mixer; 1.0 is unity.
struct Audio {
    float master = 1.0f;
    float dac = 1.0f;
    float ay = 1.0f;
    float beeper = 1.0f;
    static constexpr std::string_view record_name = "Audio";
    template <class V>
    void visit(V& v) {
        v("master", master); v("dac", dac); v("ay", ay); v("beeper", beeper);
    }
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
    static constexpr std::string_view record_name = "View";
    template <class V>
    void visit(V& v) {
        v("scale", scale); v("maintain_aspect", maintain_aspect); v("show_statusbar", show_statusbar);
        v("show_toolbar", show_toolbar); v("autohide_statusbar", autohide_statusbar);
        v("fullscreen", fullscreen); v("scanlines", scanlines); v("video_output", video_output);
    }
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
    static constexpr std::string_view record_name = "Input";
    template <class V>
    void visit(V& v) {
        v("cursor_mode", cursor_mode); v("mouse_enabled", mouse_enabled); v("next_joy_left", next_joy_left);
        v("next_joy_right", next_joy_right); v("classic_kempston_enabled", classic_kempston_enabled);
        v("classic_interface", classic_interface);
    }
    friend bool operator==(const Input&, const Input&) = default;
};

// Joystick action name -> gamepad input names, tried in order.
using GamepadBindings = std::map<std::string, std::vector<std::string>>;

// One game controller: the joystick port it drives ("left", "right", "none") and
// its own bindings, which replace the defaults action by action.
struct DeviceMapping {
    std::string port = "none";
    GamepadBindings bindings;
    static constexpr std::string_view record_name = "DeviceMapping";
    template <class V>
    void visit(V& v) {
        v("port", port); v("bindings", bindings);
    }
    friend bool operator==(const DeviceMapping&, const DeviceMapping&) = default;
};

struct Controller {
    float deadzone = 0.5f;
    std::map<std::string, DeviceMapping> devices;  // keyed by the controller's name
    static constexpr std::string_view record_name = "Controller";
    template <class V>
    void visit(V& v) {
        v("deadzone", deadzone); v("devices", devices);
    }
    friend bool operator==(const Controller&, const Controller&) = default;
};

struct Emulation {
    std::optional<uint8_t> max_speed;  // CPU speed cap as an exponent (0 = 3.5 MHz); none: uncapped
    bool mem_wait = true;
    bool im2_daisy = true;
    bool rtc = true;
    BoardChoice board = BoardChoice::Ks3;
    bool ks1_two_mb = true;
    static constexpr std::string_view record_name = "Emulation";
    template <class V>
    void visit(V& v) {
        v("max_speed", max_speed); v("mem_wait", mem_wait); v("im2_daisy", im2_daisy); v("rtc", rtc);
        v("board", board); v("ks1_two_mb", ks1_two_mb);
    }
    friend bool operator==(const Emulation&, const Emulation&) = default;
};

struct Debug {
    std::string protocol = "none";  // "hdp", "dzrp", "both"; anything else: no server
    uint16_t hdp_port = 11001;
    static constexpr std::string_view record_name = "Debug";
    template <class V>
    void visit(V& v) {
        v("protocol", protocol); v("hdp_port", hdp_port);
    }
    friend bool operator==(const Debug&, const Debug&) = default;
};

struct Esp {
    std::string endpoint = "null";  // "null", "loopback", "bridge", "esp"
    uint16_t port = 11002;
    static constexpr std::string_view record_name = "Esp";
    template <class V>
    void visit(V& v) {
        v("endpoint", endpoint); v("port", port);
    }
    friend bool operator==(const Esp&, const Esp&) = default;
};

struct Update {
    bool check_enabled = true;
    std::string interval = "weekly";
    std::string last_check;  // "%Y-%m-%d", local time
    std::string skip_version;
    static constexpr std::string_view record_name = "Update";
    template <class V>
    void visit(V& v) {
        v("check_enabled", check_enabled); v("interval", interval); v("last_check", last_check);
        v("skip_version", skip_version);
    }
    friend bool operator==(const Update&, const Update&) = default;
};

struct Overlay {
    std::optional<float> zoom;
    static constexpr std::string_view record_name = "Overlay";
    template <class V>
    void visit(V& v) {
        v("zoom", zoom);
    }
    friend bool operator==(const Overlay&, const Overlay&) = default;
};

// The main window's geometry; when present in the file all four keys are required.
struct Window {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    static constexpr std::string_view record_name = "Window";
    static constexpr bool all_fields_required = true;
    template <class V>
    void visit(V& v) {
        v("x", x); v("y", y); v("width", width); v("height", height);
    }
    friend bool operator==(const Window&, const Window&) = default;
};

struct ConfigLoad;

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

    static constexpr std::string_view record_name = "Config";
    template <class V>
    void visit(V& v) {
        v("roms_dir", roms_dir); v("default_machine", default_machine); v("paths", paths); v("audio", audio);
        v("view", view); v("input", input); v("controller", controller); v("emulation", emulation);
        v("debug", debug); v("esp", esp); v("update", update); v("overlay", overlay); v("window", window);
    }
    friend bool operator==(const Config&, const Config&) = default;

    // Reads the store's file. Never fails: a missing file gets a template of the
    // defaults, and any other problem is logged and gives the defaults.
    static Config load(platform::ConfigStore& store);
    // The same, also telling where the record came from, so that a caller that
    // writes settings back can leave alone a file that could not be read.
    static ConfigLoad load_with_outcome(platform::ConfigStore& store);

    // Writes the whole record to the store's file, with its paths made absolute (the
    // record itself is unchanged). The file is replaced atomically.
    Status save(platform::ConfigStore& store) const;

    // Parses the complete text of a configuration file. Only JSON white space may
    // follow the root value. Errors read "<message> at line <l> column <c>".
    // With log_warnings false, a lenient value that falls back logs nothing.
    static Result<Config> deserialize(std::string_view text, bool log_warnings = true);
    // The file's text exactly as save() writes it (paths as they are in the record).
    Result<std::string> serialize() const;

    // Makes roms_dir, paths.sd0, paths.sd1 and paths.flash absolute (those that are set).
    void absolutize_paths();
};

// Reads the value of view.video_output: ASCII case is ignored; anything but vga
// or hdmi is vga, with a warning when log_warnings is set.
VideoOutput read_video_output(std::string_view text, bool log_warnings = true);

}  // namespace korvale::frontend
