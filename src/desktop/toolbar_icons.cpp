#include "desktop/toolbar_icons.hpp"

#include <array>

namespace korvale::desktop {
namespace {

#define KORVALE_SVG(body)                                                                                   \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "          \
    "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "                    \
    "stroke-linejoin=\"round\">" body "</svg>"

struct IconEntry {
    std::string_view name;
    std::string_view document;
};

constexpr std::array<IconEntry, kToolbarIconCount> kIcons = {{
    // An opened folder: its back, and the front flap tilted towards the viewer.
    {"Open", KORVALE_SVG("<path d=\"M3 19V6a1 1 0 0 1 1-1h5l2 2h8a1 1 0 0 1 1 1v2\"/>"
                         "<path d=\"M3 19l3-8h16l-3 8z\"/>")},
    // A circular arrow.
    {"Reset", KORVALE_SVG("<path d=\"M3 12a9 9 0 1 0 3-6.7\"/><path d=\"M3 3v6h6\"/>")},
    // The power symbol.
    {"Power", KORVALE_SVG("<path d=\"M18.4 6.6a9 9 0 1 1-12.8 0\"/><line x1=\"12\" y1=\"2\" x2=\"12\" y2=\"12\"/>")},
    // A camera.
    {"Screenshot", KORVALE_SVG("<path d=\"M3 8a1 1 0 0 1 1-1h3l2-3h6l2 3h3a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1H4"
                               "a1 1 0 0 1-1-1z\"/><circle cx=\"12\" cy=\"13\" r=\"4\"/>")},
    // Two upright bars.
    {"Pause", KORVALE_SVG("<rect x=\"6\" y=\"4\" width=\"4\" height=\"16\" rx=\"1\"/>"
                          "<rect x=\"14\" y=\"4\" width=\"4\" height=\"16\" rx=\"1\"/>")},
    // A triangle pointing right.
    {"Play", KORVALE_SVG("<path d=\"M6 4l14 8-14 8z\"/>")},
    // A square with rounded corners.
    {"Stop", KORVALE_SVG("<rect x=\"5\" y=\"5\" width=\"14\" height=\"14\" rx=\"2\"/>")},
    // Two triangles pointing left.
    {"Rewind", KORVALE_SVG("<path d=\"M11 19l-9-7 9-7z\"/><path d=\"M22 19l-9-7 9-7z\"/>")},
    // An arrow down onto a line: one instruction.
    {"Step", KORVALE_SVG("<line x1=\"12\" y1=\"3\" x2=\"12\" y2=\"15\"/><path d=\"M7 10l5 5 5-5\"/>"
                         "<line x1=\"5\" y1=\"20\" x2=\"19\" y2=\"20\"/>")},
    // An arc jumping over a dot.
    {"StepOver", KORVALE_SVG("<path d=\"M4 14a8 8 0 0 1 15-4\"/><path d=\"M20 4v6h-6\"/>"
                             "<circle cx=\"12\" cy=\"19\" r=\"1\"/>")},
    // An arrow curving back.
    {"StepBack", KORVALE_SVG("<path d=\"M9 14l-5-5 5-5\"/><path d=\"M4 9h10a6 6 0 0 1 0 12h-3\"/>")},
    // A circle around a dot.
    {"Breakpoint", KORVALE_SVG("<circle cx=\"12\" cy=\"12\" r=\"9\"/><circle cx=\"12\" cy=\"12\" r=\"3\"/>")},
    // A circle struck through.
    {"BreakpointClear", KORVALE_SVG("<circle cx=\"12\" cy=\"12\" r=\"9\"/><line x1=\"5.6\" y1=\"5.6\" x2=\"18.4\" "
                                    "y2=\"18.4\"/>")},
    // A tag with a hole: a name on an address.
    {"Symbols", KORVALE_SVG("<path d=\"M3 12V4a1 1 0 0 1 1-1h8l9 9-9 9z\"/><circle cx=\"8\" cy=\"8\" r=\"1.5\"/>")},
    // An insect: body, head, feelers and three pairs of legs.
    {"Debugger", KORVALE_SVG("<rect x=\"8\" y=\"8\" width=\"8\" height=\"12\" rx=\"4\"/>"
                             "<path d=\"M9 8a3 3 0 0 1 6 0\"/><path d=\"M10 5L8 3\"/><path d=\"M14 5l2-2\"/>"
                             "<line x1=\"4\" y1=\"11\" x2=\"8\" y2=\"12\"/><line x1=\"20\" y1=\"11\" x2=\"16\" y2=\"12\"/>"
                             "<line x1=\"4\" y1=\"15\" x2=\"8\" y2=\"15\"/><line x1=\"20\" y1=\"15\" x2=\"16\" y2=\"15\"/>"
                             "<line x1=\"5\" y1=\"20\" x2=\"8.5\" y2=\"18\"/><line x1=\"19\" y1=\"20\" x2=\"15.5\" y2=\"18\"/>")},
    // A screen crossed by horizontal lines.
    {"Scanlines", KORVALE_SVG("<rect x=\"3\" y=\"4\" width=\"18\" height=\"16\" rx=\"2\"/>"
                              "<line x1=\"6\" y1=\"9\" x2=\"18\" y2=\"9\"/><line x1=\"6\" y1=\"12\" x2=\"18\" y2=\"12\"/>"
                              "<line x1=\"6\" y1=\"15\" x2=\"18\" y2=\"15\"/>")},
    // A chip with pins on every side.
    {"Cpu", KORVALE_SVG("<rect x=\"6\" y=\"6\" width=\"12\" height=\"12\" rx=\"1\"/>"
                        "<rect x=\"10\" y=\"10\" width=\"4\" height=\"4\"/>"
                        "<path d=\"M10 2v4M14 2v4M10 18v4M14 18v4M2 10h4M2 14h4M18 10h4M18 14h4\"/>")},
}};

#undef KORVALE_SVG

}  // namespace

std::optional<ToolbarIcon> toolbar_icon_of(uint8_t number) {
    if (number >= kToolbarIconCount) return std::nullopt;
    return ToolbarIcon(number);
}

std::string_view toolbar_icon_name(ToolbarIcon icon) { return kIcons[size_t(icon) % kIcons.size()].name; }

std::string_view icon_document(ToolbarIcon icon) { return kIcons[size_t(icon) % kIcons.size()].document; }

std::string_view icon_colour(bool dark) { return dark ? "#e6e6e6" : "#303030"; }

std::string tinted_icon_document(ToolbarIcon icon, bool dark) {
    constexpr std::string_view from = "stroke=\"currentColor\"";
    const std::string to = "stroke=\"" + std::string(icon_colour(dark)) + "\"";
    const std::string_view doc = icon_document(icon);
    std::string out;
    out.reserve(doc.size());
    size_t at = 0;
    for (size_t hit = doc.find(from); hit != std::string_view::npos; hit = doc.find(from, at)) {
        out.append(doc, at, hit - at);
        out += to;
        at = hit + from.size();
    }
    out.append(doc, at);
    return out;
}

}  // namespace korvale::desktop
