// Checking a card image's FAT volume and counting what it holds, for the Scan / Fix
// dialog. Only reads, on a handle of its own; a cyclic or corrupt tree is cut off by a
// depth limit and a limit on the number of directories. Never fails as a whole: every
// problem is a line of the report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fat/volume.hpp"

namespace korvale::sdcard {

inline constexpr uint32_t kScanMaxDepth = 64;
inline constexpr uint64_t kScanMaxFolders = 10000;

struct ScanReport {
    std::vector<std::string> errors;  // in the order found
    uint64_t files = 0;
    uint64_t folders = 0;  // the root is not counted
    uint64_t bytes = 0;    // the sizes in the counted files' entries
    bool healthy = false;

    template <class V>
    void visit(V& v) {
        v("errors", errors);
        v("files", files);
        v("folders", folders);
        v("bytes", bytes);
        v("healthy", healthy);
    }
};

ScanReport scan_card(const std::filesystem::path& image);

// Counts the directory at `path` ("" for the root, components joined by "/") and what
// is below it; false when the directory limit stopped the walk.
bool walk_tree(fat::Volume& volume, const std::string& path, uint32_t depth, ScanReport& report);

}  // namespace korvale::sdcard
