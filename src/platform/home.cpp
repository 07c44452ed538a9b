/*
 * Finds the user's home directory, taking the first non-empty value of USERPROFILE and HOME, then
 * the password database entry of the real user id.
 */
#include "platform/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace korvale::platform {

Result<std::filesystem::path> home_dir() {
    for (const char* var : {"USERPROFILE", "HOME"}) {
        if (const char* v = std::getenv(var); v && *v) return std::filesystem::path(v);
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes serve then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry yields 0 with found null, so both are tested.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return Error("cannot resolve the home directory");
}

}  // namespace korvale::platform
