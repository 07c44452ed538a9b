// The ULA port record: border, MIC, EAR out and in, the keyboard half-rows, and the
// frame's logs of border changes and attribute writes that the renderer replays.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "spectrum/video.hpp"

namespace korvale::spectrum {

struct UlaPort {
    uint8_t border = 0;
    bool mic = false;
    bool ear_out = false;
    bool ear_in = false;
    std::array<uint8_t, 8> rows{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // row n: address line A(8+n)
    // Not saved: a restored port starts them as {(0, 0)} and empty.
    std::vector<BorderEvent> border_events{BorderEvent{0, 0}};
    std::vector<AttrEvent> attr_events;

    // The logs at a frame start: the border in force, no attribute writes. Keeps capacity.
    void begin_frame_logs() {
        border_events.clear();
        border_events.push_back(BorderEvent{0, border});
        attr_events.clear();
    }
    // Logs an attribute write with the byte it replaces (the renderer undoes the frame's
    // writes with it to recover the attributes as the frame began).
    void log_attr_write(uint32_t time, uint16_t index, uint8_t page, uint8_t value, uint8_t previous) {
        attr_events.push_back(AttrEvent{time, index, page, value, previous});
    }

    template <class V>
    void visit(V& v) {
        v("border", border);
        v("mic", mic);
        v("ear_out", ear_out);
        v("ear_in", ear_in);
        v("rows", rows);
    }
};

}  // namespace korvale::spectrum
