// Pieces of the floppy controller that its command handling and its two sector
// transfers share. Internal to the controller.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "spectrum/fdc.hpp"

namespace korvale::spectrum {

// Ends the command with these result bytes (seven at most).
void fdc_set_result(Fdc& fdc, std::initializer_list<uint8_t> bytes);

// The disk a drive number reaches: only drive 0 is fitted, so drive 1 (and the unit
// numbers 2 and 3, which the +3 does not decode) never has one.
DiskImage* fdc_drive_disk(Fdc& fdc, uint8_t drive);
const DiskImage* fdc_drive_disk(const Fdc& fdc, uint8_t drive);

// The side of the disk that a head reads: turning a disk of two or more sides over
// swaps them.
unsigned fdc_physical_side(const Fdc& fdc, unsigned head);

// The first sector of the transfer's track (by its C, not the head position) whose R
// is the transfer's, or null.
DiskSector* fdc_find_sector(Fdc& fdc);

// Moves the transfer to the next sector: R + 1 up to EOT, then sector 1 of head 1 under
// multi-track operation. False at the end of the cylinder, the transfer unchanged.
bool fdc_next_sector(FdcTransfer& t);

// The normal end of every READ DATA and WRITE DATA: end of cylinder, with the last
// sector's ID.
void fdc_end_of_cylinder(Fdc& fdc);

}  // namespace korvale::spectrum
