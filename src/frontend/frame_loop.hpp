// The emulation thread: start-up turns the resolved arguments into a running machine
// (or gives up at a problem the user must fix), and the frame loop then serves the
// debuggers, takes the user's requests and input, runs one frame, publishes the picture
// and the status, and paces itself to the machine's frame period. The windowed
// emulation thread and the headless server both drive it; nothing else runs frames
// against the user interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "debugger/session.hpp"
#include "frontend/args.hpp"
#include "frontend/audio.hpp"
#include "frontend/boot_idle.hpp"
#include "frontend/debug_channels.hpp"
#include "frontend/host_input.hpp"
#include "frontend/keys_script.hpp"
#include "frontend/nexload.hpp"
#include "frontend/script_host.hpp"
#include "frontend/tape_start.hpp"
#include "frontend/ui_shared.hpp"
#include "machines/machine.hpp"

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::frontend {

// The time the loop paces by. The loop never reads the clock or sleeps any other way,
// so a test can drive it frame by frame without waiting.
class LoopClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~LoopClock() = default;
    virtual time_point now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The monotonic clock and the host's sleep.
LoopClock& system_loop_clock();

// The emulation thread's whole state, built by frame_loop_start and changed only by
// the loop.
struct FrameLoop {
    // A loop around the machine with nothing loaded, paused or pending, whose last
    // served debug request lies a second in the past.
    FrameLoop(UiSharedHandle ui, std::unique_ptr<machines::Machine> machine, LoopClock& clock);

    UiSharedHandle ui;
    std::unique_ptr<machines::Machine> machine;
    MachineKind machine_kind = MachineKind::Spectrum48K;
    // The host sound of `machine`; none without a device. A switch drops it before the
    // old machine and takes the new machine's from build_machine.
    std::optional<AudioOutput> audio_output;
    Args args;  // as start-up left it: its load lists and board are consulted again
    debugger::DebugSession debug_session;
    std::unique_ptr<ScriptHost> script_host = std::make_unique<ScriptHost>();
    DebugChannelEnds debug;
    std::optional<TapeMode> tape_mode;  // once set, applied to the machine every iteration
    TapeAutoStart tape_start;           // a real-mode tape waiting for the ROM's loader
    // The tape transport as the loop last read it from the record or wrote it there: a
    // change the user interface makes shows against it.
    bool tape_playing_shown = false;
    LoopClock::time_point last_publish{};  // while the tape runs the machine at its fastest
    std::optional<std::vector<KeyEntry>> key_script;
    std::optional<std::vector<MouseEntry>> mouse_script;
    HostInput host_input;  // gamepads, controller settings and the overlay's hold and edges
    // Picture buffers handed to the user interface; one is reused once only the pool holds it.
    std::vector<std::shared_ptr<FrameBuffer>> frame_buffer_pool;
    // The scanline level the last picture was published with; another one in the record
    // since is the user's new choice.
    std::optional<uint8_t> scanlines_published;
    // When a debug request was last served while paused.
    LoopClock::time_point paused_since;
    // The model a debug command or a script asked for, built at the next iteration.
    std::optional<MachineKind> pending_machine_switch;
    MenuIdleState menu_idle;
    // The machine stood still (paused or stopped) when the last iteration ended: the
    // next frame it runs begins by stepping off the instruction it stands at.
    bool stood_still = false;
    LoopClock* clock;
    // The --load program that waits for the Next's boot to settle (none: nothing
    // waits), the wait's phases and counts, and the key the settled boot is cached
    // under beside the configuration file (none: never cached).
    std::optional<std::filesystem::path> pending_load;
    // The waiting program came from the window (Open, a drop): a failure is told there
    // too, not only in the log.
    bool pending_load_from_window = false;
    BootWait boot_wait{kDefaultMaxBootFrames};
    std::optional<uint64_t> boot_cache_key;
    std::optional<std::filesystem::path> config_path;
    NexLoadOutcome nexload_outcome;  // the last end of a .nexload that was reported
};

// Rebuilds the running emulation from the arguments. Blocks, in 100 ms polls, while the
// first-run setup runs and while a start-up problem waits for the user's answer. None
// when start-up was given up: the user quit at a problem, the user interface closed,
// a stop signal came, or (headless, where nobody can answer) a problem was met.
std::optional<FrameLoop> frame_loop_start(UiSharedHandle ui, Args args, platform::ConfigStore& config,
                                          DebugChannelEnds debug, LoopClock& clock = system_loop_clock());

// Logs the problem and, when someone can answer, shows it and waits: true to give up,
// false to check again. Without anyone to answer it gives up at once.
bool report_startup_problem(const UiSharedHandle& ui, std::string_view title, std::string_view message,
                            bool answerable);

// Takes the ROM folder and both SD slots from the configuration file as it is now,
// replacing what the command line named: the user has just fixed them in Preferences.
void reload_paths_from_config(Args& args, platform::ConfigStore& config);

// The two instants of pacing: when the current frame's work began and when the next
// frame is due.
struct FramePacer {
    LoopClock::time_point frame_start;
    LoopClock::time_point deadline;
};
FramePacer start_pacing(FrameLoop& loop);

// One iteration; false once the user interface (or a stop signal) asked to stop, or
// once a changed disk could not be written back (Machine::disk_write_back_failure).
bool frame_loop_iteration(FrameLoop& loop, FramePacer& pacer);

// Iterations until the stop is asked for.
void frame_loop_run(FrameLoop& loop);

// The poll while paused: 25 µs within 500 ms of the last served debug request, so a
// debugger's next request is answered at once, else 10 ms.
std::chrono::nanoseconds paused_poll_interval(LoopClock::time_point now, LoopClock::time_point paused_since);

// 100 × period ÷ max(elapsed, period), as the user interface shows it: a whole number,
// at most 999.
uint32_t speed_percent(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds period);

}  // namespace korvale::frontend
