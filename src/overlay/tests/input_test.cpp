/*
 * Checks how one frame's pad moves and typed codes merge into a single event list, and how
 * navigation and has_back read that list. Codes up to 0x10FFFF are Unicode characters and become
 * UTF-8 text; editing keys are numbered from 0x110000, just past them, so one queue can carry
 * both.
 */
#include "overlay/input.hpp"

#include <gtest/gtest.h>

namespace korvale::overlay {
namespace {

using Kind = OverlayEvent::Kind;

// These helpers give the fields an event does not use the same fixed values that overlay_events
// leaves there, since events are compared whole.
OverlayEvent pad(OverlayNav n) { return {Kind::Pad, n, {}, EditKey::Enter}; }
OverlayEvent text(std::string t) { return {Kind::Text, OverlayNav::Up, std::move(t), EditKey::Enter}; }
OverlayEvent key(EditKey k) { return {Kind::Key, OverlayNav::Up, {}, k}; }

TEST(OverlayInput, PadEventsComeBeforeTypedOnesEachInQueueOrder) {
    const OverlayNav pads[] = {OverlayNav::Down, OverlayNav::Down, OverlayNav::Activate};
    const uint32_t keys[] = {'a', 0xE9, 0x110003, 0x110009};
    std::vector<OverlayEvent> want = {pad(OverlayNav::Down), pad(OverlayNav::Down), pad(OverlayNav::Activate),
                                      text("a"), text("\xC3\xA9"), key(EditKey::Escape), key(EditKey::End)};
    EXPECT_EQ(overlay_events(pads, keys), want);
}

TEST(OverlayInput, CodesThatAreNeitherCharactersNorKeysAreDropped) {
    // 0xD800 is a surrogate, not a character, and 0x11000A lies one past the last key, 0x110009;
    // the other two show that their neighbours in the queue survive.
    const uint32_t keys[] = {0xD800, 0x11000A, 0x1F600, 0x110000};
    std::vector<OverlayEvent> want = {text("\xF0\x9F\x98\x80"), key(EditKey::Backspace)};
    EXPECT_EQ(overlay_events({}, keys), want);
}

TEST(OverlayInput, ArrowsEnterAndEscapeNavigateAfterThePad) {
    const OverlayNav pads[] = {OverlayNav::Left, OverlayNav::Back};
    // Besides the six keys that navigate, the queue holds 'x', 0x110008 and 0x110000, which must
    // leave no trace in the result.
    const uint32_t keys[] = {0x110006, 'x', 0x110007, 0x110004, 0x110005, 0x110002, 0x110003, 0x110008, 0x110000};
    auto events = overlay_events(pads, keys);
    std::vector<OverlayNav> want = {OverlayNav::Left, OverlayNav::Back,  OverlayNav::Up,       OverlayNav::Down,
                                    OverlayNav::Left, OverlayNav::Right, OverlayNav::Activate, OverlayNav::Back};
    EXPECT_EQ(navigation(events), want);
    EXPECT_TRUE(has_back(events));
    // Escape is the keyboard's Back; Backspace and Left are not.
    const uint32_t escape[] = {0x110003};
    // Tested without a pad, because the Back in pads above would make has_back true on its own.
    EXPECT_TRUE(has_back(overlay_events({}, escape)));
    const uint32_t editing[] = {0x110000, 0x110004};
    EXPECT_FALSE(has_back(overlay_events({}, editing)));
}

}  // namespace
}  // namespace korvale::overlay
