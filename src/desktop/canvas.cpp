#include "desktop/canvas.hpp"

// Before the canvas header, which pulls in the system's GL header.
#include <epoxy/gl.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/image.h>
#include <wx/panel.h>

#include "base/log.hpp"
#include "desktop/wx_text.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::canvas";

const int kGlCanvasAttributes[] = {WX_GL_RGBA,          WX_GL_DOUBLEBUFFER, WX_GL_DEPTH_SIZE, 16, WX_GL_CORE_PROFILE,
                                   WX_GL_MAJOR_VERSION, 3,                  WX_GL_MINOR_VERSION, 3, 0};

DisplayCanvas make_dc_canvas(wxFrame* frame) {
    return DcCanvas{new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL)};
}

DisplayCanvas choose_canvas(wxFrame* frame) {
    if (std::getenv("KORVALE_NO_GL")) {
        logging::info(kTarget, "display: OpenGL disabled by KORVALE_NO_GL — using the DC path");
        return make_dc_canvas(frame);
    }
    if (!wxGLCanvas::IsDisplaySupported(kGlCanvasAttributes)) {
        logging::info(kTarget, "display: no GL visual for a 3.3 core profile — using the DC path");
        return make_dc_canvas(frame);
    }
    auto* canvas = new wxGLCanvas(frame, wxID_ANY, kGlCanvasAttributes, wxDefaultPosition, wxDefaultSize, 0);
    // On GLX the visual check looks at the pixel format only: a missing 3.3 core
    // profile shows only here.
    auto context = std::make_shared<wxGLContext>(canvas);
    if (!context->IsOK()) {
        context.reset();
        canvas->Destroy();
        logging::warn(kTarget, "display: a GL canvas was created but no context — using the DC path");
        return make_dc_canvas(frame);
    }
    logging::info(kTarget, "display: presenting through wxGLCanvas");
    return GlCanvas{canvas, std::move(context)};
}

struct FrameView {
    frontend::SharedFrame frame;
    uint64_t width = 0;
    uint64_t height = 0;
    bool static_screen = false;
    std::string static_text;
};

FrameView latest_frame(const frontend::UiSharedHandle& ui) {
    frontend::UiLock l = ui.lock();
    return {l->frame, l->frame_width, l->frame_height, l->static_screen, l->static_screen_text};
}

bool frame_usable(const FrameView& v) {
    return v.frame && v.width > 0 && v.height > 0 && v.frame->size() >= v.width * v.height * 3;
}

// Until the presenter with its scanlines and overlay takes over, the picture is shown
// stretched to the canvas; a frame the machine has not yet drawn shows as black.
void paint_gl(GlPaintState& state) {
    if (state.in_use || !state.canvas.canvas) return;
    state.in_use = true;
    wxGLCanvas* canvas = state.canvas.canvas;
    if (state.canvas.context->SetCurrent(*canvas)) {
        const wxSize client = canvas->GetClientSize() * canvas->GetContentScaleFactor();
        const FrameView view = latest_frame(state.ui);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glViewport(0, 0, client.x, client.y);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (frame_usable(view) && !view.static_screen) {
            if (state.texture == 0) {
                glGenTextures(1, &state.texture);
                glGenFramebuffers(1, &state.framebuffer);
            }
            glBindTexture(GL_TEXTURE_2D, state.texture);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, GLsizei(view.width), GLsizei(view.height), 0, GL_RGB,
                         GL_UNSIGNED_BYTE, view.frame->data());
            glBindFramebuffer(GL_READ_FRAMEBUFFER, state.framebuffer);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, state.texture, 0);
            // Row 0 of the picture is its top; the window's row 0 is its bottom.
            glBlitFramebuffer(0, 0, GLint(view.width), GLint(view.height), 0, client.y, client.x, 0,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
        canvas->SwapBuffers();
    }
    state.in_use = false;
}

void paint_dc(wxPanel* panel, const frontend::UiSharedHandle& ui) {
    wxAutoBufferedPaintDC dc(panel);
    const wxSize client = panel->GetClientSize();
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    const FrameView view = latest_frame(ui);
    if (view.static_screen) {
        if (!view.static_text.empty()) {
            dc.SetTextForeground(*wxWHITE);
            const wxString text = to_wx(view.static_text);
            const wxSize extent = dc.GetTextExtent(text);
            dc.DrawText(text, (client.x - extent.x) / 2, (client.y - extent.y) / 2);
        }
        return;
    }
    if (!frame_usable(view) || client.x <= 0 || client.y <= 0) return;
    // The picture becomes a bitmap at its own size and the device context stretches it:
    // a paint costs one small conversion, whatever the window's size.
    wxImage image(int(view.width), int(view.height), const_cast<unsigned char*>(view.frame->data()), true);
    const wxBitmap bitmap(image);
    dc.SetUserScale(double(client.x) / double(view.width), double(client.y) / double(view.height));
    dc.DrawBitmap(bitmap, 0, 0);
}

}  // namespace

wxWindow* canvas_window(const DisplayCanvas& canvas) {
    if (const auto* gl = std::get_if<GlCanvas>(&canvas)) return gl->canvas;
    return std::get<DcCanvas>(canvas).panel;
}

DisplayCanvas create_display_canvas(wxFrame* frame) {
    DisplayCanvas canvas = choose_canvas(frame);
    wxWindow* window = canvas_window(canvas);
    // Every key, the navigation keys too, goes to the emulated keyboard.
    window->SetWindowStyleFlag(window->GetWindowStyleFlag() | wxWANTS_CHARS);
    return canvas;
}

std::shared_ptr<GlPaintState> bind_canvas_paint(const DisplayCanvas& canvas, const frontend::UiSharedHandle& ui) {
    if (const auto* dc = std::get_if<DcCanvas>(&canvas)) {
        wxPanel* panel = dc->panel;
        panel->SetBackgroundStyle(wxBG_STYLE_PAINT);
        panel->Bind(wxEVT_PAINT, [panel, ui](wxPaintEvent&) { paint_dc(panel, ui); });
        return nullptr;
    }
    const GlCanvas& gl = std::get<GlCanvas>(canvas);
    auto state = std::make_shared<GlPaintState>(ui);
    state->canvas = gl;
    state->created = std::chrono::steady_clock::now();
    state->dmi_product_name = read_trimmed("/sys/class/dmi/id/product_name");
    // The toolkit needs a paint device context opened for every paint event.
    gl.canvas->Bind(wxEVT_PAINT, [canvas = gl.canvas, state](wxPaintEvent&) {
        wxPaintDC dc(canvas);
        paint_gl(*state);
    });
    return state;
}

std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // A product name is a line; a file that is not one is read no further than this.
    std::string text(256, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(size_t(in.gcount()));
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t begin = 0, end = text.size();
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace korvale::desktop
