// Start-up's resolution of the command line against the configuration: the
// resolved arguments `Args` that the run modes work from, with the warnings for
// options that do not apply and the one write-back (--roms-dir).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/args.hpp"
#include "frontend/args.hpp"
#include "frontend/build_machine.hpp"
#include "frontend/config.hpp"
#include "platform/config_store.hpp"

namespace korvale::cli {

// The resolved arguments live with the run modes that read them.
using frontend::Args;


// The version text of -V/--version: the program's version, a line feed and the
// description of the configured board.
std::string version_text_for(const Board& board);

using frontend::configured_board;

using frontend::machine_variant_name;  // "Spectrum16K", ..., "SpectrumNext"

// On/off pair: on when the positive option was typed, else off when its "no_"
// partner was, else the configured value.
bool resolve_flag_pair(const Matches& matches, std::string_view id, bool configured);

// Everything parse_args does with the given arguments (the first is the program
// path), returning the parser's exit instead of ending the process. The store is
// the process's configuration: --config points it at its file.
std::variant<Args, ParserExit> resolve_command_line(std::span<const std::string> args,
                                                   platform::ConfigStore& store);

// Prints the exit's text where it belongs and ends the process with its status.
[[noreturn]] void exit_with(const ParserExit& exit);

// The process's own arguments resolved; ends the process on help, version or a
// command-line error.
Args parse_args(int argc, char** argv, platform::ConfigStore& store);

}  // namespace korvale::cli
