// bench-deps: korvale::frontend korvale::machines korvale::debugger
// What a debugger client waits for one HDP request: `reg` round trips on loopback to a
// paused 48K served by the real frame loop, median and 99th percentile. The goal is a
// median under a millisecond.
// Usage: hdp_round_trip [ROM folder] [round trips]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "frontend/debug_channels.hpp"
#include "frontend/frame_loop.hpp"
#include "machines/spectrum48k.hpp"
#include "test_support/line_client.hpp"

// Plays both ends of the conversation in one process: a second thread runs the frame loop that
// answers requests, while this thread is the client and times one send and its reply at a time.
// The servers start first, because their port and channel ends are needed to connect and to build
// the loop. The loop is told to close and joined before the samples are sorted and printed.
int main(int argc, char** argv) {
    using namespace korvale;
    const std::filesystem::path roms =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(KORVALE_SOURCE_DIR) / "../shared/testdata/roms";
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2000;
    auto machine = machines::Spectrum48K::from_rom_file(roms / "48.rom");
    if (!machine) {
        std::fprintf(stderr, "no 48K ROM in %s\n", roms.string().c_str());
        return 1;
    }
    for (int i = 0; i < 100; ++i) (*machine)->run_frame_hooked();

    frontend::Args args;
    args.hdp = true;
    // Port 0 lets the system pick a free port; the real one is read back from the debug endpoints.
    args.hdp_port = 0;
    frontend::UiSharedHandle ui = frontend::UiSharedHandle::create();
    Result<frontend::DebugChannels> channels = frontend::start_debug_servers(args, ui);
    if (!channels || channels->servers_started != 1) {
        std::fprintf(stderr, "the HDP server did not start\n");
        return 1;
    }
    const uint16_t port = ui.lock()->debug_endpoints.at(0).port;

    frontend::FrameLoop loop(ui, std::move(*machine), frontend::system_loop_clock());
    loop.debug = std::move(channels->ends);
    // Paused before the thread starts, while no other thread can touch the loop.
    loop.debug_session.pause();
    std::thread emulation([&loop] { frontend::frame_loop_run(loop); });

    std::vector<double> micros;
    {
        test_support::LineClient client(port);
        if (!client.read_frame()) {
            std::fprintf(stderr, "no banner\n");
            return 1;
        }
        for (long i = 0; i < 100; ++i) (void)(client.send("reg\n") && client.read_frame());  // warm up
        micros.reserve(size_t(count));
        for (long i = 0; i < count; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!client.send("reg\n") || !client.read_frame()) {
                std::fprintf(stderr, "round trip %ld failed\n", i);
                // Samples taken before the failure are kept and still reported; only an empty set
                // makes the exit code 1.
                break;
            }
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    ui.lock()->close_requested = true;
    emulation.join();
    if (micros.empty()) return 1;
    std::sort(micros.begin(), micros.end());
    // Indexes the sorted samples: with 2000 of them, 0.5 picks index 1000 and 0.99 index 1980. The
    // clamp keeps q = 1 in range, and size() - 1 relies on the empty check above.
    const auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    std::printf("hdp reg round trip, %zu samples: median %.1f us, p99 %.1f us, min %.1f us, max %.1f us\n",
                micros.size(), at(0.5), at(0.99), micros.front(), micros.back());
    return 0;
}
