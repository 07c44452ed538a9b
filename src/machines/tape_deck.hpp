// The classic tape deck: a tape inserted from a TAP or TZX file, fed to the emulated
// machine either through the ROM loader trap at LD-BYTES (0x0556), which hands a whole
// block over at once, or in real time as a timeline of EAR edges that the ROM's (or any
// custom) loader reads from the ULA port.
//
// The deck knows nothing of the model it sits in: the machine passes its own time
// (`now`: T-states of all completed frames plus the bus clock of the current one), its
// registers and its memory map (anything with mem_read/mem_write, where mem_write drops
// what lands in ROM or in absent memory).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "machines/machine.hpp"
#include "spectrum/beeper.hpp"
#include "spectrum/tape.hpp"
#include "spectrum/tape_player.hpp"
#include "z80/state.hpp"

namespace korvale::machines {

inline constexpr std::string_view kTapeModeNames[] = {"Trap", "Edge"};
constexpr std::span<const std::string_view> enum_names(TapeMode) { return kTapeModeNames; }

inline constexpr uint16_t kLdBytesAddress = 0x0556;
// The first bytes of LD-BYTES in a ROM whose loader the trap may stand in for.
inline constexpr std::array<uint8_t, 4> kLdBytesSignature{0x14, 0x08, 0x15, 0xF3};
// The end of LD-EDGE-1: from LD-BYTES to here the ROM's loader waits on the EAR input.
inline constexpr uint16_t kRomLoaderEnd = 0x0605;

// Whether the machine is in the ROM's tape loader now: its PC inside it, under a ROM
// that has the loader where the 48K's has it.
bool rom_loader_running(const Machine& m);

// The extension of a path's file name, lower-cased: the text after its last dot, unless
// that dot starts the name or the name is ".."; empty otherwise or when not UTF-8.
std::string file_extension_lower(const std::filesystem::path& path);

// Runs LD-BYTES in place of the ROM: takes the front block of the queue and, when its
// flag and checksum are right and its length is exactly DE, loads it at IX (or, with the
// carry clear on entry, verifies memory against it) and leaves IX + DE, DE = 0 and the
// carry set, as the ROM routine does. Any failure clears the carry and writes nothing.
// The block is consumed either way. The return address comes off the stack; no time
// passes. The caller puts the processor back at an instruction boundary at the new PC.
template <class Memory>
void rom_trap(std::deque<spectrum::TapBlock>& blocks, z80::Z80Registers& r, Memory& memory) {
    const uint16_t ret = uint16_t(memory.mem_read(r.sp) | memory.mem_read(uint16_t(r.sp + 1)) << 8);
    r.sp = uint16_t(r.sp + 2);
    r.pc = ret;
    const bool load = r.af & 1;
    const uint8_t flag = uint8_t(r.af >> 8);
    bool good = false;
    if (!blocks.empty()) {
        spectrum::TapBlock block = std::move(blocks.front());
        blocks.pop_front();
        good = block.flag == flag && spectrum::tap_checksum(block) == block.checksum && block.data.size() == r.de;
        if (good && !load)
            for (size_t i = 0; i < block.data.size() && good; ++i)
                good = memory.mem_read(uint16_t(r.ix + i)) == block.data[i];
        if (good && load)
            for (size_t i = 0; i < block.data.size(); ++i) memory.mem_write(uint16_t(r.ix + i), block.data[i]);
    }
    if (good) {
        r.ix = uint16_t(r.ix + r.de);
        r.de = 0;
        r.af |= 1;
    } else {
        r.af &= 0xFFFE;
    }
}

// The 16K's tape: the file is read as TAP whatever its extension, and its blocks go
// behind those already queued. A read error names the file.
Status append_tap(std::deque<spectrum::TapBlock>& blocks, const std::filesystem::path& file);

// How far a tape has played: nothing without a name or edges; the part played counts
// the edges rendered so far less those still queued.
std::optional<TapeProgress> player_progress(const spectrum::TapePlayer& player, const std::optional<std::string>& name);

class TapeDeck {
public:
    // Blocks not yet handed over by the ROM trap.
    std::deque<spectrum::TapBlock> blocks;
    spectrum::TapePlayer player;
    std::optional<std::string> name;             // file name without folders; absent when not UTF-8
    std::optional<std::filesystem::path> path;   // for rewind
    TapeMode mode = TapeMode::Trap;
    bool playing = false;
    uint64_t elapsed_t_states = 0;  // T-states of all completed frames; the machine adds each frame
    // While the edges play, tape time = now - origin. Pausing freezes the tape time (kept
    // in player.tape_time) and playing again moves the origin so that it resumes there.
    uint64_t origin = 0;

    // ---- the Machine tape operations
    // Loads the file by its extension: "tap" queues its blocks for the trap and renders
    // them as edges (Trap mode, stopped); "tzx" renders its blocks (Edge mode, playing)
    // and empties the trap queue, which would otherwise serve an earlier tape. The name
    // and path are replaced even when the format is refused.
    Status insert(const std::filesystem::path& file, uint64_t clock, bool is_48k, uint64_t now);
    Status append_tap(const std::filesystem::path& file) { return machines::append_tap(blocks, file); }
    // Inserts the tape again from its file and stops it; nothing to do without a tape.
    Status rewind(uint64_t clock, bool is_48k, uint64_t now);
    // Takes the tape out: no blocks, no edges, no name.
    void eject();
    void set_playing(bool on, uint64_t now);
    void set_mode(TapeMode m, uint64_t now);
    std::optional<TapeProgress> progress() const;

    bool edges_running() const { return playing && mode == TapeMode::Edge; }
    uint64_t tape_time_at(uint64_t now) const { return now > origin ? now - origin : 0; }

    // ---- the frame run
    // At the start of a frame: decides whether the edges play during it and, when they
    // do and the beeper exists, puts the frame's edges into its sound.
    void begin_frame(spectrum::Beeper* beeper, uint32_t frame_t_states);
    // After each executed instruction: consumes the edges up to `now` and sets the EAR
    // input. One comparison when no edge is due.
    void after_instruction(uint64_t now, bool& ear_in) {
        if (!running_) return;
        player.advance(tape_time_at(now));
        ear_in = player.level;
    }
    // The machine time before which after_instruction() would change nothing, given that
    // it ran after the last instruction: no edge falls due and no rendering is wanted
    // before it. 0 when the next call has work whenever it comes; UINT64_MAX when none will.
    uint64_t quiet_until() const {
        if (!running_) return UINT64_MAX;
        if (player.edges.empty()) return player.cursor.done ? UINT64_MAX : 0;
        if (!player.cursor.done && player.edges.size() < spectrum::kTapeRenderAhead) return 0;
        // The front edge is due once the tape time reaches it; the rendering waits for the
        // last edge's time, which is no earlier.
        const uint64_t due = player.edges.front().time;
        return due == 0 ? 0 : origin + due;
    }
    // At the top of an instruction: whether the ROM trap takes it.
    bool trap_armed(uint16_t pc, bool mode_applies) const {
        return pc == kLdBytesAddress && !blocks.empty() && (!mode_applies || mode == TapeMode::Trap);
    }
    // The ROM trap on this deck's queue (see the free function below).
    template <class Memory>
    void rom_trap(z80::Z80Registers& r, Memory& memory) {
        machines::rom_trap(blocks, r, memory);
    }

private:
    // Whether the edges play: taken at the start of each frame and at every change of
    // tape, mode or play state.
    bool running_ = false;
};

}  // namespace korvale::machines
