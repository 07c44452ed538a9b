// The headless capture: the selected machine runs without a window, sound or pacing
// for --screenshot-frames frames, driven by the key and mouse scripts, and then the
// savestate, the machine state, the animated PNG and the screenshot are written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "frontend/args.hpp"
#include "machines/machine.hpp"

namespace korvale::frontend {

// The whole capture; the first error met, after everything built so far is released.
Status run_headless(const Args& args);

// Inserts the start-up disk (the positional .dsk/.edsk) in drive A, when there is one.
Status insert_startup_disk(machines::Machine& machine, const Args& args);

// Writes the whole buffer; the file appears complete or not at all.
Status write_output_file(const std::filesystem::path& path, std::vector<uint8_t> bytes);

// Pretty-printed with two-space indentation, no line break after the last brace.
std::vector<uint8_t> state_json_bytes(const nlohmann::ordered_json& state);

}  // namespace korvale::frontend
