// bench-deps: korvale::capture
// How fast the video recorder turns frames into an animated PNG: a Next
// picture (640 × 256, rows doubled) and a classic one (352 × 296), with
// moving content so every frame compresses afresh.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "capture/video.hpp"

namespace {

void run(const char* what, uint32_t w, uint32_t h, uint32_t repeat, uint32_t frames) {
    const auto path = std::filesystem::temp_directory_path() / "korvale-bench-apng.png";
    std::vector<uint8_t> px(size_t{w} * h * 3);
    const auto t0 = std::chrono::steady_clock::now();
    auto rec = korvale::capture::VideoRecorder::start(path, w, h, repeat, frames, 50);
    if (!rec) return;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = &px[(size_t{y} * w + x) * 3];
                const uint8_t v = ((x + f) / 8 + y / 8) & 1 ? 0xD7 : 0x00;  // a moving checker board
                p[0] = v, p[1] = v, p[2] = static_cast<uint8_t>(y + f);
            }
        rec->push_frame(px);
    }
    const auto status = rec->finish();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-26s %5u frames  %7.1f frames/s  %8.1f KiB  %s\n", what, frames, frames / s,
                std::filesystem::exists(path) ? std::filesystem::file_size(path) / 1024.0 : 0.0,
                status ? "ok" : status.error().to_string().c_str());
    std::filesystem::remove(path);
}

}  // namespace

int main() {
    run("Next 640x256, rows x2", 640, 256, 2, 250);
    run("classic 352x296", 352, 296, 1, 250);
}
