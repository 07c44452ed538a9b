// Test helpers: snapshot files built byte by byte, and running the built program with
// its output captured in a scratch folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/temp_folder.hpp"

extern char** environ;

namespace korvale::cli::testing {

using test_support::read_text;
using test_support::TempFolder;

// A 48K SNA: registers from distinct values, PC 0x8123 pushed at SP 0xFF00.
inline std::vector<uint8_t> sna48_fixture() {
    std::vector<uint8_t> f(49179, 0);
    const uint8_t header[27] = {0x3F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                0xBB, 0xCC, 0xDD, 0xEE, 0x01, 0x5C, 0x02, 0x03, 0x04, 0x42, 0x44,
                                0x00, 0x00, 0xFF, 0x01, 0x02};
    std::copy(std::begin(header), std::end(header), f.begin());
    const size_t pc_at = 27 + (0xFF00 - 0x4000);
    f[pc_at] = 0x23;
    f[pc_at + 1] = 0x81;
    return f;
}

// A 128K Z80 (version 3) with $7FFD = $17, bank 7 full of $AA and bank 0 with one
// non-zero byte; the other banks are absent (zero).
inline std::vector<uint8_t> z80_128_fixture() {
    std::vector<uint8_t> f(30 + 2 + 54, 0);
    f[0] = 0x12;  // A
    f[1] = 0x34;  // F
    f[8] = 0x00;  // SP low
    f[9] = 0xC0;
    f[10] = 0x3F;  // I
    f[11] = 0x05;  // R low bits
    f[12] = 0x03 << 1;  // border 3
    f[27] = 1;     // IFF1
    f[28] = 0;     // IFF2
    f[29] = 1;     // IM 1
    f[30] = 54;    // extra header length
    f[32] = 0x00;  // PC
    f[33] = 0x80;
    f[34] = 4;     // 128K hardware
    f[35] = 0x17;  // $7FFD
    auto block = [&](uint8_t page, uint8_t fill, bool one_byte) {
        f.push_back(0xFF);
        f.push_back(0xFF);
        f.push_back(page);
        std::vector<uint8_t> bank(16384, one_byte ? 0 : fill);
        if (one_byte) bank[100] = fill;
        f.insert(f.end(), bank.begin(), bank.end());
    };
    block(3 + 7, 0xAA, false);
    block(3 + 0, 0x01, true);
    return f;
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the program with the arguments (no shell), extra environment entries
// "NAME=value" on top of this process's, output going to files in the folder; the
// process id, or -1 when it could not be started.
inline pid_t spawn_program(const std::vector<std::string>& args, const TempFolder& tmp,
                           const std::vector<std::string>& extra_env = {}) {
    const auto out_path = tmp / "stdout.txt";
    const auto err_path = tmp / "stderr.txt";
    std::vector<std::string> argv_s = {KORVALE_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = extra_env;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv_s[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits for a started program and collects its status and output.
inline RunResult finish_program(pid_t pid, const TempFolder& tmp) {
    RunResult r;
    if (pid > 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    r.out = read_text(tmp / "stdout.txt");
    r.err = read_text(tmp / "stderr.txt");
    return r;
}

// Runs the program to its end.
inline RunResult run_program(const std::vector<std::string>& args, const TempFolder& tmp,
                             const std::vector<std::string>& extra_env = {}) {
    return finish_program(spawn_program(args, tmp, extra_env), tmp);
}

}  // namespace korvale::cli::testing
