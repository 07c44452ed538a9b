// bench-deps: korvale::frontend korvale::machines
// What a start costs before the user sees anything: the machine built from the test
// data's ROMs the way the program builds it (sound off), its first frame run and the
// picture copied out for presenting. The 48K gives the yardstick; the Next (KS2 and KS3,
// with their 32 MB flash) should show its first frame in under 150 ms. The figures are
// the best of the repeats: on a shared machine the rest is other processes.
// Usage: start_up [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "frontend/build_machine.hpp"

namespace {

namespace fs = std::filesystem;
using korvale::frontend::Board;
using korvale::frontend::MachineInputs;
using korvale::frontend::MachineKind;

fs::path test_data() {
    const char* env = std::getenv("KORVALE_TESTDATA");
    return env && *env ? fs::path(env) : fs::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata";
}

double millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double built = 1e9, shown = 1e9;
};

Figures measure(const MachineInputs& in, long repeats) {
    Figures best;
    std::vector<uint8_t> presented;
    for (long i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto built = korvale::frontend::build_machine(in);
        if (!built) {
            std::printf("build failed: %s\n", built.error().to_string().c_str());
            return {};
        }
        const auto t1 = std::chrono::steady_clock::now();
        built->machine->run_frame_hooked();
        built->machine->copy_presented_frame(presented);
        const auto t2 = std::chrono::steady_clock::now();
        best.built = std::min(best.built, millis(t1 - t0));
        best.shown = std::min(best.shown, millis(t2 - t0));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const long repeats = argc > 1 ? std::max(1L, std::atol(argv[1])) : 10;
    const fs::path data = test_data();
    if (!fs::exists(data / "roms" / "48.rom") || !fs::exists(data / "next" / "tbblue_loader.rom")) {
        std::printf("start-up: skipped, no test data in %s\n", data.string().c_str());
        return 0;
    }
    MachineInputs spectrum;
    spectrum.kind = MachineKind::Spectrum48K;
    spectrum.roms_dir = data / "roms";
    const Figures classic = measure(spectrum, repeats);
    std::printf("48K: built in %.2f ms, first frame shown at %.2f ms (best of %ld)\n", classic.built, classic.shown,
                repeats);
    for (const Board::Model model : {Board::Model::Ks2, Board::Model::Ks3}) {
        MachineInputs next;
        next.kind = MachineKind::SpectrumNext;
        next.roms_dir = data / "next";
        next.board.model = model;
        const Figures f = measure(next, repeats);
        std::printf("Next %s: built in %.2f ms, first frame shown at %.2f ms (best of %ld; target under 150 ms), "
                    "%.1fx the 48K's\n",
                    model == Board::Model::Ks2 ? "KS2" : "KS3", f.built, f.shown, repeats,
                    classic.shown > 0 ? f.shown / classic.shown : 0.0);
    }
    return 0;
}
