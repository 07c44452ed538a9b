#include "debug_service/hdp/states.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "platform/staged_file.hpp"

namespace korvale::debug_service::hdp {

namespace fs = std::filesystem;

namespace {

// Refuses what must not be read: a folder, FIFO, device or socket, or a file over the
// limit. Nothing at the path passes, for the read to report in the system's words.
Status check_client_file(const fs::path& path, size_t limit) {
    if (auto kind = platform::special_file_kind(path); kind && *kind != "a folder")
        return Error(ErrorCode::InvalidArgument, fmt::format("{} is {}, not a regular file", path.string(), *kind));
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec && size > limit)
        return Error(ErrorCode::InvalidArgument,
                     fmt::format("{} is larger than {} MiB ({} bytes)", path.string(), limit >> 20, size));
    return ok();
}

// A file's error as a reply, naming the file unless the message does already: the
// system's own words ("No such file or directory") do not say which file.
std::string file_error(const fs::path& path, const Error& error) {
    const std::string message = error.message();
    if (message.starts_with(path.string())) return fmt::format("error: {}", message);
    return fmt::format("error: {}: {}", path.string(), message);
}

}  // namespace

Status check_client_path(const fs::path& path) {
    if (auto linked = platform::refuse_final_link(path); !linked)
        return Error(ErrorCode::InvalidArgument, fmt::format("{}: {}", path.string(), linked.error().message()));
    return ok();
}

Result<std::vector<uint8_t>> read_client_file(const fs::path& path, size_t limit) {
    TRY(check_client_path(path));
    TRY(check_client_file(path, limit));
    // The read itself opens without waiting, without following a link put there since,
    // and stops at the limit, in case the file was replaced or grew after the check.
    auto bytes = platform::read_bounded(path, limit, /*follow_final_link=*/false);
    if (!bytes) return Error(bytes.error().root_cause().message());
    return std::move(*bytes);
}

HdpReply hdp_savestate_command(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 2) return HdpReply::usage("usage: savestate <file>");
    const fs::path path(words[1]);
    if (auto linked = check_client_path(path); !linked)
        return HdpReply::failed(fmt::format("error: {}", linked.error().message()));
    auto bytes = ctx.target.save_state(true);
    if (!bytes) return HdpReply::failed(fmt::format("error: {}", bytes.error().message()));
    // Staged beside the target and renamed over it, so a failed write leaves the previous
    // savestate whole; a link put at the path since the check is refused there too.
    auto file = platform::StagedFile::create(path, platform::StagedFile::FinalLink::Refuse);
    if (!file) return HdpReply::failed(file_error(path, file.error()));
    if (auto w = file->write(*bytes); !w) return HdpReply::failed(file_error(path, w.error()));
    if (auto c = file->commit(); !c) return HdpReply::failed(file_error(path, c.error()));
    return HdpReply::ok(fmt::format("saved {}", words[1]));
}

HdpReply hdp_loadstate_command(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 2) return HdpReply::usage("usage: loadstate <file>");
    const fs::path path(words[1]);
    auto bytes = read_client_file(path, kClientFileLimit);
    if (!bytes) return HdpReply::failed(file_error(path, bytes.error()));
    if (auto loaded = ctx.target.load_state(*bytes); !loaded) return HdpReply::failed(file_error(path, loaded.error()));
    return HdpReply::ok(fmt::format("loaded {}", words[1]));
}

HdpReply hdp_loadsnapshot_command(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 2) return HdpReply::usage("usage: loadsnapshot <file.sna|snx|z80|nex>");
    const fs::path path(words[1]);
    // The machine reads the file itself, by its name, to pick the reader by extension;
    // what it must not read is refused here first.
    if (auto linked = check_client_path(path); !linked)
        return HdpReply::failed(fmt::format("error: {}", linked.error().message()));
    if (auto checked = check_client_file(path, kClientFileLimit); !checked)
        return HdpReply::failed(fmt::format("error: {}", checked.error().message()));
    if (auto loaded = ctx.target.load_program_file(path); !loaded)
        return HdpReply::failed(fmt::format("load error: {}", loaded.error().message()));
    ctx.session.pause();
    ctx.target.set_breakpoints_armed(true);
    return HdpReply::ok(fmt::format("loaded {}; paused pc={:04X}", words[1], ctx.machine.pc()));
}

}  // namespace korvale::debug_service::hdp
