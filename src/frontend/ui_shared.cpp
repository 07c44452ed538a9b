/*
 * Fills, updates and reads the state that the user interface and the emulation thread share behind
 * one mutex. seed_ui_shared sets it from the start-up arguments, mirror_settings carries a changed
 * configuration into it, and close_and_read_exit_state copies out what is kept at exit. Many
 * settings are held twice: a plain value for whoever reads the state, and a request or queue entry
 * for whoever has to act on it. The functions taking a UiShared& do not lock, so once the state is
 * shared the caller must hold the UiLock across the call.
 */
#include "frontend/ui_shared.hpp"

#include <algorithm>

#include "frontend/listings.hpp"

namespace korvale::frontend {
namespace {

// Brings a scale into 1 to 4: 0 becomes 1, 3 stays and 9 becomes 4.
uint8_t clamped_zoom(uint8_t scale) { return scale == 0 ? 1 : std::min<uint8_t>(scale, 4); }
// Unlike the zoom, 0 is a valid level and is kept; above 3 becomes 3.
uint8_t clamped_scanlines(uint8_t level) { return std::min<uint8_t>(level, 3); }

// Returns a reference so that mirror_sd_slot can swap the value in place. Any slot other than 0
// means slot 1.
std::optional<std::filesystem::path>& sd_path(UiShared& ui, uint8_t slot) { return slot == 0 ? ui.sd0_path : ui.sd1_path; }
bool& sd_read_only(UiShared& ui, uint8_t slot) { return slot == 0 ? ui.sd0_read_only : ui.sd1_read_only; }

// The slot's configured card against the one the record shows: queue what makes them
// agree. The shown path itself is the emulation thread's to change, once it has
// attached or ejected.
void mirror_sd_slot(UiShared& ui, const Paths& paths, uint8_t slot) {
    const auto& configured = slot == 0 ? paths.sd0 : paths.sd1;
    const bool read_only = slot == 0 ? paths.sd0_read_only : paths.sd1_read_only;
    // The exchange stores the new flag and hands back the old one, which the comparison further
    // down still needs.
    const bool was_read_only = std::exchange(sd_read_only(ui, slot), read_only);
    // The slot's path is the configured one from now on, so that the exit write-back keeps
    // it whether or not the attach has run (or succeeds) by then.
    const std::optional<std::filesystem::path> shown = std::exchange(sd_path(ui, slot), configured);
    if (!configured) {
        // An eject is queued only if a card was shown; a slot that was empty and stays empty
        // queues nothing.
        if (shown) ui.sd_eject_queue.push_back(slot);
        return;
    }
    // The same image with a changed read-only flag is attached again: card.img going from writable
    // to read-only passes this line and is queued.
    if (shown && same_image_path(*shown, *configured) && was_read_only == read_only) return;
    // Changing to another card queues just the attach, with no eject before it. The new read-only
    // flag is already in `ui` by now.
    ui.sd_attach_queue.push_back({slot, *configured});
}

}  // namespace

UiSharedHandle UiSharedHandle::create() { return UiSharedHandle(std::make_shared<Box>()); }

// Waits for the mutex. The returned UiLock owns it, so the state stays locked for as long as that
// object lives.
UiLock UiSharedHandle::lock() const { return UiLock(std::unique_lock(box_->mutex), box_->ui); }

// For callers that must not wait: an empty result means another holder has the state, and nothing
// was read or changed.
std::optional<UiLock> UiSharedHandle::try_lock() const {
    std::unique_lock lock(box_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return UiLock(std::move(lock), box_->ui);
}

machines::FrameSize placeholder_frame_size(MachineKind kind) {
    if (kind == MachineKind::SpectrumNext) return {640, 256};
    return {352, 296};
}

void seed_ui_shared(UiShared& ui, const Args& args) {
    ui.machine_kind = args.machine;
    ui.input_mode = args.machine == MachineKind::SpectrumNext ? CursorMode::NextNav : CursorMode::Sinclair;
    const auto size = placeholder_frame_size(args.machine);
    // The buffer and the two size fields come from the same `size`; they have to agree, or a
    // reader would step through the pixels wrongly.
    ui.frame = UiShared::black_frame(size.width, size.height);
    ui.frame_width = size.width;
    ui.frame_height = size.height;

    ui.zoom = clamped_zoom(args.view.scale);
    ui.maintain_aspect = args.view.maintain_aspect;
    ui.show_statusbar = args.view.show_statusbar;
    ui.show_toolbar = args.view.show_toolbar;
    ui.autohide_statusbar = args.view.autohide_statusbar;
    ui.fullscreen = args.view.fullscreen;
    ui.video_output = args.view.video_output;  // the configured connector, not --video-output
    ui.scanlines = clamped_scanlines(args.view.scanlines);
    ui.overlay_zoom = args.overlay_zoom;
    ui.initial_window = args.window;
    // Has to come after the view settings, since it overrides three of them.
    if (args.player) {
        ui.player_mode = true;
        ui.fullscreen = true;
        ui.show_statusbar = false;
        ui.show_toolbar = false;
    }
    ui.mouse_enabled = args.mouse_enabled;
    ui.sd0_path = args.sd0;
    ui.sd1_path = args.sd1;
    // A headless run has nobody to answer the first-run dialog.
    ui.first_run_prompt = args.roms_missing && !args.headless;
    // The general flag wins: with sd_read_only set both slots are read-only, whatever their own
    // flags say.
    ui.sd0_read_only = args.sd_read_only || args.sd0_read_only;
    ui.sd1_read_only = args.sd_read_only || args.sd1_read_only;
}

// Matches the exact lower-case names; anything else, an empty name included, gives None.
ClassicInterface classic_interface_from_name(std::string_view name) {
    if (name == "sinclair1") return ClassicInterface::Sinclair1;
    if (name == "sinclair2") return ClassicInterface::Sinclair2;
    if (name == "cursor") return ClassicInterface::Cursor;
    return ClassicInterface::None;
}

// Ks1 gives 0, or 1 with two megabytes, Ks2 gives 2 and Ks3 gives 3. The memory size is part of
// the code so that changing it alone counts as a change of board in mirror_settings.
uint8_t next_board_code(const Emulation& emulation) {
    switch (emulation.board) {
        case BoardChoice::Ks1: return emulation.ks1_two_mb ? 1 : 0;
        case BoardChoice::Ks2: return 2;
        case BoardChoice::Ks3: break;
    }
    return 3;
}

// Compares the paths part by part, as text and without touching the disk. Empty parts are skipped,
// so a trailing slash makes no difference, but "a/../b" and "b" count as different.
bool same_image_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto a_it = a.begin(), b_it = b.begin();
    const auto skip_empty = [](auto& it, const std::filesystem::path& p) {
        while (it != p.end() && it->empty()) ++it;
    };
    for (;;) {
        skip_empty(a_it, a);
        skip_empty(b_it, b);
        // One path has run out: they are equal only if the other has too, so "/sd" does not match
        // "/sd/card.img".
        if (a_it == a.end() || b_it == b.end()) return a_it == a.end() && b_it == b.end();
        if (*a_it != *b_it) return false;
        ++a_it;
        ++b_it;
    }
}

// An empty slot is never a target.
bool reformat_targets(const SdReformat& request, const std::optional<std::filesystem::path>& card_in_slot) {
    return card_in_slot && same_image_path(request.image, *card_in_slot);
}

// `scope` limits the two costly changes: an SD slot is touched only if marked, and the board only
// if its earlier code is given.
void mirror_settings(UiShared& ui, const Config& config, const MirrorScope& scope) {
    for (uint8_t slot = 0; slot < 2; ++slot)
        if (scope.sd_slots[slot]) mirror_sd_slot(ui, config.paths, slot);

    const View& view = config.view;
    // The scale itself, not only the resize: the menu's check mark and the exit
    // write-back read it, and would otherwise undo the scale just saved.
    ui.zoom = clamped_zoom(view.scale);
    // Uses the clamped value, so the resize and the stored zoom cannot differ.
    ui.zoom_request = ui.zoom;
    ui.maintain_aspect = view.maintain_aspect;
    ui.show_statusbar = view.show_statusbar;
    ui.show_toolbar = view.show_toolbar;
    ui.autohide_statusbar = view.autohide_statusbar;
    ui.scanlines = clamped_scanlines(view.scanlines);
    ui.video_output = view.video_output;
    ui.video_output_request = view.video_output;

    ui.mix_levels_request = config.audio;
    ui.mouse_enabled = config.input.mouse_enabled;
    ui.mouse_enabled_request = config.input.mouse_enabled;
    ui.next_joystick_modes_request = JoystickModes{joystick_mode_from_name(config.input.next_joy_left),
                                                   joystick_mode_from_name(config.input.next_joy_right)};
    ui.classic_kempston_request = config.input.classic_kempston_enabled;
    ui.classic_interface_request = classic_interface_from_name(config.input.classic_interface);
    ui.controller_update = config.controller;
    // Reads the mouse_enabled set above, so it must stay below it. Switching the mouse off while
    // it is captured asks for its release; otherwise no capture request is made.
    if (!ui.mouse_enabled && ui.mouse_captured) ui.mouse_capture_request = false;

    const uint8_t board = next_board_code(config.emulation);
    // Asks for a board only on a real change: Ks1 gaining two megabytes goes from 0 to 1 and is
    // requested, while saving other settings leaves the board alone.
    if (scope.board_before && *scope.board_before != board) ui.next_board_request = board;
}

// Marks the close and takes the copy under the caller's one lock, so no other thread can change
// the state between the two.
ExitViewState close_and_read_exit_state(UiShared& ui) {
    ui.close_requested = true;
    ExitViewState s;
    s.player_mode = ui.player_mode;
    s.window = ui.window_geometry;
    s.view.scale = ui.zoom;
    s.view.maintain_aspect = ui.maintain_aspect;
    // A saved status bar setting, when present, goes before the current one: saved true with the
    // bar now hidden is returned as true.
    s.view.show_statusbar = ui.statusbar_saved.value_or(ui.show_statusbar);
    s.view.show_toolbar = ui.show_toolbar;
    s.view.autohide_statusbar = ui.autohide_statusbar;
    // Takes the value recorded for closing and not ui.fullscreen, which may differ from it.
    s.view.fullscreen = ui.fullscreen_at_close;
    s.view.scanlines = ui.scanlines;
    s.view.video_output = ui.video_output;
    // The paths mirror_sd_slot stored count here even if their attach is still waiting in the
    // queue.
    s.sd0_path = ui.sd0_path;
    s.sd1_path = ui.sd1_path;
    s.sd0_read_only = ui.sd0_read_only;
    s.sd1_read_only = ui.sd1_read_only;
    return s;
}

}  // namespace korvale::frontend
