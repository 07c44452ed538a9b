#include "desktop/app_icon.hpp"

#include <png.h>

#include <algorithm>
#include <mutex>

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/icon.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include "base/log.hpp"
#include "desktop/rgba_bitmap.hpp"
#include "desktop/wx_text.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::app_icon";

std::string_view colour_type_name(uint8_t type) {
    switch (type) {
        case 0: return "Grayscale";
        case 2: return "Rgb";
        case 3: return "Indexed";
        case 4: return "GrayscaleAlpha";
        case 6: return "Rgba";
    }
    return "Unknown";
}

std::string_view bit_depth_name(uint8_t depth) {
    switch (depth) {
        case 1: return "One";
        case 2: return "Two";
        case 4: return "Four";
        case 8: return "Eight";
        case 16: return "Sixteen";
    }
    return "Unknown";
}

// The block of source rows (or columns) that output row `o` of `out` covers: from the
// floor of its start to the ceiling of its end, so that blocks share an edge row when
// the ratio is not whole.
std::pair<uint32_t, uint32_t> block(uint32_t o, uint32_t in, uint32_t out) {
    const uint64_t start = uint64_t(o) * in / out;
    uint64_t end = (uint64_t(o + 1) * in + out - 1) / out;
    end = std::min<uint64_t>(end, in);
    end = std::max<uint64_t>(end, start + 1);
    return {uint32_t(start), uint32_t(end)};
}

}  // namespace

std::optional<AppIcon> decode_icon_png(std::span<const uint8_t> png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        logging::warn(kTarget, "app icon: PNG header decode failed: {}", image.message);
        return std::nullopt;
    }
    // The header was read, so the IHDR chunk stands at its fixed place after the signature.
    const uint8_t bit_depth = png[24];
    const uint8_t colour_type = png[25];
    size_t bytes = 0;
    if (__builtin_mul_overflow(size_t(image.width), size_t(image.height), &bytes) ||
        __builtin_mul_overflow(bytes, size_t(4), &bytes)) {
        png_image_free(&image);
        logging::warn(kTarget, "app icon: PNG output buffer size overflow");
        return std::nullopt;
    }
    AppIcon icon;
    icon.width = image.width;
    icon.height = image.height;
    icon.rgba.assign(bytes, 0);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
        logging::warn(kTarget, "app icon: PNG decode failed: {}", image.message);
        return std::nullopt;
    }
    if (colour_type != 6 || bit_depth != 8) {
        logging::warn(kTarget, "app icon: expected 8-bit RGBA PNG, got {}/{} — using default icon",
                      colour_type_name(colour_type), bit_depth_name(bit_depth));
        return std::nullopt;
    }
    return icon;
}

const std::optional<AppIcon>& app_icon() {
    static const std::optional<AppIcon> icon = decode_icon_png(kAppIconPng);
    return icon;
}

std::vector<uint8_t> reduce_icon(const AppIcon& icon, uint32_t size) {
    std::vector<uint8_t> out(size_t(size) * size * 4, 0);
    for (uint32_t oy = 0; oy < size; ++oy) {
        const auto [y0, y1] = block(oy, icon.height, size);
        for (uint32_t ox = 0; ox < size; ++ox) {
            const auto [x0, x1] = block(ox, icon.width, size);
            uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
            for (uint32_t y = y0; y < y1; ++y) {
                const uint8_t* p = &icon.rgba[(size_t(y) * icon.width + x0) * 4];
                for (uint32_t x = x0; x < x1; ++x, p += 4) {
                    r += uint64_t(p[0]) * p[3];
                    g += uint64_t(p[1]) * p[3];
                    b += uint64_t(p[2]) * p[3];
                    a += p[3];
                    ++n;
                }
            }
            n = std::max<uint64_t>(n, 1);
            uint8_t* o = &out[(size_t(oy) * size + ox) * 4];
            if (a != 0) {
                o[0] = uint8_t(r / a);
                o[1] = uint8_t(g / a);
                o[2] = uint8_t(b / a);
            }
            o[3] = uint8_t(a / n);
        }
    }
    return out;
}

std::optional<wxBitmap> scale_app_icon(uint32_t size) {
    const std::optional<AppIcon>& icon = app_icon();
    if (!icon || size == 0) return std::nullopt;
    return bitmap_from_rgba(reduce_icon(*icon, size), size, size);
}

void apply_app_icon(wxTopLevelWindow& window) {
    const std::optional<AppIcon>& icon = app_icon();
    if (!icon) return;
    if (std::optional<wxBitmap> bitmap = scale_app_icon(icon->width)) {
        wxIcon frame_icon;
        frame_icon.CopyFromBitmap(*bitmap);
        window.SetIcon(frame_icon);
    }
}

wxStaticBitmap* make_app_logo(wxWindow* parent, uint32_t size) {
    std::optional<wxBitmap> normal = scale_app_icon(size);
    if (!normal) return nullptr;
    // GTK scales by whole factors and reports device-independent sizes, so the control
    // never measures wider than asked: a bundle with a bitmap for double density lets
    // the toolkit pick the sharp one, never more than the icon's own size.
    wxVector<wxBitmap> bitmaps;
    bitmaps.push_back(*normal);
    if (std::optional<wxBitmap> dense = scale_app_icon(std::min<uint32_t>(size * 2, 256)))
        bitmaps.push_back(*dense);
    return new wxStaticBitmap(parent, wxID_ANY, wxBitmapBundle::FromBitmaps(bitmaps), wxDefaultPosition,
                              parent->FromDIP(wxSize(int(size), int(size))), 0);
}

int32_t show_app_dialog(AppDialogSpec spec, wxWindow* parent, std::vector<DialogLink> links) {
    auto* dialog = new wxDialog(parent, wxID_ANY, to_wx(spec.title), wxDefaultPosition,
                                wxSize(spec.width, spec.height), wxDEFAULT_DIALOG_STYLE);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    outer->Add(top, 1, wxALL | wxEXPAND, 6);
    int logo_width = 0;
    if (wxStaticBitmap* logo = make_app_logo(dialog, 56)) {
        top->Add(logo, 0, wxALL, 10);
        logo_width = logo->GetSize().x + 20;
    }
    auto* column = new wxBoxSizer(wxVERTICAL);
    top->Add(column, 1, wxALL | wxEXPAND, 4);
    wxStaticText* heading = nullptr;
    if (!spec.heading.empty()) {
        heading = new wxStaticText(dialog, wxID_ANY, to_wx(spec.heading), wxDefaultPosition, wxDefaultSize, 0);
        heading->SetName("heading");
        heading->SetFont(wxFont(wxFontInfo(15).Family(wxFONTFAMILY_SWISS).Bold()));
        column->Add(heading, 0, wxALL, 8);
    }
    // The body scrolls inside its own panel, so that a body taller than the screen is
    // still all there to read.
    auto* scroller = new wxScrolledWindow(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    scroller->SetName("body");
    // The message is read, not worked: Tab goes from button to button.
    scroller->DisableFocusFromKeyboard();
    auto* body = new wxStaticText(scroller, wxID_ANY, to_wx(spec.body), wxDefaultPosition, wxDefaultSize, 0);
    auto* body_sizer = new wxBoxSizer(wxVERTICAL);
    body_sizer->Add(body, 0, wxEXPAND);
    scroller->SetSizer(body_sizer);
    scroller->SetScrollRate(0, 10);
    const bool has_links = !links.empty();
    if (!has_links) {
        column->Add(scroller, 1, wxALL | wxEXPAND, 8);
    } else {
        // The body and its row of links share the body's place.
        auto* inner = new wxBoxSizer(wxVERTICAL);
        column->Add(inner, 1, wxALL | wxEXPAND, 8);
        inner->Add(scroller, 1, wxALL | wxEXPAND, 4);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        inner->Add(row, 0, wxALL, 4);
        for (DialogLink& link : links) {
            auto* button = new wxButton(dialog, wxID_ANY, to_wx(link.label));
            button->Bind(wxEVT_BUTTON, [act = std::move(link.on_click)](wxCommandEvent&) {
                if (act) act();
            });
            row->Add(button, 0, wxALL, 4);
        }
    }
    outer->Add(new wxStaticLine(dialog, wxID_ANY), 0, wxLEFT | wxRIGHT | wxEXPAND, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer(1);
    wxButton* first = nullptr;
    for (const DialogButton& b : spec.buttons) {
        auto* button = new wxButton(dialog, b.id, to_wx(b.label));
        if (!first) first = button;
        const int32_t id = b.id;
        button->Bind(wxEVT_BUTTON, [dialog, id](wxCommandEvent&) {
            if (dialog->IsModal()) dialog->EndModal(id);
        });
        buttons->Add(button, 0, wxALL, 4);
        // A message with one answer takes it from Return, as message boxes do.
        if (spec.buttons.size() == 1) button->SetDefault();
    }
    outer->Add(buttons, 0, wxALL | wxEXPAND, 6);
    dialog->SetSizer(outer);

    // The width is the caller's; the platform's static text does not break lines by
    // itself, so the body is wrapped to what that width leaves it.
    const wxSize given = dialog->GetSize();
    const int width = spec.width > 0 ? dialog->FromDIP(spec.width) : given.x;
    const int frame_extra = given.x - dialog->GetClientSize().x;
    const int column_width = width - frame_extra - 2 * 6 - logo_width - 2 * 4 - 2 * 8;
    const int text_width =
        column_width - (has_links ? 2 * 4 : 0) - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, dialog) - 4;
    // The heading names the file or the card, which can be longer than a line: it wraps
    // like the body rather than being cut at the dialog's edge.
    if (heading) heading->Wrap(std::max(column_width, 40));
    body->Wrap(std::max(text_width, 40));
    const wxSize text = body->GetBestSize();
    scroller->SetVirtualSize(text);
    // A body longer than the given height grows the dialog by what it lacks, up to the
    // screen; past that it scrolls. Controls take their real sizes only once shown, so
    // the fit is made again then.
    const int least = spec.height > 0 ? dialog->FromDIP(spec.height) : given.y;
    dialog->SetSize(width, least);
    const auto fit = [dialog, scroller, text, width, least, parent] {
        dialog->Layout();
        const int missing = text.y - scroller->GetClientSize().y;
        if (missing <= 0) return;
        const int display = wxDisplay::GetFromWindow(parent ? parent : dialog);
        const int screen = wxDisplay(display == wxNOT_FOUND ? 0u : unsigned(display)).GetClientArea().height;
        const int height = std::max(least, std::min(dialog->GetSize().y + missing, screen));
        if (height == dialog->GetSize().y) return;
        dialog->SetSize(width, height);
        dialog->Layout();
        dialog->CentreOnParent(wxBOTH);
    };
    fit();
    dialog->CentreOnParent(wxBOTH);
    dialog->CallAfter(fit);
    // The first button has the keyboard as the dialog opens, as in any message box, so
    // Tab and Space reach the answers in their order; GTK would otherwise focus nothing.
    if (first) dialog->CallAfter([first] { first->SetFocus(); });
    const int result = dialog->ShowModal();
    dialog->Destroy();
    return result;
}

std::vector<DialogButton> ok_button_list() { return {DialogButton{"OK", 5100}}; }

}  // namespace korvale::desktop
