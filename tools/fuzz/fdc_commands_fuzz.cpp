// fuzz-deps: korvale::spectrum
// The floppy controller as the guest drives it: any sequence of port accesses (data
// register writes and reads, status reads, the motor bit, frame ends) on a +3 disk of
// one or two sides, write-protected or not. The controller never leaves its record's
// bounds, its record survives the savestate codec, and a disk it wrote serialises.
//
// The first byte sets the disk (bit 0: two sides, bit 1: write-protected, bit 2: turned
// over); then each byte is an access: 0-191 a data byte written, 192-223 a data read,
// 224-239 a status read, 240-247 the motor off or on, 248-255 a frame end.
#include <cstdint>
#include <span>

#include "fdc_checks.hpp"
#include "spectrum/tests/disk_builder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale::spectrum;
    if (size == 0) return 0;
    static const DiskImage one_side = testing::plus3_disk(4, 1), two_sides = testing::plus3_disk(4, 2);
    Fdc f;
    fdc_insert_disk(f, (data[0] & 1) ? two_sides : one_side);
    fdc_set_write_protect(f, data[0] & 2);
    if (data[0] & 4) (void)fdc_flip_disk(f);
    for (size_t i = 1; i < size; ++i) {
        const uint8_t b = data[i];
        if (b < 192) fdc_write(f, b);
        else if (b < 224) (void)fdc_read(f);
        else if (b < 240) (void)fdc_status(f);
        else if (b < 248) fdc_set_motor(f, b & 1);
        else fdc_end_frame(f);
    }
    check_fdc_codec(f);
    if (f.disk && f.disk->dirty) check_round_trip(*f.disk, DiskKind::Extended);
    return 0;
}
