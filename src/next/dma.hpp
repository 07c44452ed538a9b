// The zxnDMA's side that needs no bus: the register file filled by the WR0-WR6 byte
// grammar on ports 0x6B and 0x0B, its read-back sequence, how an enabled transfer is
// sized, costed and given to an engine, the records of the running transfers, and the
// transfer log the developer reads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::next {

// Which parameter byte the next write to the DMA port is.
enum class DmaSeq : uint8_t {
    Idle,
    R0PortALo,
    R0PortAHi,
    R0LenLo,
    R0LenHi,
    R1Timing,
    R1Prescaler,
    R2Timing,
    R2Prescaler,
    R3Mask,
    R3Match,
    R4PortBLo,
    R4PortBHi,
    R6ReadMask,
};
inline constexpr std::string_view kDmaSeqNames[] = {
    "Idle",      "R0PortALo",   "R0PortAHi", "R0LenLo", "R0LenHi",   "R1Timing",  "R1Prescaler",
    "R2Timing",  "R2Prescaler", "R3Mask",    "R3Match", "R4PortBLo", "R4PortBHi", "R6ReadMask",
};
constexpr std::span<const std::string_view> enum_names(DmaSeq) { return kDmaSeqNames; }

// Address modes: 0 decrement, 1 increment, 2 and 3 fixed.
constexpr uint16_t dma_step_address(uint16_t a, uint8_t mode) {
    return mode == 1 ? uint16_t(a + 1) : mode == 0 ? uint16_t(a - 1) : a;
}

// The CPU cycles of one access by its timing code.
constexpr uint32_t dma_timing_cycles(uint8_t code) {
    constexpr uint8_t kCycles[4] = {4, 3, 2, 4};
    return kCycles[code & 3];
}

struct ZxnDma {
    bool dir_a_to_b = false;
    uint16_t port_a_start = 0;
    uint16_t block_len = 0;
    bool port_a_is_io = false;
    uint8_t port_a_mode = 0;
    bool port_b_is_io = false;
    uint8_t port_b_mode = 0;
    uint8_t port_a_timing = 0;
    uint8_t port_b_timing = 0;
    uint8_t prescaler = 0;
    uint8_t mode = 0;  // 0 byte, 1 continuous, 2 burst
    uint16_t port_b_start = 0;
    bool auto_restart = false;
    bool zxn_mode = false;  // the last access came through port 0x6B
    uint16_t src = 0, dest = 0, counter = 0;
    bool loaded = false;
    bool pending = false;  // an enable waits to start a transfer
    bool stop = false;     // a disable or reset waits to stop the streamed transfer
    bool end_of_block = true;
    bool at_least_one = false;
    uint8_t read_mask = 0x7F;
    uint8_t read_idx = 0;  // 0-6, or kStatusDue
    DmaSeq seq = DmaSeq::Idle;
    uint8_t reg_temp = 0;  // the base byte whose bits say which parameter bytes follow

    // One byte written to the DMA port.
    void dma_write_register(uint8_t v);
    // Bit 0 a byte of the block under way moved, bit 5 clear once a block ended; bits
    // 1, 3 and 4 always set.
    uint8_t status() const { return uint8_t(((end_of_block ? 0x20 : 0) | (at_least_one ? 1 : 0)) ^ 0x3A); }
    // After the read-status command the next read gives the status byte whatever the
    // mask, and the sequence goes on after it; the mask stays as it was.
    static constexpr uint8_t kStatusDue = 7;
    // The byte a read gives and the read-back register it came from (0 status, 1-2 the
    // counter, 3-4 port A's address, 5-6 port B's); none with an empty mask.
    std::pair<uint8_t, int> read_back() const;
    // After a real read: the sequence moves past the register read.
    void advance_read();

    template <class V>
    void visit(V& v) {
        v("dir_a_to_b", dir_a_to_b), v("port_a_start", port_a_start), v("block_len", block_len);
        v("port_a_is_io", port_a_is_io), v("port_a_mode", port_a_mode), v("port_b_is_io", port_b_is_io);
        v("port_b_mode", port_b_mode), v("port_a_timing", port_a_timing), v("port_b_timing", port_b_timing);
        v("prescaler", prescaler), v("mode", mode), v("port_b_start", port_b_start);
        v("auto_restart", auto_restart), v("zxn_mode", zxn_mode), v("src", src), v("dest", dest);
        v("counter", counter), v("loaded", loaded), v("pending", pending), v("stop", stop);
        v("end_of_block", end_of_block), v("at_least_one", at_least_one), v("read_mask", read_mask);
        v("read_idx", read_idx), v("seq", seq), v("reg_temp", reg_temp);
    }

private:
    void command(uint8_t v);
    void load();
};

// One side of a transfer as it starts.
struct DmaSide {
    uint16_t address = 0;
    bool is_io = false;
    uint8_t mode = 0;
    uint8_t timing = 0;
};

enum class DmaEngine : uint8_t { Streamed, Held, Immediate };

// What an enabled transfer is: its sides, its length, what a byte costs and which
// engine moves it.
struct DmaPlan {
    DmaSide source, destination;
    uint32_t count = 0;
    uint32_t rw_cost = 0;       // CPU cycles of a byte's two accesses
    uint32_t period_cpu = 0;    // CPU cycles between bytes
    uint32_t period_frame = 0;  // frame T-states between bytes, at least 1
    DmaEngine engine = DmaEngine::Immediate;
};
// `multiplier` is the CPU clock over the base clock (1, 2, 4 or 8); `interrupts_may_break`
// says that NextREG 0xCC or 0xCD lets some interrupt break into a transfer.
DmaPlan dma_plan(const ZxnDma& dma, uint32_t multiplier, bool mem_wait, bool interrupts_may_break);

// One started transfer, with the addresses it started from.
struct DmaLogEntry {
    uint32_t count = 0;
    uint16_t src = 0, dest = 0;
    bool src_io = false, dest_io = false;
    uint8_t src_mode = 0, dest_mode = 0;
};

// What both timed engines keep of the block they move.
struct DmaTransfer {
    bool active = false;
    uint16_t src = 0, dest = 0;  // the next byte's addresses
    bool src_io = false, dest_io = false;
    uint8_t src_mode = 0, dest_mode = 0;
    uint32_t remaining = 0;
    uint32_t block_bytes = 0;
    uint16_t start_src = 0, start_dest = 0;

    // The next byte's source and destination; the addresses move on past them.
    std::pair<uint16_t, uint16_t> take_addresses() {
        const std::pair<uint16_t, uint16_t> at{src, dest};
        src = dma_step_address(src, src_mode);
        dest = dma_step_address(dest, dest_mode);
        return at;
    }
    // The block as it ends: its count and the addresses one past its last byte.
    DmaLogEntry ended() const { return {block_bytes, src, dest, src_io, dest_io, src_mode, dest_mode}; }

    template <class V>
    void visit_transfer(V& v) {
        v("active", active), v("src", src), v("dest", dest), v("src_io", src_io), v("dest_io", dest_io);
        v("src_mode", src_mode), v("dest_mode", dest_mode), v("remaining", remaining);
        v("block_bytes", block_bytes), v("start_src", start_src), v("start_dest", start_dest);
    }
};

// The transfer that moves a byte whenever its period has passed, the CPU running between.
struct DmaStream : DmaTransfer {
    bool auto_restart = false;
    uint32_t next_due = 0;  // the frame T-state of the next byte
    uint32_t period = 0;    // frame T-states between bytes
    uint32_t rw_cost = 0;   // CPU cycles taken from the CPU per byte
    uint8_t prescaler = 0;

    template <class V>
    void visit(V& v) {
        visit_transfer(v);
        v("auto_restart", auto_restart), v("next_due", next_due), v("period", period), v("rw_cost", rw_cost);
        v("prescaler", prescaler);
    }
};

// The transfer that holds the bus, moving byte after byte from the CPU's step.
struct DmaHeld : DmaTransfer {
    uint32_t period_cpu = 0;  // CPU cycles per byte
    uint8_t prescaler = 0;

    template <class V>
    void visit(V& v) {
        visit_transfer(v);
        v("period_cpu", period_cpu), v("prescaler", prescaler);
    }
};

// The last 64 started transfers, oldest first.
struct DmaLog {
    static constexpr size_t kCapacity = 64;
    std::vector<DmaLogEntry> entries;
    void add(const DmaLogEntry& e);
};

// The I/O destinations seen and the newest 24 transfers, one a line.
std::string dma_log_text(std::span<const DmaLogEntry> log);

}  // namespace korvale::next
