#include "frontend/frame_loop.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "debugger/annotations.hpp"
#include "debugger/breakpoints.hpp"
#include "frontend/build_machine.hpp"
#include "frontend/boot_state.hpp"
#include "frontend/config.hpp"
#include "frontend/deferred_load.hpp"
#include "frontend/debugger_requests.hpp"
#include "frontend/debugger_view.hpp"
#include "frontend/headless.hpp"
#include "frontend/roms.hpp"
#include "frontend/run_options.hpp"
#include "frontend/stops.hpp"
#include "frontend/user_requests.hpp"
#include "machines/debug_target.hpp"
#include "platform/file.hpp"
#include "platform/stop_signal.hpp"
#include "spectrum/audio_capture.hpp"
#include "spectrum/fdc.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::frame_loop";
constexpr auto kStartupPoll = std::chrono::milliseconds(100);
constexpr auto kFastPoll = std::chrono::microseconds(25);
constexpr auto kSlowPoll = std::chrono::milliseconds(10);
constexpr auto kFastPollWindow = std::chrono::milliseconds(500);

class SystemLoopClock final : public LoopClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

// A stop asked by a signal ends the emulation as the window's close does.
bool stop_asked(UiShared& ui) {
    if (platform::stop_requested()) ui.close_requested = true;
    return ui.close_requested;
}

// "16K", "48K", "128K", "+2A", "+3", "Next".
std::string_view short_name(MachineKind kind) {
    constexpr std::string_view prefix = "ZX Spectrum ";
    std::string_view name = machines::machine_name(kind);
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    return name;
}

bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

bool is_plain_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::regular;
}

// Waits while the first-run setup is still fetching what start-up needs; false when
// the user interface closed meanwhile.
bool wait_for_first_run_setup(const UiSharedHandle& ui) {
    for (;;) {
        {
            UiLock l = ui.lock();
            if (stop_asked(*l)) return false;
            if (!l->first_run_prompt) return true;
            l->static_screen = true;
            l->static_screen_text = "Setting up Korvale…";
        }
        std::this_thread::sleep_for(kStartupPoll);
    }
}

struct Problem {
    std::string title;
    std::string message;
};

// The first thing that keeps the machine from being built, in the order a user
// fixes them: the ROMs, then the Next's boot card.
std::optional<Problem> find_startup_problem(const Args& args, bool has_sd1) {
    const std::vector<std::string> missing = missing_roms(args.machine, args.roms_dir);
    if (!missing.empty())
        return Problem{"Missing ROMs",
                       fmt::format("Korvale can't find the ROM files the {} needs:\n  {}\n\nLooked in:\n  {}\n\n"
                                   "Use Download to fetch a starter set, or set the ROM folder in Preferences.",
                                   short_name(args.machine), fmt::join(missing, ", "), args.roms_dir.string())};
    if (args.machine != MachineKind::SpectrumNext) return std::nullopt;
    if (!args.sd0)
        return Problem{"No bootable SD card",
                       fmt::format("The ZX Spectrum Next boots from an SD card in slot 0 (drive C:), but none is "
                                   "set.{}\n\nUse Download to fetch a starter card, or set one in Preferences.",
                                   has_sd1 ? "\n\n(A card in slot 1 alone won't boot — the bootable card must go "
                                             "in slot 0.)"
                                           : "")};
    if (!path_exists(*args.sd0))
        return Problem{"SD card not found",
                       fmt::format("The Next's SD boot card (slot 0) wasn't found:\n  {}\n\nUse Download to fetch "
                                   "one, or fix the path in Preferences.",
                                   args.sd0->string())};
    return std::nullopt;
}

// Checks and builds until the machine stands; none when the user gave up.
std::optional<BuiltMachine> check_and_build(const UiSharedHandle& ui, Args& args, platform::ConfigStore& config) {
    for (;;) {
        if (std::optional<OnboardingResult> setup = take(ui.lock()->onboarding_result)) {
            logging::info(kTarget, "onboarding: applying roms_dir={} sd0={}", setup->rom_folder.string(),
                          setup->sd0_image ? setup->sd0_image->string() : std::string("none"));
            args.roms_dir = setup->rom_folder;
            // A folder or a link is no card image the setup could have unpacked.
            args.sd0 = setup->sd0_image && is_plain_file(*setup->sd0_image) ? setup->sd0_image : std::nullopt;
            ui.lock()->sd0_path = args.sd0;
        }
        if (args.sd1 && !path_exists(*args.sd1)) {
            logging::warn(kTarget, "SD slot 1 image not found, ignoring: {}", args.sd1->string());
            args.sd1.reset();
        }
        {
            UiLock l = ui.lock();
            if (take(l->free_rom_start_request)) {
                logging::info(kTarget, "first-run setup: starting a 48K on the free ROM");
                args.machine = MachineKind::Spectrum48K;
                l->machine_request.reset();
            }
        }
        std::optional<Problem> problem = find_startup_problem(args, args.sd1.has_value());
        if (!problem) {
            ui.lock()->static_screen_text.clear();
            Result<BuiltMachine> built = build_machine(machine_inputs(args, /*audio=*/true));
            if (built) {
                ui.lock()->rom_note = built->free_rom ? std::string(kFreeRomNote) : std::string();
                return std::move(*built);
            }
            problem = Problem{"Couldn't start the machine",
                              fmt::format("Korvale couldn't start the {} machine:\n\n{}", short_name(args.machine),
                                          built.error().message())};
        }
        // Nobody answers a headless run; it gives up rather than wait for ever.
        if (report_startup_problem(ui, problem->title, problem->message, !args.headless)) return std::nullopt;
        reload_paths_from_config(args, config);
    }
}

bool gate_open(const debugger::DebugSession& session) { return control_gate_open(session); }

std::shared_ptr<FrameBuffer> pooled_buffer(std::vector<std::shared_ptr<FrameBuffer>>& pool) {
    for (const auto& buffer : pool)
        if (buffer.use_count() == 1) return buffer;
    return pool.emplace_back(std::make_shared<FrameBuffer>());
}

// The Sprite RAM window's picture: while the window is open, a new one when it is live
// or Refresh was pressed, else the one it has; none while it is closed. A machine that
// stands still changes only through a debugger's requests, so then (`changed` false) a
// live window gets a picture only when it has none yet.
void publish_sprite_sheet(FrameLoop& loop, bool changed) {
    bool window_open = false;
    bool sheet_wanted = false;
    {
        UiLock l = loop.ui.lock();
        window_open = l->sprite_window_visible;
        const bool refresh = take(l->sprite_refresh_request);
        sheet_wanted = window_open && (refresh || (l->sprite_live && (changed || !l->sprite_sheet)));
    }
    std::shared_ptr<const machines::FrameImage> sheet;
    if (sheet_wanted)
        if (std::optional<machines::FrameImage> image = loop.machine->sprite_sheet_image())
            sheet = std::make_shared<const machines::FrameImage>(std::move(*image));
    UiLock l = loop.ui.lock();
    if (!window_open) l->sprite_sheet = nullptr;
    else if (sheet_wanted) l->sprite_sheet = std::move(sheet);
}

void publish(FrameLoop& loop, uint32_t speed) {
    machines::Machine& m = *loop.machine;
    const machines::FrameSize size = m.visible_frame_size();
    std::shared_ptr<FrameBuffer> buffer = pooled_buffer(loop.frame_buffer_pool);
    buffer->clear();
    m.copy_presented_frame(*buffer);
    publish_sprite_sheet(loop, true);

    UiLock l = loop.ui.lock();
    l->frame_width = size.width;
    l->frame_height = size.height;
    // A level the user chose since the last picture becomes the machine's own too, so
    // that the machine's setting does not put the old one back.
    if (loop.scanlines_published && l->scanlines != *loop.scanlines_published && m.scanline_level())
        m.set_scanline_level(l->scanlines);
    if (const std::optional<uint8_t> level = m.scanline_level()) l->scanlines = *level;
    loop.scanlines_published = l->scanlines;
    l->frame = std::move(buffer);
    l->static_screen = false;
    l->speed_percent = speed;
    l->cpu_mhz = m.cpu_mhz();
    l->tape_status = m.tape_progress();
    // The machine's transport shows unless the user changed it since the loop last looked.
    if (l->tape_playing == loop.tape_playing_shown)
        l->tape_playing = loop.tape_playing_shown = l->tape_status && l->tape_status->playing;
    if (const std::optional<TapeMode> mode = m.tape_mode()) l->tape_mode = *mode;
    l->disk_status = m.disk_status();
    l->sd_status = m.sd_card_info();
}

void pace(FrameLoop& loop, FramePacer& pacer, std::chrono::nanoseconds period) {
    LoopClock& clock = *loop.clock;
    // A loader reading the tape in the fast mode: the machine runs at its fastest.
    if (loop.debug_session.paused || loop.machine->tape_accelerated()) {
        pacer.deadline = pacer.frame_start = clock.now();
        return;
    }
    pacer.deadline += period;
    const LoopClock::time_point now = clock.now();
    // A late frame moves the deadline: lost time is not made up by running fast.
    if (now >= pacer.deadline) pacer.deadline = now;
    else clock.sleep_for(pacer.deadline - now);
    pacer.frame_start = clock.now();
}

}  // namespace

LoopClock& system_loop_clock() {
    static SystemLoopClock clock;
    return clock;
}

bool report_startup_problem(const UiSharedHandle& ui, std::string_view title, std::string_view message,
                            bool answerable) {
    std::string one_line(message);
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    logging::error(kTarget, "cannot start — {}: {}", title, one_line);
    if (!answerable) return true;
    {
        UiLock l = ui.lock();
        l->static_screen = true;
        l->static_screen_text = std::string(title);
        l->startup_prompt = Notice{std::string(title), std::string(message)};
        l->startup_prompt_answer.reset();
    }
    for (;;) {
        std::this_thread::sleep_for(kStartupPoll);
        UiLock l = ui.lock();
        if (stop_asked(*l)) return true;
        if (const std::optional<bool> answer = take(l->startup_prompt_answer)) {
            l->startup_prompt.reset();
            return *answer;
        }
    }
}

void reload_paths_from_config(Args& args, platform::ConfigStore& config) {
    const Config c = Config::load(config);
    args.roms_dir = c.roms_dir ? *c.roms_dir : default_roms_dir();
    args.sd0 = c.paths.sd0;
    args.sd1 = c.paths.sd1;
}

std::optional<FrameLoop> frame_loop_start(UiSharedHandle ui, Args args, platform::ConfigStore& config,
                                          DebugChannelEnds debug, LoopClock& clock) {
    {
        UiLock l = ui.lock();
        l->static_screen = true;
        l->static_screen_text.clear();
    }
    if (!wait_for_first_run_setup(ui)) return std::nullopt;
    std::optional<BuiltMachine> built = check_and_build(ui, args, config);
    if (!built) return std::nullopt;
    machines::Machine& m = *built->machine;

    if (args.tape_mode) m.set_tape_mode(*args.tape_mode);
    if (Status r = apply_run_options(m, args, built->sample_rate); !r)
        logging::error(kTarget, "{}", r.error().to_string());
    if (Status r = insert_startup_disk(m, args); !r) {
        const std::string text = r.error().to_string();
        logging::error(kTarget, "{}", text);
        ui.lock()->notice = Notice{"Open Failed", text};
    }

    std::optional<std::vector<KeyEntry>> key_script;
    std::optional<std::vector<MouseEntry>> mouse_script;
    if (args.keys) key_script = parse_key_script(*args.keys);
    if (args.mouse) mouse_script = parse_mouse_script(*args.mouse);
    if (args.loadstate) {
        // A FIFO or a device named by mistake would be waited on or read without end.
        Status loaded = platform::refuse_special_file(*args.loadstate);
        if (loaded) {
            Result<std::vector<uint8_t>> bytes = platform::read_file(*args.loadstate);
            loaded = bytes ? m.load_state(*bytes) : Status(std::unexpected(bytes.error()));
        }
        if (loaded) logging::info(kTarget, "loaded savestate {}", args.loadstate->string());
        else logging::error(kTarget, "loadstate {} failed: {}", args.loadstate->string(), loaded.error().message());
    }
    // The boot-state cache is only ever read or written for a --load on the Next.
    const std::optional<std::filesystem::path> config_path = config.path();
    const std::optional<uint64_t> boot_cache_key = args.no_boot_cache ? std::nullopt : boot_state_key_for(args);
    std::optional<std::filesystem::path> pending_load = load_startup_programs(m, args, config_path, boot_cache_key);

    {
        UiLock l = ui.lock();
        l->machine_kind = args.machine;
        l->input_mode = args.machine == MachineKind::SpectrumNext ? CursorMode::NextNav : CursorMode::Sinclair;
    }
    debugger::DebugSession session;
    {
        machines::MachineDebugTarget target(m);
        debugger::sld_arm_annotations(target, session);
    }
    std::unique_ptr<ScriptHost> script = make_script_host(debug.script_log);
    if (args.script) {
        const Result<std::string> text = read_script_file(*args.script);
        const Status loaded = text ? script->load(*text, args.script->string()) : Status(text.error());
        if (!loaded) {
            logging::error(kTarget, "script: load {} failed: {}", args.script->string(), loaded.error().to_string());
        } else {
            logging::info(kTarget, "script: loaded {} [{}]", args.script->string(),
                          fmt::join(script->handler_names(), ", "));
            if (script->loaded()) {
                m.set_history_enabled(true);
                script->rearm_breakpoints();
            }
        }
    }

    HostInput host_input = start_host_input(args.controller, open_sdl_gamepads());

    FrameLoop loop(std::move(ui), std::move(built->machine), clock);
    loop.audio_output = std::move(built->audio_output);
    loop.host_input = std::move(host_input);
    loop.tape_mode = args.tape_mode;
    if (args.tape) loop.tape_start.arm(*loop.machine);
    loop.args = std::move(args);
    loop.debug_session = std::move(session);
    loop.debug = std::move(debug);
    loop.key_script = std::move(key_script);
    loop.mouse_script = std::move(mouse_script);
    loop.script_host = std::move(script);
    loop.pending_load = std::move(pending_load);
    loop.boot_wait = BootWait(loop.args.max_boot_frames.value_or(kDefaultMaxBootFrames));
    loop.boot_cache_key = boot_cache_key;
    loop.config_path = config_path;
    return loop;
}

FrameLoop::FrameLoop(UiSharedHandle ui_handle, std::unique_ptr<machines::Machine> m, LoopClock& loop_clock)
    : ui(std::move(ui_handle)),
      machine(std::move(m)),
      machine_kind(machine->kind()),
      paused_since(loop_clock.now() - std::chrono::seconds(1)),
      clock(&loop_clock) {}

std::chrono::nanoseconds paused_poll_interval(LoopClock::time_point now, LoopClock::time_point paused_since) {
    return now - paused_since < kFastPollWindow ? std::chrono::nanoseconds(kFastPoll)
                                                : std::chrono::nanoseconds(kSlowPoll);
}

uint32_t speed_percent(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds period) {
    const auto seconds = [](std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); };
    const double p = seconds(period);
    const double e = std::max(seconds(elapsed), p);
    const double speed = e > 0 ? 100.0 * p / e : 100.0;
    return uint32_t(std::min(std::clamp(speed, 0.0, 4294967295.0), 999.0));
}

FramePacer start_pacing(FrameLoop& loop) {
    const LoopClock::time_point now = loop.clock->now();
    return FramePacer{now, now};
}

bool frame_loop_iteration(FrameLoop& loop, FramePacer& pacer) {
    debugger::DebugSession& session = loop.debug_session;
    LoopClock& clock = *loop.clock;

    const bool served = service_debug_requests(loop);
    TakenRequests requests;
    {
        UiLock l = loop.ui.lock();
        requests = take_user_requests(*l, loop);
        if (stop_asked(*l)) return false;
    }

    // The machine may be replaced by the requests: it is looked up again after them.
    apply_machine_requests(loop, requests);
    apply_reset_request(loop);
    apply_media_requests(loop, requests);
    apply_debugger_request(loop);
    machines::Machine& m = *loop.machine;

    if (session.reset_pending) {
        session.reset_pending = false;
        drop_deferred_load(loop);
        loop.menu_idle.count = 0;
        loop.menu_idle.fired = false;
        publish_paused_view(*loop.ui.lock(), m);
    }
    if (session.paused) {
        if (m.audio_capture_running()) (void)m.stop_audio_capture(session.stop_reason);
        // The Sprite RAM window opened or refreshed at a stop shows the machine as it stands.
        publish_sprite_sheet(loop, served);
        if (served) loop.paused_since = clock.now();
        clock.sleep_for(paused_poll_interval(clock.now(), loop.paused_since));
        loop.stood_still = true;
        return true;
    }
    // Whatever let the machine run again (a debugger's continue, step over, run to, step
    // out or bounded run, the user's continue), the frame now begins off the stop. It is
    // timed, and paced, from when it begins: the pause before it is no frame's work.
    const bool resuming = std::exchange(loop.stood_still, false);
    if (resuming) pacer.deadline = pacer.frame_start = clock.now();

    feed_host_input(loop, gate_open(session));
    set_script_watches(loop);

    const bool capturing = m.audio_capture_running();
    const FrameRun ran = run_frame(loop, resuming);
    loop.stood_still = session.paused;
    if (ran.finished) {
        run_frame_hooks(loop);
        after_frame_load_step(loop);
        loop.tape_start.step(*loop.machine);
    }
    if (ran.limit_reached) publish_frame_limit(loop);
    check_audio_capture(loop, capturing);
    // The guest's changes to a disk did not reach its file: the run ends, failed
    // (run_headless_server reads the failure).
    if (m.disk_write_back_failure()) return false;

    const std::chrono::nanoseconds period = m.frame_duration();
    const std::chrono::nanoseconds elapsed = std::max(std::chrono::nanoseconds(0), clock.now() - pacer.frame_start);
    session.frame_times.record(std::chrono::duration_cast<debugger::FrameDuration>(elapsed));
    // Running at its fastest, the machine shows a frame a period, not each one it runs.
    const LoopClock::time_point now = clock.now();
    if (!loop.machine->tape_accelerated() || now - loop.last_publish >= period) {
        publish(loop, speed_percent(elapsed, period));
        loop.last_publish = now;
    }
    pace(loop, pacer, period);
    return true;
}

void frame_loop_run(FrameLoop& loop) {
    FramePacer pacer = start_pacing(loop);
    while (frame_loop_iteration(loop, pacer)) {
    }
}

}  // namespace korvale::frontend
