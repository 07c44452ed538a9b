// fuzz-deps: korvale::machines
// Programs and tapes put into a running Next: any bytes as a .sna, .z80, .nex or .txi
// program, or as a TAP or TZX tape, then a frame. A tape that fails to insert leaves the
// inserted one as it was; every load ends with a machine that runs.
//
// The first byte picks what the rest is: bits 0-2 the kind (0 sna, 1 z80, 2 nex, 3 txi,
// 4 tap, 5 tzx, 6 and 7 txi with the default map first), bit 3 the board (1 MB or
// 4 MB), bits 4-6 the video timing (NextREG 0x11), so that the tape clock varies.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"

using korvale::fuzz::require;

namespace {

using namespace korvale;
using machines::spectrum_next::SpectrumNext;

std::unique_ptr<SpectrumNext> build(bool small) {
    const auto board = small ? next::Board::Ks1 : next::Board::Ks3;
    return std::make_unique<SpectrumNext>(std::vector<uint8_t>(8192, 0xFF), false, board,
                                          machines::spectrum_next::ram_for_board(board));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    if (size == 0) return 0;
    static std::unique_ptr<SpectrumNext> machines[2] = {build(true), build(false)};
    static const std::vector<uint8_t> tap_bytes{19, 0, 0, 3, 'f', 'u', 'z', 'z', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0,
                                                0,  0, 0, 0, 0x10};
    SpectrumNext& m = *machines[(data[0] >> 3) & 1];
    m.map.nextreg.regs[0x11] = uint8_t((data[0] >> 4) & 7);
    const std::span<const uint8_t> body(data + 1, size - 1);
    const uint8_t kind = data[0] & 7;
    static constexpr const char* kPrograms[] = {"sna", "z80", "nex", "txi"};
    if (kind < 4) {
        (void)m.load_program_bytes(kPrograms[kind], body);
    } else if (kind >= 6) {
        (void)m.load_txi_bytes(body, true);
    } else {
        // A known tape first, so that a failing insert has something to keep.
        require(m.insert_tape(fuzz::scratch_file("known.tap", tap_bytes)).has_value(), "the known tape fails");
        const uint64_t edges = m.tape.edge_count;
        const std::vector<spectrum::TapeEdge> queued(m.tape.edges.begin(), m.tape.edges.end());
        const auto inserted = m.insert_tape(fuzz::scratch_file(kind == 4 ? "x.tap" : "x.tzx", body));
        if (!inserted) {
            require(!inserted.error().message().empty(), "an error without a text");
            require(m.tape.edge_count == edges && m.tape_label == "known.tap", "a failed insert changed the tape");
            require(std::equal(queued.begin(), queued.end(), m.tape.edges.begin(), m.tape.edges.end()),
                    "a failed insert changed the edges");
        }
    }
    m.run_frame_hooked();
    return 0;
}
