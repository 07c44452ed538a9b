// Test helpers: snapshot files built byte by byte, and running the built program with
// its output captured in a scratch folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/temp_folder.hpp"

extern char** environ;

namespace korvale::cli::testing {

using test_support::read_text;
using test_support::TempFolder;

// The Next's boot ROMs assembled from the machines library's test sources.
inline const std::filesystem::path kNextTestRoms =
    std::filesystem::path(KORVALE_BINARY_DIR) / "src/machines/next_test_roms";

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
    double seconds = 0;       // from start to exit
    long max_rss_kib = 0;     // the program's peak resident memory
    bool timed_out = false;   // killed for running past its limit
};

// A started program whose output goes to files in the folder.
struct Started {
    pid_t pid = -1;
    std::filesystem::path out_path, err_path;
    std::chrono::steady_clock::time_point began;
};

// Starts the program with the arguments (no shell), extra environment entries
// "NAME=value" on top of this process's, output captured in the folder.
inline Started start_program(const std::vector<std::string>& args, const TempFolder& tmp,
                             const std::vector<std::string>& extra_env = {}) {
    Started s;
    s.out_path = tmp / "stdout.txt";
    s.err_path = tmp / "stderr.txt";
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
    posix_spawn_file_actions_addopen(&fa, 1, s.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, s.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    s.began = std::chrono::steady_clock::now();
    if (posix_spawn(&s.pid, argv_s[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return s;
}

// Waits for the program's end; one still running after the limit is killed, so a
// program that hangs fails the test rather than holding it.
inline RunResult wait_program(const Started& s, std::chrono::seconds limit = std::chrono::seconds(300)) {
    RunResult r;
    if (s.pid > 0) {
        int st = 0;
        struct rusage ru{};
        for (;;) {
            const pid_t done = ::wait4(s.pid, &st, WNOHANG, &ru);
            if (done == s.pid || done < 0) break;
            if (std::chrono::steady_clock::now() - s.began > limit) {
                ::kill(s.pid, SIGKILL);
                r.timed_out = true;
                ::wait4(s.pid, &st, 0, &ru);
                break;
            }
            ::usleep(5000);
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.began).count();
        r.max_rss_kib = ru.ru_maxrss;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    r.out = read_text(s.out_path);
    r.err = read_text(s.err_path);
    return r;
}

// Waits for the program's sign: until its error output holds `text`. False when the
// program ended first or the limit passed; the program is left running either way.
inline bool wait_for_output(const Started& s, std::string_view text,
                            std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (s.pid <= 0) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (read_text(s.err_path).find(text) != std::string::npos) return true;
        // Ended (the status is left for wait_program to collect): the text will not come.
        siginfo_t info{};
        if (::waitid(P_PID, id_t(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == s.pid)
            return read_text(s.err_path).find(text) != std::string::npos;
        if (std::chrono::steady_clock::now() > until) return false;
        ::usleep(5000);
    }
}

inline RunResult run_program(const std::vector<std::string>& args, const TempFolder& tmp,
                             const std::vector<std::string>& extra_env = {}) {
    return wait_program(start_program(args, tmp, extra_env));
}

// Held for as long as it lives: the machine-wide turn at a fixed port (DZRP's own), so
// that two tests of it, in this run or in another on the same machine, take turns
// instead of one reaching the other's server.
class FixedPortTurn {
public:
    explicit FixedPortTurn(uint16_t port)
        : fd_(::open(("/tmp/korvale-test-port-" + std::to_string(port) + ".lock").c_str(),
                     O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FixedPortTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    FixedPortTurn(const FixedPortTurn&) = delete;
    FixedPortTurn& operator=(const FixedPortTurn&) = delete;

private:
    int fd_;
};

}  // namespace korvale::cli::testing
