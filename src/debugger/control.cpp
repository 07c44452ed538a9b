/*
 * Keeps two small state machines: the client that owns control, and the latest machine switch.
 * Ownership changes only through checks against the current owner. A switch starts as pending and
 * moves once to completed, failed or cancelled, after which a new request may replace it.
 */
#include "debugger/control.hpp"

#include <fmt/format.h>

namespace korvale::debugger {

bool is_controller_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Status DebugControl::acquire(std::string_view id) {
    if (!is_controller_id(id)) return Error("invalid controller identifier");
    // The current owner may acquire again, which changes nothing.
    if (owner && *owner != id) return Error(fmt::format("control held by {}", *owner));
    owner = std::string(id);
    return ok();
}

Status DebugControl::handoff(std::string_view from, std::string_view to) {
    if (!is_controller_id(to)) return Error("invalid controller identifier");
    if (!owner || *owner != from) return Error("controller does not own control");
    owner = std::string(to);
    return ok();
}

Status DebugControl::release(std::string_view id) {
    if (!owner || *owner != id) return Error("controller does not own control");
    owner.reset();
    return ok();
}

const char* MachineSwitch::state_name(uint8_t s) {
    switch (s) {
        case Pending: return "pending";
        case Completed: return "completed";
        case Failed: return "failed";
        case Cancelled: return "cancelled";
        default: return "unknown";
    }
}

Status MachineSwitch::request(std::string_view target_id) {
    if (pending()) return Error("machine switch already pending");
    // Refusing at the limit keeps the counter from wrapping and reusing sequence numbers.
    if (counter == UINT64_MAX) return Error("machine-switch sequence exhausted");
    ++counter;
    target = std::string(target_id);
    message.reset();
    sequence = counter;
    state = Pending;
    return ok();
}

void MachineSwitch::cancel(std::string_view why) {
    if (!pending()) return;
    state = Cancelled;
    message = std::string(why);
}

void MachineSwitch::complete() {
    // An outcome arriving after the switch was cancelled is ignored, so it cannot overwrite that
    // state.
    if (pending()) state = Completed;
}

void MachineSwitch::fail(std::string_view error) {
    if (!pending()) return;
    state = Failed;
    message = std::string(error);
}

Result<uint64_t> MachineSwitch::begin(std::string_view target_id) {
    // Asking for A, A and then B on a fresh object gives 1, 1 and 2. The cancel has to precede the
    // request, which refuses while a switch is pending.
    if (pending()) {
        if (*target == target_id) return sequence;
        cancel("machine switch superseded");
    }
    TRY(request(target_id));
    return sequence;
}

}  // namespace korvale::debugger
