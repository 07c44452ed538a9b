#include "desktop/update_dialog.hpp"

#include "desktop/open_url.hpp"
#include "desktop/update_text.hpp"

namespace korvale::desktop {

void show_update_dialog(const frontend::ToolEntry& entry, wxWindow* parent, platform::ConfigStore* store) {
    // Each link keeps its own copy of the address it opens.
    std::vector<DialogLink> links = {{"Release Notes…", [url = entry.notes_url] { open_url(url); }},
                                     {"Download…", [url = entry.downloads_url] { open_url(url); }}};
    const int32_t id = show_app_dialog(update_dialog_spec(entry), parent, std::move(links));
    remember_update_choice(id, entry, store);
}

}  // namespace korvale::desktop
