// A shell command line run for a test (the Debian tools used as oracles: mtools, mkfs.fat,
// make-card.sh), its standard output and error kept together. Only test code includes this.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace korvale::test_support {

struct ShellRun {
    int status = -1;     // the exit status, or -1 when it did not start or was killed
    std::string output;  // standard output and error together
};

inline ShellRun run_shell(const std::string& command) {
    ShellRun r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace korvale::test_support
