#include "overlay/pass.hpp"

#include <imgui.h>

#include "base/log.hpp"
#include "overlay/context.hpp"

namespace korvale::overlay {
namespace {

constexpr const char* kDisplayTarget = "desktop::display_watch";
constexpr const char* kHostTarget = "desktop::overlay_host";

}  // namespace

OverlaySnapshot take_overlay_snapshot(frontend::UiShared& ui) {
    OverlaySnapshot snapshot;
    snapshot.shown = ui.show_overlay;
    snapshot.pad = frontend::take(ui.overlay_pad_input);
    snapshot.keys = frontend::take(ui.overlay_keys);
    if (snapshot.shown) {
        snapshot.sections = build_menu_sections(ui);
        snapshot.endpoints = ui.debug_endpoints;
    }
    snapshot.zoom = ui.overlay_zoom;
    return snapshot;
}

OverlayPass::OverlayPass(frontend::UiSharedHandle ui, std::optional<std::string> product,
                         std::optional<HostServices> services)
    : shared_(std::move(ui)),
      product_(std::move(product)),
      services_(services ? std::move(*services) : default_host_services(shared_)) {}

// Without a current GL context nothing can be deleted; the owner calls teardown first.
OverlayPass::~OverlayPass() = default;

bool OverlayPass::small_display() const { return display_info_ && is_small_display(*display_info_); }

void OverlayPass::watch_display(const CanvasView& canvas) {
    if (!canvas.display) return;
    if (display_index_ == canvas.display && display_info_) return;
    DisplayMeasurement m = canvas.measure ? canvas.measure(*canvas.display) : DisplayMeasurement{};
    DisplayInfo info{product_, uint32_t(m.height_px > 0 ? m.height_px : 0), m.ppi};
    if (logging::enabled(kDisplayTarget, logging::Level::Info))
        logging::info(kDisplayTarget, "{}", display_line(m.name, info));
    display_index_ = canvas.display;
    display_info_ = std::move(info);
}

float OverlayPass::menu_height(const OverlaySnapshot& snapshot) {
    size_t groups = snapshot.sections.size(), lines = snapshot.endpoints.size();
    if (menu_height_cache_ && menu_height_cache_->groups == groups && menu_height_cache_->info_lines == lines)
        return menu_height_cache_->points;
    float points = measure_menu_height(snapshot.sections, snapshot.endpoints);
    logging::info(kHostTarget, "overlay: menu top level is {:.0f} points tall", points);
    menu_height_cache_ = MenuHeight{groups, lines, points};
    return points;
}

void OverlayPass::paint(OverlaySnapshot snapshot, const CanvasView& canvas) {
    if (!snapshot.shown) {
        if (was_shown_) tidy_overlay_host(host_);
        was_shown_ = false;
        return;
    }
    was_shown_ = true;

    watch_display(canvas);
    float scale = display_scale(int32_t(canvas.width_px), canvas.width_units);
    zoom_ = overlay_zoom(snapshot.zoom, small_display(), canvas.height_px, scale,
                         [&] { return menu_height(snapshot); });

    if (!ui_object_) {
        ui_object_ = overlay_create_painter();
        if (!ui_object_) return;  // tried again on the next paint
    }
    OverlayUi& overlay = *ui_object_;
    overlay.set_display_scale(scale);
    OverlayContext& context = *overlay.context;
    if (zoom_ > 0.0f) context.set_pixels_per_point(zoom_ * overlay.display_scale);

    std::vector<OverlayEvent> events = overlay_events(snapshot.pad, snapshot.keys);
    bool back = has_back(events);
    std::vector<OverlayNav> nav = navigation(events);

    overlay.painter.upload_atlas(context);
    ContextScope scope(context);
    ImGuiIO& io = ImGui::GetIO();
    float p = context.pixels_per_point();
    io.DisplaySize = ImVec2(float(canvas.width_px) / p, float(canvas.height_px) / p);
    io.DisplayFramebufferScale = ImVec2(p, p);
    for (const OverlayEvent& e : events)
        if (e.kind == OverlayEvent::Kind::Text) io.AddInputCharactersUTF8(e.text.c_str());

    FrameInput input{events, nav, back, snapshot.sections, snapshot.endpoints};
    ImGui::NewFrame();
    WindowsPlan plan = plan_overlay_windows(host_, input, services_);
    draw_overlay_windows(context, host_, plan);
    ImGui::EndFrame();
    const ShownWindow shown = plan.shown;
    const bool drawn = plan.drawn;
    const bool closed = plan.results.menu.code == MenuAction::Close;
    // Carried out before the frame that is painted, so that the paint shows where the
    // input led: a paint may be the last for a while (a paused machine repaints only on
    // a change).
    apply_overlay_results(host_, std::move(plan.results), services_, shared_);

    // The toolkit sizes a window by what it held in the frame before, and hides a new
    // one for its first frame: the frame painted is one without input laid out on the
    // one before, and one more when the window was not drawn before it.
    const FrameInput still{{}, {}, false, snapshot.sections, snapshot.endpoints};
    for (int extra = 0; extra < 2 && !closed; ++extra) {
        ImGui::NewFrame();
        WindowsPlan settled = plan_overlay_windows(host_, still, services_);
        draw_overlay_windows(context, host_, settled);
        if (extra == 1 || (drawn && settled.shown == shown)) break;
        ImGui::EndFrame();
    }
    if (closed) ImGui::NewFrame();
    ImGui::Render();
    overlay.painter.paint(canvas.width_px, canvas.height_px, context.pixels_per_point(), *ImGui::GetDrawData(),
                          context);
}

void OverlayPass::teardown() {
    if (ui_object_) ui_object_->teardown();
    ui_object_.reset();
}

}  // namespace korvale::overlay
