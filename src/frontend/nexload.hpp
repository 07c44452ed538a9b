// Putting a program given with --load into a booted Next: written straight into its
// memory as every other model loads it, or, for a .nex file that needs the card
// (an open file handle, extra files), copied to the card in slot 0 and loaded by the
// machine's own `.nexload`, whose end the frame loop then watches for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "base/error.hpp"
#include "frontend/args.hpp"
#include "machines/machine.hpp"

namespace korvale::frontend {

// How the last dot command ended, as the machine's probe reports it. Kind 255: nothing
// to report; 0: changing into the working folder failed with esxDOS error `code`;
// 1: the command returned esxDOS error `code`; any other: it stopped with ERR_NR `code`.
struct NexLoadOutcome {
    uint8_t kind = 255;
    uint8_t code = 0;
    friend bool operator==(const NexLoadOutcome&, const NexLoadOutcome&) = default;
};

// The machine's report of its dot command.
using NexLoadProbe = std::function<NexLoadOutcome(machines::Machine&)>;
NexLoadOutcome nexload_probe(machines::Machine& machine);

// The card folder the program and its companions are copied into.
inline constexpr std::string_view kNexLoadFolder = "/tmp";

// Whether the file name has the extension "nex" in any case: GAME.NEX and game.Nex do,
// .nex, game.nexx and game.ne do not.
bool is_nex_file_name(const std::filesystem::path& path);

// Loads `load` by the route, then (directly loaded) the further programs in order. A
// success through the card means the command was started; its end comes to
// nexload_step.
Status run_nexload(machines::Machine& machine, const std::filesystem::path& load,
                   std::span<const std::filesystem::path> load_with, std::span<const std::filesystem::path> load_rest,
                   NexRoute route);

// Loads each further program in order over the first; the first failure, with
// "--load <path>" as its context, ends it.
using ProgramLoad = std::function<Status(machines::Machine&, const std::filesystem::path&)>;
Status load_then_files(machines::Machine& machine, const ProgramLoad& load,
                       std::span<const std::filesystem::path> paths);
// The same through Machine::load_program_file.
Status load_then_files(machines::Machine& machine, std::span<const std::filesystem::path> paths);

// After every frame: logs an error line for each new outcome the probe reports; an
// outcome repeated frame after frame is logged once, and a frame with nothing to
// report forgets it.
void nexload_step(machines::Machine& machine, const NexLoadProbe& probe, NexLoadOutcome& last);

}  // namespace korvale::frontend
