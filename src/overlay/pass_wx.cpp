// The pass's view of a real canvas: its size in window units and the display it is on.
#include <wx/display.h>
#include <wx/window.h>

#include "overlay/pass.hpp"

namespace korvale::overlay {

void OverlayPass::paint(OverlaySnapshot snapshot, wxWindow& canvas, uint32_t width_px, uint32_t height_px) {
    CanvasView view;
    view.width_px = width_px;
    view.height_px = height_px;
    view.width_units = canvas.GetClientSize().GetWidth();
    int index = wxDisplay::GetFromWindow(&canvas);
    if (index >= 0) view.display = uint32_t(index);
    view.measure = [](uint32_t display) {
        wxDisplay d(display);
        return DisplayMeasurement{d.GetName().utf8_string(), d.GetGeometry().GetHeight(), float(d.GetPPI().GetHeight())};
    };
    paint(std::move(snapshot), view);
}

}  // namespace korvale::overlay
