// Looks at another program's windows on the test's X display, as a window manager
// would: found by process id (the title with its em dash is only in _NET_WM_NAME),
// their title and icon read, and closed through the close box's message. Xlib's
// macros stay in the .cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvale::desktop::testing {

using XWindowId = unsigned long;

class X11Probe {
public:
    X11Probe();
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool ok() const { return display_ != nullptr; }
    // The viewable window of the process that has a title; none yet.
    std::optional<XWindowId> window_of(pid_t pid);
    std::string title(XWindowId w);
    // The width and height of the first image in _NET_WM_ICON.
    std::optional<std::pair<long, long>> icon_size(XWindowId w);
    // The window's pixels as 0xRRGGBB, row by row, with its width; none when it cannot be read.
    std::optional<std::pair<std::vector<uint32_t>, int>> pixels(XWindowId w);
    // What a window manager sends when the user presses the close box.
    void press_close_box(XWindowId w);

private:
    void* display_;
};

}  // namespace korvale::desktop::testing
