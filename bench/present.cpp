// bench-deps: korvale::desktop korvale::frontend korvale::machines
// What the window costs to show the picture: the display canvas on the OpenGL path and
// on the device-context path, fed the pictures of a running 48K (its start-up screen)
// and a running Next (640 x 256), published into pooled buffers as the frame loop
// publishes them, 50 a second, each followed by the UI tick's repaint. For each path,
// machine and window scale 1, 2 and 3: presents per second and the share of a core the
// process used meanwhile (user and system time over wall time; the X server's own work
// is not in it), side by side in one table.
// The process keeps to one core, and Mesa's software rasteriser to one thread
// (LP_NUM_THREADS=1 unless set), as on a machine without a graphics card whose other
// cores are busy. Runs on an X display with room for the window, e.g.
//   xvfb-run -a -s "-screen 0 1920x1280x24" build/release/bench/present [seconds] [ROM folder] [only]
// where `only`, such as "gl 48K 2", runs that one case alone, for a profiler.
// bench/window_cost.sh measures the whole program the same way beside its headless run.
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "desktop/canvas.hpp"
#include "desktop/gl_paint.hpp"
#include "frontend/ui_shared.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"

namespace {

namespace fs = std::filesystem;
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

struct Pictures {
    const char* name;
    machines::MachineKind kind;
    uint32_t width = 0, height = 0;
    int base_width = 0, base_height = 0;  // the canvas at scale 1
    std::vector<frontend::FrameBuffer> frames;
};

// Fifty consecutive pictures of a machine that has run a while.
Pictures picture_run(const char* name, machines::Machine& m, int base_width, int base_height) {
    Pictures p{name, m.kind(), 0, 0, base_width, base_height, {}};
    for (int i = 0; i < 150; ++i) m.run_frame_hooked();
    const machines::FrameSize size = m.visible_frame_size();
    p.width = size.width;
    p.height = size.height;
    for (int i = 0; i < 50; ++i) {
        m.run_frame_hooked();
        m.copy_presented_frame(p.frames.emplace_back());
    }
    return p;
}

std::vector<uint8_t> next_rom() {
    std::vector<uint8_t> rom = {0xF3, 0x18, 0xFE};  // DI; JR $
    rom.resize(8192, 0xFF);
    return rom;
}

struct Figures {
    double presents = 0;  // a second
    double cores = 0;
};

// The frame loop's pool: a buffer that nobody else holds is filled anew.
std::shared_ptr<frontend::FrameBuffer> pooled(std::vector<std::shared_ptr<frontend::FrameBuffer>>& pool) {
    for (const auto& b : pool)
        if (b.use_count() == 1) return b;
    return pool.emplace_back(std::make_shared<frontend::FrameBuffer>());
}

std::optional<Figures> run(bool gl, const Pictures& pics, int scale, double seconds) {
    if (gl) unsetenv("KORVALE_NO_GL");
    else setenv("KORVALE_NO_GL", "1", 1);
    frontend::UiSharedHandle ui = frontend::UiSharedHandle::create();
    ui.lock()->machine_kind = pics.kind;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "present bench");
    desktop::DisplayCanvas canvas = desktop::create_display_canvas(frame);
    std::shared_ptr<desktop::GlPaintState> painter = desktop::bind_canvas_paint(canvas, ui);
    wxWindow* window = desktop::canvas_window(canvas);
    if (gl != bool(painter)) {
        frame->Destroy();
        pump();
        return std::nullopt;
    }
    const wxSize want(pics.base_width * scale, pics.base_height * scale);
    frame->SetClientSize(want);
    frame->Show();
    for (auto until = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < until;) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::vector<std::shared_ptr<frontend::FrameBuffer>> pool;
    uint64_t presents = 0;
    const uint64_t gl_before = painter ? painter->presents_total : 0;
    const double cpu0 = cpu_seconds();
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    for (size_t n = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++n) {
        std::shared_ptr<frontend::FrameBuffer> buffer = pooled(pool);
        *buffer = pics.frames[n % pics.frames.size()];
        {
            frontend::UiLock l = ui.lock();
            l->frame = std::move(buffer);
            l->frame_width = pics.width;
            l->frame_height = pics.height;
            l->static_screen = false;
        }
        if (painter) {
            desktop::repaint_from_tick(painter.get(), window);
        } else {
            desktop::repaint_from_tick(nullptr, window);
            window->Update();
            ++presents;
        }
        pump();
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu0;
    if (painter) presents = painter->presents_total - gl_before;
    frame->Destroy();
    pump();
    return Figures{double(presents) / wall, cpu / wall};
}

// One core for the whole process: the first it may run on.
void keep_to_one_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(c, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    const fs::path roms =
        argc > 2 ? fs::path(argv[2]) : fs::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata" / "roms";
    const std::string only = argc > 3 ? argv[3] : "";
    keep_to_one_core();
    setenv("LP_NUM_THREADS", "1", 0);

    auto m48 = machines::Spectrum48K::from_rom_file(roms / "48.rom");
    if (!m48) {
        std::fprintf(stderr, "present: %s\n", m48.error().to_string().c_str());
        return 1;
    }
    using machines::spectrum_next::Board;
    machines::spectrum_next::SpectrumNext next(next_rom(), true, Board::Ks2, next::ram_for_board(Board::Ks2));
    const std::vector<Pictures> machines_pics = {picture_run("48K", **m48, 352, 296), picture_run("Next", next, 320, 256)};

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
        std::printf("%-5s %-6s %-10s %-22s %-22s\n", "", "", "", "OpenGL", "device context");
        std::printf("%-5s %-6s %-10s %-10s %-11s %-10s %-11s\n", "scale", "model", "canvas", "presents/s", "cores",
                    "presents/s", "cores");
        for (const Pictures& pics : machines_pics)
            for (int scale = 1; scale <= 3; ++scale) {
                const auto wanted = [&](const char* path) {
                    return only.empty() || only == std::string(path) + " " + pics.name + " " + std::to_string(scale);
                };
                if (!wanted("gl") && !wanted("dc")) continue;
                const std::optional<Figures> g = wanted("gl") ? run(true, pics, scale, seconds) : std::nullopt;
                const std::optional<Figures> d = wanted("dc") ? run(false, pics, scale, seconds) : std::nullopt;
                const std::string size = std::to_string(pics.base_width * scale) + "x" +
                                         std::to_string(pics.base_height * scale);
                const auto cell = [](const std::optional<Figures>& f) {
                    char text[40];
                    if (f) std::snprintf(text, sizeof text, "%-10.1f %-11.3f", f->presents, f->cores);
                    else std::snprintf(text, sizeof text, "%-22s", "(no such canvas here)");
                    return std::string(text);
                };
                std::printf("%-5d %-6s %-10s %s %s\n", scale, pics.name, size.c_str(), cell(g).c_str(),
                            cell(d).c_str());
                std::fflush(stdout);
            }
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
