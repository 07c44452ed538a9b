// The Next's register file: 256 stored NextREGs, the port 0x243B select latch, the
// reset type, the four clip windows with their write indices and the flash core slot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvale::next {

// The board revision, as its byte is numbered everywhere: KS1 with 1 MB 0, KS1 with
// 2 MB 1, KS2 2, KS3 3.
enum class Board : uint8_t { Ks1 = 0, Ks1TwoMb = 1, Ks2 = 2, Ks3 = 3 };
constexpr bool is_ks1(Board b) { return b == Board::Ks1 || b == Board::Ks1TwoMb; }

struct ClipWindow {
    uint8_t x1 = 0, x2 = 255, y1 = 0, y2 = 191;
    template <class V>
    void visit(V& v) {
        v("x1", x1), v("x2", x2), v("y1", y1), v("y2", y2);
    }
};

// A clip window's bytes are written in turn: x1, x2, y1, y2, then x1 again.
inline void clip_window_write(ClipWindow& c, uint8_t& index, uint8_t v) {
    uint8_t* bytes[4] = {&c.x1, &c.x2, &c.y1, &c.y2};
    *bytes[index & 3] = v;
    index = uint8_t((index + 1) & 3);
}

// Clip windows held by the register file, in the order of NextREGs 0x18-0x1B.
enum ClipIndex : uint8_t { kClipLayer2 = 0, kClipSprites = 1, kClipUla = 2, kClipTilemap = 3 };

struct NextRegs {
    std::array<uint8_t, 256> regs{};
    uint8_t register_latch = 0x24;
    uint8_t reset_type = 0x04;
    std::array<ClipWindow, 4> clip{};
    std::array<uint8_t, 4> clip_idx{};
    uint8_t core_id = 1;
    uint8_t cpu_speed = 0;  // the speed in effect, 0-3, as the CPU step last set it
    Board board = Board::Ks3;

    template <class V>
    void visit(V& v) {
        v("regs", regs), v("register_latch", register_latch), v("reset_type", reset_type), v("clip", clip);
        v("clip_idx", clip_idx), v("core_id", core_id), v("cpu_speed", cpu_speed), v("board", board);
    }
};

// The stored values after a hard reset. NextREG 0x11 and bits 0 and 2 of NextREG 0x05
// are kept from before; NextREG 0x0F names the board.
void nextregs_hard_reset(NextRegs& r);
// What a soft reset puts back in the file, which otherwise keeps its values: the CPU
// speed, the user register and the groups of port enables that ask for it.
void nextregs_soft_reset(NextRegs& r);

// The value a read of register `r` finds when nothing live stands in for it: the stored
// byte through its read-back mask, the clip windows at their indices, the board's
// missing registers as 0.
uint8_t nextreg_read_back(const NextRegs& nr, uint8_t r);

// The store step of a write: the registers fixed at construction keep their value, the
// clip windows take the byte at their index, NextREG 0x1C resets indices. Inline: the
// palette and copper registers come thousands of times a frame.
inline void nextreg_store(NextRegs& nr, uint8_t r, uint8_t v) {
    switch (r) {
        case 0x00: case 0x01: case 0x0E: case 0x0F: return;
        case 0x1C:
            for (uint8_t i = 0; i < 4; ++i)
                if (v & (1u << i)) nr.clip_idx[i] = 0;
            break;
        case 0x18: case 0x19: case 0x1A: case 0x1B:
            clip_window_write(nr.clip[r - 0x18], nr.clip_idx[r - 0x18], v);
            break;
        default: break;
    }
    nr.regs[r] = v;
}

// The registers whose writes change the picture: the compositor catches up first.
constexpr bool nextreg_affects_video(uint8_t r) {
    return (r >= 0x12 && r <= 0x1C) || r == 0x26 || r == 0x27 || (r >= 0x2F && r <= 0x33) || (r >= 0x40 && r <= 0x44) ||
           (r >= 0x4A && r <= 0x4C) || (r >= 0x61 && r <= 0x6C) || (r >= 0x6E && r <= 0x71);
}

// The emulated core's version, "3.02.04".
std::string next_core_version_text();

// The frame's log of register and port writes, kept while `on`: bits 0-31 the frame
// T-state, 32-39 the kind (0 NextREG, 1 port), then the register and value or the value
// and port.
struct RegisterTimeline {
    static constexpr size_t kMaxEntries = 1u << 16;
    bool on = false;
    std::vector<uint64_t> entries;

    void nextreg(uint32_t frame_ts, uint8_t r, uint8_t v) {
        append(uint64_t(frame_ts) | uint64_t(r) << 40 | uint64_t(v) << 48);
    }
    void port(uint32_t frame_ts, uint16_t port, uint8_t v) {
        append(uint64_t(frame_ts) | uint64_t(1) << 32 | uint64_t(v) << 40 | uint64_t(port) << 48);
    }

private:
    void append(uint64_t e) {
        if (on && entries.size() < kMaxEntries) entries.push_back(e);
    }
};

// NextREG 0x0F: the board number software reads.
constexpr uint8_t board_register(Board b) { return is_ks1(b) ? 0 : b == Board::Ks2 ? 2 : 3; }

}  // namespace korvale::next
