#include "desktop/handlers/ui_request.hpp"

#include <wx/frame.h>

#include "base/log.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/handlers/tick.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::handlers::ui_request";

constexpr std::string_view kNames[] = {"FileDialog", "Message", "Preferences", "About", "Setup", "OpenUrl",
                                       "SdScan", "Exit"};

}  // namespace

void run_ui_request(TickState& state, frontend::UiRequest request) {
    if (auto* message = std::get_if<frontend::UiRequest::Message>(&request.value)) {
        show_app_dialog(AppDialogSpec{message->title, message->heading, message->body, ok_button_list(), 480, 240},
                        state.frame);
        return;
    }
    if (std::holds_alternative<frontend::UiRequest::Exit>(request.value)) {
        if (state.frame) state.frame->Close(false);
        return;
    }
    logging::info(kTarget, "ui request {}: not available in this build yet", kNames[request.number() % 8]);
}

}  // namespace korvale::desktop
