// bench-deps: korvale::desktop korvale::frontend
// The display canvas presenting distinct 352 x 296 frames at four times their size, on
// the OpenGL path and on the device-context path, paced at 50 frames a second (as the
// emulation publishes them) and flat out. Prints presents per second and the cores the
// process used meanwhile (user and system time over wall time; the X server's own work
// is not in it). Target: 50/s paced in under one core.
// Runs on an X display with room for the window, e.g.
//   xvfb-run -a -s "-screen 0 1920x1280x24" build/release/bench/present [seconds]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "desktop/canvas.hpp"
#include "frontend/ui_shared.hpp"

namespace {

using namespace korvale;
using Clock = std::chrono::steady_clock;

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void pump() { wxTheApp->Yield(true); }

// Fifty different pictures; each present gets a new buffer of the next one.
std::vector<frontend::FrameBuffer> pictures() {
    std::vector<frontend::FrameBuffer> out(50, frontend::FrameBuffer(352 * 296 * 3));
    for (size_t n = 0; n < out.size(); ++n)
        for (size_t i = 0; i < out[n].size(); ++i) out[n][i] = uint8_t(i * 7 + n * 13 + (i / 1056) * 3);
    return out;
}

void run(bool gl, bool paced, double seconds) {
    if (gl) unsetenv("KORVALE_NO_GL");
    else setenv("KORVALE_NO_GL", "1", 1);
    frontend::UiSharedHandle ui = frontend::UiSharedHandle::create();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "present bench");
    desktop::DisplayCanvas canvas = desktop::create_display_canvas(frame);
    std::shared_ptr<desktop::GlPaintState> painter = desktop::bind_canvas_paint(canvas, ui);
    wxWindow* window = desktop::canvas_window(canvas);
    if (gl != bool(painter)) {
        std::printf("%s: no OpenGL canvas here\n", gl ? "gl" : "dc");
        frame->Destroy();
        return;
    }
    frame->SetClientSize(352 * 4, 296 * 4);
    frame->Show();
    for (auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const wxSize size = window->GetClientSize();

    const std::vector<frontend::FrameBuffer> pics = pictures();
    uint64_t presents = 0;
    const uint64_t gl_before = painter ? painter->presents_total : 0;
    const double cpu0 = cpu_seconds();
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    for (size_t n = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++n) {
        {
            frontend::UiLock l = ui.lock();
            l->frame = std::make_shared<const frontend::FrameBuffer>(pics[n % pics.size()]);
            l->frame_width = 352;
            l->frame_height = 296;
        }
        if (painter) {
            desktop::repaint_from_tick(painter.get(), window);
        } else {
            desktop::repaint_from_tick(nullptr, window);
            window->Update();
            ++presents;
        }
        pump();
        if (paced) {
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu0;
    if (painter) presents = painter->presents_total - gl_before;
    std::printf("%s %s: %dx%d canvas, %.1f presents/s, %.2f cores\n", gl ? "gl" : "dc", paced ? "paced" : "flat out",
                size.x, size.y, double(presents) / wall, cpu / wall);
    std::fflush(stdout);
    frame->Destroy();
    pump();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    wxApp::SetInstance(new BenchApp);
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv)) {
        std::fprintf(stderr, "present: the toolkit could not start (no X display?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        for (const bool gl : {true, false})
            for (const bool paced : {true, false}) run(gl, paced, seconds);
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
