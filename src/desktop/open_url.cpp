/*
 * Checks an address's scheme, starts the system's opener on it, and leaves a detached thread to
 * collect the exit status. Failures end in the log, since the caller gets no result.
 */
#include "desktop/open_url.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/log.hpp"

extern char** environ;

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::platform";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

void open_url(std::string_view address) {
    if (address.empty()) {
        logging::warn(kTarget, "update check: no URL to open");
        return;
    }
    if (!starts_with_ignoring_case(address, "http://") && !starts_with_ignoring_case(address, "https://")) {
        logging::warn(kTarget, "could not open {} in a browser: {}", address,
                      "only http:// and https:// addresses are opened");
        return;
    }
    // The spawn call takes an array of mutable, null-terminated strings, so both arguments are
    // copied into strings that own their characters.
    std::string program = "xdg-open";
    std::string argument(address);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so that value, not errno, goes to strerror.
    if (const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); error != 0) {
        logging::warn(kTarget, "could not open {} in a browser: {}", address, std::strerror(error));
        return;
    }
    // Nobody waits for the browser; a thread of its own reaps the opener, so that no
    // finished child lingers, and says when it found no browser.
    std::thread([pid, url = std::string(address)] {
        // The thread works on its own copy of the address, because the caller's view may be gone
        // by now.
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            logging::warn(kTarget, "could not open {} in a browser: xdg-open ended with status {}", url,
                          WEXITSTATUS(status));
    }).detach();
}

}  // namespace korvale::desktop
