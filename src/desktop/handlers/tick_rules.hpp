// The tick's decisions and texts, apart from the toolkit: what the status bar and the
// title say, when the status bar hides in full screen, how big the window should be,
// and what an SD slot's picture, tooltip and warning are.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/ui_shared.hpp"

namespace korvale::desktop {

// "▶ name  42%  -1:05": the pause sign "‖" instead of the triangle when the tape stands.
std::string tape_text(const frontend::TapeProgress& tape, bool playing);
// "A:● B:○": busy drives with the black circle, idle ones holding a disk with the white.
std::string drive_text(const std::vector<frontend::DriveStatus>& drives);
// "28MHz" within 0.05 of a whole number, else one decimal: "3.5MHz".
std::string clock_text(float mhz);
// "100% 3.5MHz", then " ‖" when the debugger has paused the machine.
std::string speed_text(uint32_t percent, float mhz, bool paused);
// "Korvale — 48K — 100%", then " [PAUSED]".
std::string tick_title(machines::MachineKind kind, uint32_t percent, bool paused);

// The status bar in full screen: with auto-hide on, entering full screen saves the
// user's setting and hides the bar; leaving it, or turning auto-hide off, gives the
// saved setting back. The caller holds the lock.
void apply_autohide(frontend::UiShared& ui, bool fullscreen);

// What the window's fitting sees of the frame and the picture.
struct FitInput {
    uint64_t width = 0, height = 0;  // the picture
    machines::MachineKind kind = machines::MachineKind::Spectrum48K;
    uint8_t zoom = 1;
    std::optional<uint8_t> resize_zoom;  // a scale the user asked for
    bool maximised = false;
    bool fullscreen = false;
    std::pair<uint64_t, uint64_t> applied{0, 0};  // the picture size the window was last fitted to
    // The largest client area the screen's work area holds beside the frame's bars and
    // borders; none: no limit known.
    std::optional<std::pair<int, int>> room;
};
struct FitDecision {
    std::optional<std::pair<int, int>> client_size;  // none: leave the window as it is
    std::pair<uint64_t, uint64_t> applied{0, 0};
    friend bool operator==(const FitDecision&, const FitDecision&) = default;
};
// The Next's picture is shown at half its width; a maximised frame is never resized and
// a scale asked for then is not kept for later. A scale is applied only as far as the
// room holds it: the largest whole scale up to the one asked for that fits, at least 1.
FitDecision fit_window(const FitInput& in);

// The card last seen in a slot, by its counters, and the name last warned about.
struct SdSlotMemory {
    uint32_t sectors_read = 0, sectors_written = 0;
    std::optional<std::string> warned_name;  // none: no card warned about since the slot was fine
};
struct SdSlotView {
    int image = 0;  // the SdCardImages index
    std::string tooltip;
    // The corrupt-card dialog's body, when this card is to be warned about now.
    std::optional<std::string> warning;
};
// One slot at the 150 ms step; updates what was seen and warned.
SdSlotView sd_slot_view(int slot, const std::optional<frontend::SdCardInfo>& card, SdSlotMemory& memory);

// The debug line of the tick statistics.
std::string tick_statistics_line(uint32_t ticks, std::chrono::nanoseconds total, std::chrono::nanoseconds worst,
                                 uint32_t speed_percent);

}  // namespace korvale::desktop
