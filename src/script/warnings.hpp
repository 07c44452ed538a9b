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
#include "base/repeated_reports.hpp"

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

// A failing hook's reports go through the log's gate for repeated lines.
using base::RepeatedReports;

using NamePair = std::pair<std::string, std::string>;  // (function, argument)
WarnOnce<NamePair>& warned_unknown_names();
WarnOnce<NamePair>& warned_symbol_lookups();
WarnOnce<std::string>& warned_outside_event_getters();
WarnOnce<uint16_t>& warned_unreadable_ports();

}  // namespace korvale::script
