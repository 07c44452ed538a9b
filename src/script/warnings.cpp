#include "script/warnings.hpp"

#include <fmt/format.h>

namespace korvale::script {

namespace {
std::string times(uint64_t n) { return n == 1 ? std::string("once") : fmt::format("{} times", n); }
}  // namespace

std::vector<std::string> RepeatedReports::pass(const std::string& report, Clock::time_point now) {
    std::vector<std::string> lines;
    if (report == last_ && !last_.empty()) {
        ++held_;
        if (now - logged_at_ < kInterval) return lines;
        const double seconds = std::chrono::duration<double>(now - logged_at_).count();
        lines.push_back(fmt::format("{} ({} in the last {:.1f} s)", report, times(held_), seconds));
        held_ = 0;
        logged_at_ = now;
        return lines;
    }
    if (std::optional<std::string> held = flush()) lines.push_back(std::move(*held));
    lines.push_back(report);
    last_ = report;
    logged_at_ = now;
    return lines;
}

std::optional<std::string> RepeatedReports::flush() {
    if (held_ == 0) return std::nullopt;
    std::string line = fmt::format("{} ({} more)", last_, times(held_));
    held_ = 0;
    return line;
}

WarnOnce<NamePair>& warned_unknown_names() {
    static WarnOnce<NamePair> set;
    return set;
}
WarnOnce<NamePair>& warned_symbol_lookups() {
    static WarnOnce<NamePair> set;
    return set;
}
WarnOnce<std::string>& warned_outside_event_getters() {
    static WarnOnce<std::string> set;
    return set;
}
WarnOnce<uint16_t>& warned_unreadable_ports() {
    static WarnOnce<uint16_t> set;
    return set;
}

}  // namespace korvale::script
