// The Next's register file: 256 stored NextREGs, the port 0x243B select latch, the
// reset type, the four clip windows with their write indices and the flash core slot.
#pragma once

#include <array>
#include <cstdint>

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

// Clip windows held by the register file, in the order of NextREGs 0x18-0x1B.
enum ClipIndex : uint8_t { kClipLayer2 = 0, kClipSprites = 1, kClipUla = 2, kClipTilemap = 3 };

struct NextRegs {
    std::array<uint8_t, 256> regs{};
    uint8_t register_latch = 0x24;
    uint8_t reset_type = 0x04;
    std::array<ClipWindow, 4> clip{};
    std::array<uint8_t, 4> clip_idx{};
    uint8_t core_id = 1;
    Board board = Board::Ks3;

    template <class V>
    void visit(V& v) {
        v("regs", regs), v("register_latch", register_latch), v("reset_type", reset_type), v("clip", clip);
        v("clip_idx", clip_idx), v("core_id", core_id), v("board", board);
    }
};

// The stored values after a hard reset. NextREG 0x11 and bits 0 and 2 of NextREG 0x05
// are kept from before; NextREG 0x0F names the board.
void nextregs_hard_reset(NextRegs& r);

// NextREG 0x0F: the board number software reads.
constexpr uint8_t board_register(Board b) { return is_ks1(b) ? 0 : b == Board::Ks2 ? 2 : 3; }

}  // namespace korvale::next
