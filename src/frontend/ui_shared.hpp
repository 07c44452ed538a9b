// UiShared: the one record through which the user interface and the emulation thread
// talk. The user interface leaves requests and input in it, the frame loop takes them
// and publishes the picture and status back. The record decides nothing: the code
// acting on a field lives with its subsystem. It is reached only through a held
// UiLock; a lock is not re-entrant, so code handed the locked record never locks again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "frontend/args.hpp"
#include "frontend/config_schema.hpp"
#include "frontend/spectrum_keys.hpp"
#include "frontend/ui_request.hpp"
#include "machines/machine_kind.hpp"
#include "machines/machine_types.hpp"
#include "spectrum/fdc.hpp"

namespace korvale::frontend {

using machines::DisassemblyEntry;
using machines::FrameImage;
using machines::RegisterSnapshot;
using machines::ResetKind;
using machines::SdCardInfo;
using machines::TapeProgress;
using spectrum::DriveStatus;

// One request of the desktop debugger; the index of `value` is the request's number.
struct DebuggerRequest {
    struct Pause { friend bool operator==(const Pause&, const Pause&) = default; };
    struct Continue { friend bool operator==(const Continue&, const Continue&) = default; };
    struct Step { friend bool operator==(const Step&, const Step&) = default; };
    struct StepOver { friend bool operator==(const StepOver&, const StepOver&) = default; };
    struct StepBack { friend bool operator==(const StepBack&, const StepBack&) = default; };
    struct AddBreakpoint {
        uint16_t address = 0;
        friend bool operator==(const AddBreakpoint&, const AddBreakpoint&) = default;
    };
    struct RemoveBreakpoint {
        uint16_t id = 0;
        friend bool operator==(const RemoveBreakpoint&, const RemoveBreakpoint&) = default;
    };
    struct ShowMemory {
        uint16_t address = 0;
        friend bool operator==(const ShowMemory&, const ShowMemory&) = default;
    };
    struct LoadSymbols {
        std::filesystem::path path;
        friend bool operator==(const LoadSymbols&, const LoadSymbols&) = default;
    };
    struct DisassembleAt {
        uint16_t address = 0;
        friend bool operator==(const DisassembleAt&, const DisassembleAt&) = default;
    };
    struct ScrollDisassembly {
        int32_t lines = 0;  // forward when positive
        friend bool operator==(const ScrollDisassembly&, const ScrollDisassembly&) = default;
    };
    struct ClearBreakpoints { friend bool operator==(const ClearBreakpoints&, const ClearBreakpoints&) = default; };
    struct Command {
        std::string text;  // a debugger command line of the controller "desktop"
        friend bool operator==(const Command&, const Command&) = default;
    };
    using Value = std::variant<Pause, Continue, Step, StepOver, StepBack, AddBreakpoint, RemoveBreakpoint, ShowMemory,
                               LoadSymbols, DisassembleAt, ScrollDisassembly, ClearBreakpoints, Command>;

    Value value;

    uint8_t number() const { return uint8_t(value.index()); }
    friend bool operator==(const DebuggerRequest&, const DebuggerRequest&) = default;
};

// The editing keys in overlay_keys, beside the typed characters: values just above the
// Unicode range, so that no character is mistaken for one.
namespace overlay_key {
inline constexpr uint32_t Backspace = 0x110000, Delete = 0x110001, Enter = 0x110002, Escape = 0x110003;
inline constexpr uint32_t Left = 0x110004, Right = 0x110005, Up = 0x110006, Down = 0x110007;
inline constexpr uint32_t Home = 0x110008, End = 0x110009;
}  // namespace overlay_key

// A navigation event of the overlay from a gamepad.
enum class OverlayNav : uint8_t { Up = 0, Down = 1, Left = 2, Right = 3, Activate = 4, Back = 5 };

struct SdAttach {
    uint8_t slot = 0;
    std::filesystem::path path;
    friend bool operator==(const SdAttach&, const SdAttach&) = default;
};

// Erasing a card names the image that was scanned, not just the slot: a card swapped
// into the slot after the scan must not be the one erased.
struct SdReformat {
    uint8_t slot = 0;
    std::filesystem::path image;
    friend bool operator==(const SdReformat&, const SdReformat&) = default;
};

struct JoystickModes {
    uint8_t left = 0;
    uint8_t right = 0;
    friend bool operator==(const JoystickModes&, const JoystickModes&) = default;
};

struct Notice {
    std::string title;
    std::string body;
    friend bool operator==(const Notice&, const Notice&) = default;
};

struct OnboardingResult {
    std::filesystem::path rom_folder;
    std::optional<std::filesystem::path> sd0_image;
};

struct CapturedBinding {
    std::string gamepad;
    std::string input;
    friend bool operator==(const CapturedBinding&, const CapturedBinding&) = default;
};

// In the order of the Kempston joystick bits 0 to 4.
struct KempstonKeys {
    bool right = false, left = false, down = false, up = false, fire = false;
    friend bool operator==(const KempstonKeys&, const KempstonKeys&) = default;
};

struct PointerPos {
    int32_t x = 0, y = 0;
    friend bool operator==(const PointerPos&, const PointerPos&) = default;
};
struct PointerMotion {
    int32_t dx = 0, dy = 0;
    friend bool operator==(const PointerMotion&, const PointerMotion&) = default;
};

struct DebugEndpoint {
    std::string name;  // "DZRP" or "HDP"
    IpAddress address;
    uint16_t port = 0;
};

struct BreakpointRow {
    std::string label;
    std::optional<uint16_t> address;  // none for a watchpoint or a condition without one
    uint16_t id = 0;
    friend bool operator==(const BreakpointRow&, const BreakpointRow&) = default;
};

// A finished picture, three bytes a pixel. Shared so that nobody copies it under the lock.
using FrameBuffer = std::vector<uint8_t>;
using SharedFrame = std::shared_ptr<const FrameBuffer>;

struct UiShared {
    // ---- requests to the emulation thread (taken by the frame loop) ----
    std::optional<MachineKind> machine_request;
    bool reset_request = false;  // a hard reset
    std::optional<ResetKind> hotkey_request;
    std::optional<std::filesystem::path> open_file_request;
    std::optional<std::filesystem::path> save_state_request;
    std::optional<std::filesystem::path> load_state_request;
    std::optional<std::filesystem::path> tape_insert_request;
    bool tape_playing = false;  // a level the user interface sets; applied every iteration
    bool tape_rewind_request = false;
    std::optional<TapeMode> tape_mode_request;
    std::optional<std::filesystem::path> disk_insert_request;
    std::optional<std::filesystem::path> disk_save_request;
    bool disk_eject_request = false;
    bool disk_flip_request = false;
    bool disk_write_protect = false;  // a level; applied every iteration
    std::vector<SdAttach> sd_attach_queue;  // the read-only flag is the slot's at take time
    std::vector<uint8_t> sd_eject_queue;
    std::optional<SdReformat> sd_reformat_request;
    bool sd0_read_only = false;
    bool sd1_read_only = false;
    // The card in each slot as the emulation thread last attached or ejected it. Only
    // that thread writes them, so a failed attach never shows, or gets saved, as done.
    std::optional<std::filesystem::path> sd0_path;
    std::optional<std::filesystem::path> sd1_path;
    std::optional<DebuggerRequest> debugger_request;
    std::optional<Audio> mix_levels_request;
    std::optional<bool> mouse_enabled_request;
    std::optional<JoystickModes> next_joystick_modes_request;
    std::optional<bool> classic_kempston_request;
    std::optional<ClassicInterface> classic_interface_request;
    std::optional<VideoOutput> video_output_request;
    std::optional<uint8_t> next_board_request;  // a board code (Board::code)
    std::optional<Controller> controller_update;
    bool close_requested = false;  // the emulation thread stops

    // ---- requests to the desktop (taken by the tick) ----
    std::optional<UiRequest> pending_ui_request;
    std::optional<Notice> notice;
    std::optional<Notice> startup_prompt;
    std::optional<bool> startup_prompt_answer;  // true: give up; false: check again
    bool first_run_prompt = false;
    std::optional<OnboardingResult> onboarding_result;
    // The first-run dialog's "Start a 48K with the free ROM": this run starts a 48K.
    bool free_rom_start_request = false;
    bool close_window_request = false;  // closes the main window (not the emulation)
    std::optional<uint8_t> zoom_request;
    bool fullscreen_toggle_request = false;
    std::optional<bool> mouse_capture_request;  // true: capture; false: release

    // ---- view, window and input state ----
    uint8_t zoom = 1;  // 1-4
    bool maintain_aspect = true;
    bool show_statusbar = true;
    std::optional<bool> statusbar_saved;  // the user's setting while auto-hide hides the bar
    bool show_toolbar = true;
    bool autohide_statusbar = false;
    bool show_overlay = false;
    // False where the picture is painted without OpenGL, which the overlay is drawn with.
    bool overlay_drawable = true;
    bool fullscreen = false;  // the start-up request
    bool player_mode = false;
    VideoOutput video_output = VideoOutput::Vga;
    uint8_t scanlines = 0;  // 0-3
    std::optional<float> overlay_zoom;
    std::optional<Window> initial_window;
    std::optional<Window> window_geometry;  // recorded at close
    bool fullscreen_at_close = false;
    bool debugger_visible = false;
    bool sprite_window_visible = false;
    bool sprite_live = true;
    bool sprite_refresh_request = false;
    bool preferences_open = false;
    bool binding_capture = false;
    std::optional<CapturedBinding> captured_binding;
    CursorMode input_mode = CursorMode::Sinclair;
    KempstonKeys kempston_keys;
    std::map<int32_t, HeldKey> held_keys;  // by host key code
    std::array<uint8_t, 8> key_rows = filled_rows();           // active low
    std::array<uint8_t, 8> extended_key_rows = filled_rows();  // active low
    uint16_t extended_key_bits = 0;  // the OR of every held key's extended_key_bits
    std::vector<uint32_t> overlay_keys;  // Unicode scalars and overlay_key codes
    std::vector<OverlayNav> overlay_pad_input;
    bool mouse_enabled = false;
    bool mouse_captured = false;
    std::optional<PointerPos> mouse_last_pos;
    PointerMotion mouse_delta;
    int32_t mouse_wheel = 0;
    uint8_t mouse_buttons = 0;  // bit 0 left, 1 right, 2 middle
    bool pointer_warp_enabled = true;
    uint32_t warp_failures = 0;

    // ---- published by the emulation thread ----
    SharedFrame frame = black_frame(352, 296);
    uint64_t frame_width = 352;
    uint64_t frame_height = 296;
    uint32_t speed_percent = 100;  // at most 999
    float cpu_mhz = 3.5f;
    bool paused = false;
    MachineKind machine_kind = MachineKind::Spectrum48K;
    TapeMode tape_mode = TapeMode::Trap;
    std::optional<TapeProgress> tape_status;
    std::vector<DriveStatus> disk_status;
    std::pair<std::optional<SdCardInfo>, std::optional<SdCardInfo>> sd_status;  // slot 0, slot 1
    bool static_screen = false;
    std::string static_screen_text;
    // What the status bar says of the ROM when no tape is shown: empty unless the
    // running 16K or 48K is on the free ROM.
    std::string rom_note;
    std::vector<std::string> gamepad_names;
    std::shared_ptr<const FrameImage> sprite_sheet;  // null: none
    std::vector<DebugEndpoint> debug_endpoints;

    // ---- the debugger view, published by the emulation thread ----
    RegisterSnapshot registers;
    std::vector<DisassemblyEntry> disassembly;
    std::optional<uint16_t> disassembly_anchor;
    std::array<uint8_t, 256> memory_view{};
    uint16_t memory_view_address = 0x4000;
    bool memory_view_updated = false;
    std::vector<BreakpointRow> breakpoint_list;  // in id order
    std::string debugger_status;
    std::vector<std::string> console_lines;

    static constexpr std::array<uint8_t, 8> filled_rows() {
        std::array<uint8_t, 8> rows{};
        rows.fill(0xFF);
        return rows;
    }
    static SharedFrame black_frame(uint32_t width, uint32_t height) {
        return std::make_shared<const FrameBuffer>(size_t(width) * height * 3, uint8_t(0));
    }
};

// Reads a field and leaves its empty value (none, false, an empty list, zero) in one go,
// which is what taking a request means. Lists are moved out whole, never copied.
template <class T>
T take(T& field) {
    return std::exchange(field, T{});
}

// A held lock on the record. Nothing reaches the record without one.
class UiLock {
public:
    UiShared& operator*() const { return *ui_; }
    UiShared* operator->() const { return ui_; }

private:
    friend class UiSharedHandle;
    UiLock(std::unique_lock<std::mutex> lock, UiShared& ui) : lock_(std::move(lock)), ui_(&ui) {}
    std::unique_lock<std::mutex> lock_;
    UiShared* ui_;
};

// A shared handle of the one record; copies share it, and it lives until the last goes.
class UiSharedHandle {
public:
    // A record with its start values.
    static UiSharedHandle create();

    UiLock lock() const;
    // None when another holder has the lock.
    std::optional<UiLock> try_lock() const;

private:
    struct Box {
        std::mutex mutex;
        UiShared ui;
    };
    explicit UiSharedHandle(std::shared_ptr<Box> box) : box_(std::move(box)) {}
    std::shared_ptr<Box> box_;
};

// The size of the black picture shown until the first frame: the seeded machine's own,
// so that a window fitted to it already has the right shape.
machines::FrameSize placeholder_frame_size(MachineKind kind);

// Seeds a fresh record from the resolved start-up arguments, before any other thread
// can see it.
void seed_ui_shared(UiShared& ui, const Args& args);

// "sinclair1" 1, "sinclair2" 2, "cursor" 3, compared exactly; anything else none.
ClassicInterface classic_interface_from_name(std::string_view name);
// The Next board the emulation settings name: KS1 with 1 MB 0, with 2 MB 1, KS2 2, KS3 3.
uint8_t next_board_code(const Emulation& emulation);
// Equal as paths, component by component: separator runs and a trailing separator
// make no difference.
bool same_image_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether a reformat may go ahead on the card now in its slot: only the image that was
// scanned, never a card put in since.
bool reformat_targets(const SdReformat& request, const std::optional<std::filesystem::path>& card_in_slot);

// What a settings change mirrors besides the view, audio and input values.
struct MirrorScope {
    // The SD slots whose settings changed (the dialog) or were edited (the overlay): each
    // is compared with the card shown in it, and re-attached or ejected.
    std::array<bool, 2> sd_slots{};
    // The board code the settings named before the change; the board is asked for only
    // when the new settings name another one. None: the board is left alone.
    std::optional<uint8_t> board_before;
};

// Mirrors a configuration just saved into the record, for the frame loop to apply at its
// next iteration. The caller holds the lock.
void mirror_settings(UiShared& ui, const Config& config, const MirrorScope& scope);

// What main writes back to the configuration once the window has closed.
struct ExitViewState {
    bool player_mode = false;
    std::optional<Window> window;
    // The status bar as the user set it (not as auto-hide left it), and full screen as the
    // window was when it closed.
    View view;
    std::optional<std::filesystem::path> sd0_path;
    std::optional<std::filesystem::path> sd1_path;
    bool sd0_read_only = false;
    bool sd1_read_only = false;
    friend bool operator==(const ExitViewState&, const ExitViewState&) = default;
};

// Asks the emulation thread to stop and reads the exit state, in one lock section.
ExitViewState close_and_read_exit_state(UiShared& ui);

}  // namespace korvale::frontend
