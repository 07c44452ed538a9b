// bench-deps: korvale::frontend
// The whole headless capture as `korvale --machine 48k --screenshot out.png
// --screenshot-frames N` runs it: the machine built from its ROM folder, the run
// options, N unpaced frames with their input and frame timing, and the PNG written at
// the end. Prints frames per second and the multiple of real time (50 frames/s).
// Usage: headless_frames [ROM folder] [frames] [48k|16k]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "frontend/headless.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace korvale;
    const fs::path roms = argc > 1 ? fs::path(argv[1]) : fs::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata" / "roms";
    const long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5'000;
    const std::string model = argc > 3 ? argv[3] : "48k";
    if (frames <= 0 || frames > 10'000'000) {
        std::fprintf(stderr, "frames must be 1 to 10000000\n");
        return 2;
    }
    const auto kind = machines::parse_machine_kind(model);
    if (!kind) {
        std::fprintf(stderr, "unknown machine %s\n", model.c_str());
        return 2;
    }
    const fs::path out = fs::temp_directory_path() / ("korvale-bench-" + std::to_string(getpid()) + ".png");

    frontend::Args args;
    args.machine = *kind;
    args.roms_dir = roms;
    args.screenshot = out;
    args.screenshot_frames = uint32_t(frames);

    const auto t0 = std::chrono::steady_clock::now();
    const Status r = frontend::run_headless(args);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::error_code ec;
    fs::remove(out, ec);
    if (!r) {
        std::fprintf(stderr, "headless capture failed: %s\n", r.error().to_string().c_str());
        return 1;
    }
    const double fps = double(frames) / s;
    std::printf("headless %s capture: %ld frames in %.3f s: %.0f frames/s, %.1fx real time\n", model.c_str(), frames,
                s, fps, fps / 50.0);
    return 0;
}
