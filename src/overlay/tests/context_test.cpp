/*
 * Checks that the overlay's font atlas can draw the text it is given and follows the pixel
 * density. overlay_texts gathers strings from the same functions and tables the overlay uses,
 * scalars splits them into code points, and the tests look each one up in the fonts of a fresh
 * context. New overlay text from another source has to be added to overlay_texts to be covered.
 */
#include "overlay/context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

#include "frontend/commands.hpp"
#include "overlay/dialogs.hpp"
#include "overlay/keyboard.hpp"
#include "overlay/menu.hpp"

namespace korvale::overlay {
namespace {

// Decodes UTF-8 by opening a keyboard on the string, whose text holds one code point per element.
std::vector<uint32_t> scalars(std::string_view utf8) { return KeyboardState::open(utf8).text; }

// Every text the overlay draws: the menu's titles and rows, the dialogs, the keyboard.
std::vector<std::string> overlay_texts() {
    std::vector<std::string> texts = {"Korvale", "File", "Machine", "Tape", "Disk", "SD Card", "Input",
                                      "View",    "Debug", "Help", "\u2714 ", "    ", "|", "SHIFT", "[::1]:9000"};
    for (const auto& registration : frontend::COMMAND_REGISTRY) texts.emplace_back(registration.factory().label());
    for (const OverlayDialog& d : {about_text(), quit_confirm_text(), sd_scan_no_card_text(0)}) {
        texts.push_back(d.heading);
        texts.push_back(d.body);
        texts.insert(texts.end(), d.buttons.begin(), d.buttons.end());
    }
    const std::string problems[] = {"no partition table"};
    // Both outcomes are needed, because the healthy and the unreadable report have different
    // headings, bodies and buttons.
    for (bool healthy : {true, false}) {
        OverlayDialog d = sd_scan_report_text(1, "card.img", healthy, 1, 2, 3, problems);
        texts.push_back(d.heading);
        texts.push_back(d.body);
        texts.insert(texts.end(), d.buttons.begin(), d.buttons.end());
    }
    for (std::string_view row : KEY_ROWS) texts.emplace_back(row);
    for (size_t c = 0; c < 5; ++c) texts.emplace_back(command_key_caption(c, false));
    return texts;
}

TEST(OverlayFonts, EveryCodePointOfTheOverlaysTextsHasAGlyph) {
    auto context = overlay_create_context();
    std::vector<uint32_t> missing;
    size_t checked = 0;
    for (const std::string& text : overlay_texts()) {
        for (uint32_t c : scalars(text)) {
            if (c == '\n' || c == '&') continue;  // line breaks; mnemonic marks are never drawn
            ++checked;
            for (ImFont* font : {context->body_font(), context->heading_font()})
                if (!font->FindGlyphNoFallback(ImWchar(c))) missing.push_back(c);
        }
    }
    // Guards against a pass on nothing: had the collected texts come out empty, missing would be
    // empty as well.
    EXPECT_GT(checked, 1000u);
    EXPECT_TRUE(missing.empty()) << "first missing: U+" << std::hex << (missing.empty() ? 0 : missing[0]);
    // The check mark Hack lacks comes from the merged symbols.
    EXPECT_NE(context->body_font()->FindGlyphNoFallback(0x2714), nullptr);
    // The lookup does not substitute a fallback glyph, so a character outside the atlas gives
    // null; this line shows that the checks above can fail.
    EXPECT_EQ(context->body_font()->FindGlyphNoFallback(0x4E00), nullptr);  // no fallback font
}

// Names a user's files and folders can carry, in the scripts the embedded fonts have.
TEST(OverlayFonts, FileNamesInTheFontsScriptsHaveTheirGlyphs) {
    auto context = overlay_create_context();
    const char* names[] = {"Привет", "Ελληνικά", "Tiếng Việt", "Ærøskøbing", "Łódź", "Şişli", "Հայերեն",
                           "ქართული", "e\u0301te\u0301", "€100 №5 ½"};
    for (const char* name : names)
        for (uint32_t c : scalars(name))
            EXPECT_NE(context->body_font()->FindGlyphNoFallback(ImWchar(c)), nullptr)
                << name << ": U+" << std::hex << c;
}

TEST(OverlayFonts, TheAtlasIsRasterisedAtTheDrawnSizeAndRebuiltOnlyOnAChange) {
    auto context = overlay_create_context();
    float size_1 = context->body_font()->FontSize;
    uint64_t version = context->atlas_version();
    // Neither call may rebuild: 1 is the density already in use, and 0 is no usable density and is
    // ignored.
    context->set_pixels_per_point(1.0f);
    context->set_pixels_per_point(0.0f);
    EXPECT_EQ(context->atlas_version(), version);
    context->set_pixels_per_point(3.2f);
    EXPECT_GT(context->atlas_version(), version);
    // The font is fetched again after the rebuild instead of reusing an earlier pointer. A size_1
    // of 16, for example, would be rasterised at round(51.2) = 51 pixels.
    EXPECT_FLOAT_EQ(context->body_font()->FontSize, std::round(size_1 * 3.2f));
    ContextScope scope(*context);
    // The global scale of 1 / 3.2 = 0.3125 undoes the enlargement in layout units, so text gets
    // sharper but not bigger. GetIO reads the current ImGui context, hence the scope.
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f / 3.2f);
}

}  // namespace
}  // namespace korvale::overlay
