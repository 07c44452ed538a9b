#include "frontend/headless.hpp"

#include <algorithm>
#include <csignal>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "capture/png.hpp"
#include "capture/video.hpp"
#include "debugger/annotations.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/session.hpp"
#include "frontend/boot_idle.hpp"
#include "frontend/boot_state.hpp"
#include "frontend/build_machine.hpp"
#include "frontend/claims.hpp"
#include "frontend/keys_script.hpp"
#include "frontend/media.hpp"
#include "frontend/nexload.hpp"
#include "frontend/run_options.hpp"
#include "frontend/script_host.hpp"
#include "frontend/tape_start.hpp"
#include "machines/capabilities.hpp"
#include "machines/debug_target.hpp"
#include "machines/savestate_container.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "platform/staged_file.hpp"
#include "platform/stop_signal.hpp"
#include "spectrum/sample_ring.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::headless";
constexpr uint16_t kVideoFps = 50;
// A frame that keeps returning early (breakpoint stops, queued events) is continued at
// most this many times before the capture moves on, so no guest can hold it forever.
constexpr uint32_t kMaxFrameContinuations = 1'000'000;

int16_t add_saturating(int16_t a, int32_t b) {
    return int16_t(std::clamp<int32_t>(int32_t(a) + std::clamp(b, -32768, 32767), -32768, 32767));
}
int8_t add_saturating(int8_t a, int32_t b) {
    return int8_t(std::clamp<int32_t>(int32_t(a) + std::clamp(b, -128, 127), -128, 127));
}

struct Inputs {
    std::optional<std::vector<KeyEntry>> keys;  // none when --keys was not given
    std::vector<MouseEntry> mouse;
    std::optional<uint32_t> auto_keys;
    bool select = false;
    bool load = false;
};

void feed_input(machines::Machine& m, const Inputs& in, debugger::DebugSession& session) {
    const uint32_t f = m.frame_count();
    KeyRows rows = in.keys ? key_rows_for_frame(*in.keys, f) : kNoKeys;
    if (!in.keys && in.auto_keys && !in.load) apply_auto_keys(rows, *in.auto_keys, in.select, f);
    session.injected_input.apply(rows);
    m.set_key_rows(rows);

    MouseState mouse = mouse_for_frame(in.mouse, f);
    const debugger::InjectedMouse injected = session.injected_mouse.take();
    mouse.dx = add_saturating(mouse.dx, injected.dx);
    mouse.dy = add_saturating(mouse.dy, injected.dy);
    mouse.wheel = add_saturating(mouse.wheel, injected.wheel);
    mouse.buttons = uint8_t(mouse.buttons | injected.buttons);
    m.mouse_input(mouse.dx, mouse.dy, mouse.wheel, mouse.buttons);
}

// True when stepping past the stop finished the frame.
bool step_past_execution_stop(machines::Machine& m, debugger::BreakpointHit hit) {
    const uint8_t kind = debugger::spec_kind(hit);
    if (kind != uint8_t(debugger::BreakpointKind::Pc) && kind != uint8_t(debugger::BreakpointKind::PagedPc))
        return false;
    const uint32_t frame = m.frame_count();
    m.step();
    return m.frame_count() != frame;
}

// What the capture's script hooks act on besides the machine.
struct ScriptRun {
    ScriptHost& host;
    debugger::DebugSession& session;
    std::optional<MachineKind> pending_switch;

    // The epilogue of every hook call. The capture never switches machines.
    void after_hook(machines::Machine& m) {
        host.flush_prints();
        host.apply_requests(m, session, pending_switch);
        if (pending_switch) {
            logging::warn(kTarget, "machine {}: a --screenshot capture cannot switch machines",
                          machines::machine_id(*pending_switch));
            pending_switch.reset();
        }
    }
};

// Continues the frame that began at frame count `start` across breakpoint stops and
// queued events until it is over. Each stop is resolved and noted for the claims
// report; with a script loaded its hooks are called for the stops and the events, else
// the events are dropped.
void finish_frame(machines::Machine& m, uint32_t start, ScriptRun& script, ClaimTracker& claims) {
    debugger::DebugSession& session = script.session;
    for (uint32_t n = 0; n < kMaxFrameContinuations; ++n) {
        const debugger::BreakpointHit hit = m.take_break_hit();
        // Only the breakpoint kinds carry an identifier; a flash boot's stop is read
        // from the machine after the frame.
        const bool stopped = debugger::is_hit(hit) && debugger::spec_kind(hit) <= 7;
        if (stopped) {
            if (const debugger::DebugAccess* access = m.as_debug_access()) {
                const auto resolution = session.resolve_breakpoint_hit(debugger::hit_id(hit), *access);
                claims.record_stop(session, hit, resolution);
                for (const debugger::DebugItem& item : resolution.debug_items) {
                    if (item.action.kind == debugger::DebugAction::Kind::Call) {
                        script.host.call_hook(HookCall{item.action.text, {}, {}}, m, m.frame_count());
                        script.after_hook(m);
                    } else {
                        logging::info("frontend::hdp::events", "{} — {}", item.site, item.action.text);
                    }
                }
                if (resolution.stands) {
                    if (resolution.assert) logging::warn(kTarget, "{}", failed_assert_text(resolution));
                    const uint8_t kind = debugger::spec_kind(hit);
                    if (kind <= 7 && script.host.loaded()) {
                        script.host.set_annotation(resolution.assert);
                        const int64_t pc = kind == uint8_t(debugger::BreakpointKind::Pc)
                                               ? int64_t(debugger::spec_address(hit))
                                               : int64_t(m.pc());
                        script.host.call_hook(HookCall{"on_breakpoint", {debugger::hit_id(hit), pc}, {}}, m,
                                              m.frame_count());
                        script.after_hook(m);
                    }
                }
            }
            // An execution breakpoint stops before its instruction and would stop there
            // again: run that one instruction first, and end here if it ended the frame.
            if (step_past_execution_stop(m, hit)) return;
        }
        const std::vector<machines::ScriptEvent> events = m.take_io_events();
        const uint32_t frame = m.frame_count();
        for (const machines::ScriptEvent& event : events) {
            // Thousands of watched accesses, each a hook that runs its whole budget, would
            // outlast a stop signal by minutes: the stop ends the dispatch.
            if (platform::stop_requested()) return;
            script.host.call_event_hook(event, m, frame);
            script.after_hook(m);
        }
        // A frame that ended with the stop or the events is over: going on would run
        // the next one.
        if ((!stopped && events.empty()) || m.frame_count() != start) return;
        if (m.flash_boot_request() || platform::stop_requested()) return;
        m.run_frame_hooked();
    }
    logging::warn(kTarget, "frame {} was still not finished after {} continuations; moving on", m.frame_count(),
                  kMaxFrameContinuations);
}

// on_frame, then on_menu_idle once the program counter has stood still for 50 frames.
void run_frame_end_hooks(machines::Machine& m, ScriptRun& script, MenuIdleState& idle) {
    script.host.call_hook(HookCall{"on_frame", {m.frame_count()}, {}}, m, m.frame_count());
    script.after_hook(m);
    const uint16_t pc = m.pc();
    if (idle.frame_ended_at(pc)) {
        script.host.call_hook(HookCall{"on_menu_idle", {pc}, {}}, m, m.frame_count());
        script.after_hook(m);
    }
}

// A real-mode tape that was never played loaded nothing, and the picture alone would
// not say why.
void warn_unplayed_tape(const machines::Machine& m, const Args& args) {
    if (!args.tape || m.tape_mode() != TapeMode::Edge) return;
    const std::optional<machines::TapeProgress> progress = m.tape_progress();
    if (progress && progress->fraction_played == 0)
        logging::warn(kTarget, "--tape {}: the tape never played; nothing of it was read in this run",
                      args.tape->string());
}

// The recorder's own destruction would finish the file; a capture that ends in an
// error throws it away instead.
struct VideoAbandonedOnFailure {
    std::optional<capture::VideoRecorder>& video;
    ~VideoAbandonedOnFailure() {
        if (video) video->abandon();
    }
};

Status refuse_special_outputs(const Args& args) {
    const std::pair<const char*, const std::optional<std::filesystem::path>*> outputs[] = {
        {"--screenshot", &args.screenshot},
        {"--video", &args.video},
        {"--savestate", &args.savestate},
        {"--savestate-raw", &args.savestate_raw},
        {"--state-json", &args.state_json},
    };
    for (const auto& [option, path] : outputs)
        if (*path) TRY_CTX(fmt::format("{} {}", option, (*path)->string()), platform::refuse_special_file(**path));
    return ok();
}

// A signal ends the run between frames as a failure does: no output is put in place,
// and the machine, dropped on the way out, writes a changed disk back.
Status stopped_by_signal(const machines::Machine& m) {
    const int sig = platform::stop_signal();
    if (sig == 0) return ok();
    return Error(fmt::format("interrupted by {} at frame {}", signal_name(sig), m.frame_count()));
}

// The Next takes its program through its own loader once NextZXOS is up: from the
// cached settled boot when there is one, else after booting until idle (cached when it
// settled). The loader's end is reported by the capture loop's nexload_step.
Status load_after_boot(machines::Machine& m, const Args& args, const std::optional<std::filesystem::path>& config_path) {
    const std::filesystem::path program = *args.load;
    // What cannot be opened is refused now, not after a boot of many seconds.
    TRY_CTX(fmt::format("--load {}", program.string()), check_media_file(program));
    for (const std::filesystem::path& path : args.load_rest)
        TRY_CTX(fmt::format("--load {}", path.string()), check_media_file(path));
    const auto load = [&]() -> Status {
        m.set_key_rows(kNoKeys);
        TRY_CTX(fmt::format("--load {}", program.string()),
                run_nexload(m, program, args.load_with, args.load_rest, args.nex_route));
        return ok();
    };
    const std::optional<uint64_t> key = args.no_boot_cache ? std::nullopt : boot_state_key_for(args);
    if (key && boot_state_apply(m, config_path, *key)) {
        TRY(load());
        logging::info(kTarget, "--load: {} started from the cached boot state", program.string());
        return ok();
    }
    const BootRun boot = boot_until_idle(m, args.max_boot_frames.value_or(kDefaultMaxBootFrames));
    if (boot.in_firmware)
        return Error(fmt::format("--load {}: not loaded after {} boot frames: {}", program.string(), boot.frames_run,
                                 firmware_stop_reason(m)));
    if (key && boot.settled)
        if (Result<std::vector<uint8_t>> state = m.save_state(/*compress=*/false))
            boot_state_save(config_path, *key, *state);
    TRY(load());
    logging::info(kTarget, "--load: loaded after {} boot frames", boot.frames_run);
    return ok();
}

Status load_programs(machines::Machine& m, const Args& args, const std::optional<std::filesystem::path>& config_path) {
    if (!args.load || args.loadstate) return ok();
    if (m.kind() == MachineKind::SpectrumNext) return load_after_boot(m, args, config_path);
    TRY_CTX(fmt::format("--load {}", args.load->string()), m.load_program_file(*args.load));
    logging::info(kTarget, "--load: loaded {}", args.load->string());
    for (const auto& path : args.load_rest)
        TRY_CTX(fmt::format("--load {}", path.string()), m.load_program_file(path));
    return ok();
}

}  // namespace

Status insert_startup_disk(machines::Machine& machine, const Args& args) {
    if (!args.disk) return ok();
    if (auto r = machine.insert_media(1, *args.disk); !r)
        return Error(fmt::format("insert disk {}: {}", args.disk->string(), r.error().to_string()));
    logging::info("frontend::run", "inserted disk {}", args.disk->string());
    return ok();
}

Status write_output_file(const std::filesystem::path& path, std::vector<uint8_t> bytes) {
    return platform::write_file_atomic(path, bytes);
}

std::vector<uint8_t> state_json_bytes(const nlohmann::ordered_json& state) {
    std::vector<uint8_t> out;
    out.reserve(128);
    const std::string text = state.dump(2);
    out.assign(text.begin(), text.end());
    return out;
}

std::string signal_name(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return fmt::format("signal {}", sig);
    }
}

int run_capture(const Args& args, const std::optional<std::filesystem::path>& config_path) {
    constexpr std::string_view kProgram = "korvale";
    platform::install_stop_signals();
    const Status done = run_headless(args, config_path);
    if (const int sig = platform::stop_signal()) {
        if (done) logging::warn(kProgram, "headless capture: {} came once the outputs were written", signal_name(sig));
        else logging::error(kProgram, "headless capture {}; no output was written", done.error().to_string());
        return platform::interrupted_exit_status(sig);
    }
    if (!done) {
        logging::error(kProgram, "headless capture failed: {}", done.error().to_string());
        return 1;
    }
    if (args.video) logging::info(kProgram, "saved video to {}", args.video->string());
    if (args.screenshot) logging::info(kProgram, "saved screenshot to {}", args.screenshot->string());
    return 0;
}

Status run_headless(const Args& args, const std::optional<std::filesystem::path>& config_path) {
    // Before any work: an output named at a folder, a FIFO or a device would only fail
    // (or, as root, replace the node) at the end of the run.
    TRY(refuse_special_outputs(args));
    // 1-3: the machine as the windowed start builds it, without an audio output.
    // The tape is inserted here rather than by the build, which only logs a tape that
    // fails: a capture that was asked for a tape and ran without it would look like
    // a success.
    MachineInputs inputs = machine_inputs(args, /*audio=*/false);
    inputs.tape.reset();
    BuiltMachine built = TRY(build_machine(inputs));
    if (args.tape)
        TRY_CTX(fmt::format("failed to load tape {}", args.tape->string()), built.machine->insert_tape(*args.tape));
    // The --wav dump records what the host audio output plays, and a capture opens none.
    if (args.wav) logging::warn(kTarget, "--wav: a capture plays no sound; {} will not be written", args.wav->string());
    machines::Machine& m = *built.machine;
    TRY(apply_run_options(m, args, built.sample_rate));
    TRY(insert_startup_disk(m, args));

    // 4: the encoder runs beside the capture. A run of no frames still makes a
    // one-frame video of the machine as the set-up left it.
    std::optional<capture::VideoRecorder> video;
    const VideoAbandonedOnFailure abandon_on_failure{video};
    if (args.video) {
        const machines::FrameSize size = m.frame_size();
        video = TRY(capture::VideoRecorder::start(*args.video, size.width, size.height, m.display_row_repeat(),
                                                  std::max<uint32_t>(args.screenshot_frames, 1), kVideoFps));
    }

    // 5-7: savestate, per-source WAV capture, programs.
    if (args.loadstate) {
        const platform::LargeBytes bytes =
            TRY(platform::read_bounded_large(*args.loadstate, machines::kMaxSavestateFileBytes));
        TRY_CTX(fmt::format("--loadstate {}", args.loadstate->string()), m.load_state(bytes));
        logging::info(kTarget, "loaded savestate {} (frame counter resumes at {})", args.loadstate->string(),
                      m.frame_count());
    }
    if (args.wav_sources) {
        (void)m.set_audio_rate(DEFAULT_SAMPLE_RATE);  // nothing plays the queue in a capture
        TRY(m.start_wav_sources(args.wav_sources, DEFAULT_SAMPLE_RATE));
    }
    TRY(load_programs(m, args, config_path));
    // A run without a window has no Play button: a real-mode tape waits for the ROM's
    // loader, as in the window.
    TapeAutoStart tape_start;
    if (args.tape) tape_start.arm(m);

    // 8-11: input scripts, debugger session, script host.
    Inputs in;
    if (args.keys) in.keys = parse_key_script(*args.keys);
    if (args.mouse) in.mouse = parse_mouse_script(*args.mouse);
    in.auto_keys = args.auto_keys;
    in.select = args.select;
    in.load = args.load.has_value();
    debugger::DebugSession session;
    {
        machines::MachineDebugTarget target(m);
        debugger::sld_arm_annotations(target, session);
    }
    const std::unique_ptr<ScriptHost> script_host = TRY(load_headless_script(args, m));
    ScriptRun script{*script_host, session, std::nullopt};
    MenuIdleState menu_idle;
    ClaimTracker claims;
    NexLoadOutcome nexload_report;

    // 12: the capture loop.
    for (uint32_t n = 0; n < args.screenshot_frames; ++n) {
        feed_input(m, in, session);
        if (script_host->loaded()) m.set_io_watch(script_host->hook_mask(), script_host->mem_watch(), script_host->io_watch());
        const auto started = std::chrono::steady_clock::now();
        const uint32_t frame = m.frame_count();
        m.run_frame_hooked();
        tape_start.step(m);
        finish_frame(m, frame, script, claims);
        session.frame_times.record(std::chrono::duration_cast<debugger::FrameDuration>(
            std::chrono::steady_clock::now() - started));
        nexload_step(m, nexload_probe, nexload_report);
        if (video) video->push_frame(m.framebuffer());
        if (script_host->loaded()) run_frame_end_hooks(m, script, menu_idle);
        if (script_host->stop_requested()) {
            logging::info(kTarget, "script: stop() ended the run at frame {}", m.frame_count());
            break;
        }
        if (const auto slot = m.flash_boot_request()) {
            logging::info(kTarget, "flash boot from slot {} ended the run at frame {}", *slot, m.frame_count());
            break;
        }
        if (platform::stop_requested()) break;
        if (auto lost = m.disk_write_back_failure()) return Error("disk", *lost);
    }
    TRY(stopped_by_signal(m));
    // The guest's changes reach the disk's file before anything calls the run a success.
    TRY_CTX("disk", m.write_back_disk());
    if (video && args.screenshot_frames == 0) video->push_frame(m.framebuffer());
    warn_unplayed_tape(m, args);

    // Outputs, in order; the first error ends the run. Each is made complete beside its
    // name first, and all are put in place only once every one is ready: a failed
    // capture leaves none of them behind.
    std::vector<platform::StagedFile> outputs;
    for (const auto& [path, compress] : {std::pair{&args.savestate, true}, std::pair{&args.savestate_raw, false}}) {
        if (!*path) continue;
        const std::vector<uint8_t> bytes = TRY(m.save_state(compress));
        outputs.push_back(TRY(platform::stage_file(**path, bytes)));
    }
    if (args.state_json)
        outputs.push_back(TRY(platform::stage_file(*args.state_json, state_json_bytes(machines::debug_state_json(m)))));
    if (video) outputs.push_back(TRY(video->finish_staged()));
    if (args.screenshot) {
        const machines::FrameSize size = m.frame_size();
        outputs.push_back(
            TRY(capture::stage_png_screenshot(*args.screenshot, size.width, size.height, m.framebuffer())));
    }
    // A stop asked for while the outputs were made still wins: none is put in place.
    TRY(stopped_by_signal(m));
    for (platform::StagedFile& file : outputs) TRY_CTX(fmt::format("write {}", file.target().string()), file.commit());
    log_claim_reports(claims, session, m);
    return ok();
}

}  // namespace korvale::frontend
