#include "frontend/tape_start.hpp"

#include "base/log.hpp"
#include "machines/tape_deck.hpp"

namespace korvale::frontend {

using machines::TapeMode;

void TapeAutoStart::arm(machines::Machine& m) {
    waiting_ = false;
    if (!m.tape_progress()) return;
    // Stopped in either mode: the fast mode's deck starts it for a loader itself.
    m.set_tape_playing(false);
    waiting_ = m.tape_mode() == TapeMode::Edge;
    step(m);
}

void TapeAutoStart::step(machines::Machine& m) {
    if (!waiting_) return;
    if (m.tape_mode() != TapeMode::Edge) {
        waiting_ = false;
        return;
    }
    if (!machines::rom_loader_running(m)) return;
    waiting_ = false;
    m.set_tape_playing(true);
    logging::info("frontend::tape", "tape: the ROM's loader waits; the tape plays in real time");
}

}  // namespace korvale::frontend
