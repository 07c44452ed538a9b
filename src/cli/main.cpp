// The korvale program. The command line comes with its own module; for now the
// program only knows its name and version.
#include <cstdio>
#include <string_view>

#include "base/log.hpp"
#include "base/version.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--version" || a == "-V") {
            std::printf("%s %s\n", korvale::kProgramName, korvale::kVersion);
            return 0;
        }
    }
    std::printf("%s %s\n", korvale::kProgramName, korvale::kVersion);
    return 0;
}
