/*
 * Turns typed words into pending input in the debug session. Each handler parses its words first
 * and writes the session last, so a refused command leaves earlier input as it was. A key command
 * replaces the pending chord, whereas mouse motion and wheel add up over commands and only the
 * buttons are replaced.
 */
#include "debug_service/hdp/input.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "debug_service/hdp/words.hpp"
#include "spectrum/key_names.hpp"

namespace korvale::debug_service::hdp {

HdpReply hdp_key_command(CommandContext& ctx, std::span<const std::string> words) {
    // With a bare key word everything sits one place earlier: in "enter 20" the chord is word 0
    // and the count word 1, in "key enter 20" they are words 1 and 2.
    const bool bare = text::to_lower(words[0]) != "key";
    if (!bare && words.size() < 2) return HdpReply::usage("usage: key <enter|down|up|left|right|space|y|n> [frames]");
    const std::string& chord = bare ? words[0] : words[1];
    const size_t count_at = bare ? 1 : 2;
    // A missing count means the default, but one that does not parse is refused.
    const std::optional<uint32_t> frames_word =
        words.size() > count_at ? parse_hdp_count(words[count_at]) : std::optional<uint32_t>(kDefaultKeyFrames);
    if (!frames_word) return HdpReply::usage("usage: key <enter|down|up|left|right|space|y|n> [frames]");
    const uint32_t frames = *frames_word;
    const std::optional<spectrum::KeyRows> rows = spectrum::parse_key_chord(chord);
    if (!rows) return HdpReply::usage(fmt::format("unknown key '{}'", chord));
    // A count of 0 is raised to 1, so the session never receives a hold of no frames.
    ctx.session.injected_input = {true, *rows, std::max<uint32_t>(frames, 1)};
    return HdpReply::ok(fmt::format("pressed {} for {} frames", chord, frames));
}

HdpReply hdp_mouse_command(CommandContext& ctx, std::span<const std::string> words) {
    const std::optional<int32_t> dx = words.size() > 1 ? parse_signed_decimal(words[1]) : std::nullopt;
    const std::optional<int32_t> dy = words.size() > 2 ? parse_signed_decimal(words[2]) : std::nullopt;
    if (!dx || !dy) return HdpReply::usage("usage: mouse <dx> <dy> [buttons] [wheel]");
    const std::optional<uint32_t> buttons_word = words.size() > 3 ? parse_hdp_count(words[3]) : std::optional<uint32_t>(0);
    const std::optional<int32_t> wheel_word = words.size() > 4 ? parse_signed_decimal(words[4]) : std::optional<int32_t>(0);
    if (!buttons_word || !wheel_word) return HdpReply::usage("usage: mouse <dx> <dy> [buttons] [wheel]");
    const uint8_t buttons = uint8_t(*buttons_word);
    const int32_t wheel = *wheel_word;
    // What one command moves is cut as the pointer's registers are; the sums are the
    // frame loop's to clamp. Unsigned sums wrap where signed ones would overflow.
    auto& mouse = ctx.session.injected_mouse;
    // A dx of 40000 does not fit 16 signed bits and counts as 40000 - 65536 = -25536.
    mouse.dx = int32_t(uint32_t(mouse.dx) + uint32_t(int32_t(int16_t(*dx))));
    mouse.dy = int32_t(uint32_t(mouse.dy) + uint32_t(int32_t(int16_t(*dy))));
    mouse.wheel = int32_t(uint32_t(mouse.wheel) + uint32_t(int32_t(int8_t(wheel))));
    // A buttons word of 9, binary 1001, leaves only bit 0 set.
    mouse.buttons = uint8_t(buttons & 0x07);
    return HdpReply::ok(fmt::format("mouse dx={} dy={} buttons={:03b} wheel={}", *dx, *dy, buttons, wheel));
}

}  // namespace korvale::debug_service::hdp
