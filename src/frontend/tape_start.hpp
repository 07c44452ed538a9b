// A real-mode tape waits for the ROM's loader: put in, rewound or switched to real time,
// it stands still until the loader first runs, as a user presses Play after typing
// LOAD "", and the ROM then reads it at tape speed. A tape started with the run would
// play its first header away before a LOAD typed a few seconds in. The window, the
// headless server and the capture share it; the fast mode needs none of it (the deck
// serves its loaders itself).
#pragma once

#include "machines/machine.hpp"

namespace korvale::frontend {

class TapeAutoStart {
public:
    // The machine's tape, just put in or rewound, now waits for its loader: stopped, and
    // in real time started once the ROM's loader runs.
    void arm(machines::Machine& m);
    // The user, a debugger or a script chose the transport: nothing waits any more.
    void disarm() { waiting_ = false; }
    // Between frames: starts the waiting tape once the ROM's loader runs.
    void step(machines::Machine& m);
    bool waiting() const { return waiting_; }

private:
    bool waiting_ = false;
};

}  // namespace korvale::frontend
