/*
 * Moves requests out of the shared interface record and carries them out on the running machine.
 * take_user_requests fills a TakenRequests while its caller holds the lock; apply_machine_requests
 * then acts on the settings and may replace the machine, and apply_media_requests follows, since
 * it reads the tape_waits flag and the loop.machine left by that step. Savestate, tape mode,
 * hotkey and SD requests stay in the record until the apply functions take them under short locks
 * of their own. Failures become log lines and a notice in the record, and the loop goes on.
 */
#include "frontend/user_requests.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "frontend/deferred_load.hpp"
#include "frontend/machine_switch.hpp"
#include "frontend/media.hpp"
#include "platform/bounded_read.hpp"
#include "machines/savestate_container.hpp"
#include "platform/file.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::frame_loop";
// On the +2A/+3, media slot 1 is drive A and slot 0 is the tape.
constexpr uint8_t kDiskMedia = 1;

// Takes the lock itself, so callers let go of theirs first. The record holds one notice: a second
// post before the first is shown replaces it.
void post(FrameLoop& loop, std::string title, std::string body) {
    loop.ui.lock()->notice = Notice{std::move(title), std::move(body)};
}

// Builds the notice without storing it, because take_user_requests already runs under the lock and
// must write it to the record directly; post_control_held is the variant for code that holds no
// lock.
Notice control_held(const debugger::DebugSession& session) {
    return Notice{"Control Held", fmt::format("{} controls the emulator. Request a handoff before changing it.",
                                              session.control.owner.value_or(""))};
}

void post_control_held(FrameLoop& loop) { loop.ui.lock()->notice = control_held(loop.debug_session); }

// More than log text: open_file picks the loading call by this label. A path with no known media
// kind, or a kind other than tape or disk, counts as "snapshot".
std::string_view open_label(const std::filesystem::path& path) {
    const std::optional<MediaKind> kind = media_kind_of_path(path);
    if (kind == MediaKind::Tape) return "tape";
    if (kind == MediaKind::Disk) return "disk";
    return "snapshot";
}

void open_failed(FrameLoop& loop, const std::filesystem::path& path, const Error& error) {
    const std::string text = error.to_string();
    logging::error(kTarget, "failed to load {} {}: {}", open_label(path), path.string(), text);
    post(loop, "Open Failed", fmt::format("Could not open {}:\n{}", path.string(), text));
}

// True when a tape went in.
bool open_file(FrameLoop& loop, const std::filesystem::path& path) {
    machines::Machine& m = *loop.machine;
    const std::string_view label = open_label(path);
    Status loaded;
    if (label == "tape") {
        loaded = m.insert_tape(path);
    } else if (label == "disk") {
        loaded = m.insert_media(kDiskMedia, path);
    } else if (m.kind() == MachineKind::SpectrumNext) {
        // Into a Next only once its system has booted, as a --load program goes.
        load_program_after_boot(loop, path);
        // Nothing has been loaded yet, so there is no result to log or report here. Tapes and
        // disks were handled by the branches above, even on a Next.
        return false;
    } else {
        loaded = m.load_program_file(path);
    }
    if (loaded) {
        logging::info(kTarget, "loaded {} {}", label, path.string());
        return label == "tape";
    }
    open_failed(loop, path, loaded.error());
    return false;
}

// A file that asks for another machine is opened and checked first: one that cannot
// be taken leaves the running machine as it was. The switch asked with it goes.
void check_before_switch(FrameLoop& loop, TakenRequests& t) {
    // A file to open takes precedence: when there is one, a savestate request waiting in the
    // record is not checked here.
    if (t.open) {
        if (Status checked = check_media_file(*t.open); !checked) {
            open_failed(loop, *t.open, checked.error());
            t.open.reset();
            t.machine.reset();
        }
        return;
    }
    // Copied rather than taken, because apply_media_requests takes the request later and loads the
    // file into the machine that the switch built.
    std::optional<std::filesystem::path> state = loop.ui.lock()->load_state_request;
    if (!state) return;
    if (Status checked = check_media_file(*state); !checked) {
        const std::string error = checked.error().to_string();
        logging::error(kTarget, "failed to load state from {}: {}", state->string(), error);
        {
            UiLock l = loop.ui.lock();
            // The lock was free during the check, so the user may have picked another file
            // meanwhile. If a.state failed and the record now names b.state, b.state stays.
            if (l->load_state_request == state) l->load_state_request.reset();
        }
        post(loop, "Load State Failed", fmt::format("Could not load {}:\n{}", state->string(), error));
        t.machine.reset();
    }
}

void save_state(FrameLoop& loop, const std::filesystem::path& path) {
    Result<std::vector<uint8_t>> bytes = loop.machine->save_state(true);
    // Written beside the target and renamed over it: a failed save keeps the old file.
    Status written = bytes ? platform::write_file_atomic(path, *bytes) : Status(std::unexpected(bytes.error()));
    if (written) {
        logging::info(kTarget, "saved state to {} ({} bytes)", path.string(), bytes->size());
        return;
    }
    const std::string error = written.error().to_string();
    logging::error(kTarget, "failed to save state to {}: {}", path.string(), error);
    post(loop, "Save State Failed", fmt::format("Could not write {}:\n{}", path.string(), error));
}

void load_state(FrameLoop& loop, const std::filesystem::path& path) {
    Result<platform::LargeBytes> bytes = platform::read_bounded_large(path, machines::kMaxSavestateFileBytes);
    // An unreadable file and a state the machine rejects both come out as a failed Status and
    // share the report below.
    Status loaded = bytes ? loop.machine->load_state(*bytes) : Status(std::unexpected(bytes.error()));
    if (loaded) {
        logging::info(kTarget, "loaded state from {}", path.string());
        return;
    }
    const std::string error = loaded.error().to_string();
    logging::error(kTarget, "failed to load state from {}: {}", path.string(), error);
    post(loop, "Load State Failed", fmt::format("Could not load {}:\n{}", path.string(), error));
}

// Returns a reference into the record, so the lock must outlive its use. In
// card_path(*loop.ui.lock(), slot) = path the temporary lock lasts until the end of the statement,
// which covers the assignment.
std::optional<std::filesystem::path>& card_path(UiShared& ui, uint8_t slot) { return slot == 0 ? ui.sd0_path : ui.sd1_path; }
std::optional<std::filesystem::path>& card_arg(Args& args, uint8_t slot) { return slot == 0 ? args.sd0 : args.sd1; }

void sd_requests(FrameLoop& loop, bool gate_open) {
    std::vector<SdAttach> attach;
    std::vector<uint8_t> eject;
    std::optional<SdReformat> reformat;
    std::optional<std::filesystem::path> shown[2];
    bool read_only[2] = {false, false};
    {
        UiLock l = loop.ui.lock();
        // The queues are emptied before the gate is looked at, so requests made while another
        // client holds control are dropped rather than carried out once it lets go.
        attach = take(l->sd_attach_queue);
        eject = take(l->sd_eject_queue);
        reformat = take(l->sd_reformat_request);
        read_only[0] = l->sd0_read_only;
        read_only[1] = l->sd1_read_only;
        // From here on, shown follows the attaches and ejects of this pass, so the reformat check
        // below compares with the card now in the slot. If one.img was shown and two.img has just
        // been attached, a reformat naming one.img meets two.img.
        shown[0] = l->sd0_path;
        shown[1] = l->sd1_path;
    }
    if (!gate_open) {
        if (!attach.empty() || reformat) post_control_held(loop);
        return;
    }
    machines::Machine& m = *loop.machine;
    for (const SdAttach& a : attach) {
        // Any nonzero slot becomes 1 to index the two-element arrays; the machine is given the
        // number as it was asked.
        const uint8_t slot = a.slot == 0 ? 0 : 1;
        if (Status r = m.attach_sd(a.slot, a.path, read_only[slot]); !r) {
            const std::string error = r.error().to_string();
            logging::error(kTarget, "failed to attach SD slot {}: {}", a.slot, error);
            post(loop, "Attach SD Failed", fmt::format("Could not attach {}:\n{}", a.path.string(), error));
            continue;
        }
        card_path(*loop.ui.lock(), slot) = a.path;
        shown[slot] = a.path;
        // A machine built later (a switch) starts with the card the user put in.
        card_arg(loop.args, slot) = a.path;
        (slot == 0 ? loop.args.sd0_read_only : loop.args.sd1_read_only) = read_only[slot];
        m.hard_reset();
    }
    // Ejects run after attaches: a card attached to slot 0 and an eject of slot 0 in the same pass
    // leave the slot empty, and the arguments and the record with no path for it.
    for (const uint8_t s : eject) {
        const uint8_t slot = s == 0 ? 0 : 1;
        m.eject_sd(s);
        card_path(*loop.ui.lock(), slot).reset();
        shown[slot].reset();
        card_arg(loop.args, slot).reset();
        m.hard_reset();
    }
    if (!reformat) return;
    const uint8_t slot = reformat->slot == 0 ? 0 : 1;
    if (!reformat_targets(*reformat, shown[slot])) {
        // The scan named another card: erasing what is in the slot now would hit an
        // image the user never chose.
        logging::error(kTarget, "failed to reformat SD slot {}: {} is no longer the card in the slot", reformat->slot,
                       reformat->image.string());
        post(loop, "Reformat Failed",
             fmt::format("{} is no longer the card in slot {}; nothing was erased.", reformat->image.string(),
                         reformat->slot));
        return;
    }
    if (Status r = m.reformat_sd(reformat->slot); !r) {
        const std::string error = r.error().to_string();
        logging::error(kTarget, "failed to reformat SD slot {}: {}", reformat->slot, error);
        post(loop, "Reformat Failed", fmt::format("Could not reformat {}:\n{}", reformat->image.string(), error));
        return;
    }
    m.hard_reset();
}

}  // namespace

bool control_gate_open(const debugger::DebugSession& session) {
    return !session.control.owner || *session.control.owner == "desktop";
}

TakenRequests take_user_requests(UiShared& ui, FrameLoop& loop) {
    TakenRequests t;
    t.gate_open = control_gate_open(loop.debug_session);
    if (t.gate_open) {
        t.machine = take(ui.machine_request);
        // Taken even when the user chose a machine, so the losing switch is discarded and does not
        // come up on the next pass.
        std::optional<MachineKind> pending = take(loop.pending_machine_switch);
        if (!t.machine) t.machine = pending;  // the user's own choice wins
        t.open = take(ui.open_file_request);
        t.hard_reset = take(ui.reset_request);
    } else {
        // The single | is deliberate: || would stop at the first request found and leave the
        // others in the record, to fire when control returns.
        const bool dropped = take(ui.machine_request).has_value() | take(ui.open_file_request).has_value() |
                             take(ui.reset_request);
        if (dropped) ui.notice = control_held(loop.debug_session);
        t.machine = take(loop.pending_machine_switch);
    }
    // Media requests are taken whatever the gate says; apply_media_requests drops them when it is
    // closed.
    t.tape = take(ui.tape_insert_request);
    t.tape_rewind = take(ui.tape_rewind_request);
    t.disk = take(ui.disk_insert_request);
    t.disk_eject = take(ui.disk_eject_request);
    t.disk_flip = take(ui.disk_flip_request);
    t.disk_save = take(ui.disk_save_request);
    // tape_playing is a standing state, not a request, so only a difference from the last value
    // seen counts. With false seen and true in the record, tape_play becomes true once; on the
    // next pass both are true and it stays empty.
    if (ui.tape_playing != loop.tape_playing_shown) t.tape_play = loop.tape_playing_shown = ui.tape_playing;
    t.disk_write_protect = ui.disk_write_protect;
    if (t.gate_open) {
        t.mix_levels = take(ui.mix_levels_request);
        t.mouse_enabled = take(ui.mouse_enabled_request);
        t.joystick_modes = take(ui.next_joystick_modes_request);
        t.kempston = take(ui.classic_kempston_request);
        t.joystick_interface = take(ui.classic_interface_request);
        t.video_output = take(ui.video_output_request);
        t.board = take(ui.next_board_request);
    }
    return t;
}

void apply_machine_requests(FrameLoop& loop, TakenRequests& t) {
    Args& args = loop.args;
    // Refers to the machine as it is on entry. Both apply_machine_switch calls below may replace
    // it, so m is used only before them and the hard reset goes through loop.machine.
    machines::Machine& m = *loop.machine;
    // Each applied setting is kept in the arguments too, so that a machine built later
    // starts with what the user set rather than what the run started with.
    if (t.mix_levels) {
        args.audio = *t.mix_levels;
        m.set_mix_levels(args.audio.beeper, args.audio.ay, args.audio.dac, args.audio.master);
    }
    if (t.mouse_enabled) m.set_mouse_enabled(args.mouse_enabled = *t.mouse_enabled);
    if (t.joystick_modes) {
        args.next_joy_left = t.joystick_modes->left;
        args.next_joy_right = t.joystick_modes->right;
        m.set_next_joystick_modes(args.next_joy_left, args.next_joy_right);
    }
    if (t.kempston) m.set_kempston_enabled(args.classic_kempston_enabled = *t.kempston);
    if (t.joystick_interface) m.set_joystick_interface(args.classic_interface = *t.joystick_interface);
    if (t.video_output) m.set_video_output(args.video_output = *t.video_output);
    if (t.board) {
        const Board requested = board_from_code(*t.board);
        // Choosing the current board again does nothing. On a machine other than the Next the
        // choice is only kept in the arguments.
        if (!(requested == current_board(loop))) {
            if (loop.machine_kind == MachineKind::SpectrumNext)
                apply_machine_switch(loop, MachineKind::SpectrumNext, requested);
            else
                args.board = requested;
        }
    }
    // With the gate closed the switch comes from the debuggers or scripts, and a bad savestate the
    // user asked for must not cancel it. The check may clear t.machine, hence the second test
    // below.
    if (t.machine && t.gate_open) check_before_switch(loop, t);
    if (t.machine) {
        apply_machine_switch(loop, *t.machine, current_board(loop));
        t.tape_waits = true;
    }
    if (t.hard_reset) loop.machine->hard_reset();
}

void apply_reset_request(FrameLoop& loop) {
    UiLock l = loop.ui.lock();
    // Taken before the gate is tested, so a hotkey pressed while another client holds control is
    // lost rather than delayed.
    const std::optional<ResetKind> kind = take(l->hotkey_request);
    if (!kind || !control_gate_open(loop.debug_session)) return;
    // The scanline button steps on from the level on the screen, which is the user's
    // until the machine has one of its own.
    if (*kind == ResetKind::StepScanlines && !loop.machine->scanline_level())
        loop.machine->set_scanline_level(l->scanlines);
    loop.machine->reset(*kind);
}

void apply_media_requests(FrameLoop& loop, TakenRequests& t) {
    machines::Machine& m = *loop.machine;
    // Needs no gate test, since t.open is filled only while the gate is open.
    const bool opened_tape = t.open && open_file(loop, *t.open);

    std::optional<std::filesystem::path> save;
    std::optional<std::filesystem::path> load;
    std::optional<TapeMode> tape_mode;
    {
        UiLock l = loop.ui.lock();
        save = take(l->save_state_request);
        load = take(l->load_state_request);
        tape_mode = take(l->tape_mode_request);
    }
    // Saving comes before loading, so when both are asked for in one pass the file holds the state
    // from before the load.
    if (save) save_state(loop, *save);
    if (load && !t.gate_open) post_control_held(loop);
    else if (load) load_state(loop, *load);

    if (!t.gate_open) {
        if (t.tape || t.disk || t.disk_save) post_control_held(loop);
    } else {
        if (t.tape_play) {
            m.set_tape_playing(*t.tape_play);
            // The user's own play or stop ends the wait for a loader. A tape inserted or rewound
            // in this same pass arms it again below.
            loop.tape_start.disarm();
        }
        bool waits = t.tape_waits || opened_tape;
        if (t.tape) {
            if (Status r = m.insert_tape(*t.tape); r) {
                logging::info(kTarget, "inserted tape {}", t.tape->string());
                waits = true;
            } else {
                const std::string error = r.error().to_string();
                logging::error(kTarget, "failed to load tape {}: {}", t.tape->string(), error);
                post(loop, "Insert Tape Failed", fmt::format("Could not insert {}:\n{}", t.tape->string(), error));
            }
        }
        if (t.tape_rewind) {
            if (Status r = m.rewind_tape(); r) waits = true;
            else logging::error(kTarget, "rewind failed: {}", r.error().to_string());
        }
        // A stopped tape switched to real time waits for the loader as a new one does.
        const std::optional<machines::TapeProgress> before = m.tape_progress();
        // Must come before set_tape_mode, while m.tape_mode() still gives the old mode. No
        // progress counts as stopped, and a tape that is playing is not made to wait by the
        // change.
        if (tape_mode && *tape_mode == TapeMode::Edge && m.tape_mode() != TapeMode::Edge)
            waits = waits || !(before && before->playing);
        if (tape_mode) loop.tape_mode = tape_mode;
        // Repeated on each pass with the gate open, so a machine built by a switch also gets the
        // chosen mode.
        if (loop.tape_mode) m.set_tape_mode(*loop.tape_mode);
        if (waits) loop.tape_start.arm(m);

        if (t.disk) {
            if (Status r = m.insert_media(kDiskMedia, *t.disk); r) {
                m.set_disk_write_protect(loop.ui.lock()->disk_write_protect);
            } else {
                const std::string error = r.error().to_string();
                logging::error(kTarget, "failed to insert disk {}: {}", t.disk->string(), error);
                post(loop, "Insert Disk Failed", fmt::format("Could not insert {}:\n{}", t.disk->string(), error));
            }
        }
        // After the insert: a disk inserted and ejected in one pass leaves the drive empty.
        if (t.disk_eject) m.eject_media(kDiskMedia);
        if (t.disk_flip) (void)m.flip_disk();
        m.set_disk_write_protect(t.disk_write_protect);
        if (t.disk_save) {
            logging::warn(kTarget, "save disk A → {}: saving disk images is not supported yet", t.disk_save->string());
            post(loop, "Save Disk Failed", "Saving disk images is not supported yet");
        }
    }
    // Called with the gate closed too, so that the SD queues are still emptied.
    sd_requests(loop, t.gate_open);
}

}  // namespace korvale::frontend
