/*
 * Merges pad moves and key codes into one list of events, then reduces that list to the navigation
 * the windows understand. Codes from kEditKeyBase upwards stand for editing keys and lower ones
 * for Unicode characters.
 */
#include "overlay/input.hpp"

#include <algorithm>

namespace korvale::overlay {
// Encodes one code point in one to four bytes; 0x20AC becomes E2 82 AC. Surrogates are not checked
// here, so callers must filter them out as overlay_events does.
std::string utf8_of(uint32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

std::optional<EditKey> edit_key(uint32_t code) {
    // End is taken as the highest key, so one added after it is refused until this bound moves.
    if (code < kEditKeyBase || code > kEditKeyBase + uint32_t(EditKey::End)) return std::nullopt;
    return EditKey(code - kEditKeyBase);
}

std::vector<OverlayEvent> overlay_events(std::span<const OverlayNav> pad, std::span<const uint32_t> keys) {
    std::vector<OverlayEvent> events;
    events.reserve(pad.size() + keys.size());
    // Pad moves come before all keys, whatever their real order. Fields that do not belong to an
    // event's kind hold fillers and must not be read.
    for (OverlayNav nav : pad) events.push_back({OverlayEvent::Kind::Pad, nav, {}, EditKey::Enter});
    for (uint32_t code : keys) {
        if (auto key = edit_key(code)) {
            // Surrogates and codes past the last editing key match neither branch and are dropped.
            events.push_back({OverlayEvent::Kind::Key, OverlayNav::Up, {}, *key});
        } else if (code < kEditKeyBase && !(code >= 0xD800 && code <= 0xDFFF)) {
            events.push_back({OverlayEvent::Kind::Text, OverlayNav::Up, utf8_of(code), EditKey::Enter});
        }
    }
    return events;
}

// Tests for the same two inputs that navigation turns into Back.
bool has_back(std::span<const OverlayEvent> events) {
    return std::any_of(events.begin(), events.end(), [](const OverlayEvent& e) {
        return (e.kind == OverlayEvent::Kind::Pad && e.nav == OverlayNav::Back) ||
               (e.kind == OverlayEvent::Kind::Key && e.key == EditKey::Escape);
    });
}

std::vector<OverlayNav> navigation(std::span<const OverlayEvent> events) {
    std::vector<OverlayNav> out;
    for (const OverlayEvent& e : events) {
        if (e.kind == OverlayEvent::Kind::Pad) {
            out.push_back(e.nav);
        } else if (e.kind == OverlayEvent::Kind::Key) {
            switch (e.key) {
                case EditKey::Up: out.push_back(OverlayNav::Up); break;
                case EditKey::Down: out.push_back(OverlayNav::Down); break;
                case EditKey::Left: out.push_back(OverlayNav::Left); break;
                case EditKey::Right: out.push_back(OverlayNav::Right); break;
                case EditKey::Enter: out.push_back(OverlayNav::Activate); break;
                case EditKey::Escape: out.push_back(OverlayNav::Back); break;
                // Other editing keys and typed text yield no move; the keyboard takes them from
                // the events.
                default: break;
            }
        }
    }
    return out;
}

}  // namespace korvale::overlay
