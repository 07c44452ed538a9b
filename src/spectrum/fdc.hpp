// The +3's µPD765-compatible floppy disk controller: its command, execution and result
// phases behind the main status register (0x2FFD) and the data register (0x3FFD), over
// the disk image in drive A. It has no timing: a command completes when its last byte
// is written, and a transfer ends at the last sector of the track (or of the second side).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "spectrum/disk_image.hpp"

namespace korvale::spectrum {

enum class FdcPhase : uint8_t { Idle, Command, ExecRead, ExecWrite, Result };
inline constexpr std::string_view kFdcPhaseNames[] = {"Idle", "Command", "ExecRead", "ExecWrite", "Result"};
constexpr std::span<const std::string_view> enum_names(FdcPhase) { return kFdcPhaseNames; }

// The parameters of the READ DATA or WRITE DATA in progress.
struct FdcTransfer {
    bool mt = false, mf = false, sk = false;  // multi-track, MFM (kept, unused), skip deleted data
    uint8_t drive = 0, head = 0;
    uint8_t h = 0, c = 0, r = 1, n = 0, eot = 9, gpl = 0, dtl = 0xFF;

    template <class V>
    void visit(V& v) {
        v("mt", mt);
        v("mf", mf);
        v("sk", sk);
        v("drive", drive);
        v("head", head);
        v("h", h);
        v("c", c);
        v("r", r);
        v("n", n);
        v("eot", eot);
        v("gpl", gpl);
        v("dtl", dtl);
    }
};

// The controller's record. Field order is the savestate order.
struct Fdc {
    FdcPhase phase = FdcPhase::Idle;
    std::array<uint8_t, 9> command{};  // command bytes received, the command byte first
    uint8_t command_len = 0;
    uint8_t command_count = 0;
    std::array<uint8_t, 7> result{};
    uint8_t result_len = 0;
    uint8_t result_index = 0;
    std::array<uint8_t, 2> pcn{};  // present cylinder of drives 0 and 1
    bool motor = false;
    std::optional<DiskImage> disk;  // the disk in drive A (drive 0); drive 1 is never fitted
    std::vector<uint8_t> buffer;    // the sector being transferred
    uint64_t position = 0;          // next byte of `buffer`
    bool exec_write = false;
    FdcTransfer transfer;
    std::optional<uint8_t> pending_st0;  // ST0 of the last SEEK/RECALIBRATE, until sensed
    uint8_t sense_pcn = 0;
    uint8_t activity = 0;  // frames of drive activity left
    bool flipped = false;  // the disk is turned over

    template <class V>
    void visit(V& v) {
        v("phase", phase);
        v("command", command);
        v("command_len", command_len);
        v("command_count", command_count);
        v("result", result);
        v("result_len", result_len);
        v("result_index", result_index);
        v("pcn", pcn);
        v("motor", motor);
        v("disk", disk);
        v("buffer", buffer);
        v("position", position);
        v("exec_write", exec_write);
        v("transfer", transfer);
        v("pending_st0", pending_st0);
        v("sense_pcn", sense_pcn);
        v("activity", activity);
        v("flipped", flipped);
    }
};

// Frames the activity indicator stays lit after a sector is set up or a track formatted.
inline constexpr uint8_t kFdcActivityFrames = 50;

// ---- the ports -------------------------------------------------------------------

// The main status register: RQM always, CB outside Idle, EXM while executing, DIO when
// the CPU is to read.
uint8_t fdc_status(const Fdc& fdc);
// A data register read: a result byte, a data byte of the sector, or 0xFF.
uint8_t fdc_read(Fdc& fdc);
// A data register write: a command byte, a data byte of a sector or format ID, or nothing.
void fdc_write(Fdc& fdc, uint8_t value);
// Bit 3 of port 0x1FFD. Switching the motor off returns the controller to Idle.
void fdc_set_motor(Fdc& fdc, bool on);
// The reset state; the disk and whether it is turned over stay.
void fdc_reset(Fdc& fdc);
// Once per frame: the activity countdown.
void fdc_end_frame(Fdc& fdc);

// ---- the sector transfers ----------------------------------------------------------

// Finds the sector of `transfer` and sets up ExecRead with its bytes, passing over
// deleted sectors under SK, or ends the command with its result bytes.
void fdc_read_data(Fdc& fdc);
// Finds the sector of `transfer` and sets up ExecWrite with a zeroed buffer of the bytes
// to receive, or ends the command with its result bytes.
void fdc_write_data(Fdc& fdc);

// ---- the drive ---------------------------------------------------------------------

// What the user interface shows of drive A.
struct DriveStatus {
    char side = 'A';  // 'B' when a two-sided disk is turned over
    bool motor = false;
    bool active = false;
    uint8_t sides = 0;  // 0 when the drive is empty
};

// Puts a disk in drive A, writable and not turned over; the old one is dropped. The
// heads, the motor and any command in progress are left as they are.
void fdc_insert_disk(Fdc& fdc, DiskImage disk);
// Takes the disk out (for the drive to write it back when it is dirty) and clears
// `flipped`; nothing else changes.
std::optional<DiskImage> fdc_eject_disk(Fdc& fdc);
// Turns a disk of two or more sides over; false, with nothing changed, otherwise.
bool fdc_flip_disk(Fdc& fdc);
// Write-protects (or unprotects) the disk in the drive; nothing without a disk.
void fdc_set_write_protect(Fdc& fdc, bool protect);
DriveStatus fdc_drive_status(const Fdc& fdc);

}  // namespace korvale::spectrum
