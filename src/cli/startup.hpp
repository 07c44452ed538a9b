// The first steps of the process and the one-shot inspection mode: the log set up
// before anything else runs (its file named by --log-file, found in the raw
// arguments so that the parse itself is logged there), and --inspect-snapshot.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace korvale::cli {

// The first "--log-file <path>" or "--log-file=<path>" after the program name; a
// bare "--log-file" as the last argument names none.
std::optional<std::string> find_log_file_arg(std::span<const std::string> args);

// Installs the process logger from KORVALE_LOG and KORVALE_LOG_STYLE, on standard
// error and, when the arguments name one, also in the log file (appended to). A file
// that cannot be created is reported on `err` and logging stays on standard error;
// a log file that is a FIFO, a device or a folder is reported and false returned:
// the process then ends with status 1.
[[nodiscard]] bool init_logging(std::span<const std::string> args, std::FILE* err = stderr);

// Prints "<path>: <summary>" of a snapshot to `out` and returns 0; on a reader
// error logs "dump-snapshot <path>: <error>" and returns 1, printing nothing.
int print_snapshot_summary(const std::filesystem::path& path, std::FILE* out = stdout);

}  // namespace korvale::cli
