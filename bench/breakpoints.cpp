// bench-deps: korvale::frontend korvale::platform
// What armed breakpoints cost a running frame: the headless 48K frame loop's frame run
// (run_frame, as each iteration calls it, without pacing) idling in the BASIC editor,
// with nothing armed, then with one breakpoint whose condition never holds, alone and
// beside 10,000 other breakpoints at addresses the idle machine never reaches, and
// with 10,000 such conditions over the ROM. Each case prints frames per second and its
// share of the rate with nothing armed, all measured in this one run.
// Usage: breakpoints [ROM folder] [frames]   (SDL_AUDIODRIVER defaults to dummy)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"
#include "frontend/frame_loop.hpp"
#include "frontend/stops.hpp"
#include "platform/config_store.hpp"

namespace {

using namespace korvale;

// The interrupt routine runs once a frame; the keyboard wait of the editor spins
// hundreds of times a frame.
constexpr uint16_t kInterrupt = 0x0038;
constexpr uint16_t kKeyInput = 0x10A8;
constexpr int kOthers = 10'000;
constexpr const char* kNever = "hl == $FFFF && a == $12";

void clear_breakpoints(frontend::FrameLoop& loop, std::vector<uint16_t>& ids) {
    for (uint16_t id : ids) {
        loop.machine->remove_breakpoint(id);
        loop.debug_session.forget(id);
    }
    ids.clear();
}

bool add(frontend::FrameLoop& loop, std::vector<uint16_t>& ids, uint16_t address, bool conditional) {
    auto id = loop.machine->add_breakpoint(debugger::pc_spec(address));
    if (!id) return false;
    loop.machine->set_breakpoints_armed(true);
    if (conditional) loop.debug_session.set_condition(*id, *debugger::Condition::compile(kNever));
    ids.push_back(*id);
    return true;
}

double frames_per_second(frontend::FrameLoop& loop, long frames) {
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; ++i) {
        (void)frontend::run_frame(loop);
        if (loop.debug_session.paused) {
            std::fprintf(stderr, "a breakpoint stopped the machine: %s\n", loop.debug_session.stop_reason.c_str());
            std::exit(1);
        }
    }
    return double(frames) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path roms =
        argc > 1 ? fs::path(argv[1]) : fs::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata" / "roms";
    const long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3'000;
    if (frames <= 0 || frames > 1'000'000) {
        std::fprintf(stderr, "frames must be 1 to 1000000\n");
        return 2;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    frontend::Args args;
    args.machine = machines::MachineKind::Spectrum48K;
    args.roms_dir = roms;
    args.headless = true;
    platform::ConfigStore store(std::nullopt);
    std::optional<frontend::FrameLoop> loop =
        frontend::frame_loop_start(frontend::UiSharedHandle::create(), args, store, {});
    if (!loop) {
        std::fprintf(stderr, "the 48K could not start from %s\n", roms.c_str());
        return 1;
    }
    for (int i = 0; i < 200; ++i) (void)frontend::run_frame(*loop);  // into the editor's idle wait

    struct Case {
        const char* what;
        uint16_t conditional;  // 0: none
        bool others;           // 10,000 unconditional ones where the idle machine never runs
        bool over_rom;         // 10,000 conditional ones at 0x0000 upward
    };
    const Case cases[] = {
        {"nothing armed", 0, false, false},
        {"1 condition at the interrupt (once a frame)", kInterrupt, false, false},
        {"the same beside 10,000 others", kInterrupt, true, false},
        {"1 condition at the keyboard wait (hundreds a frame)", kKeyInput, false, false},
        {"the same beside 10,000 others", kKeyInput, true, false},
        {"10,000 conditions over the ROM", 0, false, true},
    };
    std::printf("breakpoints, headless 48K idling in the editor, %ld frames a case\n", frames);
    double base = 0;
    std::vector<uint16_t> ids;
    for (const Case& c : cases) {
        clear_breakpoints(*loop, ids);
        if (c.others)
            for (int i = 0; i < kOthers; ++i) add(*loop, ids, uint16_t(0x8000 + i), false);
        if (c.over_rom)
            for (int i = 0; i < kOthers; ++i) add(*loop, ids, uint16_t(i), true);
        if (c.conditional) add(*loop, ids, c.conditional, true);
        const double fps = frames_per_second(*loop, frames);
        if (base == 0) base = fps;
        std::printf("  %-52s %9.0f frames/s  %5.1f%% of nothing armed\n", c.what, fps, 100.0 * fps / base);
    }
    return 0;
}
