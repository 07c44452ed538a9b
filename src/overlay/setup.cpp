/*
 * Turns one frame's navigation into changes of the setup state and a list of rows, then draws
 * them. plan_setup takes the decisions and makes no ImGui call; overlay_setup_dialog draws the
 * SetupFrame it is given and changes no state. What lasts between frames sits in
 * OverlaySetupState, where the progress record decides, through setup_busy, whether the rows take
 * input.
 */
#include "overlay/setup.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "base/text.hpp"
#include "frontend/config_schema.hpp"
#include "frontend/roms.hpp"
#include "overlay/context.hpp"
#include "overlay/layout.hpp"

namespace korvale::overlay {
namespace {

constexpr const char* kSetupWindow = "korvale.setup";
// plan_setup addresses the rows by index, so this count, the switch cases and the captions array
// must change together, with the download last because it is the switch's default.
constexpr size_t kRows = 4;

}  // namespace

OverlaySetupState overlay_default_folder(platform::ConfigStore* store, frontend::OnboardingProgressHandle running) {
    OverlaySetupState state;
    std::optional<std::filesystem::path> configured;
    if (store) configured = frontend::Config::load(*store).roms_dir;
    state.folder = configured ? *configured : frontend::default_roms_dir();
    state.progress = std::move(running);
    return state;
}

void overlay_set_text(OverlaySetupState& state, std::filesystem::path folder) {
    state.folder = std::move(folder);
    state.focus_requested = false;
}

bool setup_busy(const OverlaySetupState& state) {
    if (!state.progress) return false;
    // Both flags are tested on one p, so they come from a single get().
    const frontend::OnboardingProgress p = state.progress->get();
    return !p.done && !p.error;
}

SetupFrame plan_setup(OverlaySetupState& state, std::span<const OverlayNav> nav, const StartOnboarding& start) {
    SetupFrame frame;
    const bool busy = setup_busy(state);
    std::optional<size_t> focused;
    std::vector<size_t> clicked;
    if (!busy) {
        if (!state.focus_requested) {
            state.focus_row = std::min(state.focus_row, kRows - 1);
            state.focus_requested = true;
        }
        const RowClicks clicks = navigate_rows(std::vector<bool>(kRows, true), state.focus_row, nav);
        focused = clicks.focused;
        if (focused) state.focus_row = *focused;
        clicked = clicks.clicked;
    }
    // Of the rows activated in the frame, the last in row order counts.
    if (!clicked.empty()) {
        // At most one row acts in a frame: with rows 1 and 3 both activated the maximum is 3, so
        // the download is handled and the ROM tick stays as it was.
        switch (*std::max_element(clicked.begin(), clicked.end())) {
            case 0: frame.choose_folder = true; break;
            case 1: state.roms = !state.roms; break;
            case 2: state.sd = !state.sd; break;
            default:
                if (state.roms || state.sd) {
                    auto progress = frontend::SharedOnboardingProgress::create();
                    // The record kept is the one start returns, not the one passed in, because a
                    // start that joins a running job hands back that job's record.
                    state.progress = start ? start(state.folder, state.roms, state.sd, progress) : progress;
                    state.focus_requested = false;
                } else {
                    // A refusal is a record with its error set, so setup_busy stays false, the
                    // rows stay enabled and the text reaches the label as a failed download's
                    // would.
                    auto refusal = frontend::SharedOnboardingProgress::create();
                    refusal->edit([](frontend::OnboardingProgress& p) { p.error = "Tick at least one thing to download."; });
                    state.progress = std::move(refusal);
                }
                break;
        }
    }
    // Asked again after the switch, since a download started above must disable the rows in this
    // same frame.
    const bool disabled = setup_busy(state);
    const std::string rows[kRows] = {
        fmt::format("Install to:  {}", text::utf8_lossy(state.folder.native())),
        fmt::format("[{}]  ZX Spectrum ROMs", state.roms ? 'x' : ' '),
        fmt::format("[{}]  Spectrum Next SD card image", state.sd ? 'x' : ' '),
        "Download",
    };
    for (size_t i = 0; i < kRows; ++i)
        frame.rows.push_back({rows[i], !disabled, !disabled && focused == i, std::nullopt});
    if (state.progress) {
        const frontend::OnboardingProgress p = state.progress->get();
        frame.fraction = std::clamp(p.fraction, 0.0f, 1.0f);
        frame.label = p.error ? *p.error : p.message;
    }
    return frame;
}

void overlay_setup_dialog(const OverlayContext& context, const SetupFrame& frame) {
    begin_overlay_window(kSetupWindow, kWindowWidth);
    window_layout(context, "Setup");
    ImGui::TextWrapped("Download what a machine needs to run software.");
    ImGui::Separator();
    draw_rows(frame.rows, false);
    if (frame.fraction) {
        ImGui::Separator();
        const float width = std::max(ImGui::GetContentRegionAvail().x, 96.0f);
        ImGui::ProgressBar(*frame.fraction, ImVec2(width, ImGui::GetFrameHeight()), "");
        // The label can hold any characters, percent signs included, so it is passed as an
        // argument and not as the format.
        ImGui::TextWrapped("%s", frame.label.c_str());
    }
    end_overlay_window();
}

}  // namespace korvale::overlay
