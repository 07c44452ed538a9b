// A gate for log lines that may come many times a second (a script hook failing every
// frame, a stranger knocking at a debug port in a loop): the same report (the same key)
// is logged at once, then at most once a second with the number of times it came
// meanwhile; a different one is logged at once, after the count still held for the one
// before it. A hook that ran out of its budget rests for a second: its calls in that
// time are skipped, and counted in the next line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::base {

class RepeatedReports {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::seconds(1);

    // The lines to log now for this failure (none while it is held back).
    std::vector<std::string> pass(const std::string& key, const std::string& report, Clock::time_point now);
    // The count still held back, as a line; none when there is nothing held.
    std::optional<std::string> flush();

    // The hook that ran out of its budget is not called until a second from now.
    void rest(const std::string& hook, Clock::time_point now);
    // Whether the hook is resting now; a call it skips is counted.
    bool resting(std::string_view hook, Clock::time_point now);

private:
    std::string last_key_, last_report_;
    Clock::time_point logged_at_{};
    uint64_t held_ = 0;
    std::string resting_hook_;
    Clock::time_point rest_until_{};
    uint64_t skipped_ = 0;
};

}  // namespace korvale::base
