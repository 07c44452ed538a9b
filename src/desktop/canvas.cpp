#include "desktop/canvas.hpp"

// Before the canvas header, which pulls in the system's GL header.
#include <epoxy/gl.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/panel.h>

#include "base/log.hpp"
#include "desktop/dc_paint.hpp"
#include "desktop/dialog_services.hpp"
#include "desktop/sd_scan_dialog.hpp"
#include "overlay/pass.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::canvas";

const int kGlCanvasAttributes[] = {WX_GL_RGBA,          WX_GL_DOUBLEBUFFER, WX_GL_DEPTH_SIZE, 16, WX_GL_CORE_PROFILE,
                                   WX_GL_MAJOR_VERSION, 3,                  WX_GL_MINOR_VERSION, 3, 0};

// The device-context canvas keeps its painter's state, which the tick looks at.
class DisplayDcPanel : public wxPanel {
public:
    using wxPanel::wxPanel;
    std::shared_ptr<DcPaintState> painter;
};

DisplayCanvas make_dc_canvas(wxFrame* frame) {
    return DcCanvas{new DisplayDcPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL)};
}

// The OpenGL canvas tears its painter down first thing as it goes: its window and the
// context are still there then, as deleting GL objects needs.
class DisplayGlCanvas : public wxGLCanvas {
public:
    using wxGLCanvas::wxGLCanvas;
    ~DisplayGlCanvas() override {
        if (std::shared_ptr<GlPaintState> state = painter.lock()) destroy_gl_presenter(*state);
    }
    std::weak_ptr<GlPaintState> painter;
};

DisplayCanvas choose_canvas(wxFrame* frame) {
    if (std::getenv("KORVALE_NO_GL")) {
        logging::info(kTarget, "display: OpenGL disabled by KORVALE_NO_GL — using the DC path");
        return make_dc_canvas(frame);
    }
    if (!wxGLCanvas::IsDisplaySupported(kGlCanvasAttributes)) {
        logging::info(kTarget, "display: no GL visual for a 3.3 core profile — using the DC path");
        return make_dc_canvas(frame);
    }
    auto* canvas = new DisplayGlCanvas(frame, wxID_ANY, kGlCanvasAttributes, wxDefaultPosition, wxDefaultSize, 0);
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

// The overlay's windows reach the settings file, the card scan and the download as the
// desktop's dialogs do: through the services the windowed run installs.
overlay::HostServices overlay_services(const frontend::UiSharedHandle& ui) {
    overlay::HostServices services = overlay::default_host_services(ui);
    services.store = [] { return dialog_services()->store; };
    services.scan_card = [](const std::filesystem::path& image) -> Result<sdcard::ScanReport> {
        // An image that cannot be read is reported as such, and never offered a reformat.
        if (Status readable = check_image_readable(image); !readable) return std::move(readable).error();
        return sdcard::scan_card(image);
    };
    services.start_onboarding = [ui](std::filesystem::path folder, bool roms, bool sd,
                                      frontend::OnboardingProgressHandle progress) {
        const std::shared_ptr<DialogServices>& installed = dialog_services();
        return frontend::start_onboarding(std::move(folder), roms, sd, std::move(progress), ui, installed->store,
                                          installed->onboarding_site);
    };
    return services;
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
        // The painter covers the whole canvas whenever it draws: nothing to erase first.
        panel->SetBackgroundStyle(wxBG_STYLE_PAINT);
        auto state = std::make_shared<DcPaintState>(ui);
        state->canvas = panel;
        if (auto* own = dynamic_cast<DisplayDcPanel*>(panel)) own->painter = state;
        panel->Bind(wxEVT_PAINT, [state](wxPaintEvent&) { paint_dc_canvas(*state); });
        return nullptr;
    }
    const GlCanvas& gl = std::get<GlCanvas>(canvas);
    auto state = std::make_shared<GlPaintState>(ui);
    state->canvas = gl.canvas;
    state->context = gl.context;
    state->dmi_product_name = read_trimmed("/sys/class/dmi/id/product_name");
    if (auto* own = dynamic_cast<DisplayGlCanvas*>(gl.canvas)) own->painter = state;
    // The overlay draws in the picture's context, between the picture and the swap.
    auto pass = std::make_shared<overlay::OverlayPass>(ui, state->dmi_product_name, overlay_services(ui));
    state->overlay.pass = [pass](OverlaySnapshot& snapshot, uint32_t dw, uint32_t dh, wxGLCanvas& window) {
        pass->paint(std::move(snapshot), window, dw, dh);
    };
    // A paint of the hidden overlay puts its menu back at the top for the next showing.
    state->overlay.closed = [pass] { pass->paint(OverlaySnapshot{}, overlay::CanvasView{}); };
    state->overlay.release = [pass] { pass->teardown(); };
    // The toolkit needs a paint device context opened for every paint event; a paint
    // event always draws, as what the window showed may be gone.
    gl.canvas->Bind(wxEVT_PAINT, [canvas = gl.canvas, state](wxPaintEvent&) {
        wxPaintDC dc(canvas);
        paint_gl_canvas(*state, PaintCause::Expose);
    });
    return state;
}

void repaint_from_tick(GlPaintState* gl_painter, wxWindow* canvas) {
    if (gl_painter) {
        paint_gl_canvas(*gl_painter, PaintCause::Tick);
    } else if (auto* panel = dynamic_cast<DisplayDcPanel*>(canvas)) {
        if (!panel->painter) panel->Refresh(false);
        else if (dc_needs_repaint(*panel->painter) && !paint_dc_now(*panel->painter)) panel->Refresh(false);
    } else if (canvas) {
        canvas->Refresh(false);
    }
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
