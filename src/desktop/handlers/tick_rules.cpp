/*
 * Turns values the tick has already gathered into texts and decisions, without calling the toolkit
 * or taking a lock. What must last from one tick to the next passes through the arguments: the
 * fitted picture size in FitInput and FitDecision, the counters and the warned name in
 * SdSlotMemory, the saved bar setting in UiShared. The caller has to carry the decision's applied
 * size into the next FitInput, or the same picture counts as new again and the window is resized
 * on every tick.
 */
#include "desktop/handlers/tick_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/names.hpp"

namespace korvale::desktop {
namespace {

// U+2016, the double vertical line: the fonts a Linux desktop has draw it, where the
// pause symbol (U+23F8) has no glyph in them and shows as a missing-glyph box.
constexpr std::string_view kPauseSign = "\u2016";

}  // namespace

std::string tape_text(const frontend::TapeProgress& tape, bool playing) {
    const float left = tape.seconds_left;
    // Converting a NaN, negative or too large float to uint32_t is undefined behaviour, so these
    // cases are settled before the cast. The cast drops the fraction: 65.9 becomes 65 and prints
    // as "-1:05".
    uint32_t seconds = 0;
    if (std::isnan(left) || left < 0) seconds = 0;
    else if (left >= 4294967295.0f) seconds = std::numeric_limits<uint32_t>::max();
    else seconds = uint32_t(left);
    return fmt::format("{} {}  {:.0f}%  -{}:{:02}", playing ? std::string_view("\u25B6") : kPauseSign, tape.name,
                       double(tape.fraction_played) * 100.0, seconds / 60, seconds % 60);
}

std::string drive_text(const std::vector<frontend::DriveStatus>& drives) {
    std::string text;
    for (const frontend::DriveStatus& d : drives) {
        // An active drive is listed even with no sides; only one that is both idle and without
        // sides is left out.
        if (!d.active && d.sides == 0) continue;
        text += d.side;
        text += ':';
        text += d.active ? "\u25CF" : "\u25CB";
        text += ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string clock_text(float mhz) {
    const double v = mhz;
    // Without the tolerance 27.98 would print as "28.0MHz"; it is 0.02 from 28 and so gives
    // "28MHz".
    if (std::abs(v - std::round(v)) < 0.05) return fmt::format("{:.0f}MHz", v);
    return fmt::format("{:.1f}MHz", v);
}

std::string speed_text(uint32_t percent, float mhz, bool paused) {
    return fmt::format("{}% {}{}{}", percent, clock_text(mhz), paused ? " " : "", paused ? kPauseSign : "");
}

std::string tick_title(machines::MachineKind kind, uint32_t percent, bool paused) {
    std::string title = main_window_title(kind, percent);
    if (paused) title += " [PAUSED]";
    return title;
}

void apply_autohide(frontend::UiShared& ui, bool fullscreen) {
    if (!ui.autohide_statusbar || !fullscreen) {
        if (const std::optional<bool> saved = frontend::take(ui.statusbar_saved)) ui.show_statusbar = *saved;
        return;
    }
    // Only the call that finds nothing saved hides the bar. A second save in full screen would
    // record the hidden state as the user's setting, and a bar the user turns on again meanwhile
    // would be hidden at the next tick.
    if (!ui.statusbar_saved) {
        ui.statusbar_saved = ui.show_statusbar;
        ui.show_statusbar = false;
    }
}

FitDecision fit_window(const FitInput& in) {
    const bool next = in.kind == machines::MachineKind::SpectrumNext;
    const bool have_picture = in.width != 0 && in.height != 0;
    const std::pair<uint64_t, uint64_t> picture{in.width, in.height};
    FitDecision out{std::nullopt, in.applied};
    if (in.maximised) {
        // The picture counts as applied although nothing is resized, so leaving the maximised
        // state does not set off a late fit to the same picture.
        if (in.resize_zoom || (have_picture && picture != in.applied)) out.applied = picture;
        return out;
    }
    const auto base = [&]() -> std::pair<int, int> {
        if (have_picture) return {int(next ? in.width / 2 : in.width), int(in.height)};
        return next ? std::pair{320, 256} : std::pair{352, 296};
    };
    // A zoom of 0 counts as 1. For example, 352 x 296 at zoom 4 in a room of 1200 x 900 fails at
    // 1408 x 1184 and settles on 3, 1056 x 888. At 1 the loop stops even if the room is smaller.
    const auto scaled = [&](uint8_t zoom) {
        const auto [w, h] = base();
        int z = std::max(int(zoom), 1);
        if (in.room)
            while (z > 1 && (w * z > in.room->first || h * z > in.room->second)) --z;
        return std::pair{w * z, h * z};
    };
    // A requested scale goes ahead of the picture check and applies even when the picture is
    // unchanged. Recording the picture here keeps a size change in the same tick from causing a
    // second fit; in full screen the request is used up without a resize.
    if (in.resize_zoom) {
        out.applied = picture;
        if (!in.fullscreen) out.client_size = scaled(*in.resize_zoom);
        return out;
    }
    if (have_picture && picture != in.applied) {
        out.applied = picture;
        if (!in.fullscreen) out.client_size = scaled(in.zoom);
    }
    return out;
}

SdSlotView sd_slot_view(int slot, const std::optional<frontend::SdCardInfo>& card, SdSlotMemory& memory) {
    SdSlotView view;
    if (!card) {
        // Forgetting the name means that the same bad card is warned about again once the slot has
        // been seen empty.
        memory.sectors_read = memory.sectors_written = 0;
        memory.warned_name.reset();
        view.tooltip = fmt::format("SD{}: empty", slot);
        return view;
    }
    const std::string name = card->name.empty() ? "card" : card->name;
    // Activity is any difference from the last step, so a counter that wraps or starts again also
    // shows as activity.
    const bool wrote = card->sectors_written != memory.sectors_written;
    const bool read = card->sectors_read != memory.sectors_read;
    memory.sectors_read = card->sectors_read;
    memory.sectors_written = card->sectors_written;
    if (!card->valid) {
        view.image = 5;
        view.tooltip = fmt::format("SD{}: {} — corrupt / unformatted", slot, name);
        // An unset optional differs from every string, the empty one included, so a nameless card
        // is warned about once too.
        if (card->name != memory.warned_name) {
            memory.warned_name = card->name;
            const std::string who = card->name.empty() ? "The SD card" : "\"" + card->name + "\"";
            view.warning = fmt::format(
                "{} in slot {} appears corrupt or unformatted — no valid MBR / FAT partition was found.\n\n"
                "The Next may show an \"Error Mounting SD Card\" screen.",
                who, slot);
        }
        return view;
    }
    memory.warned_name.reset();
    // Writing wins over reading, and both win over unsaved changes: the dirty picture appears only
    // in a step without traffic.
    view.image = wrote ? 3 : read ? 2 : card->dirty ? 4 : 1;
    const char* mode = !card->read_only ? "read-write" : card->dirty ? "read-only, unsaved changes" : "read-only";
    view.tooltip = fmt::format("SD{}: {} ({})", slot, name, mode);
    return view;
}

std::string tick_statistics_line(uint32_t ticks, std::chrono::nanoseconds total, std::chrono::nanoseconds worst,
                                 uint32_t speed_percent) {
    const float seconds = std::chrono::duration<float>(total).count();
    // 50 ticks taking 100 ms together give 2.00ms each; no ticks give 0 instead of a division by
    // zero.
    const float average = ticks == 0 ? 0.0f : seconds * 1000.0f / float(ticks);
    const double worst_ms = std::chrono::duration<double, std::milli>(worst).count();
    return fmt::format("ui: {} ticks/s of 50 — {:.2f}ms each, worst {:.2f}ms; emulator at {}%", ticks, average,
                       worst_ms, speed_percent);
}

}  // namespace korvale::desktop
