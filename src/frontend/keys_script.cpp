/*
 * Turns key and mouse scripts into flat entry lists, then works out the input for one frame at a
 * time. Parsing cuts the text at white space, splits each piece at its first colon and logs and
 * drops a piece that fails a check. The per-frame functions keep no state: those that take a list
 * scan it whole, so entries may stand in any order and frames may be asked for in any sequence.
 * Rows are active low, while an entry's mask has bits set for keys down.
 */
#include "frontend/keys_script.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "base/log.hpp"
#include "base/text.hpp"
#include "frontend/spectrum_keys.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::headless";

// One UTF-8 sequence at i, i moved past it; a malformed one is U+FFFD, never space.
char32_t next_code_point(std::string_view s, size_t& i) {
    const text::Utf8Char c = text::decode_utf8_at(s, i);
    i += c.length;
    return c.cp;
}

// The pieces between runs of Unicode white space.
std::vector<std::string_view> split_entries(std::string_view text) {
    // The pieces are views into text, so they are valid only while its characters live; start is
    // npos between pieces.
    std::vector<std::string_view> out;
    size_t i = 0;
    size_t start = std::string_view::npos;
    while (i < text.size()) {
        // Decoding moves i past the character, so its first byte is kept here: a piece has to end
        // before a multi-byte space, not after it.
        const size_t at = i;
        const bool space = text::is_unicode_space(next_code_point(text, i));
        if (space) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

// Unsigned decimal with an optional "+".
std::optional<uint32_t> parse_frame(std::string_view s) {
    auto v = text::parse_number<uint32_t>(s);
    if (!v) return std::nullopt;
    return *v;
}

}  // namespace

std::vector<KeyEntry> parse_key_script(std::string_view text) {
    std::vector<KeyEntry> out;
    for (std::string_view entry : split_entries(text)) {
        const size_t colon = entry.find(':');
        if (colon == std::string_view::npos) {
            logging::warn(kTarget, "--keys: ignoring `{}` — expected `frame:key`, no `:` found", entry);
            continue;
        }
        const std::string_view frame_text = entry.substr(0, colon);
        const std::string_view key_text = entry.substr(colon + 1);
        const auto frame = parse_frame(frame_text);
        if (!frame) {
            logging::warn(kTarget, "--keys: ignoring `{}` — frame `{}` is not a number", entry, frame_text);
            continue;
        }
        const auto rows = parse_key_chord(key_text);
        if (!rows) {
            logging::warn(kTarget, "--keys: ignoring `{}` — `{}` is not a known key or `+`-joined chord", entry,
                          key_text);
            continue;
        }
        // A chord may span rows, so each row with a key down gets its own entry. An untouched row
        // is 0xFF; a row of 0xFA becomes mask 0x05, two keys in one entry.
        for (uint8_t r = 0; r < 8; ++r)
            if ((*rows)[r] != 0xFF) out.push_back(KeyEntry{r, *frame, uint8_t(~(*rows)[r])});
    }
    return out;
}

std::vector<MouseEntry> parse_mouse_script(std::string_view text) {
    std::vector<MouseEntry> out;
    for (std::string_view entry : split_entries(text)) {
        const size_t colon = entry.find(':');
        if (colon == std::string_view::npos) {
            logging::warn(kTarget, "--mouse: ignoring `{}` — expected `frame:dx,dy,buttons[,wheel]`, no `:` found",
                          entry);
            continue;
        }
        const std::string_view frame_text = entry.substr(0, colon);
        const auto frame = parse_frame(frame_text);
        if (!frame) {
            logging::warn(kTarget, "--mouse: ignoring `{}` — frame `{}` is not a number", entry, frame_text);
            continue;
        }
        std::vector<std::string_view> fields;
        std::string_view rest = entry.substr(colon + 1);
        // At most 5 fields matter for the count message; the entry's length bounds the loop.
        while (true) {
            const size_t comma = rest.find(',');
            // With no comma left, substr takes the whole remainder. `5:1,2,` therefore yields
            // three fields, the last one empty, and passes the count check below.
            fields.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (fields.size() != 3 && fields.size() != 4) {
            logging::warn(kTarget, "--mouse: ignoring `{}` — expected 3 or 4 fields after the `:`, found {}", entry,
                          fields.size());
            continue;
        }
        const auto dx = text::parse_number<int16_t>(fields[0]);
        const auto dy = text::parse_number<int16_t>(fields[1]);
        if (!dx || !dy) {
            logging::warn(kTarget, "--mouse: ignoring `{}` — dx/dy must be signed numbers", entry);
            continue;
        }
        const auto buttons = text::parse_number<uint8_t>(fields[2]);
        if (!buttons) {
            logging::warn(kTarget, "--mouse: ignoring `{}` — buttons `{}` is not a number", entry, fields[2]);
            continue;
        }
        if (*buttons >= 8) {
            logging::warn(kTarget, "--mouse: ignoring `{}` — buttons `{}` is not a 1/2/4 bitmask", entry, fields[2]);
            continue;
        }
        int8_t wheel = 0;
        if (fields.size() == 4) {
            const auto w = text::parse_number<int8_t>(fields[3]);
            if (!w) {
                logging::warn(kTarget, "--mouse: ignoring `{}` — wheel `{}` is not a signed number", entry, fields[3]);
                continue;
            }
            wheel = *w;
        }
        out.push_back(MouseEntry{*frame, *dx, *dy, *buttons, wheel});
    }
    return out;
}

KeyRows key_rows_for_frame(std::span<const KeyEntry> keys, uint32_t frame) {
    KeyRows rows = kNoKeys;
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    for (const KeyEntry& k : keys) {
        // The end is exclusive: a key at 1300 is down from 1300 to 1307. Near the top of uint32_t
        // the addition would wrap to a small number and the key would not be held, so the end
        // stops at the maximum.
        const uint32_t end = k.frame > kMax - 8 ? kMax : k.frame + 8;
        if (k.frame <= frame && frame < end) rows[k.row & 7] &= uint8_t(~k.mask);
    }
    return rows;
}

MouseState mouse_for_frame(std::span<const MouseEntry> mouse, uint32_t frame) {
    // 64-bit sums cannot overflow for any script that fits in memory.
    int64_t dx = 0, dy = 0, wheel = 0;
    std::optional<uint32_t> latest;
    uint8_t buttons = 0;
    for (const MouseEntry& m : mouse) {
        if (m.frame == frame) {
            dx += m.dx;
            dy += m.dy;
            wheel += m.wheel;
        }
        // The >= gives a tie to the entry later in the list: of entries at 50, 10 and 50, the
        // third sets the buttons for frame 50.
        if (m.frame <= frame && (!latest || m.frame >= *latest)) {
            latest = m.frame;
            buttons = m.buttons;
        }
    }
    // Clamping has to precede the casts: two entries of dx 20000 sum to 40000 and give 32767,
    // where a bare cast would give -25536.
    return MouseState{int16_t(std::clamp<int64_t>(dx, -32768, 32767)), int16_t(std::clamp<int64_t>(dy, -32768, 32767)),
                      buttons, int8_t(std::clamp<int64_t>(wheel, -128, 127))};
}

void apply_auto_keys(KeyRows& rows, uint32_t start, bool select, uint32_t frame) {
    // ENTER is down three frames and up three, counted from frame 0, not from start. With start
    // 100 the window is 100 to 111, and the key is down in 102 to 104 and 108 to 110.
    const bool phase = (frame / 3) % 2 == 0;
    const uint64_t f = frame, s = start;
    bool enter = f >= s && f < s + 12 && phase;
    if (select) {
        // A frame before start counts as 0, outside the second window, instead of wrapping around
        // in the subtraction.
        const uint64_t since = f < s ? 0 : f - s;
        enter = enter || (since >= 600 && since < 612 && phase);
    }
    if (enter) press_on(rows, kEnterKey);
}

}  // namespace korvale::frontend
