/*
 * Keeps the declared windows sorted and free of overlaps by rebuilding the list on each add, so a
 * lookup finds at most one match.
 */
#include "debugger/memory_windows.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace korvale::debugger {

Status MemoryMapWindows::add(MemoryMapWindow w) {
    if (w.end < w.start) return Error(fmt::format("{:04X}-{:04X} ends before it starts", w.start, w.end));
    std::vector<MemoryMapWindow> out;
    out.reserve(windows_.size() + 2);
    for (const auto& x : windows_) {
        if (x.end < w.start || w.end < x.start) {
            out.push_back(x);
            continue;
        }
        // Adding 5000-5FFF over 4000-7FFF leaves 4000-4FFF and 6000-7FFF on the old page. The
        // comparisons also keep start - 1 and end + 1 from wrapping at 0000 and FFFF.
        if (x.start < w.start) out.push_back({x.start, uint16_t(w.start - 1), x.page});
        if (w.end < x.end) out.push_back({uint16_t(w.end + 1), x.end, x.page});
    }
    out.push_back(w);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    windows_ = std::move(out);
    return ok();
}

bool MemoryMapWindows::remove(uint16_t start) {
    return std::erase_if(windows_, [start](const MemoryMapWindow& w) { return w.start == start; }) > 0;
}

const MemoryMapWindow* MemoryMapWindows::find(uint16_t address) const {
    for (const auto& w : windows_)
        if (w.start <= address && address <= w.end) return &w;
    return nullptr;
}

}  // namespace korvale::debugger
