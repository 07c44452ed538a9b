/*
 * Runs the floppy controller as a phase machine over one Fdc record, driven by the CPU's reads and
 * writes of the data register. fdc_write gathers command bytes until the command's length is
 * reached, then run_command either answers at once through fdc_set_result or enters an execution
 * phase. There the bytes pass through the shared buffer, and its last byte triggers the next
 * sector, the stored track or the result. Reading the last result byte returns the controller to
 * Idle. Seeks differ: they leave no result bytes, only a pending status that SENSE INTERRUPT
 * STATUS collects.
 */
#include "spectrum/fdc.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "base/log.hpp"
#include "spectrum/fdc_transfer.hpp"

namespace korvale::spectrum {
namespace {

constexpr std::string_view kLog = "spectrum::fdc";

// Status bytes.
constexpr uint8_t kSt0Abnormal = 0x40;
constexpr uint8_t kSt0NotReady = 0x48;
constexpr uint8_t kSt0SeekEnd = 0x20;
// Seek end (0x20) and not ready (0x08) together with both interrupt code bits (0xC0).
constexpr uint8_t kSt0SeekFailed = 0xE8;
constexpr uint8_t kSt0Invalid = 0x80;
constexpr uint8_t kSt1MissingAddressMark = 0x01;
constexpr uint8_t kSt1NotWritable = 0x02;
constexpr uint8_t kSt1NoData = 0x05;
constexpr uint8_t kSt3TwoSided = 0x08;
constexpr uint8_t kSt3Track0 = 0x10;
constexpr uint8_t kSt3Ready = 0x20;
constexpr uint8_t kSt3WriteProtected = 0x40;

// Codes take the low five bits of the command byte; the top three carry the MT, MF and SK flags.
// So 0xE6 is READ DATA with all three set, and 0x46 is the same command with MF alone.
enum Code : uint8_t {
    kSpecify = 0x03,
    kSenseDriveStatus = 0x04,
    kWriteData = 0x05,
    kReadData = 0x06,
    kRecalibrate = 0x07,
    kSenseInterruptStatus = 0x08,
    kReadId = 0x0A,
    kFormatTrack = 0x0D,
    kSeek = 0x0F,
};

// Bytes of each command, the command byte included; every other code is one byte.
uint8_t command_length(uint8_t code) {
    switch (code) {
        case kSpecify: return 3;
        case kSenseDriveStatus: return 2;
        case kWriteData: return 9;
        case kReadData: return 9;
        case kRecalibrate: return 2;
        case kSenseInterruptStatus: return 1;
        case kReadId: return 2;
        case kFormatTrack: return 6;
        case kSeek: return 3;
        default: return 1;
    }
}

// Completes at once and goes straight to Idle, leaving its outcome in pending_st0. A second seek
// before that is sensed replaces it. On failure pcn keeps its old cylinder, although sense_pcn
// still reports the requested one.
void seek(Fdc& fdc, uint8_t drive, uint8_t cylinder) {
    if (fdc.motor && fdc_drive_disk(fdc, drive)) {
        // The drive number can be 0 to 3 but pcn has two entries; the disk check above lets only
        // drive 0 through, which keeps the index in range.
        fdc.pcn[drive] = cylinder;
        fdc.pending_st0 = static_cast<uint8_t>(kSt0SeekEnd | drive);
    } else {
        fdc.pending_st0 = static_cast<uint8_t>(kSt0SeekFailed | drive);
    }
    fdc.sense_pcn = cylinder;
    fdc.phase = FdcPhase::Idle;
}

void sense_drive_status(Fdc& fdc, uint8_t drive) {
    // Drive 1 is not fitted: none of its lines is active.
    const DiskImage* disk = fdc_drive_disk(fdc, drive);
    uint8_t st3 = kSt3TwoSided | drive;
    if (disk && !disk->writable) st3 |= kSt3WriteProtected;
    // Ready needs both a disk and a running motor. With a writable disk in drive 0, the motor on
    // and the head at cylinder 0, the byte is 0x08 + 0x20 + 0x10 = 0x38.
    if (disk && fdc.motor) st3 |= kSt3Ready;
    if (drive == 0 && fdc.pcn[0] == 0) st3 |= kSt3Track0;
    fdc_set_result(fdc, {st3});
}

void start_transfer(Fdc& fdc, bool write) {
    const auto& cmd = fdc.command;
    FdcTransfer& t = fdc.transfer;
    // The parameters are copied because the transfer advances its own R, H and head from sector to
    // sector, while the command bytes stay as received. The head comes from bit 2 of the second
    // byte and chooses the side; H is only the ID value given by the CPU.
    t.mt = cmd[0] & 0x80;
    t.mf = cmd[0] & 0x40;
    t.sk = cmd[0] & 0x20;
    t.drive = cmd[1] & 3;
    t.head = (cmd[1] >> 2) & 1;
    t.c = cmd[2], t.h = cmd[3], t.r = cmd[4], t.n = cmd[5], t.eot = cmd[6], t.gpl = cmd[7], t.dtl = cmd[8];
    const DiskImage* disk = fdc_drive_disk(fdc, t.drive);
    if (!disk) return fdc_set_result(fdc, {kSt0NotReady, 0, 0, 0, 0, 0, 0});
    if (write && !disk->writable)
        return fdc_set_result(fdc, {kSt0Abnormal, kSt1NotWritable, 0, t.c, t.h, t.r, t.n});
    if (write) fdc_write_data(fdc);
    else fdc_read_data(fdc);
}

// Answers from the cylinder the last successful seek reached, not from a command parameter. There
// is no rotation, so repeated calls return the ID of the same first sector.
void read_id(Fdc& fdc, uint8_t drive) {
    const DiskImage* disk = fdc_drive_disk(fdc, drive);
    const DiskTrack* track =
        disk ? disk->track(fdc.pcn[drive], fdc_physical_side(fdc, (fdc.command[1] >> 2) & 1)) : nullptr;
    if (!track || track->empty()) return fdc_set_result(fdc, {kSt0NotReady, kSt1MissingAddressMark, 0, 0, 0, 0, 0});
    const DiskSector& s = track->front();
    fdc_set_result(fdc, {0, 0, 0, s.c, s.h, s.r, s.n});
}

void start_format(Fdc& fdc, uint8_t drive) {
    const uint8_t n = fdc.command[2], sectors = fdc.command[3];
    const DiskImage* disk = fdc_drive_disk(fdc, drive);
    if (!fdc.motor || !disk) return fdc_set_result(fdc, {kSt0NotReady, 0, 0, 0, 0, 0, 0});
    if (!disk->writable) return fdc_set_result(fdc, {kSt0Abnormal, kSt1NotWritable, 0, 0, 0, 0, n});
    // A count of zero is refused here because the execution phase needs at least one byte to
    // arrive before it can finish.
    if (sectors == 0) return fdc_set_result(fdc, {kSt0Abnormal, kSt1MissingAddressMark, 0, 0, 0, 0, 0});
    // Each sector ID is four bytes, C, H, R and N, so nine sectors make the CPU write 36 bytes.
    fdc.buffer.assign(size_t{4} * sectors, 0);
    fdc.position = 0;
    fdc.exec_write = true;
    fdc.activity = kFdcActivityFrames;
    fdc.phase = FdcPhase::ExecWrite;
}

// The CPU has written every sector ID of a FORMAT TRACK.
void finish_format(Fdc& fdc) {
    const uint8_t drive = fdc.command[1] & 3, n = fdc.command[2], filler = fdc.command[5];
    // SC IDs; a restored record's buffer is not trusted to hold that many, nor to hold no more.
    const size_t count = std::min<size_t>(fdc.command[3], fdc.buffer.size() / 4);
    DiskTrack sectors;
    sectors.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* id = fdc.buffer.data() + 4 * i;
        // The size follows the N of each ID rather than the N of the command: N = 2 gives 128 << 2
        // = 512 bytes of filler. The mask limits the shift to 7, or 16,384 bytes.
        sectors.push_back(DiskSector{.c = id[0], .h = id[1], .r = id[2], .n = id[3], .st1 = 0, .st2 = 0,
                                     .data = std::vector<uint8_t>(size_t{128} << (id[3] & 7), filler)});
    }
    DiskImage* disk = fdc_drive_disk(fdc, drive);
    DiskTrack* track =
        disk ? disk->track(fdc.pcn[drive], fdc_physical_side(fdc, (fdc.command[1] >> 2) & 1)) : nullptr;
    // Without that track (the image is never extended) the IDs are dropped.
    uint8_t st0 = kSt0Abnormal, st1 = kSt1NoData;
    if (track && !disk->writable) {
        st1 = kSt1NotWritable;  // protected while the IDs were being written
    } else if (track) {
        *track = std::move(sectors);
        disk->dirty = true;
        st0 = 0, st1 = 0;
    }
    // The result carries C, H and R of the last ID received but the N of the command; without any
    // ID the first three are zero.
    std::array<uint8_t, 4> last{};
    if (count > 0) std::copy_n(fdc.buffer.begin() + static_cast<std::ptrdiff_t>(4 * (count - 1)), 4, last.begin());
    fdc_set_result(fdc, {st0, st1, 0, last[0], last[1], last[2], n});
}

// The CPU has written a whole sector of a WRITE DATA. The disk may have been taken out,
// changed or write-protected since the sector was set up: the bytes are then not stored,
// and the command says so rather than ending as if they had been.
void finish_written_sector(Fdc& fdc) {
    const FdcTransfer& t = fdc.transfer;
    const DiskImage* disk = fdc_drive_disk(fdc, t.drive);
    if (!disk) return fdc_set_result(fdc, {kSt0NotReady, 0, 0, 0, 0, 0, 0});
    if (!disk->writable) return fdc_set_result(fdc, {kSt0Abnormal, kSt1NotWritable, 0, t.c, t.h, t.r, t.n});
    // The sector is looked up again by its ID, since no pointer into the disk is kept between port
    // accesses.
    DiskSector* s = fdc_find_sector(fdc);
    if (!s) return fdc_set_result(fdc, {kSt0Abnormal, kSt1NoData, 0, t.c, t.h, t.r, t.n});
    // The buffer may be shorter than the sector, and the rest is then zeroed. With N = 0 and DTL =
    // 64, a 128-byte sector gets 64 bytes from the CPU and 64 zeros. The minimum also covers a
    // changed disk whose sector is shorter than the buffer.
    const size_t n = std::min(fdc.buffer.size(), s->data.size());
    std::copy_n(fdc.buffer.begin(), n, s->data.begin());
    std::fill(s->data.begin() + static_cast<std::ptrdiff_t>(n), s->data.end(), 0);
    fdc.disk->dirty = true;
    if (fdc_next_sector(fdc.transfer)) fdc_write_data(fdc);
    else fdc_end_of_cylinder(fdc);
}

void run_command(Fdc& fdc) {
    const uint8_t code = fdc.command[0] & 0x1F;
    // For one-byte commands this is left over from an earlier command, and the cases that handle
    // them do not use it.
    const uint8_t drive = fdc.command[1] & 3;
    logging::trace(kLog, "command {:02X}", fmt::join(fdc.command.begin(), fdc.command.begin() + fdc.command_count, " "));
    switch (code) {
        case kSpecify: fdc.phase = FdcPhase::Idle; break;
        case kSenseDriveStatus: sense_drive_status(fdc, drive); break;
        case kWriteData: start_transfer(fdc, true); break;
        case kReadData: start_transfer(fdc, false); break;
        case kRecalibrate: seek(fdc, drive, 0); break;
        case kSenseInterruptStatus:
            // A seek outcome is reported once. The next SENSE INTERRUPT STATUS without a new seek
            // gets the single byte 0x80.
            if (fdc.pending_st0) {
                fdc_set_result(fdc, {*fdc.pending_st0, fdc.sense_pcn});
                fdc.pending_st0.reset();
            } else {
                fdc_set_result(fdc, {kSt0Invalid});
            }
            break;
        case kReadId: read_id(fdc, drive); break;
        case kFormatTrack: start_format(fdc, drive); break;
        case kSeek: seek(fdc, drive, fdc.command[2]); break;
        default: fdc_set_result(fdc, {kSt0Invalid}); break;
    }
}

}  // namespace

// ---- shared with the sector transfers ---------------------------------------------

void fdc_set_result(Fdc& fdc, std::initializer_list<uint8_t> bytes) {
    // Clearing first keeps bytes of an earlier, longer result out of the record. The list's length
    // decides how many reads it takes to get back to Idle.
    fdc.result = {};
    std::copy_n(bytes.begin(), std::min(bytes.size(), fdc.result.size()), fdc.result.begin());
    fdc.result_len = static_cast<uint8_t>(bytes.size());
    fdc.result_index = 0;
    fdc.phase = FdcPhase::Result;
    logging::trace(kLog, "result {:02X}", fmt::join(fdc.result.begin(), fdc.result.begin() + fdc.result_len, " "));
}

DiskImage* fdc_drive_disk(Fdc& fdc, uint8_t drive) { return drive == 0 && fdc.disk ? &*fdc.disk : nullptr; }
const DiskImage* fdc_drive_disk(const Fdc& fdc, uint8_t drive) {
    return drive == 0 && fdc.disk ? &*fdc.disk : nullptr;
}

unsigned fdc_physical_side(const Fdc& fdc, unsigned head) {
    // Only a disk with two or more sides counts as turned. Then head 0 gives (1 + 0) & 1 = side 1
    // and head 1 gives side 0.
    const bool turned = fdc.flipped && fdc.disk && fdc.disk->sides >= 2;
    return ((turned ? 1u : 0u) + head) & 1u;
}

// ---- the ports -------------------------------------------------------------------

uint8_t fdc_status(const Fdc& fdc) {
    // The values add up from 0x80 (RQM), 0x40 (DIO), 0x20 (EXM) and 0x10 (CB): a read in execution
    // has all four, 0xF0, and a write lacks DIO, 0xB0.
    switch (fdc.phase) {
        case FdcPhase::Idle: return 0x80;
        case FdcPhase::Command: return 0x90;
        case FdcPhase::ExecRead: return 0xF0;
        case FdcPhase::ExecWrite: return 0xB0;
        case FdcPhase::Result: return 0xD0;
    }
    return 0x80;
}

uint8_t fdc_read(Fdc& fdc) {
    switch (fdc.phase) {
        case FdcPhase::Result: {
            const uint8_t v = fdc.result_index < fdc.result.size() ? fdc.result[fdc.result_index] : 0;
            ++fdc.result_index;
            if (fdc.result_index >= fdc.result_len) fdc.phase = FdcPhase::Idle;
            return v;
        }
        case FdcPhase::ExecRead: {
            // The byte is taken before the end check because setting up the next sector replaces
            // the buffer and resets the position.
            const uint8_t v = fdc.position < fdc.buffer.size() ? fdc.buffer[fdc.position] : 0xFF;
            ++fdc.position;
            if (fdc.position >= fdc.buffer.size()) {
                if (fdc_next_sector(fdc.transfer)) fdc_read_data(fdc);
                else fdc_end_of_cylinder(fdc);
            }
            return v;
        }
        default: return 0xFF;
    }
}

void fdc_write(Fdc& fdc, uint8_t value) {
    switch (fdc.phase) {
        case FdcPhase::Idle:
            // The first byte fixes the length and then falls through to be stored like the others,
            // so a one-byte command runs within this same write.
            fdc.command_len = command_length(value & 0x1F);
            fdc.command_count = 0;
            fdc.phase = FdcPhase::Command;
            [[fallthrough]];
        case FdcPhase::Command:
            if (fdc.command_count < fdc.command.size()) fdc.command[fdc.command_count] = value;
            // The count stops at 0xFF rather than wrapping to 0.
            if (fdc.command_count < 0xFF) ++fdc.command_count;
            if (fdc.command_count >= fdc.command_len) run_command(fdc);
            break;
        case FdcPhase::ExecWrite:
            if (fdc.position < fdc.buffer.size()) fdc.buffer[fdc.position] = value;
            ++fdc.position;
            if (fdc.position >= fdc.buffer.size()) {
                // The command byte is untouched during execution, so it still tells whether the
                // full buffer holds sector IDs or sector data.
                if ((fdc.command[0] & 0x1F) == kFormatTrack) finish_format(fdc);
                else finish_written_sector(fdc);
            }
            break;
        case FdcPhase::ExecRead:
        case FdcPhase::Result: break;
    }
}

void fdc_set_motor(Fdc& fdc, bool on) {
    fdc.motor = on;
    // This drops a half-sent command, a partly filled buffer or unread result bytes. Sectors
    // already completed stay on the disk, and a pending seek status survives.
    if (!on) fdc.phase = FdcPhase::Idle;
}

void fdc_reset(Fdc& fdc) {
    Fdc fresh;
    // The disk is moved out before the whole record is overwritten; everything not carried over
    // here, such as the motor, pcn and the pending status, returns to its default.
    fresh.disk = std::move(fdc.disk);
    fresh.flipped = fdc.flipped;
    fdc = std::move(fresh);
}

void fdc_end_frame(Fdc& fdc) {
    if (fdc.activity > 0) --fdc.activity;
}

// ---- the drive ---------------------------------------------------------------------

void fdc_insert_disk(Fdc& fdc, DiskImage disk) {
    disk.writable = true;
    fdc.disk = std::move(disk);
    fdc.flipped = false;
}

std::optional<DiskImage> fdc_eject_disk(Fdc& fdc) {
    std::optional<DiskImage> out = std::move(fdc.disk);
    // Moving from an optional leaves it engaged with a moved-from value, so it must be reset for
    // the drive to count as empty.
    fdc.disk.reset();
    fdc.flipped = false;
    return out;
}

bool fdc_flip_disk(Fdc& fdc) {
    if (!fdc.disk || fdc.disk->sides < 2) return false;
    fdc.flipped = !fdc.flipped;
    return true;
}

void fdc_set_write_protect(Fdc& fdc, bool protect) {
    if (fdc.disk) fdc.disk->writable = !protect;
}

DriveStatus fdc_drive_status(const Fdc& fdc) {
    DriveStatus s;
    s.side = fdc.disk && fdc.disk->sides >= 2 && fdc.flipped ? 'B' : 'A';
    s.motor = fdc.motor;
    s.active = fdc.activity > 0;
    s.sides = fdc.disk ? fdc.disk->sides : 0;
    return s;
}

}  // namespace korvale::spectrum
