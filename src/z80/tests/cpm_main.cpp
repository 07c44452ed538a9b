// Runs a CP/M exerciser (zexdoc.com, zexall.com) to its end. Passes only when every
// group printed "OK". With --bench, prints the emulated MHz over the whole run.
// Usage: z80_cpm <file.com> [--bench]
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "z80/cpm.hpp"

int main(int argc, char** argv) {
    std::string path;
    bool bench = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bench") bench = true;
        else path = a;
    }
    if (path.empty()) {
        fmt::print(stderr, "usage: z80_cpm <file.com> [--bench]\n");
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fmt::print(stderr, "{}: cannot open\n", path);
        return 2;
    }
    const std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)), {});

    const auto start = std::chrono::steady_clock::now();
    // The exercisers take some 10^10 instructions; the budget only stops a runaway.
    auto run = korvale::z80::run_cpm(program, 100'000'000'000ull, [](char c) {
        std::fputc(c, stdout);
        if (c == '\n') std::fflush(stdout);
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!run) {
        fmt::print(stderr, "{}: {}\n", path, run.error().to_string());
        return 2;
    }
    const std::string& out = run->output;
    size_t oks = 0, errors = 0;
    for (size_t p = 0; (p = out.find("OK", p)) != std::string::npos; p += 2) ++oks;
    for (size_t p = 0; (p = out.find("ERROR", p)) != std::string::npos; p += 5) ++errors;
    fmt::print("\n{} groups OK, {} failed, {} T-states, {} steps{}\n", oks, errors, run->t_states,
               run->steps, run->finished ? "" : " (step budget exhausted)");
    if (bench)
        fmt::print("{:.1f} s, {:.0f} emulated MHz\n", seconds,
                   double(run->t_states) / seconds / 1e6);
    const bool pass = run->finished && errors == 0 && oks > 0 &&
                      out.find("Tests complete") != std::string::npos;
    return pass ? 0 : 1;
}
