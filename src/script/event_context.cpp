/*
 * Keeps one context pointer per thread, set and restored by scopes that nest; a scope must outlive
 * the call it covers, since the pointer leads into it.
 */
#include "script/event_context.hpp"

namespace korvale::script {
namespace {
thread_local const EventContext* t_context = nullptr;
}

const EventContext* event_context() { return t_context; }

ContextScope::ContextScope(const debugger::DebugAccess* access, uint32_t frame, std::optional<uint16_t> scanline) {
    if (!access) return;
    ctx_ = EventContext{access, frame, scanline};
    outer_ = t_context;
    t_context = &ctx_;
    set_ = true;
}

ContextScope::~ContextScope() {
    if (set_) t_context = outer_;
}

}  // namespace korvale::script
