// fuzz-deps: korvale::spectrum
// DSK/EDSK images: the reader on any bytes; an image that reads is written back in both
// layouts and must read back to the same disk; then the controller runs a fixed script
// of commands over its first cylinders.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fdc_checks.hpp"
#include "spectrum/disk_image.hpp"
#include "spectrum/fdc.hpp"

namespace {

using namespace korvale::spectrum;

void send(Fdc& f, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) fdc_write(f, b);
}

// Runs the phases to their end, a bounded number of bytes at most.
void drain(Fdc& f, uint8_t fill) {
    for (int i = 0; i < 200000; ++i) {
        const uint8_t st = fdc_status(f);
        if (st == 0xF0 || st == 0xD0) (void)fdc_read(f);
        else if (st == 0xB0) fdc_write(f, static_cast<uint8_t>(fill + i));
        else return;
    }
}

void exercise(DiskImage disk, uint8_t script) {
    Fdc f;
    fdc_insert_disk(f, std::move(disk));
    fdc_set_motor(f, true);
    if (script & 1) (void)fdc_flip_disk(f);
    const uint8_t cylinders = 3;
    for (uint8_t c = 0; c < cylinders; ++c) {
        send(f, {0x0F, 0x00, c, 0x08});
        drain(f, 0);
        for (uint8_t head : {0, 1}) {
            const uint8_t hb = static_cast<uint8_t>(head << 2);
            send(f, {0x4A, hb});
            drain(f, 0);
            send(f, {0x04, hb});
            drain(f, 0);
            send(f, {static_cast<uint8_t>(0xE6), hb, c, head, 1, 2, 9, 0x2A, 0xFF});  // MT SK READ DATA
            drain(f, 0);
            send(f, {0x46, hb, c, head, 1, 0, 3, 0x2A, 0x80});
            drain(f, 0);
            if (script & 2) {
                send(f, {0xC5, hb, c, head, 1, 2, 9, 0x2A, 0xFF});  // MT WRITE DATA
                drain(f, script);
            }
            if (script & 4) {
                send(f, {0x4D, hb, static_cast<uint8_t>(script >> 5), 9, 0x52, 0xE5});  // FORMAT TRACK
                drain(f, 1);
            }
        }
    }
    check_fdc_codec(f);
    if ((script & 6) && f.disk) {
        check_round_trip(*f.disk, DiskKind::Extended);
        check_round_trip(*f.disk, DiskKind::Standard);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    auto disk = parse_disk_image(in);
    if (!disk) return 0;
    if (disk->tracks.size() > 4096) return 0;  // the image is fine; the checks below would only be slow
    check_round_trip(*disk, DiskKind::Standard);
    check_round_trip(*disk, DiskKind::Extended);
    exercise(std::move(*disk), size ? data[size - 1] : 0);
    return 0;
}
