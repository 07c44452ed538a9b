// The savestate file every model writes: a short header saying what the file is, which
// format revision it follows, which program version wrote it and for which machine,
// then the machine's own state record (the payload), raw or zstd-compressed. The
// container never looks inside the payload and never touches a machine.
//
// Also here: the component records that the classic payloads share (the processor with
// its bus-side values, the ULA port, the raster, the tape's edge timeline) and their
// saved form.
//
// Header, byte by byte (n = creator length):
//   0  "SVST"            4  format version u16 LE (23)   6  n
//   7  creator text (n bytes, UTF-8)   7+n machine marker   8+n flags (bit 0: zstd)
//   9+n payload to the end of the file
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "spectrum/tape_player.hpp"
#include "spectrum/ula_port.hpp"
#include "spectrum/video.hpp"
#include "z80/state.hpp"

namespace korvale::machines {

inline constexpr std::array<uint8_t, 4> kSavestateMagic{'S', 'V', 'S', 'T'};
inline constexpr uint16_t kSavestateFormatVersion = 23;
inline constexpr int kSavestateZstdLevel = 3;
// The level of the debugger's step-back snapshots, which live only in memory and are
// taken before every step: a tenth larger than a file's, in less than half the time.
inline constexpr int kStepSnapshotZstdLevel = 1;
inline constexpr uint8_t kSavestateCompressed = 0x01;  // flags bit 0

// The largest payload a savestate may carry, compressed or not. A Next with 4 MB of
// memory and a large SD write overlay stays far below it; a zstd frame that expands
// beyond it (a decompression bomb) is refused before it can exhaust memory, and the
// writer refuses to produce a file the reader would refuse.
inline constexpr size_t kMaxSavestatePayload = size_t{256} << 20;
// The largest savestate file read: the payload's cap with room for the header and for
// what a compressed frame of incompressible bytes adds.
inline constexpr size_t kMaxSavestateFileBytes = kMaxSavestatePayload + (size_t{1} << 20);

// Machine markers: the MachineKind number plus one.
namespace marker {
inline constexpr uint8_t spectrum_16k = 1;
inline constexpr uint8_t spectrum_48k = 2;
inline constexpr uint8_t spectrum_128k = 3;
inline constexpr uint8_t spectrum_plus2a = 4;
inline constexpr uint8_t spectrum_plus3 = 5;
inline constexpr uint8_t spectrum_next = 6;
}  // namespace marker

// "Spectrum 16K" ... "Spectrum Next"; none for 0 or a marker above 6.
std::optional<std::string_view> savestate_machine_name(uint8_t machine_marker);

// The whole file image: header, then the payload copied or compressed as one zstd
// frame at level 3 (at the step-back level under a StepSnapshotPacking). Refuses a
// marker that names no machine and a payload above kMaxSavestatePayload, since either
// would give a file that cannot be loaded.
Result<std::vector<uint8_t>> savestate_encode(uint8_t machine_marker, std::span<const uint8_t> payload,
                                              bool compress);

// A savestate's payload as a loader reads it: the file's own bytes when they are stored
// raw (a view, valid while the file's bytes are), else the decompressed bytes, held
// here. A raw Next state is megabytes, and a copy of it into fresh memory cost more
// than the rest of its loading.
class SavestatePayload {
public:
    explicit SavestatePayload(std::span<const uint8_t> view) : view_(view) {}
    explicit SavestatePayload(std::vector<uint8_t> owned) : owned_(std::move(owned)), view_(owned_) {}
    // A moved vector keeps its buffer, so the view stays on the bytes it owns.
    SavestatePayload(SavestatePayload&&) noexcept = default;
    SavestatePayload& operator=(SavestatePayload&&) noexcept = default;
    SavestatePayload(const SavestatePayload&) = delete;
    SavestatePayload& operator=(const SavestatePayload&) = delete;

    std::span<const uint8_t> bytes() const { return view_; }
    operator std::span<const uint8_t>() const { return view_; }
    size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    const uint8_t* data() const { return view_.data(); }
    auto begin() const { return view_.begin(); }
    auto end() const { return view_.end(); }
    friend bool operator==(const SavestatePayload& a, std::span<const uint8_t> b) {
        return std::equal(a.view_.begin(), a.view_.end(), b.begin(), b.end());
    }

private:
    std::vector<uint8_t> owned_;
    std::span<const uint8_t> view_;
};

// While one lives, this thread's savestate_encode compresses at the step-back level: a
// model's save_state then makes a step-back snapshot, read back like any savestate.
// Never held around a save that goes to a file.
class StepSnapshotPacking {
public:
    StepSnapshotPacking();
    ~StepSnapshotPacking();
    StepSnapshotPacking(const StepSnapshotPacking&) = delete;
    StepSnapshotPacking& operator=(const StepSnapshotPacking&) = delete;

private:
    int outer_;
};

// Checks the header against this build and the running machine's marker and returns
// the payload (every zstd frame decompressed when flag bit 0 is set). The error texts
// are the user's: a loader returns them unchanged.
Result<SavestatePayload> savestate_decode(std::span<const uint8_t> file, uint8_t expected_marker);
// One line on what a savestate file holds (its format, machine, creator and the size of
// its state), once its whole payload has been read; the decoder's error otherwise.
Result<std::string> savestate_describe(std::span<const uint8_t> file);

// ---- shared component records ------------------------------------------------------

// The processor as a payload holds it: the core record, then the two bus-side values a
// model keeps beside it (the Next and the 48K-class models call them `int_active` and
// `frame_ts`; the 16K calls them `int_line` and `bus_clock`).
//
// Saved form of `core`, the core's fields in declaration order with two exceptions of
// shape: a bus cycle is its kind index (u32) and address (u16), followed by the value
// (u8) only for MemoryWrite and PortWrite; `finished_cycle` is an optional pair of such
// a cycle and the T-state count (none, and the count not stored, when no cycle is
// open). The Q latch (`flags_q`) follows `last_command`: SCF and CCF read it, so a
// restore between instructions would otherwise change the next one's flags.
struct CpuState {
    z80::Z80 core;
    bool int_active = false;
    uint32_t frame_ts = 0;

    void codec_write(codec::Encoder& e) const;
    Status codec_read(codec::Decoder& d);

    template <class V>
    void visit(V& v) {
        v("core", core);
        v("int_active", int_active);
        v("frame_ts", frame_ts);
    }
    friend bool operator==(const CpuState&, const CpuState&) = default;
};

// The record decoders read from the payload cursor into a fresh value and stop at the
// first byte that breaks a rule; the error is the codec's own text.
void encode_cpu_state(codec::Encoder& e, const CpuState& cpu);
Result<CpuState> decode_cpu_state(codec::Decoder& d);

// `border`, `mic`, `ear_out`, `ear_in`, the 8 keyboard half-rows. A decoded port starts
// its frame logs afresh (one border entry (0, 0), no attribute writes).
void encode_ula_port(codec::Encoder& e, const spectrum::UlaPort& port);
Result<spectrum::UlaPort> decode_ula_port(codec::Decoder& d);

void encode_ula_raster(codec::Encoder& e, const spectrum::UlaRaster& raster);
Result<spectrum::UlaRaster> decode_ula_raster(codec::Decoder& d);

// The tape's pending edges (count, then each edge's T-state u64 and level bool), then
// edge_count, clock, end_time, last_edge_time, tape_time (u64 each), level, stopped.
void encode_edge_timeline(codec::Encoder& e, const spectrum::TapePlayer& tape);
Result<spectrum::TapePlayer> decode_edge_timeline(codec::Decoder& d);

// A byte sequence with its count, which must be 16,384 (the 16 KB ROM and RAM images):
// the bytes are consumed first, then a wrong count fails.
Result<std::vector<uint8_t>> read_block_16k(codec::Decoder& d);

// Whether a decoded raster may be installed in a model whose timing is `model`: the
// saved timing must be the model's and the position inside its frame. A raster that
// fails this would put the frame runner outside the geometry it relies on.
bool raster_fits(const spectrum::UlaRaster& raster, const spectrum::VideoTiming& model);

}  // namespace korvale::machines
