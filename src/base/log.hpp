// The logging facade: leveled records with a target (the module path, such as
// "frontend::config"), filtered by KORVALE_LOG ("info,sdcard::protocol=trace":
// a bare level sets the default, target=level overrides it for that target and
// everything below it, the longest matching target wins). spdlog writes them.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace korvale::logging {

enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "error", "warn", ...

// A parsed filter: a default level and per-target overrides.
struct Filter {
    Level default_level = Level::Info;
    std::vector<std::pair<std::string, Level>> directives;

    Level level_for(std::string_view target) const;
    bool enabled(std::string_view target, Level level) const { return level != Level::Off && level <= level_for(target); }

    // Parses "info,sdcard::protocol=trace". Unknown levels are reported, the rest applies.
    static Filter parse(std::string_view text, std::vector<std::string>* problems = nullptr);
};

enum class Style { Auto, Always, Never };

// Sets up the process logger from KORVALE_LOG and KORVALE_LOG_STYLE, writing to
// standard error and, when log_file is given, also to that file (truncated).
Status init(const std::filesystem::path* log_file = nullptr);
// Sets up with an explicit filter and style (tests, and init itself).
Status init_with(Filter filter, Style style, const std::filesystem::path* log_file);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    if (enabled(target, level)) write(target, level, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) { log(Level::Error, target, f, std::forward<A>(args)...); }
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) { log(Level::Warn, target, f, std::forward<A>(args)...); }
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) { log(Level::Info, target, f, std::forward<A>(args)...); }
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) { log(Level::Debug, target, f, std::forward<A>(args)...); }
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) { log(Level::Trace, target, f, std::forward<A>(args)...); }

struct Record {
    Level level;
    std::string target;
    std::string message;
};

// While alive, captures every record that passes the filter (all levels by
// default), so tests can check exact log texts. Records still go to the other sinks.
class CaptureSink {
public:
    explicit CaptureSink(Level max_level = Level::Trace);
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::vector<Record> records() const;
    // Just the messages, in order.
    std::vector<std::string> messages() const;
    // Messages at exactly this level.
    std::vector<std::string> messages(Level level) const;
    void clear();

private:
    friend void write(std::string_view, Level, std::string_view);
    struct Impl;
    Impl* impl_;
};

}  // namespace korvale::logging
