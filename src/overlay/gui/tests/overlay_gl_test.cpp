// The overlay drawn for real: a GL canvas with the 3.3 core context the program's canvas
// asks for, a picture of a plain colour, and the overlay pass over it.
#include <epoxy/gl.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include "base/log.hpp"
#include "overlay/context.hpp"
#include "overlay/pass.hpp"

namespace korvale::overlay {
namespace {

const int kAttributes[] = {WX_GL_RGBA,          WX_GL_DOUBLEBUFFER, WX_GL_DEPTH_SIZE, 16, WX_GL_CORE_PROFILE,
                           WX_GL_MAJOR_VERSION, 3,                  WX_GL_MINOR_VERSION, 3, 0};

// The Spectrum's paper, white at normal brightness.
constexpr uint8_t kPaper[3] = {205, 205, 205};

class GlWindow {
public:
    GlWindow() {
        frame_ = new wxFrame(nullptr, wxID_ANY, "overlay", wxDefaultPosition, wxDefaultSize);
        canvas_ = new wxGLCanvas(frame_, wxID_ANY, kAttributes, wxDefaultPosition, wxDefaultSize);
        frame_->SetClientSize(704, 592);
        frame_->Show();
        context_ = std::make_unique<wxGLContext>(canvas_);
        for (int i = 0; i < 200 && !canvas_->IsShownOnScreen(); ++i) wxTheApp->Yield(true);
        wxTheApp->Yield(true);
    }
    ~GlWindow() {
        context_.reset();
        frame_->Destroy();
        wxTheApp->Yield(true);
    }
    bool current() { return context_->IsOK() && context_->SetCurrent(*canvas_); }
    wxGLCanvas& canvas() { return *canvas_; }
    uint32_t width() const { return uint32_t(canvas_->GetClientSize().x * canvas_->GetContentScaleFactor()); }
    uint32_t height() const { return uint32_t(canvas_->GetClientSize().y * canvas_->GetContentScaleFactor()); }

    void picture() {
        glViewport(0, 0, GLsizei(width()), GLsizei(height()));
        glClearColor(kPaper[0] / 255.0f, kPaper[1] / 255.0f, kPaper[2] / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Rows bottom first, as GL reads them.
    std::vector<uint8_t> read() {
        std::vector<uint8_t> pixels(size_t(width()) * height() * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, GLsizei(width()), GLsizei(height()), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    bool paper_at(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) {
        const uint8_t* p = &pixels[(size_t(y) * width() + x) * 4];
        return p[0] == kPaper[0] && p[1] == kPaper[1] && p[2] == kPaper[2];
    }
    // How many columns of the middle row the overlay covers.
    uint32_t covered_columns(const std::vector<uint8_t>& pixels) {
        uint32_t columns = 0;
        for (uint32_t x = 0; x < width(); ++x) columns += paper_at(pixels, x, height() / 2) ? 0 : 1;
        return columns;
    }
    // How many rows of the middle column the overlay covers.
    uint32_t covered_rows(const std::vector<uint8_t>& pixels) {
        uint32_t rows = 0;
        for (uint32_t y = 0; y < height(); ++y) rows += paper_at(pixels, width() / 2, y) ? 0 : 1;
        return rows;
    }
    // Pixels brighter than the paper: only the overlay's text is.
    uint32_t text_pixels(const std::vector<uint8_t>& pixels) {
        uint32_t count = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) count += pixels[i] > 230 && pixels[i + 1] > 230 ? 1 : 0;
        return count;
    }
    // A picture to look at, when KORVALE_OVERLAY_SHOTS names a folder.
    void save(const std::vector<uint8_t>& pixels, const char* name) {
        const char* folder = std::getenv("KORVALE_OVERLAY_SHOTS");
        if (!folder) return;
        std::ofstream out(std::string(folder) + "/" + name + ".ppm", std::ios::binary);
        out << "P6\n" << width() << " " << height() << "\n255\n";
        for (uint32_t y = height(); y-- > 0;)
            for (uint32_t x = 0; x < width(); ++x) out.write(reinterpret_cast<const char*>(&pixels[(size_t(y) * width() + x) * 4]), 3);
    }

private:
    wxFrame* frame_ = nullptr;
    wxGLCanvas* canvas_ = nullptr;
    std::unique_ptr<wxGLContext> context_;
};

OverlaySnapshot snapshot(const frontend::UiSharedHandle& ui, std::vector<uint32_t> keys = {},
                         std::vector<OverlayNav> pad = {}) {
    auto locked = ui.lock();
    locked->overlay_keys = std::move(keys);
    locked->overlay_pad_input = std::move(pad);
    return take_overlay_snapshot(*locked);
}

// A record with the overlay shown, one pixel a point.
frontend::UiSharedHandle shown_at_zoom_1() {
    auto ui = frontend::UiSharedHandle::create();
    auto locked = ui.lock();
    locked->show_overlay = true;
    locked->overlay_zoom = 1.0f;
    return ui;
}

TEST(OverlayMenuGl, DrawsTheMenuOverThePictureOpensMachineAndCloses) {
    GlWindow window;
    ASSERT_TRUE(window.current());
    auto ui = shown_at_zoom_1();
    OverlayPass pass(ui, std::nullopt);

    window.picture();
    pass.paint(snapshot(ui), window.canvas(), window.width(), window.height());
    ASSERT_TRUE(pass.has_overlay());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    auto top = window.read();
    window.save(top, "menu_top");
    EXPECT_FALSE(window.paper_at(top, window.width() / 2, window.height() / 2));
    EXPECT_TRUE(window.paper_at(top, 2, 2));
    EXPECT_GT(window.text_pixels(top), 200u);  // the very first paint has its glyphs
    uint32_t top_rows = window.covered_rows(top);

    // Down, then Return: Machine opens, and its thirteen rows make the window taller.
    window.picture();
    pass.paint(snapshot(ui, {0x110007}), window.canvas(), window.width(), window.height());
    window.picture();
    pass.paint(snapshot(ui, {0x110002}), window.canvas(), window.width(), window.height());
    EXPECT_EQ(pass.menu().open_group, 1);
    window.picture();
    pass.paint(snapshot(ui), window.canvas(), window.width(), window.height());
    auto machine = window.read();
    window.save(machine, "menu_machine");
    EXPECT_GT(window.covered_rows(machine), top_rows);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Back twice closes the overlay; the next paint draws nothing and resets the menu.
    window.picture();
    pass.paint(snapshot(ui, {}, {OverlayNav::Back}), window.canvas(), window.width(), window.height());
    window.picture();
    pass.paint(snapshot(ui, {}, {OverlayNav::Back}), window.canvas(), window.width(), window.height());
    EXPECT_FALSE(ui.lock()->show_overlay);
    window.picture();
    pass.paint(snapshot(ui), window.canvas(), window.width(), window.height());
    auto closed = window.read();
    EXPECT_EQ(window.covered_rows(closed), 0u);
    EXPECT_EQ(pass.menu(), MenuState{});

    pass.teardown();
    pass.teardown();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(OverlayMenuGl, RunCarriesTheCommandOutAndPostsItsRequest) {
    GlWindow window;
    ASSERT_TRUE(window.current());
    auto ui = frontend::UiSharedHandle::create();
    ui.lock()->show_overlay = true;
    OverlayPass pass(ui, std::nullopt);
    auto paint = [&](std::vector<OverlayNav> pad) {
        window.picture();
        pass.paint(snapshot(ui, {}, std::move(pad)), window.canvas(), window.width(), window.height());
    };
    // Help (the ninth row, one Up from File): About shows the overlay's own dialog, and
    // the documentation's address goes to the desktop.
    paint({OverlayNav::Up});
    paint({OverlayNav::Activate});
    paint({OverlayNav::Up, OverlayNav::Activate});
    ASSERT_TRUE(pass.host().dialog.has_value());
    EXPECT_EQ(pass.host().dialog->dialog.heading, "Korvale");
    EXPECT_FALSE(ui.lock()->pending_ui_request.has_value());
    paint({OverlayNav::Activate});
    EXPECT_FALSE(pass.host().dialog.has_value());
    paint({OverlayNav::Down, OverlayNav::Activate});
    ASSERT_TRUE(ui.lock()->pending_ui_request.has_value());
    EXPECT_TRUE(std::holds_alternative<frontend::UiRequest::OpenUrl>(ui.lock()->pending_ui_request->value));
    // Machine ▸ 128K Spectrum executes: the machine is asked for.
    paint({OverlayNav::Back});
    // From Help up past View, Input and the disabled SD Card and Disk rows to Machine.
    paint({OverlayNav::Up, OverlayNav::Up, OverlayNav::Up, OverlayNav::Up, OverlayNav::Up, OverlayNav::Activate});
    paint({OverlayNav::Down, OverlayNav::Activate});
    EXPECT_EQ(ui.lock()->machine_request, machines::MachineKind::Spectrum128K);
    pass.teardown();
}

// Each of the host's windows over the picture, reached from the menu: the browser is
// wider than the menu, the settings and the setup dialog as wide as the browser.
TEST(OverlayHostGl, TheMenusRequestsOpenTheOverlaysOwnWindows) {
    GlWindow window;
    ASSERT_TRUE(window.current());
    auto ui = shown_at_zoom_1();
    OverlayPass pass(ui, std::nullopt);
    auto paint = [&](std::vector<OverlayNav> pad, const char* shot = nullptr) {
        window.picture();
        pass.paint(snapshot(ui, {}, std::move(pad)), window.canvas(), window.width(), window.height());
        auto pixels = window.read();
        if (shot) window.save(pixels, shot);
        return pixels;
    };
    const uint32_t menu = window.covered_columns(paint({}));
    paint({OverlayNav::Activate});  // File
    auto browser = paint({OverlayNav::Activate}, "host_browser");  // Open…
    ASSERT_TRUE(pass.host().browser.has_value());
    EXPECT_GT(window.covered_columns(browser), menu + 100);
    EXPECT_FALSE(ui.lock()->pending_ui_request.has_value());
    paint({OverlayNav::Back});
    auto settings = paint({OverlayNav::Up, OverlayNav::Up, OverlayNav::Activate}, "host_settings");  // Preferences…
    ASSERT_TRUE(pass.host().settings.has_value());
    EXPECT_GT(window.covered_columns(settings), menu + 100);
    paint({OverlayNav::Activate}, "host_settings_page");
    paint({OverlayNav::Back});
    paint({OverlayNav::Back});
    auto quit = paint({OverlayNav::Down, OverlayNav::Activate}, "host_quit");  // Exit
    ASSERT_TRUE(pass.host().dialog.has_value());
    EXPECT_GT(window.covered_columns(quit), menu + 100);
    paint({OverlayNav::Back});
    EXPECT_FALSE(ui.lock()->close_window_request);
    EXPECT_EQ(window.covered_columns(paint({})), menu) << "the File menu again";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    pass.teardown();
}

TEST(OverlayPainterGl, CreatePaintAndTearDownTwiceLeaveNoGlError) {
    GlWindow window;
    ASSERT_TRUE(window.current());
    for (int round = 0; round < 2; ++round) {
        std::optional<OverlayUi> overlay = overlay_create_painter();
        ASSERT_TRUE(overlay.has_value());
        {
            ContextScope scope(*overlay->context);
            ImGui::GetIO().DisplaySize = ImVec2(float(window.width()), float(window.height()));
            ImGui::NewFrame();
            ImGui::Render();
            window.picture();
            overlay->painter.paint(window.width(), window.height(), 1.0f, *ImGui::GetDrawData(), *overlay->context);
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        {
            // Only a new positive scale is stored, with one line.
            logging::CaptureSink sink;
            for (float scale : {0.0f, -1.0f, 1.0f, 1.25f, 1.25f}) overlay->set_display_scale(scale);
            EXPECT_EQ(sink.messages(), std::vector<std::string>{"overlay: display scale 1.25"});
            EXPECT_FLOAT_EQ(overlay->display_scale, 1.25f);
        }
        overlay->teardown();
        EXPECT_TRUE(overlay->painter.destroyed());
        overlay->teardown();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        auto pixels = window.read();
        EXPECT_EQ(window.covered_rows(pixels), 0u);
    }
}

}  // namespace
}  // namespace korvale::overlay
