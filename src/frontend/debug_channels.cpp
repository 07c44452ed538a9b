#include "frontend/debug_channels.hpp"

namespace korvale::frontend {

Result<DebugChannels> start_debug_servers(const Args& args, const UiSharedHandle&) {
    if (args.hdp && args.dzrp)
        return Error("--debug-protocol both: the HDP and DZRP debug servers are not available yet in this build");
    if (args.hdp) return Error("--debug-protocol hdp: the HDP debug server is not available yet in this build");
    if (args.dzrp) return Error("--debug-protocol dzrp: the DZRP debug server is not available yet in this build");
    return DebugChannels{};
}

bool service_debug_requests(FrameLoop&) { return false; }

}  // namespace korvale::frontend
