// The surface in the main frame that shows the emulated picture: an OpenGL canvas
// with a 3.3 core-profile context, or, when OpenGL is switched off, missing or
// unusable, a plain panel painted through the toolkit's device context. Chosen once,
// while the main window is built.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "desktop/gl_paint.hpp"
#include "frontend/ui_shared.hpp"

class wxFrame;
class wxGLCanvas;
class wxGLContext;
class wxPanel;
class wxWindow;

namespace korvale::desktop {

struct GlCanvas {
    wxGLCanvas* canvas = nullptr;  // owned by the frame
    std::shared_ptr<wxGLContext> context;
};
struct DcCanvas {
    wxPanel* panel = nullptr;  // owned by the frame
};
using DisplayCanvas = std::variant<GlCanvas, DcCanvas>;

wxWindow* canvas_window(const DisplayCanvas& canvas);

// Makes the canvas as the frame's only ordinary child and logs which road it took.
DisplayCanvas create_display_canvas(wxFrame* frame);

// Binds the canvas's paint handler; on the OpenGL canvas it gives the painter's state,
// which the tick shares. The painter's GL objects are deleted as the canvas goes, while
// its window and context still exist.
std::shared_ptr<GlPaintState> bind_canvas_paint(const DisplayCanvas& canvas, const frontend::UiSharedHandle& ui);

// The tick's repaint: the OpenGL canvas is painted at once (unless a paint is under way,
// and drawing only what changed); the device-context canvas is asked to repaint when
// its picture changed or it shows the static screen.
void repaint_from_tick(GlPaintState* gl_painter, wxWindow* canvas);

// A text file's content with white space cut from both ends; none when it cannot be read.
std::optional<std::string> read_trimmed(const std::filesystem::path& path);

}  // namespace korvale::desktop
