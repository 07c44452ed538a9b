/*
 * Sets up each sector of a READ DATA or WRITE DATA and steps the transfer on to the next. A sector
 * is found by the transfer's ID, its bytes are copied or a buffer is sized for them, and the
 * execution phase starts; if that cannot happen, the command ends with result bytes. The port
 * handlers call back in whenever a buffer is used up.
 */
#include "spectrum/fdc_transfer.hpp"

#include <algorithm>

namespace korvale::spectrum {
namespace {

void not_found(Fdc& fdc) {
    const FdcTransfer& t = fdc.transfer;
    fdc_set_result(fdc, {0x40, 0x05, 0x00, t.c, t.h, t.r, t.n});
}

void nothing_to_move(Fdc& fdc) { fdc_set_result(fdc, {0x40, 0x01, 0, 0, 0, 0, 0}); }

// With N = 0, DTL limits the length: DTL = 64 moves 64 bytes of a 128-byte sector. Otherwise the
// stored length counts, whatever N says.
size_t bytes_to_move(const FdcTransfer& t, const DiskSector& s) {
    return t.n != 0 ? s.data.size() : std::min<size_t>(t.dtl, s.data.size());
}

void start_execution(Fdc& fdc, FdcPhase phase) {
    fdc.position = 0;
    fdc.exec_write = phase == FdcPhase::ExecWrite;
    fdc.activity = kFdcActivityFrames;
    fdc.phase = phase;
}

}  // namespace

DiskSector* fdc_find_sector(Fdc& fdc) {
    const FdcTransfer& t = fdc.transfer;
    DiskImage* disk = fdc_drive_disk(fdc, t.drive);
    if (!disk) return nullptr;
    DiskTrack* track = disk->track(t.c, fdc_physical_side(fdc, t.head & 1));
    if (!track) return nullptr;
    // Only R is compared; H and N of the ID play no part.
    auto it = std::find_if(track->begin(), track->end(), [&](const DiskSector& s) { return s.r == t.r; });
    return it == track->end() ? nullptr : &*it;
}

bool fdc_next_sector(FdcTransfer& t) {
    if (t.r < t.eot) {
        ++t.r;
        return true;
    }
    // With EOT = 9, sector 9 of head 0 is followed by sector 1 of head 1, on the same C.
    if (t.mt && t.head == 0) {
        t.head = 1;
        t.h = 1;
        t.r = 1;
        return true;
    }
    return false;
}

void fdc_end_of_cylinder(Fdc& fdc) {
    const FdcTransfer& t = fdc.transfer;
    fdc_set_result(fdc, {0x40, 0x80, 0x00, t.c, t.h, t.r, t.n});
}

void fdc_read_data(Fdc& fdc) {
    // Bounded: each pass over a deleted sector raises R towards EOT or moves to head 1 once.
    for (;;) {
        const DiskSector* s = fdc_find_sector(fdc);
        if (!s) return not_found(fdc);
        // Tested before the status check below, which would otherwise end the command on the
        // deleted mark.
        if ((s->st2 & 0x40) && fdc.transfer.sk) {
            if (!fdc_next_sector(fdc.transfer)) return fdc_end_of_cylinder(fdc);
            continue;
        }
        if (s->st1 != 0 || s->st2 != 0) {
            const FdcTransfer& t = fdc.transfer;
            return fdc_set_result(fdc, {0x40, s->st1, s->st2, t.c, t.h, t.r, t.n});
        }
        const size_t length = bytes_to_move(fdc.transfer, *s);
        if (length == 0) return nothing_to_move(fdc);
        // The CPU reads from a copy, so removing the disk does not disturb the current sector.
        fdc.buffer.assign(s->data.begin(), s->data.begin() + static_cast<std::ptrdiff_t>(length));
        return start_execution(fdc, FdcPhase::ExecRead);
    }
}

void fdc_write_data(Fdc& fdc) {
    const DiskSector* s = fdc_find_sector(fdc);
    if (!s) return not_found(fdc);
    const size_t length = bytes_to_move(fdc.transfer, *s);
    if (length == 0) return nothing_to_move(fdc);
    fdc.buffer.assign(length, 0);
    start_execution(fdc, FdcPhase::ExecWrite);
}

}  // namespace korvale::spectrum
