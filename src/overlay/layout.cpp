/*
 * Draws the pieces the overlay's windows are built from on top of Dear ImGui, and decides a
 * dialog's navigation. A caller opens a window, adds a heading and rows of buttons, and closes it
 * again; pushes and pops of fonts, colours, ids and the wrap position have to balance along the
 * way. Selection and focus come in as arguments and clicks go back as results, so the buttons keep
 * no state of their own. For a dialog, dialog_navigate works out the selection and overlay_dialog
 * then draws the one it is given.
 */
#include "overlay/layout.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "overlay/context.hpp"

namespace korvale::overlay {
namespace {

// The default palette has no warning or error text colours: an amber and a red that
// read on its dark window fill.
constexpr float kWarningText[4] = {1.0f, 143.0f / 255.0f, 0.0f, 1.0f};
constexpr float kErrorText[4] = {1.0f, 0.0f, 0.0f, 1.0f};

void text_colour(float (&rgba)[4]) {
    const ImVec4& c = ImGui::GetStyle().Colors[ImGuiCol_Text];
    rgba[0] = c.x, rgba[1] = c.y, rgba[2] = c.z, rgba[3] = c.w;
}

// The font is pushed before the title is measured, because CalcTextSize uses the current font.
void heading_text(const OverlayContext& context, std::string_view title, const float (&rgba)[4], bool centred) {
    ImGui::PushFont(context.heading_font());
    if (centred) {
        float width = ImGui::CalcTextSize(title.data(), title.data() + title.size()).x;
        float room = ImGui::GetContentRegionAvail().x;
        // The cursor moves by half the spare room: a title 100 wide in 420 starts 160 further
        // right. A title wider than the room keeps the left edge instead of starting outside it.
        if (room > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - width) / 2.0f);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(rgba[0], rgba[1], rgba[2], rgba[3]));
    ImGui::TextUnformatted(title.data(), title.data() + title.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace

void overlay_window_heading(const OverlayContext& context, std::string_view title) {
    float rgba[4];
    text_colour(rgba);
    heading_text(context, title, rgba, false);
}

void centred_heading(const OverlayContext& context, std::string_view title, const float (&rgba)[4]) {
    heading_text(context, title, rgba, true);
}

void begin_overlay_window(const char* name, float width) {
    const ImGuiIO& io = ImGui::GetIO();
    // The pivot of one half places the window's middle, not its corner, at the screen's centre.
    // Setting it every frame keeps the window centred when its automatic height changes.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // A height of 0 leaves that axis to the automatic sizing.
    ImGui::SetNextWindowContentSize(ImVec2(width, 0.0f));
    // The result of Begin is not needed to decide on End: Dear ImGui wants End called whatever
    // Begin returned. NoNav keeps the toolkit from moving a focus of its own beside the one the
    // windows hold.
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove);
    // Text longer than the content wraps instead of widening the window.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
}

// The wrap position belongs to the current window, so it is popped before End leaves that window.
void end_overlay_window() {
    ImGui::PopTextWrapPos();
    ImGui::End();
}

void window_layout(const OverlayContext& context, std::string_view title) {
    float rgba[4];
    text_colour(rgba);
    centred_heading(context, title, rgba);
    ImGui::Separator();
}

bool selectable_button(std::string_view caption, bool selected, bool focused, bool scroll_to) {
    // The button is as wide as its caption, and the caption is drawn as it is, so that
    // neither the toolkit's "##" id marker nor two equal captions (the two SD slots'
    // rows) are a problem: the button's id is its place in the window.
    const char* begin = caption.data();
    // Measuring and drawing both use this end pointer, so a caption need not be null-terminated.
    const char* end = begin + caption.size();
    ImVec2 size = ImGui::CalcTextSize(begin, end, false);
    ImVec2 at = ImGui::GetCursorPos();
    // Cursor positions differ between buttons of one window, and the factor keeps x and y apart:
    // (8, 30) gives 800054, while (30, 8) gives 3000098.
    ImGui::PushID(int(at.x) * 100003 + int(at.y));
    bool clicked = ImGui::Selectable("", selected, ImGuiSelectableFlags_None, size);
    ImGui::PopID();
    // These calls refer to the last item submitted, so they must follow the Selectable before
    // anything else is added.
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // GetColorU32 applies the style's alpha, so a caption drawn inside BeginDisabled is dimmed
    // like the toolkit's own text.
    window->DrawList->AddText(ImGui::GetFont(), ImGui::GetFontSize(), min, ImGui::GetColorU32(ImGuiCol_Text), begin,
                              end);
    if (focused) {
        const ImGuiStyle& style = ImGui::GetStyle();
        // Inside the window's clip rectangle, which ends half a window padding from its edge.
        ImVec2 pad(style.ItemSpacing.x * 0.25f, style.ItemSpacing.y * 0.5f);
        window->DrawList->AddRect(ImVec2(min.x - pad.x, min.y - pad.y), ImVec2(max.x + pad.x, max.y + pad.y),
                                  ImGui::GetColorU32(ImGuiCol_NavHighlight), style.FrameRounding, 0, 2.0f);
        if (scroll_to) ImGui::ScrollToBringRectIntoView(window, ImRect(min, max));
    }
    return clicked;
}

DialogStep dialog_navigate(DialogNav& nav, const OverlayDialog& dialog, std::span<const OverlayNav> events) {
    auto has = [&](OverlayNav n) { return std::find(events.begin(), events.end(), n) != events.end(); };
    // Back outranks an Activate in the same frame and leaves the stored selection untouched.
    if (has(OverlayNav::Back)) return {dialog.cancel_index, false};
    // The test for no buttons keeps size() - 1 from wrapping round to a huge index.
    size_t last = dialog.buttons.empty() ? 0 : dialog.buttons.size() - 1;
    // A dialog opens on its cancel button; after that the stored selection counts, clamped in case
    // there are now fewer buttons.
    size_t selection = std::min(nav.shown ? nav.selection : dialog.cancel_index, last);
    // Presence is tested, not number: two Lefts in one frame move one button, and Left with Right
    // moves none.
    bool left = has(OverlayNav::Left), right = has(OverlayNav::Right);
    if (left && !right && selection > 0) --selection;
    if (right && !left && selection < last) ++selection;
    nav.selection = selection;
    nav.shown = true;
    DialogStep step;
    if (has(OverlayNav::Activate)) step.outcome = selection;
    return step;
}

// A kind that is neither Info nor Warning gets the error colour.
void dialog_heading_colour(uint8_t kind, float (&rgba)[4]) {
    if (kind == uint8_t(DialogKind::Info)) {
        text_colour(rgba);
        return;
    }
    const float(&c)[4] = kind == uint8_t(DialogKind::Warning) ? kWarningText : kErrorText;
    std::copy(std::begin(c), std::end(c), rgba);
}

void overlay_dialog(const OverlayContext& context, const OverlayDialog& dialog, size_t selection,
                    std::optional<size_t>& chosen) {
    float rgba[4];
    dialog_heading_colour(dialog.kind, rgba);
    centred_heading(context, dialog.heading, rgba);
    ImGui::Separator();
    // The body is passed as an argument, not as the format, so a percent sign in it is shown as it
    // is.
    ImGui::TextWrapped("%s", dialog.body.c_str());
    ImGui::Separator();
    for (size_t i = 0; i < dialog.buttons.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        // Without a click `chosen` is not written, so a value the caller already put there
        // survives.
        if (selectable_button(dialog.buttons[i], i == selection)) chosen = i;
    }
}

}  // namespace korvale::overlay
