// The Next's picture as it is shown: the rows the video mode shows, the scanlines of a
// picture that is not scan-doubled, and the pictures composed again for the debugger.
#include <algorithm>

#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {
namespace {

constexpr size_t kRowBytes = size_t(kPictureWidth) * 3;

struct ShownRows {
    uint32_t first = 0;
    uint32_t count = kPictureHeight;
};

bool hdmi_in_force(const SpectrumNext& m) {
    return m.output == VideoOutput::Hdmi && (m.map.nextreg.regs[0x11] & 6) == 0;
}

// The rows shown: 240 over HDMI at 60 Hz, 249 over VGA at 60 Hz scan-doubled, else all;
// the 320-line timing always shows all of them.
ShownRows shown_rows(const SpectrumNext& m) {
    const SpectrumNext::PresentedAttributes& a = m.presented;
    if (hdmi_in_force(m)) return a.timing != 4 && a.hz60 ? ShownRows{8, 240} : ShownRows{};
    return a.hz60 && a.scandoubler && a.timing != 4 ? ShownRows{7, 249} : ShownRows{};
}

}  // namespace

FrameSize SpectrumNext::visible_frame_size() const { return {kPictureWidth, shown_rows(*this).count}; }

std::optional<uint8_t> SpectrumNext::visible_top_offset() const {
    return hdmi_in_force(*this) || presented.scandoubler ? presented.scanlines : uint8_t(0);
}

void SpectrumNext::copy_presented_frame(std::vector<uint8_t>& buffer) const {
    const ShownRows rows = shown_rows(*this);
    const size_t start = buffer.size();
    buffer.insert(buffer.end(), picture.begin() + ptrdiff_t(rows.first * kRowBytes),
                  picture.begin() + ptrdiff_t((rows.first + rows.count) * kRowBytes));
    // Scanlines darken the odd rows of a picture that is not scan-doubled, on machine
    // types above 1 only. Below that the picture is shown as it is, never blanked.
    const uint8_t timing_bits = (map.nextreg.regs[0x11] >> 1) & 3;
    const bool vga = output != VideoOutput::Hdmi;
    const bool scanlines = nr_03_machine_type > 1 && presented.scanlines != 0 && !presented.scandoubler &&
                           (vga || timing_bits != 0);
    if (!scanlines) return;
    for (uint32_t row = rows.first | 1; row < rows.first + rows.count; row += 2) {
        uint8_t* p = buffer.data() + start + (row - rows.first) * kRowBytes;
        for (size_t i = 0; i < kRowBytes; ++i) {
            const uint8_t b = p[i];
            const int c = std::max(((b >> 5) & 7) - 1, 0);
            p[i] = uint8_t(((b >> 1) & 0x7F) | ((36 * c) & 0xFF));
        }
    }
}

FrameImage SpectrumNext::recomposed_picture(const LayerToggles& layers, std::optional<uint8_t> screen_page) const {
    // The machine is never const itself; what this changes is put back before it returns,
    // so that the machine's own picture and the frame in progress stay as they were.
    SpectrumNext& m = const_cast<SpectrumNext&>(*this);
    Compositor kept = m.compositor;
    std::vector<uint8_t> kept_picture = m.picture;
    m.compositor.layers = layers;
    m.compositor.screen_page_override = screen_page;
    m.compositor.restart_frame();
    compositor_render_lines(m, next::kFrameLines);
    FrameImage image{kPictureWidth, kPictureHeight, std::move(m.picture)};
    m.picture = std::move(kept_picture);
    m.compositor = std::move(kept);
    return image;
}

}  // namespace korvale::machines::spectrum_next
