/*
 * Turns the first usable path of a file drop into requests in the shared record. The drop target
 * converts the names and locks the record, route_dropped_files classifies each path and writes the
 * requests, and install_drop_target ties this to a window.
 */
#include "desktop/handlers/drop.hpp"

#include <wx/dnd.h>
#include <wx/window.h>

#include "base/log.hpp"
#include "frontend/media.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::handlers::drop_files";

// The window owns its drop target once it is set, so nothing here deletes it.
class FileDrop : public wxFileDropTarget {
public:
    explicit FileDrop(frontend::UiSharedHandle ui) : ui_(std::move(ui)) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
        std::vector<std::filesystem::path> paths;
        paths.reserve(names.size());
        // The file system's own bytes, whatever the locale says.
        for (const wxString& name : names) paths.emplace_back(std::string(name.fn_str().data()));
        // The temporary lock lasts to the end of the statement, so other threads see the machine
        // and file requests appear together.
        route_dropped_files(*ui_.lock(), paths);
        return true;
    }

private:
    frontend::UiSharedHandle ui_;
};

}  // namespace

std::string quoted_path_list(const std::vector<std::filesystem::path>& paths) {
    std::string out = "[";
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (const char c : paths[i].string()) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

void route_dropped_files(frontend::UiShared& ui, const std::vector<std::filesystem::path>& paths) {
    for (const std::filesystem::path& path : paths) {
        const std::optional<frontend::MediaKind> kind = frontend::media_kind_of_path(path);
        if (!kind) continue;
        // A machine is requested only when the file needs another than the current one; the file
        // request follows either way.
        if (const std::optional<machines::MachineKind> needed = frontend::machine_for_path(path, kind, ui.machine_kind);
            needed && *needed != ui.machine_kind)
            ui.machine_request = *needed;
        if (*kind == frontend::MediaKind::Savestate)
            ui.load_state_request = path;
        else
            ui.open_file_request = path;
        logging::info(kTarget, "open: {}", path.string());
        return;
    }
    // Also reached with an empty list, which is logged as [].
    logging::warn(kTarget, "open: none of {} is a file Korvale opens", quoted_path_list(paths));
}

void install_drop_target(wxWindow* canvas, frontend::UiSharedHandle ui) {
    if (canvas) canvas->SetDropTarget(new FileDrop(std::move(ui)));
}

}  // namespace korvale::desktop
