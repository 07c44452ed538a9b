// The small records and enumerations that cross the Machine interface. Kept apart from
// machine.hpp so that the command line and the configuration can name a tape mode, a
// video output or a joystick interface without the interface itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "next/esp.hpp"

namespace korvale::machines {

// All processor registers as one record.
struct RegisterSnapshot {
    uint16_t af = 0, bc = 0, de = 0, hl = 0, ix = 0, iy = 0, sp = 0, pc = 0;
    uint16_t af_alt = 0, bc_alt = 0, de_alt = 0, hl_alt = 0;
    uint8_t i = 0, r = 0;
    uint8_t im = 0;  // 0-2
    bool iff1 = false, iff2 = false;

    template <class V>
    void visit(V& v) {
        v("af", af), v("bc", bc), v("de", de), v("hl", hl), v("ix", ix), v("iy", iy), v("sp", sp), v("pc", pc);
        v("af_alt", af_alt), v("bc_alt", bc_alt), v("de_alt", de_alt), v("hl_alt", hl_alt);
        v("i", i), v("r", r), v("im", im), v("iff1", iff1), v("iff2", iff2);
    }
    friend bool operator==(const RegisterSnapshot&, const RegisterSnapshot&) = default;
};

// A picture: rows top to bottom, each pixel red, green, blue.
struct FrameImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

struct FrameSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(FrameSize, FrameSize) = default;
};

// How a tape is read: the ROM loader trapped (the command line's "fast") or the EAR
// edges played at tape speed ("real").
enum class TapeMode : uint8_t { Trap = 0, Edge = 1 };
inline constexpr uint8_t kNoTapeMode = 2;  // the byte form of "no mode"

struct TapeProgress {
    std::string name;
    float fraction_played = 0;
    float seconds_left = 0;
    bool playing = false;  // the tape runs and has edges left to play
};

// What Machine::reset does. The classic models act on Hard only.
enum class ResetKind : uint8_t {
    Hard = 0,
    Soft = 1,
    Toggle5060 = 2,    // 50/60 Hz
    StepCpuSpeed = 3,
    StepScanlines = 4, // NextREG 0x09 bits 1-0
    MultifaceNmi = 5,
    DivMmcNmi = 6,
};

// The Next's video connector. A machine without one reports None.
enum class VideoOutput : uint8_t { Vga = 0, Hdmi = 1, None = 2 };

// The classic models' joystick-to-keys interface, as input.classic_interface names it.
enum class ClassicInterface : uint8_t { None = 0, Sinclair1 = 1, Sinclair2 = 2, Cursor = 3 };

// One listing line of Machine::disassemble.
struct DisassemblyEntry {
    uint16_t address = 0;
    std::string bytes;
    std::string text;
};

// Records only the Next fills; the classic models return them empty. Their fields come
// with the Next's own subsystems.
struct LayerToggles {
    bool ula = true, lores = true, tilemap = true, layer2 = true, sprites = true;
};
struct SerialStatus {
    uint64_t tx_bytes = 0, rx_bytes = 0;
};

// The hooks a loaded script defines, as bits: the machine records only the events of
// the hooks that exist.
using HookMask = uint16_t;
namespace hook {
inline constexpr HookMask on_nextreg = 0x1, on_io_write = 0x2, on_mem_write = 0x4, on_sd_command = 0x8;
inline constexpr HookMask on_io_read = 0x10, on_dma = 0x20, on_interrupt = 0x40, on_paging = 0x80, on_rst = 0x100;
inline constexpr HookMask on_divmmc = 0x200, on_flash_boot = 0x400;
}  // namespace hook

enum class ScriptEventKind : uint8_t {
    NextReg = 0, IoWrite = 1, IoRead = 2, MemWrite = 3, SdCommand = 4, Dma = 5,
    Interrupt = 6, Reti = 7, Paging = 8, Rst = 9, DivMmc = 10, FlashBoot = 11,
};

// One machine event for the script hooks, 24 bytes with the kind in byte 0. The fields
// sit at fixed offsets by kind:
//   NextReg    1 register, 2 value, 4-5 line
//   IoWrite    1 value, 2-3 port, 4-5 line            (IoRead the same)
//   MemWrite   1 value, 2-3 address, 4-5 pc, 6-7 line
//   Paging     1 slot, 2 page, 3 source, 4-5 pc, 6-7 line
//   Dma        1 source mode, 2 destination mode, 3 prescaler, 4 sprite, 5 start (1) or
//              end (0), 6-7 source and destination are ports, 8-9 source, 10-11
//              destination, 12-13 pattern index, 14-15 pc, 16-17 line, 20-23 count
//   Rst        1 vector, 2 divMMC mapped, 4-5 pc, 6-7 return address, 8-9 line
//   FlashBoot  1 slot
struct ScriptEvent {
    std::array<uint8_t, 24> bytes{};

    explicit ScriptEvent(ScriptEventKind kind = ScriptEventKind::NextReg) { bytes[0] = uint8_t(kind); }
    ScriptEventKind kind() const { return ScriptEventKind(bytes[0]); }
    uint8_t u8(size_t at) const { return bytes[at]; }
    uint16_t u16(size_t at) const { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
    ScriptEvent& put8(size_t at, uint8_t v) {
        bytes[at] = v;
        return *this;
    }
    ScriptEvent& put16(size_t at, uint16_t v) {
        bytes[at] = uint8_t(v);
        bytes[at + 1] = uint8_t(v >> 8);
        return *this;
    }
    friend bool operator==(const ScriptEvent&, const ScriptEvent&) = default;
};
static_assert(sizeof(ScriptEvent) == 24);

// The ports whose reads and writes are recorded: none, every one, or a list.
struct IoWatch {
    enum class Mode : uint8_t { Off, All, Ports } mode = Mode::Off;
    std::vector<uint16_t> ports;

    bool passes(uint16_t port) const {
        if (mode == Mode::All) return true;
        if (mode == Mode::Off) return false;
        for (uint16_t p : ports)
            if (p == port) return true;
        return false;
    }
};

// The memory watch as it is handed over in one word: bits 0-15 are 1 when a range is
// watched, bits 16-31 its first address and bits 32-47 its last.
struct MemWatch {
    bool enabled = false;
    uint16_t lo = 0, hi = 0;
    static MemWatch from_word(uint64_t w) { return {uint16_t(w) != 0, uint16_t(w >> 16), uint16_t(w >> 32)}; }
    static uint64_t word(uint16_t lo, uint16_t hi) { return 1u | uint64_t(lo) << 16 | uint64_t(hi) << 32; }
    bool covers(uint16_t a) const { return enabled && lo <= a && a <= hi; }
};
struct SdCardInfo {
    std::string path;  // empty for a card made in memory
    uint64_t bytes = 0;
    bool read_only = false;
    std::string name;  // the image's file name, as the user sees it
    uint32_t sectors_read = 0, sectors_written = 0;
    bool dirty = false;  // the write overlay holds sectors
    bool valid = false;  // partition 0 was found a FAT partition at opening
};
struct SdPlaceOptions {
    std::string target;
};
// What the Next's ESP UART talks to (the UART's own library holds the interface).
using next::EspEndpoint;
using next::EspLoopback;

}  // namespace korvale::machines
