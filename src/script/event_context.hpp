// The machine a running hook may read: present on this thread only while the host
// runs a hook or an evaluation, so script reads outside one touch nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "debugger/debug_access.hpp"

namespace korvale::script {

struct EventContext {
    const debugger::DebugAccess* access = nullptr;
    uint32_t frame = 0;
    std::optional<uint16_t> scanline;  // the event's own line; else read live

    uint16_t current_scanline() const { return scanline ? *scanline : access->scanline(); }
};

// This thread's context, or null outside a hook.
const EventContext* event_context();

// Sets the context for its lifetime when given an access, and leaves the current one
// alone when not; the earlier context comes back however the call ends.
class ContextScope {
public:
    ContextScope(const debugger::DebugAccess* access, uint32_t frame, std::optional<uint16_t> scanline);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    bool set_ = false;
    const EventContext* outer_ = nullptr;
    EventContext ctx_;
};

}  // namespace korvale::script
