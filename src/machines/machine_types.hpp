// The small records and enumerations that cross the Machine interface. Kept apart from
// machine.hpp so that the command line and the configuration can name a tape mode, a
// video output or a joystick interface without the interface itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
struct WavSourceOptions {
    uint32_t frame_limit = 0;
};
struct SerialStatus {
    uint64_t tx_bytes = 0, rx_bytes = 0;
};
struct IoEvent {
    uint16_t port = 0;
    uint8_t value = 0;
    bool write = false;
};
struct SdCardInfo {
    std::string path;
    uint64_t bytes = 0;
    bool read_only = false;
};
struct SdPlaceOptions {
    std::string target;
};
// What the Next's ESP UART talks to; owned by the machine it is attached to.
class EspEndpoint {
public:
    virtual ~EspEndpoint() = default;
};

}  // namespace korvale::machines
