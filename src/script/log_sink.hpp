// Where a script's output and errors go: lines wait for the host to write them to the
// program's log after each hook, and each is also broadcast to debuggers that listen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debugger/hdp/events.hpp"

namespace korvale::script {

inline constexpr size_t kMaxBroadcastBytes = 32768;

// A line travels to the debuggers as the record their server writes.
using debugger::hdp::ScriptLogLevel;
using debugger::hdp::ScriptLogLine;

// The first bytes of text, at most max, never ending inside a UTF-8 character.
std::string_view cut_at_character(std::string_view text, size_t max);

class LogSink {
public:
    void set_context(std::string_view name, std::optional<uint32_t> frame);
    const std::string& context_name() const { return context_name_; }
    std::optional<uint32_t> context_frame() const { return context_frame_; }

    // Broadcasts one line; with nobody listening nothing is built or read.
    void push(std::string_view text, ScriptLogLevel level);
    // A line of output: broadcast at level 0 and kept for the next flush.
    void output(std::string_view text);

    // The script-output broadcast of the run mode; a later one replaces it.
    void attach(debugger::hdp::DebugEventSender sender) { sender_ = std::move(sender); }
    std::vector<std::string> take_pending() { return std::exchange(pending_, {}); }

private:
    std::vector<std::string> pending_;
    std::string context_name_;
    std::optional<uint32_t> context_frame_;
    std::optional<debugger::hdp::DebugEventSender> sender_;
};

}  // namespace korvale::script
