// The program's own icon, decoded once from the PNG built into the executable, the
// logos that dialogs make of it, and the one modal message dialog that every desktop
// dialog shares.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class wxBitmap;
class wxStaticBitmap;
class wxTopLevelWindow;
class wxWindow;

namespace korvale::desktop {

// Straight-alpha RGBA rows, top to bottom.
struct AppIcon {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The PNG bytes built into the program.
extern const std::span<const uint8_t> kAppIconPng;

// Decodes an icon PNG; none, with one warning logged, when it is not an 8-bit RGBA PNG.
std::optional<AppIcon> decode_icon_png(std::span<const uint8_t> png);

// The built-in icon, decoded on the first call (from any thread) and never again.
const std::optional<AppIcon>& app_icon();

// The icon reduced (or, at sizes above its own, sampled) to size × size with an
// alpha-weighted box filter: each output pixel averages the block of source pixels
// from the floor of its start to the ceiling of its end, colours weighted by alpha.
std::vector<uint8_t> reduce_icon(const AppIcon& icon, uint32_t size);

// The built-in icon as a bitmap of size × size; none without an icon.
std::optional<wxBitmap> scale_app_icon(uint32_t size);

// Gives a window the built-in icon at its own size; nothing without an icon.
void apply_app_icon(wxTopLevelWindow& window);

// A logo of `size` device-independent pixels in `parent`; none without an icon.
wxStaticBitmap* make_app_logo(wxWindow* parent, uint32_t size);

struct DialogButton {
    std::string label;
    int32_t id = 0;  // returned when pressed; 5100 (OK) and 5101 (Cancel) also take Escape and the close box
};

// A button under the body that acts without ending the dialog.
struct DialogLink {
    std::string label;
    std::function<void()> on_click;
};

struct AppDialogSpec {
    std::string title;
    std::string heading;  // empty: no heading
    std::string body;
    std::vector<DialogButton> buttons;  // left to right
    int32_t width = -1;   // device-independent pixels; -1 keeps the toolkit's default
    int32_t height = -1;  // the least height: a longer body grows the dialog, then scrolls
};

// Shows the dialog modally; the id of the button that ended it, 5101 for the close box
// without a matching button. Links sit in a row under the body, left to right.
int32_t show_app_dialog(AppDialogSpec spec, wxWindow* parent, std::vector<DialogLink> links = {});

// One "OK" button, id 5100.
std::vector<DialogButton> ok_button_list();

}  // namespace korvale::desktop
