// TZX 1.x tape images: the blocks that carry EAR timing and the tape's control
// flow (loops, jumps, call sequences); descriptive blocks are skipped by length.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace korvale::spectrum {

namespace tzx {

struct StandardData {  // 0x10
    uint16_t pause_ms = 0;
    std::vector<uint8_t> data;
};
struct TurboData {  // 0x11
    uint16_t pilot_pulse = 0, sync1 = 0, sync2 = 0, zero_pulse = 0, one_pulse = 0, pilot_count = 0;
    uint8_t used_bits = 8;
    uint16_t pause_ms = 0;
    std::vector<uint8_t> data;
};
struct PureTone {  // 0x12
    uint16_t pulse_length = 0, pulse_count = 0;
};
struct PulseSequence {  // 0x13
    std::vector<uint16_t> pulses;
};
struct PureData {  // 0x14
    uint16_t zero_pulse = 0, one_pulse = 0;
    uint8_t used_bits = 8;
    uint16_t pause_ms = 0;
    std::vector<uint8_t> data;
};
struct DirectRecording {  // 0x15: one bit per sample, the line's level, MSB first
    uint16_t tstates_per_sample = 0, pause_ms = 0;
    uint8_t used_bits = 8;
    std::vector<uint8_t> data;
};
struct Pause {  // 0x20; 0 stops the tape
    uint16_t duration_ms = 0;
};
struct GroupStart {  // 0x21
    std::string name;  // invalid UTF-8 replaced by U+FFFD
};
struct GroupEnd {};  // 0x22
struct Jump {        // 0x23
    int16_t offset = 0;
};
struct LoopStart {  // 0x24
    uint16_t repetitions = 0;
};
struct LoopEnd {};  // 0x25
struct CallSequence {  // 0x26
    std::vector<int16_t> offsets;
};
struct Return {};         // 0x27
struct SelectBlock {};    // 0x28
struct EmulationInfo {};  // 0x34
struct StopIf48K {};      // 0x2A
struct SetSignalLevel {   // 0x2B
    bool high = false;
};
struct PilotRun {
    uint8_t symbol = 0;
    uint16_t repetitions = 0;
};
struct GeneralizedData {  // 0x19
    std::vector<std::vector<uint16_t>> pilot_symbols;  // pulse lengths, zero-terminated lists cut
    std::vector<PilotRun> pilot_stream;
    std::vector<std::vector<uint16_t>> data_symbols;
    std::vector<uint8_t> data_stream;
    uint32_t totd = 0;  // data symbols in the stream
    uint16_t pause_ms = 0;
    uint8_t nb = 0;  // bits per data symbol
};
struct Info {};  // 0x30-0x33, 0x35, 0x5A
struct OtherBlock {
    uint8_t id = 0;
};

}  // namespace tzx

// The player switches on the index of the alternative, so the order is fixed.
using TzxBlock =
    std::variant<tzx::StandardData, tzx::TurboData, tzx::PureTone, tzx::PulseSequence, tzx::PureData,
                 tzx::DirectRecording, tzx::Pause, tzx::GroupStart, tzx::GroupEnd, tzx::Jump,
                 tzx::LoopStart, tzx::LoopEnd, tzx::CallSequence, tzx::Return, tzx::SelectBlock,
                 tzx::EmulationInfo, tzx::StopIf48K, tzx::SetSignalLevel, tzx::GeneralizedData,
                 tzx::Info, tzx::OtherBlock>;

// Reads a TZX 1.x file into its blocks. The first problem ends the parse; its error
// names the block number and offset ("TZX block 3 at offset 120") around the
// message for the block kind.
Result<std::vector<TzxBlock>> parse_tzx(std::span<const uint8_t> file);

}  // namespace korvale::spectrum
