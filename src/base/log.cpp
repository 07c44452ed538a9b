/*
 * Decides which log records are wanted and passes them to spdlog, to standard error and optionally
 * a file. log() asks enabled(), formats the message and calls write(), which gives the record to
 * the live CaptureSinks and, if the filter agrees, to the logger. All of this shares one State
 * behind one mutex, with atomics beside it that let enabled() answer some calls without locking.
 * init() or init_with() chooses the set-up; without them ensure_logger() builds one from
 * KORVALE_LOG on demand. The mutex is not recursive, so nothing that runs under it may log.
 */
#include "base/log.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/text.hpp"

namespace korvale::logging {

namespace {

// Ignores ASCII case; anything but a complete level name gives nullopt, which Filter::parse takes
// as a target or a problem depending on where it stood.
std::optional<Level> parse_level(std::string_view s) {
    static constexpr std::pair<std::string_view, Level> names[] = {
        {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
        {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
    };
    for (auto [n, l] : names) {
        if (s.size() != n.size()) continue;
        bool same = true;
        // Setting bit 0x20 turns an ASCII capital into its small letter: 'W' (0x57) becomes 'w'
        // (0x77). The names are all small letters, so no other character can match by accident.
        for (size_t i = 0; i < s.size(); ++i)
            if ((s[i] | 0x20) != n[i]) same = false;
        if (same) return l;
    }
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "a::b" covers "a::b" and "a::b::c" but not "a::bc".
bool target_covers(std::string_view prefix, std::string_view target) {
    if (!target.starts_with(prefix)) return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// "[2026-12-15T05:27:32Z INFO  frontend::config] message": UTC to whole seconds, the
// level, the target, then the message (the rest of the line is coloured by level).
constexpr const char* kPattern = "[%Y-%m-%dT%H:%M:%SZ %^%v%$";

std::string_view upper_level(Level l) {
    switch (l) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "";
}

// Lines after the first of a multi-line message are indented by four spaces; control
// characters are escaped, so a message carrying outside text cannot drive the terminal.
std::string format_record(Level level, std::string_view target, std::string_view message) {
    // Closes the bracket that kPattern opened before the time. The level is padded to five
    // characters so that targets line up.
    std::string out = fmt::format("{:<5} {}] ", upper_level(level), target);
    out.reserve(out.size() + message.size());
    // Escaping comes before the indenting and keeps newlines, so each newline seen here is a real
    // line break of the message.
    for (char c : text::escape_controls(message, text::Newlines::Keep)) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

spdlog::level::level_enum to_spd(Level l) {
    switch (l) {
        case Level::Off: return spdlog::level::off;
        case Level::Error: return spdlog::level::err;
        case Level::Warn: return spdlog::level::warn;
        case Level::Info: return spdlog::level::info;
        case Level::Debug: return spdlog::level::debug;
        case Level::Trace: return spdlog::level::trace;
    }
    return spdlog::level::info;
}

// The mutex guards the filter, the logger and the list of captures. The captures are not owned:
// each CaptureSink adds and removes itself.
struct State {
    std::mutex mutex;
    Filter filter;
    std::shared_ptr<spdlog::logger> logger;
    std::vector<CaptureSink*> captures;
    std::atomic<Level> max_level{Level::Info};  // quick reject before locking
    std::atomic<bool> ready{false};             // the filter has been read
    std::atomic<size_t> capture_count{0};       // captures.size(), readable without the lock
};

State& state() {
    // Built on first use, and C++ makes that initialisation thread-safe, so logging works even
    // from the constructors of other static objects.
    static State s;
    return s;
}

// Levels grow with verbosity, so the maximum is the most detailed level that any target can reach:
// "info,sdcard::protocol=trace" gives Trace. A record above it can be refused without looking at
// its target.
Level max_of(const Filter& f) {
    Level m = f.default_level;
    for (auto& d : f.directives) m = std::max(m, d.second);
    return m;
}

// The caller must hold the mutex. Does nothing once a logger exists, so a set-up made by
// init_with() is kept.
void ensure_logger(State& s) {
    if (!s.logger) {
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
        s.logger = std::make_shared<spdlog::logger>("korvale", sink);
        s.logger->set_pattern(kPattern, spdlog::pattern_time_type::utc);
        // spdlog's own level lets everything through, which leaves the decision to Filter alone.
        s.logger->set_level(spdlog::level::trace);
        s.filter = Filter::parse(std::getenv("KORVALE_LOG") ? std::getenv("KORVALE_LOG") : "info");
        s.max_level = max_of(s.filter);
        // Set last: a thread that sees `ready` in enabled() is then sure to see the max_level
        // stored before it.
        s.ready = true;
    }
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Off: return "off";
        case Level::Error: return "error";
        case Level::Warn: return "warn";
        case Level::Info: return "info";
        case Level::Debug: return "debug";
        case Level::Trace: return "trace";
    }
    return "?";
}

// The longest covering target wins wherever it stands: with "a::b=trace,a=warn", the target
// "a::b::c" gets Trace. Two covering targets of equal length are the same text, and >= lets the
// later one win. Without a match the default level applies.
Level Filter::level_for(std::string_view target) const {
    Level level = default_level;
    size_t best = 0;
    bool found = false;
    for (const auto& [prefix, l] : directives) {
        if (target_covers(prefix, target) && (!found || prefix.size() >= best)) {
            level = l;
            best = prefix.size();
            found = true;
        }
    }
    return level;
}

Filter Filter::parse(std::string_view text, std::vector<std::string>* problems) {
    Filter f;
    size_t start = 0;
    // The last item ends at text.size(), which moves start one past it and ends the loop. An empty
    // text makes one pass, finds an empty item and leaves the default of Info.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view item = trim(text.substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            // A word without '=' is a level if it reads as one, and a later one replaces an
            // earlier one. Any other word is a target, which through max_of() also raises the
            // quick limit to Trace.
            if (auto l = parse_level(item)) {
                f.default_level = *l;
            } else {
                // A bare target turns everything on for it.
                f.directives.emplace_back(std::string(item), Level::Trace);
            }
            continue;
        }
        std::string_view target = trim(item.substr(0, eq));
        std::string_view level = trim(item.substr(eq + 1));
        // An unknown level or an empty target, as in "=debug", drops this item alone. Without a
        // problems list it is dropped silently.
        if (auto l = parse_level(level); l && !target.empty()) {
            f.directives.emplace_back(std::string(target), *l);
        } else if (problems) {
            problems->push_back(fmt::format("ignoring log directive \"{}\"", item));
        }
    }
    return f;
}

// Replaces the logger, the filter and the quick limit together under the lock. It may be called
// again, and the captures stay registered.
Status init_with(Filter filter, Style style, const std::filesystem::path* log_file) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto mode = style == Style::Always  ? spdlog::color_mode::always
                : style == Style::Never ? spdlog::color_mode::never
                                        : spdlog::color_mode::automatic;
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode));
    if (log_file) {
        try {
            sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file->string(), /*truncate=*/false));
        } catch (const spdlog::spdlog_ex& e) {
            // Returns before the state is touched, so an earlier logger and filter stay in use
            // when the file cannot be opened.
            return Error(fmt::format("log file {}", log_file->string()), Error(e.what()));
        }
    }
    s.logger = std::make_shared<spdlog::logger>("korvale", sinks.begin(), sinks.end());
    s.logger->set_pattern(kPattern, spdlog::pattern_time_type::utc);
    s.logger->set_level(spdlog::level::trace);
    // Both outputs are unbuffered: a record is in the file as soon as it is logged.
    s.logger->flush_on(spdlog::level::trace);
    s.filter = std::move(filter);
    s.max_level = max_of(s.filter);
    s.ready = true;
    return ok();
}

Status init(const std::filesystem::path* log_file) {
    const char* env = std::getenv("KORVALE_LOG");
    const char* st = std::getenv("KORVALE_LOG_STYLE");
    std::string_view sv = st ? st : "auto";
    // The two words must match exactly; anything else leaves the choice to spdlog, which colours
    // depending on the terminal.
    Style style = sv == "always" ? Style::Always : sv == "never" ? Style::Never : Style::Auto;
    std::vector<std::string> problems;
    Filter f = Filter::parse(env ? env : "info", &problems);
    TRY(init_with(std::move(f), style, log_file));
    // The warnings wait until init_with() has returned: they need the new logger, and warn() takes
    // the mutex that init_with() holds. They pass through the new filter like other records.
    for (auto& p : problems) warn("base::log", "{}", p);
    return ok();
}

// Answers in order of cost: the count of captures, then the quick limit, then the filter under the
// lock. A true result may come from a capture alone, so write() asks the filter again.
bool enabled(std::string_view target, Level level) {
    State& s = state();
    if (s.capture_count.load(std::memory_order_relaxed) != 0) return true;  // captures see everything; write() filters the sinks
    // Before the first record the filter is still the default: read KORVALE_LOG first,
    // or a "debug" there would be ignored until some info record set the logger up.
    if (!s.ready.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.mutex);
        ensure_logger(s);
    }
    if (level > s.max_level.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(s.mutex);
    ensure_logger(s);
    return s.filter.enabled(target, level);
}

struct CaptureSink::Impl {
    Level max_level;
    std::vector<Record> records;
};

// Captures are bounded by their own max_level and not by the filter. The lock is held to the end,
// so captures and sinks receive records in the same order. log() has formatted the message before
// this call, so a formatter that itself logs does not deadlock.
void write(std::string_view target, Level level, std::string_view message) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensure_logger(s);
    for (CaptureSink* c : s.captures) {
        auto* impl = c->impl_;
        if (level <= impl->max_level) impl->records.push_back({level, std::string(target), std::string(message)});
    }
    // The record is passed as an argument to "{}", so braces in a message are not read as format
    // fields.
    if (s.filter.enabled(target, level)) s.logger->log(to_spd(level), "{}", format_record(level, target, message));
}

// The state keeps the address of this object, which is why the class cannot be copied. Recording
// begins at once.
CaptureSink::CaptureSink(Level max_level) : impl_(new Impl{max_level, {}}) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.captures.push_back(this);
    s.capture_count = s.captures.size();
}

// Leaves the list under the lock before the records are freed, so a write() on another thread
// either finishes first or no longer finds this sink.
CaptureSink::~CaptureSink() {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        std::erase(s.captures, this);
        s.capture_count = s.captures.size();
    }
    delete impl_;
}

// Returns a copy made under the lock, which later records and clear() do not change.
std::vector<Record> CaptureSink::records() const {
    std::lock_guard lock(state().mutex);
    return impl_->records;
}

// Works on the copy from records() and must not lock by itself, since records() takes the same
// mutex.
std::vector<std::string> CaptureSink::messages() const {
    std::vector<std::string> out;
    for (auto& r : records()) out.push_back(r.message);
    return out;
}

std::vector<std::string> CaptureSink::messages(Level level) const {
    std::vector<std::string> out;
    for (auto& r : records())
        if (r.level == level) out.push_back(r.message);
    return out;
}

// Drops the records so far; the sink stays registered and goes on capturing.
void CaptureSink::clear() {
    std::lock_guard lock(state().mutex);
    impl_->records.clear();
}

}  // namespace korvale::logging
