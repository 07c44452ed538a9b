// Where a script's output and errors go: lines wait for the host to write them to the
// program's log after each hook, and each is also broadcast to debuggers that listen.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::script {

inline constexpr size_t kMaxBroadcastBytes = 32768;

struct ScriptLogLine {
    std::string handler;
    std::string message;
    std::optional<uint32_t> frame;
    uint64_t original_bytes = 0;
    std::optional<uint16_t> pc;
    uint8_t level = 0;  // 0 output, 1 error
    friend bool operator==(const ScriptLogLine&, const ScriptLogLine&) = default;
};

// The sending end of the script-log broadcast, as the run mode lends it.
struct ScriptLogSender {
    std::function<bool()> has_subscriber;
    std::function<void(ScriptLogLine)> send;
};

// The first bytes of text, at most max, never ending inside a UTF-8 character.
std::string_view cut_at_character(std::string_view text, size_t max);

class LogSink {
public:
    void set_context(std::string_view name, std::optional<uint32_t> frame);
    const std::string& context_name() const { return context_name_; }
    std::optional<uint32_t> context_frame() const { return context_frame_; }

    // Broadcasts one line; with nobody listening nothing is built or read.
    void push(std::string_view text, uint8_t level);
    // A line of output: broadcast at level 0 and kept for the next flush.
    void output(std::string_view text);

    void attach(ScriptLogSender sender) { sender_ = std::move(sender); }
    std::vector<std::string> take_pending() { return std::exchange(pending_, {}); }

private:
    std::vector<std::string> pending_;
    std::string context_name_;
    std::optional<uint32_t> context_frame_;
    std::optional<ScriptLogSender> sender_;
};

}  // namespace korvale::script
