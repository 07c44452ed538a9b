// Whole machine states to and from files: savestate, loadstate, and loadsnapshot (which
// loads a program or snapshot through the machine's own loader and pauses).
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

// The largest savestate, program or snapshot file a client may name.
inline constexpr size_t kClientFileLimit = size_t(64) << 20;

// A file a debug client named, read whole: only a regular file, opened without waiting,
// and no more than limit bytes, so a FIFO or a device can neither stall the emulation
// thread nor fill memory. Errors for what is refused name the file; an error of the
// system itself is its own text ("No such file or directory").
Result<std::vector<uint8_t>> read_client_file(const std::filesystem::path& path, size_t limit);

// A path a debug client named, for any verb that reads or writes it: refused when a
// symbolic link stands at its end, so that the client reaches only the file it names
// and not the one a link there points at. The error names the path.
Status check_client_path(const std::filesystem::path& path);

HdpReply hdp_savestate_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_loadstate_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_loadsnapshot_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
