/*
 * Sends script text two ways: push broadcasts a shortened copy stamped with the current context,
 * while output does the same and also queues the full text until take_pending collects it.
 */
#include "script/log_sink.hpp"

#include <algorithm>

#include "script/event_context.hpp"

namespace korvale::script {

std::string_view cut_at_character(std::string_view text, size_t max) {
    // A cut that lands on a continuation byte moves back: for C3 A9 with max 1, n drops from 1 to
    // 0 and the result is empty.
    size_t n = std::min(text.size(), max);
    while (n > 0 && n < text.size() && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

void LogSink::set_context(std::string_view name, std::optional<uint32_t> frame) {
    context_name_ = std::string(name);
    context_frame_ = frame;
}

void LogSink::push(std::string_view text, ScriptLogLevel level) {
    if (!sender_ || sender_->receiver_count() == 0) return;
    ScriptLogLine line;
    line.handler = context_name_;
    line.message = std::string(cut_at_character(text, kMaxBroadcastBytes));
    line.level = level;
    // Measured on the uncut text, so a listener can tell that message was shortened.
    line.original_bytes = text.size();
    if (const EventContext* ctx = event_context()) line.pc = ctx->access->reg(debugger::reg::PC);
    line.frame = context_frame_;
    sender_->send(debugger::hdp::DebugEvent(std::move(line)));
}

void LogSink::output(std::string_view text) {
    push(text, ScriptLogLevel::Info);
    pending_.emplace_back(text);
}

}  // namespace korvale::script
