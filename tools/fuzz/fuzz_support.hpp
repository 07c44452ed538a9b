// What several fuzz targets share: a failed property ending the run, a quiet logger, and a scratch folder of the process
// for the targets that hand their input to readers of files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace korvale::fuzz {

// Ends the run with the finding when a property does not hold.
inline void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// Each DZRP frame in the bytes a server wrote is whole: its length field counts the
// bytes after it.
inline void require_whole_frames(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        require(bytes.size() - at >= 5, "a frame shorter than its header");
        const uint32_t n = uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24);
        require(n >= 1 && bytes.size() - at - 4 >= n, "a length field past the bytes written");
        at += 4 + n;
    }
}

// Logging off, once: the readers under test log their findings, and writing them out
// would cost more than the work itself.
inline void quiet_logging() {
    static const bool done = [] {
        logging::Filter off;
        off.default_level = logging::Level::Off;
        (void)logging::init_with(off, logging::Style::Never, nullptr);
        return true;
    }();
    (void)done;
}

// A folder of this process's own, made once.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path p =
            std::filesystem::temp_directory_path() / ("korvale-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return dir;
}

// Writes the bytes to the named file in the scratch folder, replacing what was there.
inline std::filesystem::path scratch_file(const std::string& name, std::span<const uint8_t> bytes) {
    const std::filesystem::path p = scratch_folder() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

}  // namespace korvale::fuzz
