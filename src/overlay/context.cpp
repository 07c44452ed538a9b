#include "overlay/context.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

namespace korvale::overlay {
namespace {

// What the overlay's texts use, and what a file name, a folder or a setting can bring
// of the scripts the two fonts carry: every alphabet they cover that is written left to
// right without joining its letters, with the combining accents of decomposed names, and
// the signs of everyday text. Hack covers most of it; DejaVu Sans fills in only what Hack lacks.
// A code point that neither font has is skipped by the atlas. Hebrew and Arabic are left
// out: the overlay lays text out from left to right, letter by letter, and would show
// them backwards and unjoined.
const ImWchar kGlyphRanges[] = {
    0x0020, 0x02FF,  // Latin with its extensions, IPA, spacing modifiers
    0x0300, 0x036F,  // combining diacritical marks
    0x0370, 0x03FF,  // Greek and Coptic
    0x0400, 0x052F,  // Cyrillic and its supplement
    0x0530, 0x058F,  // Armenian
    0x10A0, 0x10FF,  // Georgian
    0x1D00, 0x1DBF,  // phonetic extensions
    0x1E00, 0x1FFF,  // Latin Extended Additional (Vietnamese), Greek Extended
    0x2000, 0x21FF,  // punctuation, super- and subscripts, currency, letterlike, number forms, arrows
    0x2500, 0x25FF,  // box drawing, blocks, geometric shapes
    0x2713, 0x2718,  // check marks and crosses
    0x2B06, 0x2B06,  // upwards black arrow
    0,
};

ImFont* add_face(ImFontAtlas& atlas, float pixels) {
    ImFontConfig hack;
    hack.FontDataOwnedByAtlas = false;  // the bytes are the program's constant data
    hack.OversampleH = 1;  // rasterised at the drawn size, so no sub-pixel positions are needed
    hack.PixelSnapH = true;
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(kHackRegular.data()), int(kHackRegular.size()),
                                              pixels, &hack, kGlyphRanges);
    ImFontConfig symbols;
    symbols.FontDataOwnedByAtlas = false;
    symbols.MergeMode = true;
    symbols.OversampleH = 1;
    symbols.PixelSnapH = true;
    atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(kDejaVuSans.data()), int(kDejaVuSans.size()), pixels, &symbols,
                               kGlyphRanges);
    return font;
}

}  // namespace

OverlayContext::OverlayContext() : atlas_(std::make_unique<ImFontAtlas>()) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // Made current only when no other context is: make sure the settings go to this one.
    context_ = ImGui::CreateContext(atlas_.get());
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Nothing of the overlay's is written to disk: no window layout file, no log file.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::SetCurrentContext(previous);
    atlas_->FontBuilderIO = ImFontAtlasGetBuilderForStbTruetype();
    build_fonts();
}

OverlayContext::~OverlayContext() {
    // The context lets go of its atlas but does not delete one it was handed.
    ImGui::DestroyContext(context_);
}

void OverlayContext::build_fonts() {
    atlas_->Clear();
    body_ = add_face(*atlas_, std::round(kBodyPoints * pixels_per_point_));
    heading_ = add_face(*atlas_, std::round(kHeadingPoints * pixels_per_point_));
    atlas_->Build();
    ++atlas_version_;
    ContextScope scope(*this);
    // The glyphs are pixel sized; the toolkit lays text out in points.
    ImGui::GetIO().FontGlobalScale = 1.0f / pixels_per_point_;
    ImGui::GetIO().FontDefault = body_;
}

void OverlayContext::set_pixels_per_point(float scale) {
    if (!(scale > 0.0f) || scale == pixels_per_point_) return;
    pixels_per_point_ = scale;
    build_fonts();
}

std::shared_ptr<OverlayContext> overlay_create_context() {
    return std::shared_ptr<OverlayContext>(new OverlayContext());
}

ContextScope::ContextScope(const OverlayContext& context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context.imgui());
}

ContextScope::~ContextScope() { ImGui::SetCurrentContext(previous_); }

}  // namespace korvale::overlay
