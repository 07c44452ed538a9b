// What the servers' stress tests share: how much memory the process holds, and a
// thousand misbehaving clients, one after another and then ten at once.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace korvale::test_support {

// Under the address sanitizer, whose quarantine keeps freed memory resident, the
// bytes allocated and not freed; else the resident set.
inline size_t resident_kib() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes() / 1024;
#endif
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    return 0;
}

// Runs client(i) for 500 clients in turn, then 50 rounds of ten at once, within the
// time given; answers how many ran.
inline int run_thousand_clients(const std::function<void(int)>& client, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int done = 0;
    for (; done < 500 && std::chrono::steady_clock::now() < deadline; ++done) client(done);
    for (int round = 0; round < 50 && std::chrono::steady_clock::now() < deadline; ++round) {
        std::vector<std::thread> at_once;
        for (int k = 0; k < 10; ++k) at_once.emplace_back([&, k] { client(500 + round * 10 + k); });
        for (auto& t : at_once) t.join();
        done += 10;
    }
    return done;
}

}  // namespace korvale::test_support
