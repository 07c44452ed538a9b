// Warnings a script earns by reading something that yields the same -1 that means
// "outside an event": each distinct case is logged once for the life of the process,
// whichever script or machine is current, so a hook called every frame cannot flood
// the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace korvale::script {

inline constexpr std::string_view kScriptTarget = "debugger::script";

// Keys a set remembers: a script that makes a new name every frame would otherwise grow
// it for ever.
inline constexpr size_t kWarnOnceKeys = 1024;

template <class Key>
class WarnOnce {
public:
    // True the first time the key is seen. Once the set is full, new keys are no longer
    // warned about, which is itself said once.
    bool first(Key key) {
        std::lock_guard lock(mutex_);
        if (seen_.size() >= kWarnOnceKeys) {
            if (!full_told_ && !seen_.contains(key)) {
                full_told_ = true;
                logging::warn(kScriptTarget, "[script] {} different warnings of one kind were logged; further ones are dropped",
                              kWarnOnceKeys);
            }
            return false;
        }
        return seen_.insert(std::move(key)).second;
    }

private:
    std::mutex mutex_;
    std::set<Key> seen_;
    bool full_told_ = false;
};

// A hook that fails at every call (every frame, every watched port) would log a line
// each time, and one that runs out of its operation budget costs a fifth of a second
// each time: called every frame, it holds the machine to a few frames a second. The
// same error (the same key: the hook, the error's kind and place, whatever values its
// text shows) is logged at once, then at most once a second with the number of times it
// came meanwhile; a different one is logged at once, after the count still held for the
// one before it. A hook that ran out of its budget rests for a second: its calls in that
// time are skipped, and counted in the next line.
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

using NamePair = std::pair<std::string, std::string>;  // (function, argument)
WarnOnce<NamePair>& warned_unknown_names();
WarnOnce<NamePair>& warned_symbol_lookups();
WarnOnce<std::string>& warned_outside_event_getters();
WarnOnce<uint16_t>& warned_unreadable_ports();

}  // namespace korvale::script
