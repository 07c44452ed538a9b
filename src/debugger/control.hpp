// Which debug client owns the machine, and the one machine switch that may be
// pending, so that clients do not undo each other's changes and a client that
// asked for a switch can see whether it completed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvale::debugger {

// 1 to 128 bytes of ASCII letters, digits, "-", "/", ":" and "_".
bool is_controller_id(std::string_view id);

class DebugControl {
public:
    std::optional<std::string> owner;

    Status acquire(std::string_view id);
    Status handoff(std::string_view from, std::string_view to);
    Status release(std::string_view id);
};

class MachineSwitch {
public:
    enum State : uint8_t { Pending = 0, Completed = 1, Failed = 2, Cancelled = 3 };

    std::optional<std::string> target;
    std::optional<std::string> message;
    uint64_t sequence = 0;
    uint8_t state = Pending;
    uint64_t counter = 0;

    bool pending() const { return target && state == Pending; }
    static const char* state_name(uint8_t state);

    Status request(std::string_view target_id);
    // A pending switch becomes cancelled with the message; otherwise nothing changes.
    void cancel(std::string_view why);
    // The frame loop's outcome of building the requested machine.
    void complete();
    void fail(std::string_view error);

    // How the frame loop starts a switch: a pending switch to the same machine is
    // reused, one to another machine is cancelled as superseded, then a new request
    // is made. Gives the sequence number of the switch in effect.
    Result<uint64_t> begin(std::string_view target_id);
};

}  // namespace korvale::debugger
