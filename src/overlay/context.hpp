// The overlay's toolkit context: one Dear ImGui context with a font atlas of its own,
// holding only Hack (and, merged into it, the few symbols Hack lacks, from DejaVu Sans).
// Both fonts are built into the program. Proportional and fixed-width text are the same
// face. The look is the toolkit's default; only the pixel scale is the overlay's: text
// is rasterised at the size it is drawn at, so that a zoomed overlay stays sharp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

struct ImGuiContext;
struct ImFont;
struct ImFontAtlas;

namespace korvale::overlay {

extern const std::span<const uint8_t> kHackRegular;
extern const std::span<const uint8_t> kDejaVuSans;

// The toolkit's default text size, in points, and its heading size.
inline constexpr float kBodyPoints = 13.0f;
inline constexpr float kHeadingPoints = 18.0f;

// Owns a context and its atlas. Copies of the shared handle share the context; the last
// one destroys it. Making and using one needs no OpenGL: the painter only uploads the
// atlas's pixels.
class OverlayContext {
public:
    ~OverlayContext();
    OverlayContext(const OverlayContext&) = delete;
    OverlayContext& operator=(const OverlayContext&) = delete;

    ImGuiContext* imgui() const { return context_; }
    ImFontAtlas& atlas() const { return *atlas_; }
    ImFont* body_font() const { return body_; }
    ImFont* heading_font() const { return heading_; }

    // Physical pixels per point. Rebuilding the atlas is the costly part, so it happens
    // only when the scale changes; the atlas version tells the painter to upload again.
    float pixels_per_point() const { return pixels_per_point_; }
    void set_pixels_per_point(float scale);
    uint64_t atlas_version() const { return atlas_version_; }

private:
    friend std::shared_ptr<OverlayContext> overlay_create_context();
    OverlayContext();
    void build_fonts();

    std::unique_ptr<ImFontAtlas> atlas_;
    ImGuiContext* context_ = nullptr;
    ImFont* body_ = nullptr;
    ImFont* heading_ = nullptr;
    float pixels_per_point_ = 1.0f;
    uint64_t atlas_version_ = 0;
};

// A fresh context with the overlay's fonts at one pixel a point. It cannot fail.
std::shared_ptr<OverlayContext> overlay_create_context();

// Makes a context current for its lifetime and restores the one before.
class ContextScope {
public:
    explicit ContextScope(const OverlayContext& context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ImGuiContext* previous_;
};

}  // namespace korvale::overlay
