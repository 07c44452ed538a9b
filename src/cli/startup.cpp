#include "cli/startup.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/log.hpp"
#include "frontend/media.hpp"
#include "machines/savestate_container.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "spectrum/snapshot.hpp"

namespace korvale::cli {

std::optional<std::string> find_log_file_arg(std::span<const std::string> args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--log-file") {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
        if (args[i].starts_with("--log-file=")) return args[i].substr(11);
    }
    return std::nullopt;
}

bool init_logging(std::span<const std::string> args, std::FILE* err) {
    const auto arg = find_log_file_arg(args);
    if (arg) {
        // Made sure of here first so that the failure can be told in the system's words;
        // the logger then opens it again for its own sink, appending to what a run
        // before left there.
        if (auto created = platform::create_log_file(std::filesystem::path(*arg)); !created) {
            // A FIFO, a device or a folder is no log file: the run would not be the one
            // asked for, so nothing runs (a FIFO would otherwise hold the start for ever).
            if (created.error().code() == ErrorCode::InvalidArgument) {
                fmt::print(err, "error: --log-file {}: {}; nothing was run\n", *arg, created.error().to_string());
                std::fflush(err);
                return false;
            }
            fmt::print(err, "--log-file {}: {} — logging to stderr only\n", *arg, created.error().to_string());
            std::fflush(err);
        } else {
            const std::filesystem::path path(*arg);
            if (auto r = logging::init(&path); r) return true;
            else {
                fmt::print(err, "--log-file {}: {} — logging to stderr only\n", *arg, r.error().to_string());
                std::fflush(err);
            }
        }
    }
    (void)logging::init(nullptr);
    return true;
}

namespace {

int print_summary_line(const std::filesystem::path& path, const std::string& line, std::FILE* out) {
    fmt::print(out, "{}: {}\n", path.string(), line);
    if (std::fflush(out) != 0) {
        // Losing the one thing this mode produces is not a success.
        std::fprintf(stderr, "korvale: cannot write the snapshot summary: %s\n", std::strerror(errno));
        std::abort();
    }
    return 0;
}

}  // namespace

int print_snapshot_summary(const std::filesystem::path& path, std::FILE* out) {
    // A folder or a FIFO is no snapshot, and a FIFO would be waited on for ever.
    if (auto refused = platform::refuse_special_file(path); !refused) {
        logging::error("korvale", "dump-snapshot {}: cannot read {}: {}", path.string(), path.string(),
                       refused.error().to_string());
        return 1;
    }
    // The savestates the program writes are described from their header and payload.
    if (frontend::lower_extension(path) == "kvst") {
        const Result<std::vector<uint8_t>> bytes = platform::read_bounded(path, machines::kMaxSavestateFileBytes);
        const Result<std::string> line =
            bytes ? machines::savestate_describe(*bytes) : Result<std::string>(std::unexpected(bytes.error()));
        if (!line) {
            logging::error("korvale", "dump-snapshot {}: {}", path.string(), line.error().to_string());
            return 1;
        }
        return print_summary_line(path, *line, out);
    }
    auto snap = spectrum::load_snapshot_path(path);
    if (!snap) {
        // The reader's words, then the system's reason when it gave one.
        logging::error("korvale", "dump-snapshot {}: {}", path.string(), snap.error().to_string());
        return 1;
    }
    return print_summary_line(path, spectrum::describe(*snap), out);
}

}  // namespace korvale::cli
