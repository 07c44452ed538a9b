// The Next's developer views: layers, sprites, the copper and the DMA as the debugger
// and the windows show them.
#include <fmt/format.h>

#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {

std::vector<uint8_t> SpectrumNext::sprite_attributes(uint8_t, uint8_t count) const {
    return std::vector<uint8_t>(size_t(count) * 5, 0);
}
std::vector<uint8_t> SpectrumNext::sprite_patterns(uint8_t, uint8_t count) const {
    return std::vector<uint8_t>(size_t(count) * 256, 0);
}
std::vector<uint8_t> SpectrumNext::sprite_palette() const { return std::vector<uint8_t>(512, 0); }
uint64_t SpectrumNext::sprite_clip_and_control() const { return 0; }
std::string SpectrumNext::layer_status() const { return {}; }
std::optional<nlohmann::ordered_json> SpectrumNext::dev_view_json(std::string_view) const { return std::nullopt; }
std::string SpectrumNext::sprite_list_text() const { return {}; }
std::optional<FrameImage> SpectrumNext::sprite_sheet_image() const { return std::nullopt; }
std::string SpectrumNext::sprite_patterns_view(uint8_t, uint8_t) const { return {}; }
std::string SpectrumNext::copper_text() const { return {}; }
Result<void> SpectrumNext::set_layer_enabled(std::string_view, bool) {
    return Error("layer toggles are not available yet in this build");
}
std::string SpectrumNext::set_layer_state(std::optional<std::string_view>, std::optional<bool>) {
    return "layer toggles are not available yet in this build";
}
std::string SpectrumNext::overlays_text() const { return {}; }
FrameImage SpectrumNext::bank_frame_image(uint8_t) const { return frame_image(); }

}  // namespace korvale::machines::spectrum_next
