// The OpenGL presenter and paint cycle on a real 3.3 core context: what reaches the
// framebuffer, read back and held to the rules' reference pixel for pixel, and when a
// paint presents.
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

#include <wx/frame.h>
#include <wx/glcanvas.h>

#include "base/log.hpp"
#include "desktop/canvas.hpp"
#include "desktop/gl_paint.hpp"
#include "desktop/gl_present.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/tests/present_reference.hpp"
#include "desktop/tests/x11_probe.hpp"
#include "test_support/scoped_env.hpp"

namespace korvale::desktop {
namespace {

using machines::MachineKind;
using testing::pump;
using testing::pump_until;

const int kAttributes[] = {WX_GL_RGBA,          WX_GL_DOUBLEBUFFER, WX_GL_DEPTH_SIZE,    16, WX_GL_CORE_PROFILE,
                           WX_GL_MAJOR_VERSION, 3,                  WX_GL_MINOR_VERSION, 3,  0};

// A shown frame whose only child is a GL canvas of the given client size, with its context.
struct GlWindow {
    explicit GlWindow(wxSize size, bool show = true) {
        frame = new wxFrame(nullptr, wxID_ANY, "presenter test");
        canvas = new wxGLCanvas(frame, wxID_ANY, kAttributes);
        context = std::make_shared<wxGLContext>(canvas);
        frame->SetClientSize(size);
        if (show) {
            frame->Show();
            EXPECT_TRUE(pump_until([&] { return canvas->IsShownOnScreen() && canvas->GetXWindow() != 0; }));
            pump();
        }
    }
    ~GlWindow() {
        frame->Destroy();
        pump();
    }
    bool make_current() { return context->IsOK() && context->SetCurrent(*canvas); }
    wxFrame* frame;
    wxGLCanvas* canvas;
    std::shared_ptr<wxGLContext> context;
};

// An off-screen colour buffer of any size, bound for drawing and reading.
struct Target {
    Target(uint32_t w, uint32_t h) : width(w), height(h) {
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, GLsizei(w), GLsizei(h));
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    ~Target() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteRenderbuffers(1, &colour);
        glDeleteFramebuffers(1, &fbo);
    }
    uint32_t width, height;
    GLuint fbo = 0, colour = 0;
    bool complete = false;
};

// The bound framebuffer's pixels as RGB rows from the top.
std::vector<uint8_t> read_rgb(uint32_t w, uint32_t h) {
    std::vector<uint8_t> bottom_up(size_t(w) * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    std::vector<uint8_t> rows(bottom_up.size());
    const size_t stride = size_t(w) * 3;
    for (uint32_t y = 0; y < h; ++y)
        std::copy_n(&bottom_up[(h - 1 - y) * stride], stride, &rows[y * stride]);
    return rows;
}

// Waits until the canvas's window on the screen shows `want` (RGB rows from the top);
// the first difference, or nothing once it does. The swap reaches the X server on the
// toolkit's own connection, so the screen is looked at until it has.
std::string shows(GlWindow& w, const std::vector<uint8_t>& want) {
    testing::X11Probe x;
    std::string difference = "the canvas window cannot be read";
    pump_until([&] {
        const std::optional<testing::WindowShot> shot = x.shoot(w.canvas->GetXWindow());
        if (shot) difference = testing::first_difference(shot->rgb, want, shot->width);
        return difference.empty();
    }, std::chrono::milliseconds(3000));
    return difference;
}

// The canvas's pixels on the screen now.
std::vector<uint8_t> shown(GlWindow& w) {
    testing::X11Probe x;
    const std::optional<testing::WindowShot> shot = x.shoot(w.canvas->GetXWindow());
    return shot ? shot->rgb : std::vector<uint8_t>{};
}

TEST(Presenter, EveryScaleEqualsTheReferenceAndTheBarsAreBlack) {
    GlWindow w(wxSize(64, 64));
    ASSERT_TRUE(w.make_current());
    logging::CaptureSink sink;
    std::optional<GlPresenter> presenter = GlPresenter::create();
    ASSERT_TRUE(presenter);
    bool version_line = false;
    for (const std::string& m : sink.messages(logging::Level::Info))
        version_line |= m.starts_with("gl: ") && m.find(" — ") != std::string::npos && m.ends_with(")");
    EXPECT_TRUE(version_line);

    for (const testing::PresentCase& c : testing::present_cases()) {
        const std::vector<uint8_t> card = testing::test_card(c.fw, c.fh);
        Target target(c.dw, c.dh);
        ASSERT_TRUE(target.complete) << c.name();
        // Whatever was there before: the painter must cover it.
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        presenter->draw(card, c.fw, c.fh, c.dw, c.dh, present_rect(c.dw, c.dh, c.fw, c.fh, c.kind, c.aspect), c.weight);
        EXPECT_EQ(testing::first_difference(read_rgb(c.dw, c.dh), testing::reference_picture(c, card), c.dw), "")
            << c.name();
    }
    presenter->destroy();
}

TEST(Presenter, TextureFollowsTheFrameSizeAndAShortFrameDrawsNothing) {
    GlWindow w(wxSize(64, 64));
    ASSERT_TRUE(w.make_current());
    std::optional<GlPresenter> presenter = GlPresenter::create();
    ASSERT_TRUE(presenter);
    Target target(100, 80);
    const std::vector<uint8_t> next = testing::test_card(640, 256), classic = testing::test_card(352, 296);
    const PresentRect all{0, 0, 100, 80};
    presenter->draw(next, 640, 256, 100, 80, all, 0);
    presenter->draw(next, 640, 256, 100, 80, all, 0);
    EXPECT_EQ(presenter->texture_allocations(), 1u);
    presenter->draw(classic, 352, 296, 100, 80, all, 0);
    presenter->draw(classic, 352, 296, 100, 80, all, 0);
    EXPECT_EQ(presenter->texture_allocations(), 2u);
    EXPECT_EQ(presenter->texture_width(), 352u);
    EXPECT_EQ(presenter->texture_height(), 296u);

    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    presenter->draw(std::span(classic).first(classic.size() - 1), 352, 296, 100, 80, all, 0);
    presenter->draw(classic, 352, 296, 100, 80, PresentRect{0, 0, 0, 80}, 0);
    const std::vector<uint8_t> rgb = read_rgb(100, 80);
    EXPECT_EQ((std::array{rgb[0], rgb[1], rgb[2]}), (std::array<uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(presenter->texture_allocations(), 2u);
    presenter->destroy();
}

// A frame published as the frame loop does it: a buffer of the pool that nobody else
// holds is filled anew, else one more is made.
struct Publisher {
    frontend::UiSharedHandle ui;
    std::vector<std::shared_ptr<frontend::FrameBuffer>> pool;
    void publish(const std::vector<uint8_t>& rgb, uint64_t w, uint64_t h, bool reuse_only_free = true) {
        std::shared_ptr<frontend::FrameBuffer> buffer;
        for (const auto& b : pool)
            if (!reuse_only_free || b.use_count() == 1) buffer = b;
        if (!buffer) buffer = pool.emplace_back(std::make_shared<frontend::FrameBuffer>());
        *buffer = rgb;
        frontend::UiLock l = ui.lock();
        l->frame = std::move(buffer);
        l->frame_width = w;
        l->frame_height = h;
        l->static_screen = false;
    }
};

testing::PresentCase whole_canvas(const wxSize& size, uint32_t fw, uint32_t fh) {
    return {uint32_t(size.x), uint32_t(size.y), fw, fh, MachineKind::Spectrum48K, true, 0};
}

TEST(GlPaint, ATickPresentsOnlyWhatChangedAndAPaintEventAlways) {
    GlWindow w(wxSize(352, 296));
    Publisher pub{frontend::UiSharedHandle::create(), {}};
    const std::vector<uint8_t> card = testing::test_card(352, 296);
    pub.publish(card, 352, 296);
    logging::CaptureSink sink;
    std::shared_ptr<GlPaintState> state = bind_canvas_paint(GlCanvas{w.canvas, w.context}, pub.ui);
    ASSERT_TRUE(state);

    paint_gl_canvas(*state, PaintCause::Tick);
    ASSERT_EQ(state->presents_total, 1u);
    const std::vector<std::string> info = sink.messages(logging::Level::Info);
    EXPECT_NE(std::find(info.begin(), info.end(), "gl: presenter ready on paint 1"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "gl: first frame presented, 352x296 physical"), info.end());
    const testing::PresentCase c = whole_canvas(w.canvas->GetClientSize(), 352, 296);
    EXPECT_EQ(shows(w, testing::reference_picture(c, card)), "");

    // The same frame object: nothing to do. A new one with the same pixels: drawn.
    paint_gl_canvas(*state, PaintCause::Tick);
    EXPECT_EQ(state->presents_total, 1u);
    pub.publish(card, 352, 296);
    paint_gl_canvas(*state, PaintCause::Tick);
    EXPECT_EQ(state->presents_total, 2u);

    // The window system's paint event draws, changed or not.
    w.canvas->Refresh(false);
    w.canvas->Update();
    EXPECT_TRUE(pump_until([&] { return state->presents_total >= 3; }));

    // A new size is drawn at that size.
    const uint64_t before = state->presents_total;
    w.frame->SetClientSize(wxSize(500, 400));
    EXPECT_TRUE(pump_until([&] { return w.canvas->GetClientSize() == wxSize(500, 400); }));
    paint_gl_canvas(*state, PaintCause::Tick);
    EXPECT_GT(state->presents_total, before);
    const testing::PresentCase resized = whole_canvas(wxSize(500, 400), 352, 296);
    EXPECT_EQ(shows(w, testing::reference_picture(resized, card)), "");
}

TEST(GlPaint, APooledBufferBackWithNewPixelsIsPresented) {
    GlWindow w(wxSize(352, 296));
    Publisher pub{frontend::UiSharedHandle::create(), {}};
    const std::vector<uint8_t> first = testing::test_card(352, 296);
    std::vector<uint8_t> second = first;
    for (uint8_t& b : second) b = uint8_t(255 - b);
    std::shared_ptr<GlPaintState> state = bind_canvas_paint(GlCanvas{w.canvas, w.context}, pub.ui);
    pub.publish(first, 352, 296);
    paint_gl_canvas(*state, PaintCause::Tick);
    // Not held here: only the painter's hold may keep the pool off it.
    const frontend::FrameBuffer* drawn = pub.ui.lock()->frame.get();
    const uint64_t presents = state->presents_total;
    // Two frames go by unpainted; the pool hands out whatever buffer nobody holds.
    pub.publish(first, 352, 296);
    pub.publish(second, 352, 296);
    const frontend::FrameBuffer* now = pub.ui.lock()->frame.get();
    paint_gl_canvas(*state, PaintCause::Tick);
    EXPECT_NE(now, drawn) << "the drawn buffer was filled anew while the painter still held it";
    EXPECT_EQ(state->presents_total, presents + 1);
    const testing::PresentCase c = whole_canvas(w.canvas->GetClientSize(), 352, 296);
    EXPECT_EQ(shows(w, testing::reference_picture(c, second)), "");
}

TEST(GlPaint, WithoutAContextItSaysSoOnceAfterSixtyPaints) {
    GlWindow w(wxSize(100, 100), false);  // never shown: its window never exists
    frontend::UiSharedHandle ui = frontend::UiSharedHandle::create();
    std::shared_ptr<GlPaintState> state = bind_canvas_paint(GlCanvas{w.canvas, w.context}, ui);
    logging::CaptureSink sink(logging::Level::Error);
    const std::string line =
        "gl: no usable context after 60 paints — the display will stay blank. Set KORVALE_NO_GL=1 to present "
        "without OpenGL.";
    for (int paint = 1; paint <= 61; ++paint) {
        paint_gl_canvas(*state, PaintCause::Tick);
        const std::vector<std::string> errors = sink.messages(logging::Level::Error);
        const std::vector<std::string> want = paint < 60 ? std::vector<std::string>{} : std::vector<std::string>{line};
        ASSERT_EQ(errors, want) << "paint " << paint;
    }
    EXPECT_FALSE(state->presenter);
    EXPECT_EQ(state->presents_total, 0u);
}

// Two decimals always: a window without presents divides by one and reads 0.00, and a
// mean of 9.3 ms is not cut to two significant digits.
TEST(GlPaint, TheStatisticsLineGivesEveryTimeWithTwoDecimals) {
    using std::chrono::microseconds;
    PaintStats idle;
    idle.paints = 3;
    EXPECT_EQ(paint_statistics_line(idle, 704, 592),
              "gl: 0 presents/s (0 with overlay) of 3 paints at 704x592 — 0.00ms each (0.00ms dc, 0.00ms swap), worst "
              "0.00ms");
    PaintStats busy;
    busy.presents = 4, busy.overlay_presents = 1, busy.paints = 5;
    busy.paint_time = microseconds(37'200), busy.dc_time = microseconds(12'345), busy.swap_time = microseconds(100);
    busy.worst_time = microseconds(12'006);
    EXPECT_EQ(paint_statistics_line(busy, 1, 2),
              "gl: 4 presents/s (1 with overlay) of 5 paints at 1x2 — 9.30ms each (3.09ms dc, 0.03ms swap), worst "
              "12.01ms");
}

TEST(GlPaint, StaticScreenMovesAtEveryTickAndShowsTheMessage) {
    GlWindow w(wxSize(352, 296));
    frontend::UiSharedHandle ui = frontend::UiSharedHandle::create();
    {
        frontend::UiLock l = ui.lock();
        l->static_screen = true;
        l->static_screen_text = "Setting up Korvale…";
    }
    std::shared_ptr<GlPaintState> state = bind_canvas_paint(GlCanvas{w.canvas, w.context}, ui);
    const auto counts = [](const std::vector<uint8_t>& rgb) {
        size_t green = 0, grey = 0;
        for (size_t i = 0; i < rgb.size(); i += 3) {
            green += rgb[i] == 0x33 && rgb[i + 1] == 0xFF && rgb[i + 2] == 0x66;
            grey += rgb[i] == rgb[i + 1] && rgb[i] == rgb[i + 2] && rgb[i] >= 8 && rgb[i] <= 167;
        }
        return std::pair{green, grey};
    };
    // Noise over most of it, the lines in the bright green.
    paint_gl_canvas(*state, PaintCause::Tick);
    std::vector<uint8_t> one;
    EXPECT_TRUE(pump_until([&] {
        one = shown(w);
        const auto [green, grey] = counts(one);
        return green > 100 && grey > one.size() / 3 / 2;
    })) << counts(one).first << " green, " << counts(one).second << " grey";
    paint_gl_canvas(*state, PaintCause::Tick);
    EXPECT_EQ(state->presents_total, 2u);
    EXPECT_TRUE(pump_until([&] { return shown(w) != one; }));

    // The picture comes back when the screen goes, though the frame object is the same.
    ui.lock()->static_screen = false;
    paint_gl_canvas(*state, PaintCause::Tick);
    EXPECT_EQ(state->presents_total, 3u);
    EXPECT_EQ(shows(w, std::vector<uint8_t>(352 * 296 * 3, 0)), "");
}

// The device-context canvas as the window system shows it, at the window's scales and
// at sizes that are no multiple of the frame: the same pixels as the reference, which
// the OpenGL presenter is held to above. (The test display is 1280 x 800.)
TEST(DcPaint, TheCanvasOnTheScreenEqualsTheReference) {
    test_support::ScopedEnv no_gl("KORVALE_NO_GL", "1");
    auto* frame = new wxFrame(nullptr, wxID_ANY, "device-context test");
    const DisplayCanvas canvas = create_display_canvas(frame);
    Publisher pub{frontend::UiSharedHandle::create(), {}};
    ASSERT_FALSE(bind_canvas_paint(canvas, pub.ui));
    wxWindow* panel = canvas_window(canvas);
    frame->SetClientSize(352, 296);
    frame->Show();
    testing::X11Probe x;
    std::optional<testing::XWindowId> window;
    ASSERT_TRUE(pump_until([&] { return (window = x.window_of(getpid())).has_value(); }));

    const testing::PresentCase cases[] = {
        {352, 296, 352, 296, MachineKind::Spectrum48K, true, 1},
        {704, 592, 352, 296, MachineKind::Spectrum48K, true, 2},
        {1056, 740, 352, 296, MachineKind::Spectrum48K, true, 0},  // 2.5 times, bars beside
        {960, 768, 640, 256, MachineKind::SpectrumNext, true, 3},
        {333, 297, 640, 256, MachineKind::SpectrumNext, false, 1},
        {801, 577, 352, 296, MachineKind::Spectrum48K, true, 1},
    };
    for (const testing::PresentCase& c : cases) {
        const std::vector<uint8_t> card = testing::test_card(c.fw, c.fh);
        frame->SetClientSize(int(c.dw), int(c.dh));
        EXPECT_TRUE(pump_until([&] { return panel->GetClientSize() == wxSize(int(c.dw), int(c.dh)); })) << c.name();
        {
            frontend::UiLock l = pub.ui.lock();
            l->machine_kind = c.kind;
            l->maintain_aspect = c.aspect;
            l->scanlines = c.weight;
        }
        pub.publish(card, c.fw, c.fh);
        const std::vector<uint8_t> want = testing::reference_picture(c, card);
        std::string difference = "the window cannot be read";
        EXPECT_TRUE(pump_until([&] {
            repaint_from_tick(nullptr, panel);
            panel->Update();
            const std::optional<testing::WindowShot> shot = x.shoot(*window);
            if (!shot || shot->width < c.dw || shot->height < c.dh) return false;
            // The canvas is the frame's one child and fills its client area.
            std::vector<uint8_t> rgb(size_t(c.dw) * c.dh * 3);
            for (uint32_t y = 0; y < c.dh; ++y) std::copy_n(shot->at(0, y), size_t(c.dw) * 3, &rgb[size_t(y) * c.dw * 3]);
            difference = testing::first_difference(rgb, want, c.dw);
            return difference.empty();
        }, std::chrono::milliseconds(3000)))
            << c.name() << ": " << difference;
    }
    frame->Destroy();
    pump();
}

}  // namespace
}  // namespace korvale::desktop
