// bench-deps: korvale::machines korvale::debugger
// What the debugger's step-back history costs: one snapshot pushed (the compressed
// savestate the debugger takes before a step) and one restored, on the 48K and the
// 128K, and the memory the history holds once 256 steps have filled it, beside an
// uncompressed save and a save compressed as a file is. A push should stay under a
// millisecond.
// Usage: step_back [ROM folder] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "debugger/debug_target.hpp"
#include "debugger/session.hpp"
#include "machines/debug_target.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/spectrum48k.hpp"

namespace {

using korvale::machines::Machine;

// The memory the history holds: what its buffers have room for.
size_t history_bytes(const korvale::debugger::DebugSession& session) {
    size_t bytes = 0;
    for (const auto& s : session.step_history) bytes += s.capacity();
    return bytes;
}

double micros(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int measure(const char* label, Machine& m, long repeats) {
    for (int i = 0; i < 200; ++i) m.run_frame_hooked();  // past the start-up screen
    korvale::debugger::DebugSession session;
    korvale::machines::MachineDebugTarget target(m);
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < repeats; ++i) {
        korvale::debugger::push_step_back(session, target);
        m.step();
    }
    const double push = micros(std::chrono::steady_clock::now() - t0) / double(repeats);
    if (session.step_history.size() != size_t(std::min<long>(repeats, korvale::debugger::STEP_HISTORY_LIMIT))) {
        std::fprintf(stderr, "%s: a push took no snapshot\n", label);
        return 1;
    }

    t0 = std::chrono::steady_clock::now();
    long restored = 0;
    for (; restored < repeats; ++restored) {
        auto snapshot = session.step_back(1);
        if (!snapshot) break;
        if (auto loaded = m.load_state(*snapshot); !loaded) {
            std::fprintf(stderr, "%s: %s\n", label, loaded.error().to_string().c_str());
            return 1;
        }
    }
    const double restore = micros(std::chrono::steady_clock::now() - t0) / double(restored ? restored : 1);

    // The savestate alone, uncompressed: what the compression adds to a push; and
    // compressed as a file is, for the snapshot's own level to be set against.
    t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < repeats; ++i) (void)m.save_state(false);
    const double plain = micros(std::chrono::steady_clock::now() - t0) / double(repeats);
    t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < repeats; ++i) (void)m.save_state(true);
    const double file = micros(std::chrono::steady_clock::now() - t0) / double(repeats);

    for (size_t i = 0; i < korvale::debugger::STEP_HISTORY_LIMIT; ++i) {
        korvale::debugger::push_step_back(session, target);
        m.step();
    }
    const size_t plain_bytes = m.save_state(false) ? m.save_state(false)->size() : 0;
    std::printf("%s: push %.1f us (uncompressed save %.1f us, %zu bytes; compressed as a file %.1f us), restore "
                "%.1f us, history of %zu steps %.1f KiB\n",
                label, push, plain, plain_bytes, file, restore, session.step_history.size(),
                double(history_bytes(session)) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path roms =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(KORVALE_SOURCE_DIR) / "../shared/testdata/roms";
    const long repeats = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200;
    auto m48 = korvale::machines::Spectrum48K::from_rom_file(roms / "48.rom");
    auto m128 = korvale::machines::Spectrum128K::from_rom_folder(roms);
    if (!m48 || !m128) {
        std::fprintf(stderr, "%s\n", (!m48 ? m48.error() : m128.error()).to_string().c_str());
        return 1;
    }
    if (int r = measure("48K", **m48, repeats)) return r;
    return measure("128K", **m128, repeats);
}
