// The Sprite RAM window: the Next's sprite patterns as one picture, renewed every frame
// while "Live" is checked, else frozen until "Refresh". It only sets flags in the shared
// record; the frame loop publishes the picture there, and the panel paints whatever
// picture is there. UI thread only.
#pragma once

#include <memory>

#include "desktop/sprite_picture.hpp"
#include "frontend/ui_shared.hpp"

class wxButton;
class wxCheckBox;
class wxFrame;
class wxPanel;

namespace korvale::desktop {

class SpriteWindow {
public:
    // Builds the frame, hidden.
    explicit SpriteWindow(frontend::UiSharedHandle ui);
    // Destroys the frame at once when it still exists.
    ~SpriteWindow();
    SpriteWindow(const SpriteWindow&) = delete;
    SpriteWindow& operator=(const SpriteWindow&) = delete;

    // Every tick while the window is wanted: repaints the picture and sets the status.
    void refresh(SpriteStatus status);
    void set_shown(bool shown);

    // Null once the toolkit has destroyed them.
    wxFrame* frame() const;
    wxCheckBox* live_box() const;
    wxButton* refresh_button() const;
    wxPanel* picture() const;

    struct Parts;

private:
    std::shared_ptr<Parts> parts_;
};

}  // namespace korvale::desktop
