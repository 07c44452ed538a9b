// The debugger core's operations that act on a whole machine: loading symbol files,
// arming source annotations and saving a step-back snapshot.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "debugger/session.hpp"
#include "machines/machine.hpp"

namespace korvale::machines {

// Loads SLD files and symbol exports into the machine (Machine::load_sld once with
// every SLD file, then Machine::load_symbols per export) and logs the outcome; warns for
// symbol files older than `source`, the program they describe.
void sld_load(Machine& machine, const std::vector<std::filesystem::path>& paths,
              const std::optional<std::filesystem::path>& source);

// Arms the annotations of the machine's SLD tables as its breakpoints, replacing those of
// the previous arming; returns the number armed.
size_t sld_arm_annotations(Machine& machine, debugger::DebugSession& session);

// Saves the machine's state and appends it to the session's step-back history (at most
// 256 kept); a save that fails is logged and appends nothing.
void push_step_back(debugger::DebugSession& session, Machine& machine);

}  // namespace korvale::machines
