// A window manager on the test's X display, for the cases that need frames with borders,
// a close box, full screen and maximising as a user's desktop has them.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "desktop/tests/x11_probe.hpp"

extern char** environ;

namespace korvale::desktop::testing {

// Starts openbox and waits until it manages windows; stops it at the end of the scope.
class WindowManager {
public:
    WindowManager() {
        char name[] = "openbox";
        char* argv[] = {name, nullptr};
        if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        X11Probe x;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && x.ok() && !(ready_ = x.has_window_manager()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~WindowManager() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace korvale::desktop::testing
