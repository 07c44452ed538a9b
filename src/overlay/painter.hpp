// The overlay's OpenGL painter and the overlay object that pairs it with the toolkit
// context. The painter draws the toolkit's meshes over whatever the canvas already
// shows, in the canvas's own GL context (made current by the caller for every call),
// and leaves the GL state as it found it so that the picture's painter is undisturbed.
// Its GL objects are deleted only by gl_cleanup, with the context current; a second
// cleanup does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"

struct ImDrawData;

namespace korvale::overlay {

class OverlayContext;

class OverlayPainter {
public:
    // Fails on OpenGL before 2.0 and on a shader that does not compile or link, with the
    // reason as text.
    static Result<OverlayPainter> create();

    OverlayPainter(OverlayPainter&& other) noexcept;
    OverlayPainter& operator=(OverlayPainter&& other) noexcept;
    OverlayPainter(const OverlayPainter&) = delete;
    OverlayPainter& operator=(const OverlayPainter&) = delete;
    ~OverlayPainter();

    // Uploads the context's atlas when it changed since the last upload. Called before
    // the toolkit's frame, whose meshes name the atlas's texture.
    void upload_atlas(OverlayContext& context);
    // Draws the frame's meshes into the width × height framebuffer (the atlas uploaded
    // first when that was not done yet).
    void paint(uint32_t width, uint32_t height, float pixels_per_point, const ImDrawData& draw, OverlayContext& context);

    void gl_cleanup();
    bool destroyed() const { return destroyed_; }

private:
    OverlayPainter() = default;
    struct Gl;
    std::unique_ptr<Gl> gl_;
    bool destroyed_ = false;
};

// The painter and the toolkit context, with the display scale the host last set.
struct OverlayUi {
    OverlayPainter painter;
    std::shared_ptr<OverlayContext> context;
    float display_scale = 1.0f;

    // Stores a new positive scale, with an information line; anything else is ignored.
    void set_display_scale(float scale);
    // The painter's GL objects first (the context current), then the context. Again: nothing.
    void teardown();
};

// The driver's log of a shader (`program` false) or of a program object, without its
// trailing line ends; the context current.
std::string gl_info_log(uint32_t object, bool program);

// The overlay object, or none with the warning "overlay: painter unavailable: {}".
std::optional<OverlayUi> overlay_create_painter();

}  // namespace korvale::overlay
