// bench-deps: korvale::frontend korvale::machines korvale::platform
// What the boot-state cache costs a --load start on the Next: computing a key (the
// 8 KB boot ROM read whole, the card's metadata only) and one apply of a cached KS3
// state with its 4 MB of RAM, which replaces a boot of hundreds of frames. The apply
// should stay under 20 ms. The apply is timed again as a start-up meets it, the first
// one in a new process (this program run again), where no memory of the process has
// been used before and every page the apply touches for the first time is faulted in,
// with the machine's build before it and the file read alone after it.
// Usage: boot_state [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

#include "frontend/boot_state.hpp"
#include "machines/savestate_container.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "next/memory.hpp"
#include "platform/bounded_read.hpp"

namespace {

namespace fs = std::filesystem;
using korvale::machines::spectrum_next::SpectrumNext;

double millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::unique_ptr<SpectrumNext> ks3() {
    return std::make_unique<SpectrumNext>(std::vector<uint8_t>(8192, 0), true, korvale::next::Board::Ks3,
                                          korvale::next::RamConfig::FourMb);
}

// The child's part: one apply of the cached state into a machine built as a start-up
// builds it, in a process that has done nothing else.
int first_apply(const fs::path& config, uint64_t key) {
    const auto built = std::chrono::steady_clock::now();
    auto fresh = ks3();
    std::printf("a KS3 built in a new process: %.2f ms\n", millis(std::chrono::steady_clock::now() - built));
    // The apply's two halves, as boot_state_apply makes them: the file read, then the restore.
    const auto t0 = std::chrono::steady_clock::now();
    const auto bytes = korvale::frontend::boot_state_load(config, key);
    if (!bytes) return 1;
    const auto t1 = std::chrono::steady_clock::now();
    if (!fresh->load_state(*bytes)) return 1;
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("first apply in a new process: %.2f ms (the file read %.2f ms, the restore %.2f ms)\n", millis(t2 - t0),
                millis(t1 - t0), millis(t2 - t1));
    // The same file read into a plain vector's fresh 4 KiB pages, against the huge pages
    // of the read the apply makes (each buffer new memory to the process).
    const fs::path file = *korvale::frontend::boot_state_path(config, key);
    const auto t3 = std::chrono::steady_clock::now();
    if (!korvale::platform::read_bounded(file, korvale::machines::kMaxSavestateFileBytes)) return 1;
    const auto t4 = std::chrono::steady_clock::now();
    if (!korvale::platform::read_bounded_large(file, korvale::machines::kMaxSavestateFileBytes)) return 1;
    const auto t5 = std::chrono::steady_clock::now();
    std::printf("  the file read again, into 4 KiB pages: %.2f ms; into huge pages: %.2f ms\n", millis(t4 - t3),
                millis(t5 - t4));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--first-apply")
        return first_apply(argv[2], std::strtoull(argv[3], nullptr, 10));
    const long repeats = argc > 1 ? std::max(1L, std::atol(argv[1])) : 20;
    char tmpl[] = "/tmp/korvale-bench-boot-state-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const fs::path rom = dir / "tbblue_loader.rom";
    std::ofstream(rom, std::ios::binary).write(std::string(8192, '\0').data(), 8192);
    const fs::path card = dir / "card.img";
    std::ofstream(card, std::ios::binary).close();
    fs::resize_file(card, 64u << 20);
    const fs::path config = dir / "config.json";

    auto t0 = std::chrono::steady_clock::now();
    uint64_t key = 0;
    for (long i = 0; i < repeats; ++i) key ^= korvale::frontend::boot_state_key("next", rom, card);
    const double key_ms = millis(std::chrono::steady_clock::now() - t0) / double(repeats);

    auto booted = ks3();
    for (int i = 0; i < 50; ++i) booted->run_frame_hooked();
    auto state = booted->save_state(false);
    if (!state) {
        std::fprintf(stderr, "save_state: %s\n", state.error().to_string().c_str());
        return 1;
    }
    korvale::frontend::boot_state_save(config, key, *state);

    // The file read alone, to tell the cache's share from the machine's restore.
    double read_best = 1e9;
    for (long i = 0; i < repeats; ++i) {
        t0 = std::chrono::steady_clock::now();
        if (!korvale::frontend::boot_state_load(config, key)) return 1;
        read_best = std::min(read_best, millis(std::chrono::steady_clock::now() - t0));
    }

    // Building a machine, which the restore does once inside for the decoded state.
    double build_best = 1e9;
    for (long i = 0; i < repeats; ++i) {
        t0 = std::chrono::steady_clock::now();
        auto built = ks3();
        build_best = std::min(build_best, millis(std::chrono::steady_clock::now() - t0));
    }

    double best = 1e9, total = 0;
    for (long i = 0; i < repeats; ++i) {
        auto fresh = ks3();
        t0 = std::chrono::steady_clock::now();
        if (!korvale::frontend::boot_state_apply(*fresh, config, key)) {
            std::fprintf(stderr, "the cached state was not applied\n");
            return 1;
        }
        const double ms = millis(std::chrono::steady_clock::now() - t0);
        best = std::min(best, ms);
        total += ms;
    }
    std::printf("key: %.3f ms\n", key_ms);
    std::printf("reading the cached file: best %.2f ms\n", read_best);
    std::printf("building a KS3: best %.2f ms\n", build_best);
    std::printf("apply of a %zu KB KS3 state: best %.2f ms, mean %.2f ms over %ld (target under 20 ms)\n",
                state->size() / 1024, best, total / double(repeats), repeats);
    std::fflush(stdout);
    for (int i = 0; i < 3; ++i) {
        const std::string again = fmt::format("'{}' --first-apply '{}' {} 2>/dev/null",
                                              fs::read_symlink("/proc/self/exe").string(), config.string(), key);
        if (std::system(again.c_str()) != 0) std::printf("first apply in a new process: failed\n");
    }
    fs::remove_all(dir);
    return 0;
}
