// Windows a debugger declares over the 64 KiB CPU address space, each saying
// that an address range shows a given 8 KiB page. They tell the annotation
// arming which page an unpaged annotation address belongs to.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace korvale::debugger {

struct MemoryMapWindow {
    uint16_t start = 0;
    uint16_t end = 0;  // inclusive
    uint8_t page = 0;

    friend bool operator==(const MemoryMapWindow&, const MemoryMapWindow&) = default;
};

class MemoryMapWindows {
public:
    // A new window wins over those it overlaps, which are trimmed or split.
    // Refuses an inverted range with "<start>-<end> ends before it starts".
    Status add(MemoryMapWindow w);
    // Removes every window that begins at start; true when one was removed.
    bool remove(uint16_t start);
    // The first window holding the address.
    const MemoryMapWindow* find(uint16_t address) const;

    const std::vector<MemoryMapWindow>& windows() const { return windows_; }
    bool empty() const { return windows_.empty(); }

private:
    std::vector<MemoryMapWindow> windows_;  // sorted by start, never overlapping
};

}  // namespace korvale::debugger
