#include "desktop/tests/x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>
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
    if (XGetWindowProperty(d, w, name, 0, 1 << 20, False, type, &actual, &actual_format, &items, &after, &data) ==
            Success &&
        data && actual_format == format) {
        const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
        out.assign(data, data + items * unit);
    }
    if (data) XFree(data);
    return out;
}

std::string title_of(Display* d, Window w) {
    const std::vector<unsigned char> bytes = property(d, w, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"), 8);
    return std::string(bytes.begin(), bytes.end());
}

// The viewable windows of the process that have a title, in stacking order.
void walk(Display* d, Window w, int depth, pid_t pid, std::vector<XWindowId>& found) {
    if (depth > 3) return;
    const std::vector<unsigned char> p = property(d, w, atom(d, "_NET_WM_PID"), XA_CARDINAL, 32);
    if (p.size() >= sizeof(long) && *reinterpret_cast<const long*>(p.data()) == pid) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable && !title_of(d, w).empty()) {
            found.push_back(w);
            return;
        }
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) walk(d, children[i], depth + 1, pid, found);
    if (children) XFree(children);
}

}  // namespace

X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {}

X11Probe::~X11Probe() {
    if (display_) XCloseDisplay(dpy(display_));
}

std::optional<XWindowId> X11Probe::window_of(pid_t pid) {
    std::vector<XWindowId> found;
    walk(dpy(display_), DefaultRootWindow(dpy(display_)), 0, pid, found);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::optional<XWindowId> X11Probe::window_titled(pid_t pid, const std::string& title) {
    std::vector<XWindowId> found;
    walk(dpy(display_), DefaultRootWindow(dpy(display_)), 0, pid, found);
    for (const XWindowId w : found)
        if (title_of(dpy(display_), w) == title) return w;
    return std::nullopt;
}

int X11Probe::count_windows(pid_t pid) {
    std::vector<XWindowId> found;
    walk(dpy(display_), DefaultRootWindow(dpy(display_)), 0, pid, found);
    return int(found.size());
}

std::string X11Probe::title(XWindowId w) { return title_of(dpy(display_), w); }

std::optional<std::pair<long, long>> X11Probe::icon_size(XWindowId w) {
    Display* d = dpy(display_);
    const std::vector<unsigned char> bytes = property(d, w, atom(d, "_NET_WM_ICON"), XA_CARDINAL, 32);
    if (bytes.size() < 2 * sizeof(long)) return std::nullopt;
    const long* values = reinterpret_cast<const long*>(bytes.data());
    return std::pair{values[0], values[1]};
}

std::optional<WindowShot> X11Probe::shoot(XWindowId w) {
    Display* d = dpy(display_);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    XImage* image = XGetImage(d, w, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    WindowShot shot{uint32_t(attributes.width), uint32_t(attributes.height), {}};
    shot.rgb.reserve(size_t(shot.width) * shot.height * 3);
    for (uint32_t y = 0; y < shot.height; ++y)
        for (uint32_t x = 0; x < shot.width; ++x) {
            const unsigned long p = XGetPixel(image, int(x), int(y));
            shot.rgb.push_back(uint8_t((p & image->red_mask) >> __builtin_ctzl(image->red_mask)));
            shot.rgb.push_back(uint8_t((p & image->green_mask) >> __builtin_ctzl(image->green_mask)));
            shot.rgb.push_back(uint8_t((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask)));
        }
    XDestroyImage(image);
    return shot;
}

std::optional<XWindowId> X11Probe::largest_child(XWindowId w) {
    Display* d = dpy(display_);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<XWindowId> best;
    long best_area = 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && long(a.width) * a.height > best_area) {
            best_area = long(a.width) * a.height;
            best = children[i];
        }
    }
    if (children) XFree(children);
    return best;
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
    XSendEvent(d, w, False, NoEventMask, &event);
    XFlush(d);
}

bool X11Probe::has_window_manager() {
    Display* d = dpy(display_);
    return !property(d, DefaultRootWindow(d), atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32).empty();
}

namespace {

void send_xdnd(Display* d, Window to, const char* type, Window source, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = to;
    e.xclient.message_type = atom(d, type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &e);
    XFlush(d);
}

// The next event on the source window for which `want` holds, answering requests for
// the dragged data meanwhile; false after a few seconds.
template <class F>
bool next_event(Display* d, const std::string& uris, F&& want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.display = d;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = r.property;
                XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uris.data()), int(uris.size()));
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
                continue;
            }
            if (want(e)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

bool X11Probe::drop_files(XWindowId target, const std::vector<std::string>& paths) {
    Display* d = dpy(display_);
    std::string uris;
    for (const std::string& p : paths) uris += "file://" + p + "\r\n";
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, source, PropertyChangeMask);
    // A real server time for the selection, from a property change of our own.
    XChangeProperty(d, source, atom(d, "KORVALE_TIME"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(d);
    Time now = CurrentTime;
    next_event(d, uris, [&](const XEvent& e) {
        if (e.type != PropertyNotify) return false;
        now = e.xproperty.time;
        return true;
    });
    XSetSelectionOwner(d, atom(d, "XdndSelection"), source, now);
    XWindowAttributes a{};
    XGetWindowAttributes(d, Window(target), &a);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, Window(target), DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
    const Atom uri_list = atom(d, "text/uri-list");
    send_xdnd(d, Window(target), "XdndEnter", source, 5L << 24, long(uri_list), 0, 0);
    send_xdnd(d, Window(target), "XdndPosition", source, 0, (long(x) << 16) | long(y), long(now),
              long(atom(d, "XdndActionCopy")));
    bool accepted = false;
    const bool status = next_event(d, uris, [&](const XEvent& e) {
        if (e.type != ClientMessage || e.xclient.message_type != atom(d, "XdndStatus")) return false;
        accepted = e.xclient.data.l[1] & 1;
        return true;
    });
    if (!status || !accepted) {
        send_xdnd(d, Window(target), "XdndLeave", source, 0, 0, 0, 0);
        XDestroyWindow(d, source);
        XFlush(d);
        return false;
    }
    send_xdnd(d, Window(target), "XdndDrop", source, 0, long(now), 0, 0);
    const bool finished = next_event(d, uris, [&](const XEvent& e) {
        return e.type == ClientMessage && e.xclient.message_type == atom(d, "XdndFinished");
    });
    XDestroyWindow(d, source);
    XFlush(d);
    return finished;
}

}  // namespace korvale::desktop::testing
