/*
 * Turns a stream of keyed reports into the lines to log now, with the clock and the output left to
 * the caller. pass() either counts a repeat or, on a new key, takes out what is pending through
 * flush() and lets the new report through. resting() adds to skipped_, which pass() and flush()
 * both print and zero, so skips come out with the next summary line.
 */
#include "base/repeated_reports.hpp"

#include <fmt/format.h>

namespace korvale::base {

namespace {
std::string times(uint64_t n) { return n == 1 ? std::string("once") : fmt::format("{} times", n); }
}  // namespace

std::vector<std::string> RepeatedReports::pass(const std::string& key, const std::string& report,
                                               Clock::time_point now) {
    std::vector<std::string> lines;
    if (key == last_key_ && !last_key_.empty()) {
        ++held_;
        last_report_ = report;
        if (now - logged_at_ < kInterval) return lines;
        const double seconds = std::chrono::duration<double>(now - logged_at_).count();
        // held_ already counts the current report: three held back and a fourth at 1.2 s give "4
        // times in the last 1.2 s".
        std::string line = fmt::format("{} ({} in the last {:.1f} s", report, times(held_), seconds);
        if (skipped_ > 0) line += fmt::format("; {} skipped while it rested", times(skipped_));
        lines.push_back(line + ")");
        held_ = skipped_ = 0;
        logged_at_ = now;
        return lines;
    }
    // Has to come before last_report_ is replaced, as flush() prints the old text. An empty key
    // lands here each time, so such reports are not held back.
    if (std::optional<std::string> held = flush()) lines.push_back(std::move(*held));
    lines.push_back(report);
    last_key_ = key;
    last_report_ = report;
    logged_at_ = now;
    return lines;
}

std::optional<std::string> RepeatedReports::flush() {
    if (held_ == 0 && skipped_ == 0) return std::nullopt;
    std::string counts =
        held_ == 0 ? std::string() : held_ == 1 ? std::string("once more") : fmt::format("{} more times", held_);
    if (skipped_ > 0) counts += fmt::format("{}{} skipped while it rested", counts.empty() ? "" : "; ", times(skipped_));
    held_ = skipped_ = 0;
    return fmt::format("{} ({})", last_report_, counts);
}

void RepeatedReports::rest(const std::string& hook, Clock::time_point now) {
    resting_hook_ = hook;
    rest_until_ = now + kInterval;
}

bool RepeatedReports::resting(std::string_view hook, Clock::time_point now) {
    if (hook != resting_hook_ || now >= rest_until_) return false;
    ++skipped_;
    return true;
}

}  // namespace korvale::base
