#include "platform/stop_signal.hpp"

#include <atomic>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace korvale::platform {
namespace {

// Lock-free so the handler may touch it; checked below.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A slot is free (0), being filled or emptied (1) or holds a path (2); the handler
// reads only the paths of full slots.
constexpr int kPartialSlots = 32;
constexpr size_t kPartialPathBytes = 1024;
struct PartialSlot {
    std::atomic<int> state{0};
    char path[kPartialPathBytes];
};
PartialSlot g_partial[kPartialSlots];
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int sig) {
    int expected = 0;
    if (!g_stop_signal.compare_exchange_strong(expected, sig)) {
        // Only async-signal-safe calls here (unlink, _exit): _exit skips destructors
        // and atexit handlers that could take locks held by the thread we interrupted.
        for (PartialSlot& slot : g_partial)
            if (slot.state.load() == 2) ::unlink(slot.path);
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

int track_partial_file(const char* path) noexcept {
    const size_t n = std::strlen(path);
    if (n >= kPartialPathBytes) return -1;
    for (int i = 0; i < kPartialSlots; ++i) {
        int expected = 0;
        if (!g_partial[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(g_partial[i].path, path, n + 1);
        g_partial[i].state.store(2);
        return i;
    }
    return -1;
}

void untrack_partial_file(int slot) noexcept {
    if (slot < 0 || slot >= kPartialSlots) return;
    g_partial[slot].state.store(1);
    g_partial[slot].state.store(0);
}

int stop_signal() noexcept { return g_stop_signal.load(std::memory_order_relaxed); }

void clear_stop_signal() noexcept { g_stop_signal.store(0, std::memory_order_relaxed); }

}  // namespace korvale::platform
