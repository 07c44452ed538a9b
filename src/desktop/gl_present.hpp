// Draws the emulated frame into the current OpenGL 3.3 core context: a program for the
// picture and one for its scanline gaps, one frame texture and an empty vertex array.
// The texture is sampled where each destination pixel shows the source texel the
// device-context painter's whole-number arithmetic picks, and the gap rows are drawn
// over it, darkened, so the picture equals that painter's to the pixel. Every call
// needs the canvas's context current.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "desktop/present.hpp"

namespace korvale::desktop {

class GlPresenter {
public:
    // None when a shader does not compile, the program does not link (both logged) or
    // an object cannot be made; whatever this attempt made is deleted again.
    static std::optional<GlPresenter> create();

    GlPresenter(GlPresenter&& other) noexcept;
    GlPresenter& operator=(GlPresenter&& other) noexcept;
    GlPresenter(const GlPresenter&) = delete;
    GlPresenter& operator=(const GlPresenter&) = delete;
    // Deletes nothing: the objects go with `destroy` (the context must be current) or
    // with the context itself.
    ~GlPresenter() = default;

    // Uploads the frame (fw × fh × 3 bytes, rows top first) and draws it into `rect` of
    // a dw × dh canvas, the rest black. A short buffer or an empty rectangle does nothing.
    void draw(std::span<const uint8_t> rgb, uint32_t fw, uint32_t fh, uint32_t dw, uint32_t dh,
              const PresentRect& rect, uint8_t weight);

    // Deletes the texture, the vertex array and the program.
    void destroy();

    uint32_t texture_width() const { return texture_width_; }
    uint32_t texture_height() const { return texture_height_; }
    // How many times texture storage was allocated: once per frame size met.
    uint32_t texture_allocations() const { return texture_allocations_; }

private:
    GlPresenter() = default;

    struct Uniforms {
        int offset = -1;
        int gap_offset = -1;
        int src = -1;
        int dst = -1;
        int weight = -1;
    };
    Uniforms uniforms_;
    uint32_t texture_width_ = 0;
    uint32_t texture_height_ = 0;
    uint32_t texture_allocations_ = 0;
    unsigned program_ = 0;
    unsigned gap_program_ = 0;
    unsigned vertex_array_ = 0;
    unsigned texture_ = 0;
};

}  // namespace korvale::desktop
