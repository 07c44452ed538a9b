// The headless capture: the selected machine runs without a window, sound or pacing
// for --screenshot-frames frames, driven by the key and mouse scripts, and then the
// savestate, the machine state, the animated PNG and the screenshot are written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "frontend/args.hpp"
#include "machines/machine.hpp"

namespace korvale::frontend {

// The whole capture; the first error met, after everything built so far is released.
// A SIGINT, SIGTERM or SIGHUP (with the stop signals installed) ends it after the frame
// that runs, as an error: no output is put in place and a changed disk is written back.
// `config_path` places the cache of settled Next boots; without one nothing is cached.
Status run_headless(const Args& args, const std::optional<std::filesystem::path>& config_path = std::nullopt);

// The capture as the program runs it: the stop signals installed, the outcome logged,
// and the exit status: 0 done, 1 failed, 128 + the signal when a signal stopped it.
int run_capture(const Args& args, const std::optional<std::filesystem::path>& config_path = std::nullopt);

// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
std::string signal_name(int sig);

// Inserts the start-up disk (the positional .dsk/.edsk) in drive A, when there is one.
Status insert_startup_disk(machines::Machine& machine, const Args& args);

// Writes the whole buffer; the file appears complete or not at all.
Status write_output_file(const std::filesystem::path& path, std::vector<uint8_t> bytes);

// Pretty-printed with two-space indentation, no line break after the last brace.
std::vector<uint8_t> state_json_bytes(const nlohmann::ordered_json& state);

}  // namespace korvale::frontend
