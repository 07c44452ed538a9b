// The classic tape deck: a tape inserted from a TAP or TZX file, fed to the emulated
// machine either through the ROM loader trap inside LD-BYTES, which hands a whole
// standard block over at once, or as a timeline of EAR edges that the ROM's (or any
// custom) loader reads from the ULA port. In the fast mode the edges play too, at the
// machine's fastest, whenever a loader that the trap cannot serve polls the tape.
//
// The deck knows nothing of the model it sits in: the machine passes its own time
// (`now`: T-states of all completed frames plus the bus clock of the current one), its
// registers and its memory map (anything with mem_read/mem_write, where mem_write drops
// what lands in ROM or in absent memory).
#pragma once

#include <array>
#include <variant>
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
// LD-START, where the trap takes over: every way into LD-BYTES passes it with the
// routine's set-up done (the flag and the load/verify choice in AF', the return frame on
// the stack), both a caller of LD-BYTES itself and a loader that calls in past the set-up
// (CALL 0x0562 and the like); the ROM's wait for a tape passes it again each time an edge
// fails to come, so a tape put in while the ROM waits is taken too.
inline constexpr uint16_t kLdStartAddress = 0x056C;
// The end of LD-EDGE-1: from LD-BYTES to here the ROM's loader waits on the EAR input.
inline constexpr uint16_t kRomLoaderEnd = 0x0605;
// A frame with at least this many reads of the ULA port, ending with interrupts off, is
// a loader polling the tape (the ROM's keyboard scan reads it 8 times a frame; an edge
// loop over a thousand).
inline constexpr uint32_t kLoaderReadsPerFrame = 500;

// Whether the machine is in the ROM's tape loader now: its PC inside it, under a ROM
// that has the loader where the 48K's has it.
bool rom_loader_running(const Machine& m);

// The extension of a path's file name, lower-cased: the text after its last dot, unless
// that dot starts the name or the name is ".."; empty otherwise or when not UTF-8.
std::string file_extension_lower(const std::filesystem::path& path);

// A block as LD-BYTES reads it: the flag, the data and the checksum byte.
struct TrapBlock {
    uint8_t flag = 0;
    std::span<const uint8_t> data;
    uint8_t checksum = 0;
};

// Runs the rest of LD-BYTES from LD-START in place of the ROM: when the block's flag is
// the one in A', its checksum is right and its length is exactly DE, it loads the block
// at IX (or, with F' bit 0 clear, verifies memory against it) and leaves IX + DE, DE = 0
// and the carry set, as the routine does; without a block or on any failure the carry is
// cleared and nothing is written. Then it returns as the routine's RET does, to the
// address on the stack: SA/LD-RET for a caller of LD-BYTES, the caller itself for a
// loader that called in past the set-up. No time passes. The caller puts the processor
// back at an instruction boundary at the new PC.
template <class Memory>
void rom_trap(const std::optional<TrapBlock>& block, z80::Z80Registers& r, Memory& memory) {
    const uint16_t ret = uint16_t(memory.mem_read(r.sp) | memory.mem_read(uint16_t(r.sp + 1)) << 8);
    r.sp = uint16_t(r.sp + 2);
    r.pc = ret;
    const bool load = r.af_alt & 1;
    const uint8_t flag = uint8_t(r.af_alt >> 8);
    bool good = false;
    if (block) {
        uint8_t sum = block->flag;
        for (const uint8_t b : block->data) sum ^= b;
        good = block->flag == flag && sum == block->checksum && block->data.size() == r.de;
        if (good && !load)
            for (size_t i = 0; i < block->data.size() && good; ++i)
                good = memory.mem_read(uint16_t(r.ix + i)) == block->data[i];
        if (good && load)
            for (size_t i = 0; i < block->data.size(); ++i) memory.mem_write(uint16_t(r.ix + i), block->data[i]);
    }
    if (good) {
        r.ix = uint16_t(r.ix + r.de);
        r.de = 0;
        r.af |= 1;
    } else {
        r.af &= 0xFFFE;
    }
}

// The trap on a plain queue of blocks (the 16K's): the front block is consumed whatever
// comes of it.
template <class Memory>
void rom_trap(std::deque<spectrum::TapBlock>& blocks, z80::Z80Registers& r, Memory& memory) {
    if (blocks.empty()) return rom_trap(std::nullopt, r, memory);
    const spectrum::TapBlock block = std::move(blocks.front());
    blocks.pop_front();
    rom_trap(TrapBlock{block.flag, block.data, block.checksum}, r, memory);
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
    // In Trap mode, the deck plays the edges itself for a loader that polls them and that
    // the trap cannot serve; not saved (the next frame's polls decide it again).
    bool auto_playing = false;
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

    // The user's play runs the edges in either mode (the trap still takes the standard
    // blocks in Trap mode); the deck's own play only in Trap mode.
    bool edges_running() const { return playing || (auto_playing && mode == TapeMode::Trap); }
    // Whether the machine should run at its fastest: a loader polls the edges in Trap mode.
    bool accelerated() const { return running_ && loader_polling_ && mode == TapeMode::Trap; }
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
    // At the end of each frame, with the ULA port reads the frame made and the interrupt
    // state it ended with: starts and stops the deck's own play in Trap mode, keeps the
    // trap queue in step with the tape and logs which way each block is read.
    void end_frame(uint64_t now, uint32_t ear_reads, bool interrupts_on);
    // At the top of an instruction: whether the ROM trap may take it.
    bool trap_armed(uint16_t pc, bool mode_applies) const {
        return pc == kLdStartAddress && (!mode_applies || mode == TapeMode::Trap) &&
               (!blocks.empty() || player.has_signal_ahead());
    }
    // The ROM trap at LD-START: serves the standard block the tape stands at (the tape
    // then stands past it), or on a deck without edges the front of the queue. False,
    // changing nothing, when the tape's next block is not one the ROM's routine reads as
    // it stands (a turbo block, a pure tone...): the ROM then reads the edges.
    template <class Memory>
    bool rom_trap(z80::Z80Registers& r, Memory& memory, uint64_t now) {
        if (player.source.empty()) {
            if (blocks.empty()) return false;
            machines::rom_trap(blocks, r, memory);
            return true;
        }
        const std::optional<spectrum::TapeBlockSpan> span = next_standard_block(now);
        if (!span) return false;
        const auto& data = std::get<spectrum::tzx::StandardData>(player.source[span->source]).data;
        machines::rom_trap(TrapBlock{data.front(), std::span(data).subspan(1, data.size() - 2), data.back()}, r,
                           memory);
        move_past(*span, now, data.size());
        return true;
    }

private:
    // The tape time the deck stands at.
    uint64_t position(uint64_t now) const { return running_ ? tape_time_at(now) : player.tape_time; }
    // The first block whose data the tape has not reached, when it is a standard block.
    std::optional<spectrum::TapeBlockSpan> next_standard_block(uint64_t now);
    // The trap took the block: the tape stands at its end, the queue behind it.
    void move_past(const spectrum::TapeBlockSpan& span, uint64_t now, size_t bytes);
    // Drops the queued blocks that the tape has passed.
    void sync_queue(uint64_t now);

    // Whether the edges play: taken at the start of each frame and at every change of
    // tape, mode or play state.
    bool running_ = false;
    bool loader_polling_ = false;     // the last frame was a loader's
    uint64_t logged_block_ = UINT64_MAX;  // the block whose road was last logged
};

}  // namespace korvale::machines
