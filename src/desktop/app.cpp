#include "desktop/app.hpp"

#include <cstdlib>
#include <memory>

#include <wx/app.h>
#include <wx/init.h>

#include "desktop/main_window.hpp"

namespace korvale::desktop {
namespace {

class KorvaleApp : public wxApp {
public:
    KorvaleApp(frontend::UiSharedHandle ui, std::shared_ptr<bool> window_ran)
        : ui_(std::move(ui)), window_ran_(std::move(window_ran)) {}
    // The toolkit's own command-line parsing is left out: the options are the
    // program's, already parsed.
    bool OnInit() override {
        *window_ran_ = run_app_init(ui_);
        return *window_ran_;
    }

private:
    frontend::UiSharedHandle ui_;
    std::shared_ptr<bool> window_ran_;
};

}  // namespace

void prefer_x11_backend() { setenv("GDK_BACKEND", "x11", /*overwrite=*/0); }

bool run_desktop(frontend::UiSharedHandle ui) {
    auto window_ran = std::make_shared<bool>(false);
    wxApp::SetInstance(new KorvaleApp(std::move(ui), window_ran));
    // GTK is handed only the program's name: every argument was the program's own.
    char name[] = "korvale";
    char* argv[] = {name, nullptr};
    int argc = 1;
    // The loop's own exit code means nothing to the run.
    (void)wxEntry(argc, argv);
    return *window_ran;
}

}  // namespace korvale::desktop
