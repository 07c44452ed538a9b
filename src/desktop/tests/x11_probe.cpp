/*
 * Reads and signals other programs' windows through one Xlib connection, opened in the constructor
 * and closed in the destructor. Window lookup walks the tree from the root, and the lookup, title
 * and icon queries all fetch their data through one property reader that returns an empty vector
 * on failure. Pixels come from a server-side image copied into a vector. The display must have
 * opened, which ok() reports, before any of the queries is called.
 */
#include "desktop/tests/x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace korvale::desktop::testing {
namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Property data as bytes; format-32 items are longs, as Xlib hands them over.
std::vector<unsigned char> property(Display* d, Window w, Atom name, Atom type, int format) {
    Atom actual = None;
    int actual_format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> out;
    // The length counts 32-bit units, so up to 4 MiB is read. A missing property still returns
    // Success but with actual format 0, and the format check then leaves the result empty.
    if (XGetWindowProperty(d, w, name, 0, 1 << 20, False, type, &actual, &actual_format, &items, &after, &data) ==
            Success &&
        data && actual_format == format) {
        // Where long has 8 bytes, two format-32 items take 16 bytes here, although each carries
        // only 32 bits of value.
        const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
        out.assign(data, data + items * unit);
    }
    // Xlib allocates the data even when the format did not match, so it is released outside the
    // check.
    if (data) XFree(data);
    return out;
}

std::string title_of(Display* d, Window w) {
    const std::vector<unsigned char> bytes = property(d, w, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"), 8);
    return std::string(bytes.begin(), bytes.end());
}

// Depth-first search in which found is both the result and the stop signal. The root has depth 0
// and windows down to depth 3 are examined, which leaves room for a client placed inside a window
// manager's frame.
void walk(Display* d, Window w, int depth, pid_t pid, std::optional<XWindowId>& found) {
    if (found || depth > 3) return;
    const std::vector<unsigned char> p = property(d, w, atom(d, "_NET_WM_PID"), XA_CARDINAL, 32);
    // The size check comes first, since a window without the property gives an empty vector with
    // nothing to read.
    if (p.size() >= sizeof(long) && *reinterpret_cast<const long*>(p.data()) == pid) {
        XWindowAttributes attributes{};
        // One process can own several windows with its id; a hidden or untitled one is passed over
        // and the search goes on into its children.
        if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable && !title_of(d, w).empty()) {
            found = w;
            return;
        }
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count && !found; ++i) walk(d, children[i], depth + 1, pid, found);
    if (children) XFree(children);
}

}  // namespace

X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {}

X11Probe::~X11Probe() {
    if (display_) XCloseDisplay(dpy(display_));
}

std::optional<XWindowId> X11Probe::window_of(pid_t pid) {
    std::optional<XWindowId> found;
    walk(dpy(display_), DefaultRootWindow(dpy(display_)), 0, pid, found);
    return found;
}

std::string X11Probe::title(XWindowId w) { return title_of(dpy(display_), w); }

std::optional<std::pair<long, long>> X11Probe::icon_size(XWindowId w) {
    Display* d = dpy(display_);
    const std::vector<unsigned char> bytes = property(d, w, atom(d, "_NET_WM_ICON"), XA_CARDINAL, 32);
    if (bytes.size() < 2 * sizeof(long)) return std::nullopt;
    // The property starts with width and height, followed by the pixels, so two longs are enough
    // for the size.
    const long* values = reinterpret_cast<const long*>(bytes.data());
    return std::pair{values[0], values[1]};
}

std::optional<std::pair<std::vector<uint32_t>, int>> X11Probe::pixels(XWindowId w) {
    Display* d = dpy(display_);
    XWindowAttributes attributes{};
    // XGetImage on a window that is not viewable raises an X error, which by default ends the
    // process, so the map state is checked first.
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    XImage* image = XGetImage(d, w, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    std::vector<uint32_t> out;
    out.reserve(size_t(attributes.width) * size_t(attributes.height));
    // Masking drops whatever lies above the 24 colour bits: 0xFF303030 becomes 0x303030.
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) out.push_back(uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return std::pair{std::move(out), attributes.width};
}

void X11Probe::press_close_box(XWindowId w) {
    Display* d = dpy(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = atom(d, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(atom(d, "WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the message to the client that created the
    // window. No reply is awaited, so the flush below is what pushes it out.
    XSendEvent(d, w, False, NoEventMask, &event);
    XFlush(d);
}

}  // namespace korvale::desktop::testing
