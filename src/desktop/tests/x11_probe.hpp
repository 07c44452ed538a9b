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

// A window's pixels as RGB rows from the top.
struct WindowShot {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

class X11Probe {
public:
    X11Probe();
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool ok() const { return display_ != nullptr; }
    // The viewable window of the process that has a title; none yet.
    std::optional<XWindowId> window_of(pid_t pid);
    // The process's viewable window with exactly this title; none yet.
    std::optional<XWindowId> window_titled(pid_t pid, const std::string& title);
    // How many viewable, titled windows the process shows.
    int count_windows(pid_t pid);
    std::string title(XWindowId w);
    // The width and height of the first image in _NET_WM_ICON.
    std::optional<std::pair<long, long>> icon_size(XWindowId w);
    // The window's pixels as they are on the screen; none when it cannot be read.
    std::optional<WindowShot> shoot(XWindowId w);
    // The largest viewable window inside `w` (a canvas with a window of its own).
    std::optional<XWindowId> largest_child(XWindowId w);
    // What a window manager sends when the user presses the close box.
    void press_close_box(XWindowId w);
    // Whether a window manager has announced itself on the root window.
    bool has_window_manager();
    // Drags the files onto the middle of the window and drops them there, as a file
    // manager does through the XDND protocol; whether the window accepted the drop.
    bool drop_files(XWindowId w, const std::vector<std::string>& paths);

private:
    void* display_;
};

}  // namespace korvale::desktop::testing
