// What the debugger reads of a Next beyond the plain fields, as functions of the state
// they read (the display line, the last value of a write-only paging port, the first
// busy IM2 source), and the per-instruction trace file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "debugger/debug_access.hpp"
#include "machines/machine_types.hpp"
#include "next/copper.hpp"
#include "next/im2.hpp"
#include "next/memory.hpp"
#include "z80/state.hpp"

namespace korvale::machines {
class Machine;
}

namespace korvale::machines::spectrum_next {

// The display line at `frame_ts` T-states into the frame, 0 to 256: lines of half of
// `hc_max` (rounded up) T-states, counted from the first displayed one.
uint16_t display_line(uint32_t frame_ts, uint32_t hc_max, uint8_t timing, bool hz60);

// The last value written to a write-only paging port, rebuilt from the latches; none for
// another port. The +3 timing (3) decodes 0x7FFD below 0x4000 not at all.
std::optional<uint8_t> paging_port_written(uint16_t port, const next::PagingPorts& paging, uint8_t ulap_mode,
                                           uint8_t ulap_index, uint8_t machine_timing);

// The first daisy-chain source that is busy (its state) or requesting (state 0), or -1.
debugger::Im2OpenSource first_open_source(const next::Im2DaisyChain& chain);

// Return addresses on the stack, nearest first, at most 32: a word of the 128 above SP
// counts when a CALL ends just before it or an RST just before it. Reads through `d`.
std::vector<uint16_t> walk_call_stack(const debugger::DebugAccess& d);

// The layer switch line, "ula=on  lores=off ..." (every value three characters wide).
std::string layer_states_text(const LayerToggles& layers);
// Sets (action 1), clears (0) or inverts (2) the named layer and answers the switch line;
// without a name only answers; an unknown name changes nothing and answers which names
// there are.
std::string switch_layer(LayerToggles& layers, std::optional<std::string_view> name, uint8_t action);

// The copper program decoded: a header, the counts, then at most 160 lines of WAITs,
// MOVEs and NOP runs.
std::string copper_listing(const next::Copper& copper);

// Both sprite sections: the listed attribute slots (8 bytes a slot, bytes 0-4 used) and
// the sprites as the compositor draws them.
std::string sprite_listing(std::span<const uint8_t> attr);
// A relative sprite: attribute 3 bit 6 set and attribute 4 bits 7:6 = 01.
inline bool is_relative_sprite(std::span<const uint8_t> slot_attr) {
    return (slot_attr[3] & 0x40) && (slot_attr[4] & 0xC0) == 0x40;
}

// Adds the SLD symbol of the target to each JP, JR, RST, CALL and DJNZ line that names a
// four-digit address; the page is the one in the MMU slot over that address.
void annotate_jumps(std::vector<DisassemblyEntry>& lines, const debugger::Symbols& sld,
                    const std::array<uint8_t, 8>& slots);

// The CPU starts afresh at `pc`, as after a register write to PC: no cycle open, the
// opcode fetch there next, the interrupt bookkeeping of `signals` kept. Nothing happens
// when `pc` is the current PC.
void cpu_restart_at(z80::Z80& cpu, uint16_t pc);

// Bytes from `address` on (wrapping at 64 KiB) straight into physical memory through the
// MMU slots; bytes over a ROM page or past the end of memory are dropped.
void write_through_mmu(next::MemoryMap& map, uint16_t address, std::span<const uint8_t> bytes);

// Loads a mixed list of SLD files and plain symbol exports into the machine: every file
// is read first ("failed to read <path>"), then all SLD files in one load, then each
// export. Answers "sld", "<n> slds", "symbols" or "<n> sld, <m> symbols". The byte
// beside each path is the caller's and is kept with it.
Result<std::string> sld_parse(Machine& machine, const std::vector<std::pair<std::filesystem::path, uint8_t>>& files);
Result<std::string> sld_parse_text(Machine& machine, const std::filesystem::path& path);

// The divMMC and copper reads under other names, since the machine's records of those
// devices already take the names `divmmc` and `copper`.
class NextDebugReads : public debugger::DebugAccess {
public:
    uint64_t divmmc() const final { return divmmc_paging(); }
    uint64_t copper() const final { return copper_indexes(); }

protected:
    // automap, conmem, mapram, hold on, RAM bank, hold off: a byte each, low byte first.
    virtual uint64_t divmmc_paging() const = 0;
    // exec_addr in bits 0-15, mode in 16-23, write_addr in 32-47.
    virtual uint64_t copper_indexes() const = 0;
};

// The trace file of --pc-trace and `pctrace`: one line "PPPP SSSS OO" per instruction
// while it is enabled and the frame is within the range, appended to what the file
// holds, so a second run adds to the first one's trace. A trace runs to millions of
// lines a second: once the file reaches kMaxBytes the trace stops, with a log line, and
// the disk does not fill. A file whose mode forbids writing is not touched.
class PcTrace {
public:
    static constexpr uint64_t kMaxBytes = uint64_t{1} << 30;
    static constexpr size_t kBufferSize = 64 * 1024;

    PcTrace() = default;
    // A moved-from trace holds no file, so that only one of the two finishes it.
    PcTrace(PcTrace&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), buffer_(std::move(other.buffer_)),
          size_(other.size_), max_bytes_(other.max_bytes_), enabled_(other.enabled_), failed_(other.failed_),
          first_(other.first_), last_(other.last_) {}
    PcTrace& operator=(PcTrace&&) = delete;
    ~PcTrace() { close(); }

    // Opens the file for appending, creating it when there is none. On failure the
    // trace that was open stays open; otherwise it is finished first. `max_bytes` is
    // the cap of the file's whole size (tests lower it).
    Result<bool> open(const std::filesystem::path& path, uint64_t max_bytes = kMaxBytes);
    void set_range(uint32_t first_frame, uint32_t last_frame) { first_ = first_frame, last_ = last_frame; }
    bool enable() {
        enabled_ = true;
        return true;
    }
    bool writing(uint32_t frame) const { return fd_ >= 0 && enabled_ && frame >= first_ && frame <= last_; }
    void line(uint16_t pc, uint16_t sp, uint8_t opcode);
    // Writes out what is buffered and closes the file.
    void close();

private:
    // Writes the buffer out; false (logged once) when the file took no more.
    bool write_out();

    int fd_ = -1;
    std::filesystem::path path_;
    std::vector<uint8_t> buffer_;
    uint64_t size_ = 0;  // the file's size with the buffer written out
    uint64_t max_bytes_ = kMaxBytes;
    bool enabled_ = true;
    bool failed_ = false;
    uint32_t first_ = 0;
    uint32_t last_ = std::numeric_limits<uint32_t>::max();
};

}  // namespace korvale::machines::spectrum_next
