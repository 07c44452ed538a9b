/*
 * Packs a machine's state into a savestate file and unpacks it again, and holds the field-by-field
 * records for the CPU, ULA and tape that go inside such a state. A file is a short header (magic,
 * version, creator, machine marker, flags) followed by the payload, either plain or as zstd data.
 * Decoding checks the header from front to back and refuses a wrong version or machine before it
 * touches the payload. The zstd contexts, work buffers and compression level belong to the thread,
 * so threads do not share them.
 */
#include "machines/savestate_container.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/version.hpp"

namespace korvale::machines {

namespace {

constexpr std::string_view kLogTarget = "machines::state";

// Indexed by marker minus one, so the order must follow MachineKind: marker 3 names the Spectrum
// 128K. The length of this table also decides which markers are known.
constexpr std::string_view kMachineNames[] = {
    "Spectrum 16K", "Spectrum 48K", "Spectrum 128K", "Spectrum +2A", "Spectrum +3", "Spectrum Next",
};

// Frames may declare their size; a reservation trusts it only this far.
constexpr size_t kReserveMin = 8;
// A frame declaring 1 GiB reserves 32 MiB; the vector grows past that as real output arrives.
constexpr size_t kReserveMax = size_t{32} << 20;

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

Error zstd_error(size_t code) { return Error(ZSTD_getErrorName(code)); }

// One compression context per thread, kept from one savestate to the next: making a
// context and its tables afresh cost more than compressing a 128K's memory, and the
// debugger takes a savestate before every step.
ZSTD_CCtx* compression_context() {
    // Built on the thread's first call and freed when the thread ends. If creation fails, the null
    // pointer is kept too, and compress_into reports it on each later call.
    thread_local const std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    return cctx.get();
}

// The level savestate_encode compresses at on this thread.
thread_local int t_zstd_level = kSavestateZstdLevel;

// Appends the payload as one frame whose header carries no content size (readers must
// not depend on one). The frame is made in a buffer kept for the thread (the debugger
// saves at every step, and a buffer of the worst case made afresh had its every page
// faulted in each time) and copied out at its own size, so that a history of step-back
// snapshots holds their bytes and not that worst case.
Status compress_into(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
    ZSTD_CCtx* cctx = compression_context();
    if (!cctx) return Error("zstd: cannot create a compression context");
    // The context outlives the call, so a session cut short by an error could still be open in it.
    // The reset drops that along with the earlier parameters, which are then set again below.
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    for (const auto& [parameter, value] :
         {std::pair{ZSTD_c_compressionLevel, t_zstd_level}, std::pair{ZSTD_c_contentSizeFlag, 0}})
        if (const size_t r = ZSTD_CCtx_setParameter(cctx, parameter, value); ZSTD_isError(r)) return zstd_error(r);
    thread_local std::vector<uint8_t> frame;
    const size_t bound = ZSTD_compressBound(payload.size());
    // The buffer grows and is not shrunk, so it may be longer than this payload's bound and hold
    // bytes of an earlier frame past the new one. The copy below therefore goes by the written
    // count and not by the buffer's size.
    if (frame.size() < bound) frame.resize(bound);
    const size_t written = ZSTD_compress2(cctx, frame.data(), bound, payload.data(), payload.size());
    if (ZSTD_isError(written)) return zstd_error(written);
    out.reserve(out.size() + written);
    out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(written));
    return ok();
}

// Decompresses every frame to the end of the data, never holding more than the
// payload limit.
Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> body) {
    std::vector<uint8_t> out;
    // A file flagged as compressed but with nothing after its header counts as an empty payload,
    // not as an error.
    if (body.empty()) return out;

    // Frames made by compress_into declare no size, so this serves frames that do. The two special
    // results are the largest values of the type; left in, they would be clamped to the full 32
    // MiB reservation.
    const unsigned long long declared = ZSTD_getFrameContentSize(body.data(), body.size());
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && declared != 0)
        out.reserve(static_cast<size_t>(std::clamp<unsigned long long>(declared, kReserveMin, kReserveMax)));

    // Kept for the thread like the compression context: a step back loads one.
    thread_local const std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
    if (!dctx) return Error("zstd: cannot create a decompression context");
    // A load that failed partway leaves the kept context inside its frame; without the reset the
    // next load would carry on from there.
    ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_and_parameters);

    // Scratch space of the size zstd recommends for streaming output. It is refilled from the
    // start on each round, and the first ob.pos bytes are then appended to the result.
    thread_local std::vector<uint8_t> chunk(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{body.data(), body.size(), 0};
    size_t hint = 0;
    for (;;) {
        ZSTD_outBuffer ob{chunk.data(), chunk.size(), 0};
        const size_t before_in = in.pos;
        hint = ZSTD_decompressStream(dctx.get(), &ob, &in);
        if (ZSTD_isError(hint)) return zstd_error(hint);
        // Tested before the append, so the result does not pass the limit even for a small file
        // that expands enormously. As out.size() stays within the limit, the subtraction cannot
        // wrap below zero.
        if (ob.pos > kMaxSavestatePayload - out.size())
            return Error(fmt::format("savestate payload decompresses to more than {} bytes", kMaxSavestatePayload));
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(ob.pos));
        // Output not filled with all input taken: nothing more is pending.
        if (in.pos == in.size && ob.pos < ob.size) break;
        // Neither input taken nor output made means another round would do the same, so the loop
        // ends here instead of spinning.
        if (ob.pos == 0 && in.pos == before_in) return Error("zstd: decompressor made no progress");
    }
    if (hint != 0) return Error("zstd: the compressed payload ends inside a frame");
    return out;
}

}  // namespace

// While the object lives, savestate_encode on this thread compresses at the step snapshot level.
// The level found is kept in outer_, so nested objects work as long as they end in reverse order.
StepSnapshotPacking::StepSnapshotPacking() : outer_(t_zstd_level) { t_zstd_level = kStepSnapshotZstdLevel; }

// Must run on the thread that built the object: the level is a thread's own, and elsewhere this
// would change the wrong one.
StepSnapshotPacking::~StepSnapshotPacking() { t_zstd_level = outer_; }

// Markers start at 1, so 0 has no name, 6 is the Next and 7 is unknown again. The view points at a
// string literal and stays valid.
std::optional<std::string_view> savestate_machine_name(uint8_t machine_marker) {
    if (machine_marker == 0 || machine_marker > std::size(kMachineNames)) return std::nullopt;
    return kMachineNames[machine_marker - 1];
}

// Builds the whole file in memory. The marker and the payload size are checked first against the
// same limits savestate_decode applies, so a state that could not be loaded back is refused at
// saving.
Result<std::vector<uint8_t>> savestate_encode(uint8_t machine_marker, std::span<const uint8_t> payload,
                                              bool compress) {
    if (!savestate_machine_name(machine_marker))
        return Error(fmt::format("savestate has unknown machine marker {}", machine_marker));
    if (payload.size() > kMaxSavestatePayload)
        return Error(fmt::format("savestate payload of {} bytes is above the limit of {} bytes", payload.size(),
                                 kMaxSavestatePayload));

    const std::string_view creator = kVersion;
    static_assert(std::char_traits<char>::length(kVersion) <= 255, "the creator length is one byte");

    std::vector<uint8_t> out;
    // Nine is the fixed part of the header: four bytes of magic, two of version, and one each for
    // the creator length, marker and flags. With a creator of 5 characters the marker is at offset
    // 12, the flags at 13 and the payload at 14. A compressed size is not known yet, so
    // compress_into reserves for itself.
    out.reserve(9 + creator.size() + (compress ? 0 : payload.size()));
    out.insert(out.end(), kSavestateMagic.begin(), kSavestateMagic.end());
    // Low byte first, as savestate_decode puts it together.
    out.push_back(static_cast<uint8_t>(kSavestateFormatVersion & 0xFF));
    out.push_back(static_cast<uint8_t>(kSavestateFormatVersion >> 8));
    out.push_back(static_cast<uint8_t>(creator.size()));
    out.insert(out.end(), creator.begin(), creator.end());
    out.push_back(machine_marker);
    out.push_back(compress ? kSavestateCompressed : 0);
    if (compress) TRY(compress_into(out, payload));
    else out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Describes a file without knowing its machine beforehand: the marker is read from the file and
// handed back as the expected one, so the machine comparison in savestate_decode passes. The
// payload is fully unpacked, which gives its size and also reports damaged compressed data.
Result<std::string> savestate_describe(std::span<const uint8_t> file) {
    // Each of these conditions also makes savestate_decode fail before it compares markers, so
    // there is an error to take and the marker 0 passed here plays no part. The size test comes
    // first because file[6] is read after it.
    if (file.size() < 9 || !std::equal(kSavestateMagic.begin(), kSavestateMagic.end(), file.begin()) ||
        file.size() < size_t{file[6]} + 9)
        return savestate_decode(file, 0).error();
    const uint8_t machine_marker = file[7 + file[6]];
    const SavestatePayload payload = TRY(savestate_decode(file, machine_marker));
    const auto creator_bytes = file.subspan(7, file[6]);
    // The creator is free text from the file, so invalid UTF-8 is replaced before it goes into the
    // message.
    const std::string creator = text::utf8_lossy(std::string(creator_bytes.begin(), creator_bytes.end()));
    const bool packed = file[8 + file[6]] & kSavestateCompressed;
    // The name can be dereferenced because savestate_decode has already refused unknown markers.
    return fmt::format("Korvale savestate (format v{}) of a {}, written by Korvale {}: {} bytes of state{}",
                       kSavestateFormatVersion, *savestate_machine_name(machine_marker), creator,
                       payload.bytes().size(),
                       packed ? fmt::format(", zstd-compressed to {} bytes", file.size() - 9 - file[6]) : "");
}

// Checks run in the order the header is laid out, each one making the next read possible. The
// version comes before the creator and marker because their places are known for this format
// version alone.
Result<SavestatePayload> savestate_decode(std::span<const uint8_t> file, uint8_t expected_marker) {
    if (file.size() < 6 || !std::equal(kSavestateMagic.begin(), kSavestateMagic.end(), file.begin()))
        return Error("not a Korvale savestate (bad magic)");

    const uint16_t version = static_cast<uint16_t>(file[4] | file[5] << 8);
    if (version != kSavestateFormatVersion)
        return Error(fmt::format("savestate format v{} is {} (this build reads v{})", version,
                                 version < kSavestateFormatVersion
                                     ? "older \u2014 the save/load format has changed since it was written"
                                     : "newer \u2014 update Korvale to load it",
                                 kSavestateFormatVersion));

    // A file of exactly 6 bytes has no creator length to read, so that case is tested first. A
    // creator length of 5 then needs at least 14 bytes, which covers the marker and flags read
    // below.
    if (file.size() == 6 || file.size() < size_t{file[6]} + 9) return Error("truncated savestate header");
    const size_t n = file[6];

    const auto creator_bytes = file.subspan(7, n);
    // A view into the file's own bytes, used for messages here; text that is not valid UTF-8 is
    // shown as a question mark.
    const std::string_view creator = text::is_valid_utf8(creator_bytes)
                                         ? std::string_view(reinterpret_cast<const char*>(creator_bytes.data()), n)
                                         : std::string_view("?");

    const uint8_t machine_marker = file[7 + n];
    const auto file_machine = savestate_machine_name(machine_marker);
    if (!file_machine) return Error(fmt::format("savestate has unknown machine marker {}", machine_marker));
    const uint8_t flags = file[8 + n];

    // The expected marker comes from the caller and may itself be unknown, so its name is looked
    // up separately and its number is shown when there is none.
    if (machine_marker != expected_marker) {
        const auto current = savestate_machine_name(expected_marker);
        return Error(fmt::format("savestate is for {} (created by Korvale {}), but the current machine is {}",
                                 *file_machine, creator,
                                 current ? std::string(*current)
                                         : fmt::format("unknown machine marker {}", expected_marker)));
    }

    logging::debug(kLogTarget, "loading savestate: format v{}, {}, created by Korvale {}", version, *file_machine,
                   creator);

    const auto body = file.subspan(9 + n);
    // Just the compression bit is examined; other flag bits are ignored. The size limit for this
    // path is kept inside decompress, and the plain path has its own test below.
    if (flags & kSavestateCompressed) return SavestatePayload(TRY(decompress(body)));
    if (body.size() > kMaxSavestatePayload)
        return Error(fmt::format("savestate payload of {} bytes is above the limit of {} bytes", body.size(),
                                 kMaxSavestatePayload));
    return SavestatePayload(body);
}

// ---- shared component records ------------------------------------------------------

namespace {

// An enumeration is saved as its number, so reordering enumerators or inserting one in the middle
// changes the meaning of states already written.
template <class E>
void put_enum(codec::Encoder& e, E v) {
    e.enum_index(static_cast<uint32_t>(v));
}

// The number of enumerators goes to the decoder as the bound for the index, before the cast makes
// it an E.
template <class E>
Status get_enum(codec::Decoder& d, E& v) {
    v = static_cast<E>(TRY(d.enum_index(z80::enum_count<E>())));
    return ok();
}

// Asked by both put_cycle and get_cycle, so writer and reader agree on whether a value byte
// follows the address. Changing it changes the saved format.
bool carries_value(z80::CycleKind k) {
    return k == z80::CycleKind::MemoryWrite || k == z80::CycleKind::PortWrite;
}

void put_cycle(codec::Encoder& e, const z80::BusCycle& c) {
    put_enum(e, c.kind);
    e.u16(c.address);
    if (carries_value(c.kind)) e.u8(c.value);
}

Status get_cycle(codec::Decoder& d, z80::BusCycle& c) {
    TRY(get_enum(d, c.kind));
    c.address = TRY(d.u16());
    // The kind must be read before this, since it decides whether the byte is there. Other cycles
    // come back with value 0, whatever the saved core held.
    c.value = carries_value(c.kind) ? TRY(d.u8()) : 0;
    return ok();
}

void put_registers(codec::Encoder& e, const z80::Z80Registers& r) {
    // This order is the saved format, and get_registers must list the same thirteen registers in
    // the same order: a swap in one of them would exchange two registers without any error.
    for (uint16_t v : {r.pc, r.sp, r.af, r.bc, r.de, r.hl, r.af_alt, r.bc_alt, r.de_alt, r.hl_alt, r.ix, r.iy, r.wz})
        e.u16(v);
    e.u8(r.i);
    e.u8(r.r);
    put_enum(e, r.interrupt_mode);
    e.boolean(r.iff1);
    e.boolean(r.iff2);
}

Status get_registers(codec::Decoder& d, z80::Z80Registers& r) {
    for (uint16_t* v : {&r.pc, &r.sp, &r.af, &r.bc, &r.de, &r.hl, &r.af_alt, &r.bc_alt, &r.de_alt, &r.hl_alt, &r.ix,
                        &r.iy, &r.wz})
        *v = TRY(d.u16());
    r.i = TRY(d.u8());
    r.r = TRY(d.u8());
    TRY(get_enum(d, r.interrupt_mode));
    r.iff1 = TRY(d.boolean());
    r.iff2 = TRY(d.boolean());
    return ok();
}

}  // namespace

// Writes the core's fields one after another, followed by the two fields kept beside the core.
// Optional parts start with a tag, and their contents follow when present. A field added, dropped
// or moved here needs the same change in codec_read.
void CpuState::codec_write(codec::Encoder& e) const {
    const z80::Z80& c = core;
    e.option_tag(c.opened_cycle.has_value());
    if (c.opened_cycle) put_cycle(e, *c.opened_cycle);
    e.option_tag(c.finished_cycle.cycle.has_value());
    if (c.finished_cycle.cycle) {
        put_cycle(e, *c.finished_cycle.cycle);
        e.u32(c.finished_cycle.t_states);
    }
    e.u32(c.cycle_t_states);
    e.u32(c.cycle_waits);
    e.u32(c.signals);
    put_registers(e, c.registers);
    put_enum(e, c.machine_cycle);
    e.u8(c.t_state);
    put_enum(e, c.clock_edge);
    put_enum(e, c.variant);
    put_enum(e, c.index_state);
    e.u8(c.data_latch);
    e.u8(c.ir);
    put_enum(e, c.instruction_set);
    e.u8(c.machine_cycles);
    e.u8(c.resumed_cycle);
    e.u16(c.tmp_addr);
    e.u16(c.address);
    e.u8(c.data_out);
    e.u8(c.data_bus);
    e.u32(c.wait_states);
    e.u8(c.read_to_reg_r);
    put_enum(e, c.alu_op_r);
    e.u8(c.bus_a);
    e.u8(c.bus_b);
    put_enum(e, c.undocumented_flags);
    e.u16(c.z80n_operand);
    e.option_tag(c.last_command.has_value());
    if (c.last_command) put_enum(e, *c.last_command);
    e.u8(c.flags_q);

    e.boolean(int_active);
    e.u32(frame_ts);
}

// Reads into locals and assigns the members after the last read that can fail, so an error partway
// leaves this CpuState as it was.
Status CpuState::codec_read(codec::Decoder& d) {
    // Fields the saved form does not hold keep the values of a newly built core.
    z80::Z80 c{};
    // The emplace creates the cycle that get_cycle then fills; without the tag the option stays
    // empty.
    if (TRY(d.option_tag())) TRY(get_cycle(d, c.opened_cycle.emplace()));
    if (TRY(d.option_tag())) {
        TRY(get_cycle(d, c.finished_cycle.cycle.emplace()));
        c.finished_cycle.t_states = TRY(d.u32());
    }
    c.cycle_t_states = TRY(d.u32());
    c.cycle_waits = TRY(d.u32());
    c.signals = TRY(d.u32());
    TRY(get_registers(d, c.registers));
    TRY(get_enum(d, c.machine_cycle));
    c.t_state = TRY(d.u8());
    TRY(get_enum(d, c.clock_edge));
    TRY(get_enum(d, c.variant));
    TRY(get_enum(d, c.index_state));
    c.data_latch = TRY(d.u8());
    c.ir = TRY(d.u8());
    TRY(get_enum(d, c.instruction_set));
    c.machine_cycles = TRY(d.u8());
    c.resumed_cycle = TRY(d.u8());
    c.tmp_addr = TRY(d.u16());
    c.address = TRY(d.u16());
    c.data_out = TRY(d.u8());
    c.data_bus = TRY(d.u8());
    c.wait_states = TRY(d.u32());
    c.read_to_reg_r = TRY(d.u8());
    TRY(get_enum(d, c.alu_op_r));
    c.bus_a = TRY(d.u8());
    c.bus_b = TRY(d.u8());
    TRY(get_enum(d, c.undocumented_flags));
    c.z80n_operand = TRY(d.u16());
    if (TRY(d.option_tag())) TRY(get_enum(d, c.last_command.emplace()));
    c.flags_q = TRY(d.u8());

    const bool active = TRY(d.boolean());
    const uint32_t ts = TRY(d.u32());
    core = c;
    int_active = active;
    frame_ts = ts;
    return ok();
}

void encode_cpu_state(codec::Encoder& e, const CpuState& cpu) { codec::write(e, cpu); }

// The decoders from here on share one pattern: a default-built object is filled by codec::read and
// returned if that succeeds, while an error goes to the caller in its place.
Result<CpuState> decode_cpu_state(codec::Decoder& d) {
    CpuState cpu;
    TRY(codec::read(d, cpu));
    return cpu;
}

void encode_ula_port(codec::Encoder& e, const spectrum::UlaPort& port) { codec::write(e, port); }

Result<spectrum::UlaPort> decode_ula_port(codec::Decoder& d) {
    spectrum::UlaPort port;
    TRY(codec::read(d, port));
    return port;
}

void encode_ula_raster(codec::Encoder& e, const spectrum::UlaRaster& raster) { codec::write(e, raster); }

Result<spectrum::UlaRaster> decode_ula_raster(codec::Decoder& d) {
    spectrum::UlaRaster raster;
    TRY(codec::read(d, raster));
    return raster;
}

void encode_edge_timeline(codec::Encoder& e, const spectrum::TapePlayer& tape) { codec::write(e, tape); }

Result<spectrum::TapePlayer> decode_edge_timeline(codec::Decoder& d) {
    spectrum::TapePlayer tape;
    TRY(codec::read(d, tape));
    return tape;
}

Result<std::vector<uint8_t>> read_block_16k(codec::Decoder& d) { return d.block(16384); }

// Tells whether a restored raster belongs to the given model: six timing values must match, and
// both counters must lie within the model's limits. The maxima are inclusive, so with hc_max at
// 447 a counter of 447 fits and 448 does not.
bool raster_fits(const spectrum::UlaRaster& raster, const spectrum::VideoTiming& model) {
    const auto& t = raster.timing;
    return t.hc_max == model.hc_max && t.vc_max == model.vc_max && t.int_hc == model.int_hc &&
           t.int_vc == model.int_vc && t.active_start_in_line == model.active_start_in_line &&
           t.min_hactive == model.min_hactive && raster.hc <= model.hc_max && raster.vc <= model.vc_max;
}

}  // namespace korvale::machines
