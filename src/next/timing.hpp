// The Next's frame shapes by machine timing (bit 2 the 320-line timing, bit 1 the 128K
// family, bit 0 its +3 variant) and the 60 Hz flag, and the display line the beam is on.
#pragma once

#include <algorithm>
#include <cstdint>

#include "spectrum/video.hpp"

namespace korvale::next {

constexpr spectrum::VideoTiming next_video_timing(uint8_t timing, bool hz60) {
    spectrum::VideoTiming t;
    if (timing & 4) {
        t.active_start_in_line = 60, t.hc_max = 447, t.vc_max = 319, t.int_hc = 439, t.int_vc = 319, t.min_hactive = 128;
    } else if (timing & 2) {
        t.active_start_in_line = 64, t.hc_max = 455, t.vc_max = hz60 ? 263 : 310;
        t.int_hc = (timing & 1) ? 126 : 128, t.int_vc = hz60 ? 0 : 1, t.min_hactive = 136;
    } else {
        t.active_start_in_line = 60, t.hc_max = 447, t.vc_max = hz60 ? 263 : 311, t.int_hc = 116, t.int_vc = 0;
        t.min_hactive = 128;
    }
    return t;
}

constexpr uint32_t line_t_states(const spectrum::VideoTiming& t) {
    return std::max<uint32_t>(1, uint32_t(t.hc_max) - t.hc_max / 2);
}

// The line of the frame, counted from its start, that the picture's first line is.
constexpr uint32_t picture_top(uint8_t timing, bool hz60) { return (timing & 4) ? 48 : hz60 ? 8 : 32; }

// The display line of frame T-state `frame_ts`, 0 to 256, as events and the compositor
// count lines.
constexpr uint16_t render_line(uint32_t frame_ts, const spectrum::VideoTiming& t, uint8_t timing, bool hz60) {
    const int64_t top = picture_top(timing, hz60);
    const int64_t line = int64_t(frame_ts / line_t_states(t)) - top;
    return uint16_t(std::clamp<int64_t>(line, 0, 256));
}

// Whether render_line(frame_ts, ...) is past `rendered`, by the first T-state of the
// line after it: a multiplication in place of the division, for the checks made before
// every write that could show.
constexpr bool render_line_past(uint32_t frame_ts, const spectrum::VideoTiming& t, uint8_t timing, bool hz60,
                                uint32_t rendered) {
    if (rendered >= 256) return false;
    const uint64_t top = picture_top(timing, hz60);
    return frame_ts >= (uint64_t(rendered) + 1 + top) * line_t_states(t);
}

}  // namespace korvale::next
