// bench-deps: korvale::machines korvale::debugger
// What armed breakpoints cost a running frame: the 48K idling in the BASIC editor, each
// frame run as the frame loop runs it (a hit that does not stand is stepped past and the
// frame goes on), with nothing armed, then with one breakpoint whose condition never
// holds, alone and beside 10,000 other breakpoints at addresses the idle machine never
// reaches, and with 10,000 such conditions over the ROM. Each case runs with the
// conditions judged inside the frame run, as the frame loop has it, and once more with
// every hit handed back out of the run to be judged, as it was before; all in this one run.
// Usage: breakpoints [ROM folder] [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"
#include "debugger/session.hpp"
#include "machines/spectrum48k.hpp"

namespace {

using namespace korvale;

// The interrupt routine runs once a frame; the keyboard wait of the editor spins
// hundreds of times a frame.
constexpr uint16_t kInterrupt = 0x0038;
constexpr uint16_t kKeyInput = 0x10A8;
constexpr int kOthers = 10'000;
constexpr const char* kNever = "hl == $FFFF && a == $12";

// One frame as the frame loop's run_frame has it, without its script hooks.
void run_frame(machines::Machine& m, debugger::DebugSession& session) {
    const uint32_t start = m.frame_count();
    for (uint32_t n = 0; n < 1'000'000; ++n) {
        m.run_frame_hooked();
        const debugger::BreakpointHit hit = m.take_break_hit();
        if (!debugger::is_hit(hit)) break;
        if (session.resolve_breakpoint_hit(debugger::hit_id(hit), *m.as_debug_access()).stands) {
            std::fprintf(stderr, "a breakpoint stood at %04X\n", m.pc());
            std::exit(1);
        }
        if (debugger::spec_kind(hit) <= uint8_t(debugger::BreakpointKind::PagedPc)) {
            m.step();
            (void)m.take_break_hit();
        }
        if (m.frame_count() != start) break;
    }
}

double frames_per_second(machines::Machine& m, debugger::DebugSession& session, long frames) {
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; ++i) run_frame(m, session);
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
    auto built = machines::Spectrum48K::from_rom_file(roms / "48.rom");
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().to_string().c_str());
        return 1;
    }
    machines::Machine& m = **built;
    debugger::DebugSession session;
    debugger::ConditionFilter judge(session);
    for (int i = 0; i < 200; ++i) run_frame(m, session);  // into the editor's idle wait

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
    std::printf("breakpoints, 48K idling in the editor, %ld frames a case; frames/s judged in the run, "
                "then handed out of it\n",
                frames);
    double base = 0;
    std::vector<uint16_t> ids;
    const auto add = [&](uint16_t address, bool conditional) {
        const auto id = m.add_breakpoint(debugger::pc_spec(address));
        if (!id) return;
        m.set_breakpoints_armed(true);
        if (conditional) session.set_condition(*id, *debugger::Condition::compile(kNever));
        ids.push_back(*id);
    };
    for (const Case& c : cases) {
        for (const uint16_t id : ids) {
            m.remove_breakpoint(id);
            session.forget(id);
        }
        ids.clear();
        if (c.others)
            for (int i = 0; i < kOthers; ++i) add(uint16_t(0x8000 + i), false);
        if (c.over_rom)
            for (int i = 0; i < kOthers; ++i) add(uint16_t(i), true);
        if (c.conditional) add(c.conditional, true);
        m.set_hit_filter(&judge);
        const double judged = frames_per_second(m, session, frames);
        m.set_hit_filter(nullptr);
        const double handed_out = frames_per_second(m, session, frames);
        if (base == 0) base = judged;
        std::printf("  %-52s %9.0f (%5.1f%% of nothing armed)  %9.0f (%5.1f%%)\n", c.what, judged,
                    100.0 * judged / base, handed_out, 100.0 * handed_out / base);
    }
    // The check that judging costs nothing else: a machine with all that armed ends 300
    // frames where one with nothing armed does.
    auto free_run = machines::Spectrum48K::from_rom_file(roms / "48.rom");
    auto judged_run = machines::Spectrum48K::from_rom_file(roms / "48.rom");
    if (!free_run || !judged_run) return 1;
    debugger::DebugSession quiet_session;
    debugger::ConditionFilter quiet_judge(quiet_session);
    for (int i = 0; i < kOthers; ++i) (void)(*judged_run)->add_breakpoint(debugger::pc_spec(uint16_t(0x8000 + i)));
    for (const uint16_t at : {kInterrupt, kKeyInput}) {
        const auto id = (*judged_run)->add_breakpoint(debugger::pc_spec(at));
        if (id) quiet_session.set_condition(*id, *debugger::Condition::compile(kNever));
    }
    (*judged_run)->set_breakpoints_armed(true);
    (*judged_run)->set_hit_filter(&quiet_judge);
    for (int i = 0; i < 300; ++i) {
        run_frame(**free_run, quiet_session);
        run_frame(**judged_run, quiet_session);
    }
    (*judged_run)->set_hit_filter(nullptr);
    const bool same = (*free_run)->registers() == (*judged_run)->registers() &&
                      (*free_run)->bus_clock == (*judged_run)->bus_clock &&
                      (*free_run)->frame_count() == (*judged_run)->frame_count();
    std::printf("  after 300 frames the judged machine stands where a free run does: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
