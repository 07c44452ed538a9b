// The korvale program: logging first, then the command line resolved against the
// configuration, then exactly one run mode.
#include <memory>
#include <string>
#include <vector>

#include "cli/resolve.hpp"
#include "cli/startup.hpp"
#include "desktop/windowed.hpp"
#include "frontend/headless.hpp"
#include "frontend/run.hpp"
#include "frontend/test_runner.hpp"

int main(int argc, char** argv) {
    using namespace korvale::cli;
    const std::vector<std::string> raw(argv, argv + argc);
    // The console needs no attaching on Linux: a terminal's handles are already ours.
    if (!init_logging(raw)) return 1;
    // The one configuration store of the process, handed to whatever reads or saves settings.
    // Shared: the window's workers, which nobody joins, hold it too.
    const auto store = std::make_shared<korvale::platform::ConfigStore>(korvale::frontend::default_config_path());
    korvale::platform::ConfigStore& config = *store;
    const Args args = parse_args(argc, argv, config);

    if (args.inspect_snapshot) return print_snapshot_summary(*args.inspect_snapshot);
    if (args.run_tests) return korvale::frontend::run_test_suite(args, config.path());
    if (args.screenshot || args.video) return korvale::frontend::run_capture(args, config.path());
    if (args.headless) return korvale::frontend::run_headless_server(args, config);
    return korvale::desktop::run_windowed(args, store);
}
