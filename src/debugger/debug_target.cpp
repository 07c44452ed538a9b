#include "debugger/debug_target.hpp"

#include "debugger/session.hpp"

namespace korvale::debugger {

void push_step_back(DebugSession& session, DebugTarget& target) {
    // Compressed: a classic state is mostly RAM that compresses well, and 256 of them
    // stay small.
    push_step_back(session, target.save_step_snapshot());
}

}  // namespace korvale::debugger
