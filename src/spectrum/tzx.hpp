// TZX 1.x tape images: the blocks that carry EAR timing and the tape's control
// flow (loops, jumps, call sequences); descriptive blocks are skipped by length.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace korvale::spectrum {

namespace tzx {

struct StandardData {  // 0x10
    uint16_t pause_ms = 0;
    std::vector<uint8_t> data;
    static constexpr std::string_view variant_name = "StandardData";
    template <class V>
    void visit(V& v) {
        v("pause_ms", pause_ms);
        v("data", data);
    }
};
struct TurboData {  // 0x11
    uint16_t pilot_pulse = 0, sync1 = 0, sync2 = 0, zero_pulse = 0, one_pulse = 0, pilot_count = 0;
    uint8_t used_bits = 8;
    uint16_t pause_ms = 0;
    std::vector<uint8_t> data;
    static constexpr std::string_view variant_name = "TurboData";
    template <class V>
    void visit(V& v) {
        v("pilot_pulse", pilot_pulse);
        v("sync1", sync1);
        v("sync2", sync2);
        v("zero_pulse", zero_pulse);
        v("one_pulse", one_pulse);
        v("pilot_count", pilot_count);
        v("used_bits", used_bits);
        v("pause_ms", pause_ms);
        v("data", data);
    }
};
struct PureTone {  // 0x12
    uint16_t pulse_length = 0, pulse_count = 0;
    static constexpr std::string_view variant_name = "PureTone";
    template <class V>
    void visit(V& v) {
        v("pulse_length", pulse_length);
        v("pulse_count", pulse_count);
    }
};
struct PulseSequence {  // 0x13
    std::vector<uint16_t> pulses;
    static constexpr std::string_view variant_name = "PulseSequence";
    template <class V>
    void visit(V& v) {
        v("pulses", pulses);
    }
};
struct PureData {  // 0x14
    uint16_t zero_pulse = 0, one_pulse = 0;
    uint8_t used_bits = 8;
    uint16_t pause_ms = 0;
    std::vector<uint8_t> data;
    static constexpr std::string_view variant_name = "PureData";
    template <class V>
    void visit(V& v) {
        v("zero_pulse", zero_pulse);
        v("one_pulse", one_pulse);
        v("used_bits", used_bits);
        v("pause_ms", pause_ms);
        v("data", data);
    }
};
struct DirectRecording {  // 0x15: one bit per sample, the line's level, MSB first
    uint16_t tstates_per_sample = 0, pause_ms = 0;
    uint8_t used_bits = 8;
    std::vector<uint8_t> data;
    static constexpr std::string_view variant_name = "DirectRecording";
    template <class V>
    void visit(V& v) {
        v("tstates_per_sample", tstates_per_sample);
        v("pause_ms", pause_ms);
        v("used_bits", used_bits);
        v("data", data);
    }
};
struct Pause {  // 0x20; 0 stops the tape
    uint16_t duration_ms = 0;
    static constexpr std::string_view variant_name = "Pause";
    template <class V>
    void visit(V& v) {
        v("duration_ms", duration_ms);
    }
};
struct GroupStart {  // 0x21
    std::string name;  // invalid UTF-8 replaced by U+FFFD
    static constexpr std::string_view variant_name = "GroupStart";
    template <class V>
    void visit(V& v) {
        v("name", name);
    }
};
struct GroupEnd {  // 0x22
    static constexpr std::string_view variant_name = "GroupEnd";
    template <class V>
    void visit(V&) {}
};
struct Jump {  // 0x23
    int16_t offset = 0;
    static constexpr std::string_view variant_name = "Jump";
    template <class V>
    void visit(V& v) {
        v("offset", offset);
    }
};
struct LoopStart {  // 0x24
    uint16_t repetitions = 0;
    static constexpr std::string_view variant_name = "LoopStart";
    template <class V>
    void visit(V& v) {
        v("repetitions", repetitions);
    }
};
struct LoopEnd {  // 0x25
    static constexpr std::string_view variant_name = "LoopEnd";
    template <class V>
    void visit(V&) {}
};
struct CallSequence {  // 0x26
    std::vector<int16_t> offsets;
    static constexpr std::string_view variant_name = "CallSequence";
    template <class V>
    void visit(V& v) {
        v("offsets", offsets);
    }
};
struct Return {  // 0x27
    static constexpr std::string_view variant_name = "Return";
    template <class V>
    void visit(V&) {}
};
struct SelectBlock {  // 0x28
    static constexpr std::string_view variant_name = "SelectBlock";
    template <class V>
    void visit(V&) {}
};
struct EmulationInfo {  // 0x34
    static constexpr std::string_view variant_name = "EmulationInfo";
    template <class V>
    void visit(V&) {}
};
struct StopIf48K {  // 0x2A
    static constexpr std::string_view variant_name = "StopIf48K";
    template <class V>
    void visit(V&) {}
};
struct SetSignalLevel {  // 0x2B
    bool high = false;
    static constexpr std::string_view variant_name = "SetSignalLevel";
    template <class V>
    void visit(V& v) {
        v("high", high);
    }
};
struct PilotRun {
    uint8_t symbol = 0;
    uint16_t repetitions = 0;
    template <class V>
    void visit(V& v) {
        v("symbol", symbol);
        v("repetitions", repetitions);
    }
};
struct GeneralizedData {  // 0x19
    std::vector<std::vector<uint16_t>> pilot_symbols;  // pulse lengths, zero-terminated lists cut
    std::vector<PilotRun> pilot_stream;
    std::vector<std::vector<uint16_t>> data_symbols;
    std::vector<uint8_t> data_stream;
    uint32_t totd = 0;  // data symbols in the stream
    uint16_t pause_ms = 0;
    uint8_t nb = 0;  // bits per data symbol
    static constexpr std::string_view variant_name = "GeneralizedData";
    template <class V>
    void visit(V& v) {
        v("pilot_symbols", pilot_symbols);
        v("pilot_stream", pilot_stream);
        v("data_symbols", data_symbols);
        v("data_stream", data_stream);
        v("totd", totd);
        v("pause_ms", pause_ms);
        v("nb", nb);
    }
};
struct Info {  // 0x30-0x33, 0x35, 0x5A
    static constexpr std::string_view variant_name = "Info";
    template <class V>
    void visit(V&) {}
};
struct OtherBlock {
    uint8_t id = 0;
    static constexpr std::string_view variant_name = "OtherBlock";
    template <class V>
    void visit(V& v) {
        v("id", id);
    }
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
