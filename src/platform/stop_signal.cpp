#include "platform/stop_signal.hpp"

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace korvale::platform {
namespace {

// Lock-free so the handler may touch it; checked below.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int sig) {
    int expected = 0;
    if (!g_stop_signal.compare_exchange_strong(expected, sig)) {
        // Only async-signal-safe calls here: _exit skips destructors and
        // atexit handlers that could take locks held by the thread we
        // interrupted.
        _exit(interrupted_exit_status(sig));
    }
}

}  // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait returns EINTR and the loop sees the flag.
    action.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

int stop_signal() noexcept { return g_stop_signal.load(std::memory_order_relaxed); }

void clear_stop_signal() noexcept { g_stop_signal.store(0, std::memory_order_relaxed); }

}  // namespace korvale::platform
