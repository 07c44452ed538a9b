// What the Next's hooked frame looks at between two steps: the esxDOS calls that software
// makes through RST $08, and the stop at an execution breakpoint with the rule that lets
// the stopped instruction run afterwards.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::machines::spectrum_next {

// The name the trace prints for an esxDOS call number; "esx?" for one it does not know.
std::string_view esxdos_call_name(uint8_t number);

// A call that has not returned yet.
struct EsxdosCall {
    std::string suffix;  // F_OPEN's file name, quoted after a space; else empty
    uint32_t frame = 0;
    uint16_t return_address = 0;  // the RST's address + 2
    uint16_t sp = 0;
    uint16_t bc = 0, de = 0, hl = 0, ix = 0;
    uint8_t number = 0;
    uint8_t a = 0;
};

struct EsxdosTrace {
    static constexpr size_t kMaxPending = 64;
    bool on = false;
    // Newest last; a call past the bound pushes the oldest out, whose return then goes
    // unlogged.
    std::deque<EsxdosCall> pending;
};

}  // namespace korvale::machines::spectrum_next
