/*
 * Drives the disk controller the way a program would, byte by byte, and checks its status, data,
 * results and the disk behind it. A command goes in through fdc_write, an execution phase moves
 * sector data through fdc_read or fdc_write, and the result bytes are read last. The helpers
 * follow fdc_status through these phases: 0x80 is idle, 0x90 a command still incomplete, 0xF0 data
 * to read, 0xB0 data wanted and 0xD0 a result waiting. Later tests change the drive in the middle
 * of a transfer, and the savestate tests encode, restore or distort the whole Fdc.
 */
#include "spectrum/fdc.hpp"

#include <gtest/gtest.h>

#include "base/codec.hpp"
#include "base/codec_json.hpp"
#include "spectrum/tests/disk_builder.hpp"

namespace korvale::spectrum {
namespace {

using namespace testing;

// Cylinder 2 side 0 of the test disk holds the sectors with stored faults.
DiskImage test_disk(unsigned sides = 2) {
    // Sectors are stored in the order R 1 to 9, so index 1 below is R 2. The faults sit on
    // cylinder 2, which leaves the other cylinders readable for the ordinary cases.
    DiskImage d = plus3_disk(40, sides);
    DiskTrack& t = *d.track(2, 0);
    t[1].st1 = 0x20, t[1].st2 = 0x20;  // R 2: data error
    t[2].st2 = 0x40;                   // R 3: deleted data
    t[3].data.clear();                 // R 4: no data stored
    return d;
}

// The defaults describe a ready two-sided drive, and a case names just what differs. Designated
// initialisers must keep the declaration order of these fields.
struct DriveSetup {
    bool disk = true;
    bool motor = true;
    bool protect = false;
    unsigned sides = 2;
};

// Protection has to be set after the disk goes in, because inserting makes the disk writable and
// without a disk there is nothing to protect.
Fdc make_fdc(DriveSetup s = {}) {
    Fdc f;
    if (s.disk) fdc_insert_disk(f, test_disk(s.sides));
    fdc_set_write_protect(f, s.protect);
    fdc_set_motor(f, s.motor);
    return f;
}

// The status is not checked, so bytes also reach a controller that should ignore them. Commands
// without a result phase, such as a seek, can be chained with the next command in one list.
void send(Fdc& f, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) fdc_write(f, b);
}

// Returns nothing when no result is waiting. The limit of 16 reads lets a controller that never
// leaves the result phase fail the comparison instead of hanging the test; the longest result here
// is 7 bytes.
Bytes results(Fdc& f) {
    Bytes out;
    for (int i = 0; i < 16 && fdc_status(f) == 0xD0; ++i) out.push_back(fdc_read(f));
    return out;
}

// Every data byte of the execution phase, one sector after another.
Bytes read_all(Fdc& f) {
    // The cap of 1 MiB ends the loop if the execution phase never does.
    Bytes out;
    while (fdc_status(f) == 0xF0 && out.size() < (1u << 20)) out.push_back(fdc_read(f));
    return out;
}

// Returns how many bytes were taken, which is less than offered when the controller leaves the
// write phase early: 600 bytes offered to a 128-byte transfer give 128.
size_t write_all(Fdc& f, const Bytes& data) {
    size_t n = 0;
    while (fdc_status(f) == 0xB0 && n < data.size()) fdc_write(f, data[n++]);
    return n;
}

// Looks into the image itself, so `side` is the side of the image even when the disk is turned
// over. A disk and the track must exist; an R that is not there gives an empty vector.
Bytes sector_data(const Fdc& f, unsigned c, unsigned side, unsigned r) {
    for (const DiskSector& s : *f.disk->track(c, side))
        if (s.r == r) return s.data;
    return {};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append_bytes(out, p);
    return out;
}

TEST(Fdc, CommandsEndingInAResult) {
    const DriveSetup on{}, off{.motor = false}, none{.disk = false}, wp{.protect = true}, one{.sides = 1};
    struct Case {
        const char* what;
        DriveSetup setup;
        std::initializer_list<uint8_t> bytes;
        uint8_t status;  // after the last command byte
        Bytes result;
    };
    // The second command byte carries the drive in its low two bits and the head in bit 2. Read
    // and write go on with C, H, R, N, the last R and, as ninth byte, DTL. Drive status 0x38 loses
    // 0x20 when not ready and gains 0x40 when protected. Failed transfers end in two ways: some
    // repeat the C, H, R, N of the command, others return zeros there. Stored error bytes come
    // back as the second and third result bytes.
    const Case cases[] = {
        {"sense interrupt status, nothing pending", on, {0x08}, 0xD0, {0x80}},
        {"write deleted data is not offered", on, {0x09}, 0xD0, {0x80}},
        {"read deleted data is not offered", on, {0x0C}, 0xD0, {0x80}},
        {"read track is not offered", on, {0x02}, 0xD0, {0x80}},
        {"scan equal is not offered", on, {0x11}, 0xD0, {0x80}},
        {"code 0x12", on, {0x12}, 0xD0, {0x80}},
        {"sense drive status: ready, track 0, two-sided", on, {0x04, 0x00}, 0xD0, {0x38}},
        {"sense drive status: the head bit is not reported", on, {0x04, 0x04}, 0xD0, {0x38}},
        {"sense drive status: write-protected", wp, {0x04, 0x00}, 0xD0, {0x78}},
        {"sense drive status: motor off", off, {0x04, 0x00}, 0xD0, {0x18}},
        {"sense drive status: no disk", none, {0x04, 0x00}, 0xD0, {0x18}},
        {"sense drive status: drive 1 is not fitted", on, {0x04, 0x01}, 0xD0, {0x09}},
        {"sense drive status: drive 2", on, {0x04, 0x02}, 0xD0, {0x0A}},
        {"read id", on, {0x4A, 0x00}, 0xD0, {0x00, 0x00, 0x00, 0, 0, 1, 2}},
        {"read id, head 1", on, {0x4A, 0x04}, 0xD0, {0x00, 0x00, 0x00, 0, 1, 1, 2}},
        {"read id, motor off", off, {0x4A, 0x00}, 0xD0, {0x00, 0x00, 0x00, 0, 0, 1, 2}},
        {"read id, head 1 of a one-sided disk", one, {0x4A, 0x04}, 0xD0, {0x48, 0x01, 0, 0, 0, 0, 0}},
        {"read id, drive 1", on, {0x4A, 0x01}, 0xD0, {0x48, 0x01, 0, 0, 0, 0, 0}},
        {"read id, no disk", none, {0x4A, 0x00}, 0xD0, {0x48, 0x01, 0, 0, 0, 0, 0}},
        {"read data, no disk", none, {0x46, 0x00, 0, 0, 1, 2, 9, 0x2A, 0xFF}, 0xD0, {0x48, 0, 0, 0, 0, 0, 0}},
        {"read data, drive 1", on, {0x46, 0x01, 0, 0, 1, 2, 9, 0x2A, 0xFF}, 0xD0, {0x48, 0, 0, 0, 0, 0, 0}},
        {"read data, drive 3", on, {0x46, 0x03, 0, 0, 1, 2, 9, 0x2A, 0xFF}, 0xD0, {0x48, 0, 0, 0, 0, 0, 0}},
        {"read data, no such R", on, {0x46, 0x00, 0, 0, 0x20, 2, 0x20, 0x2A, 0xFF}, 0xD0,
         {0x40, 0x05, 0x00, 0, 0, 0x20, 2}},
        {"read data, cylinder beyond the disk", on, {0x46, 0x00, 40, 0, 1, 2, 9, 0x2A, 0xFF}, 0xD0,
         {0x40, 0x05, 0x00, 40, 0, 1, 2}},
        {"read data, head 1 of a one-sided disk", one, {0x46, 0x04, 0, 1, 1, 2, 9, 0x2A, 0xFF}, 0xD0,
         {0x40, 0x05, 0x00, 0, 1, 1, 2}},
        {"read data, stored data error", on, {0x46, 0x00, 2, 0, 2, 2, 9, 0x2A, 0xFF}, 0xD0,
         {0x40, 0x20, 0x20, 2, 0, 2, 2}},
        {"read data, deleted sector without SK", on, {0x46, 0x00, 2, 0, 3, 2, 9, 0x2A, 0xFF}, 0xD0,
         {0x40, 0x00, 0x40, 2, 0, 3, 2}},
        {"read data, sector with no data", on, {0x46, 0x00, 2, 0, 4, 2, 9, 0x2A, 0xFF}, 0xD0,
         {0x40, 0x01, 0, 0, 0, 0, 0}},
        {"read data, N 0 and DTL 0", on, {0x46, 0x00, 0, 0, 1, 0, 9, 0x2A, 0x00}, 0xD0, {0x40, 0x01, 0, 0, 0, 0, 0}},
        {"read data ignores the motor", off, {0x46, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF}, 0xF0, {}},
        {"write data, protected", wp, {0x45, 0x00, 1, 0, 3, 2, 3, 0x2A, 0xFF}, 0xD0, {0x40, 0x02, 0x00, 1, 0, 3, 2}},
        {"write data, no disk", none, {0x45, 0x00, 1, 0, 3, 2, 3, 0x2A, 0xFF}, 0xD0, {0x48, 0, 0, 0, 0, 0, 0}},
        {"write data, drive 1", on, {0x45, 0x01, 1, 0, 3, 2, 3, 0x2A, 0xFF}, 0xD0, {0x48, 0, 0, 0, 0, 0, 0}},
        {"write data, no such R", on, {0x45, 0x00, 1, 0, 0x0A, 2, 0x0A, 0x2A, 0xFF}, 0xD0,
         {0x40, 0x05, 0x00, 1, 0, 0x0A, 2}},
        {"write data to a sector with a stored error", on, {0x45, 0x00, 2, 0, 2, 2, 2, 0x2A, 0xFF}, 0xB0, {}},
        {"format, motor off", off, {0x4D, 0x00, 2, 9, 0x52, 0xE5}, 0xD0, {0x48, 0, 0, 0, 0, 0, 0}},
        {"format, no disk", none, {0x4D, 0x00, 2, 9, 0x52, 0xE5}, 0xD0, {0x48, 0, 0, 0, 0, 0, 0}},
        {"format, drive 1", on, {0x4D, 0x01, 2, 9, 0x52, 0xE5}, 0xD0, {0x48, 0, 0, 0, 0, 0, 0}},
        {"format, drive 2", on, {0x4D, 0x02, 2, 9, 0x52, 0xE5}, 0xD0, {0x48, 0, 0, 0, 0, 0, 0}},
        {"format, protected", wp, {0x4D, 0x00, 2, 9, 0x52, 0xE5}, 0xD0, {0x40, 0x02, 0, 0, 0, 0, 2}},
        {"format, no sectors", on, {0x4D, 0x00, 2, 0, 0x52, 0xE5}, 0xD0, {0x40, 0x01, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Fdc f = make_fdc(c.setup);
        send(f, c.bytes);
        // The status must be checked before results(), which reads the result away. In the 0xF0
        // and 0xB0 cases results() finds nothing and leaves the transfer open.
        EXPECT_EQ(fdc_status(f), c.status) << c.what;
        EXPECT_EQ(results(f), c.result) << c.what;
        if (c.status == 0xD0) {
            EXPECT_EQ(fdc_status(f), 0x80) << c.what << ": idle once the result is read";
        }
        // A write command that has been accepted but has received no data must not mark the disk
        // as changed.
        EXPECT_EQ(f.disk.has_value() && f.disk->dirty, false) << c.what;
    }
}

TEST(Fdc, CommandPhaseAndIdleRegisters) {
    Fdc f = make_fdc();
    EXPECT_EQ(fdc_status(f), 0x80);
    EXPECT_EQ(fdc_read(f), 0xFF);  // nothing to read in Idle
    // This command takes two more bytes, so the status stays 0x90 until the third arrives. The
    // read in between returns 0xFF and must not upset the count.
    send(f, {0x03});
    EXPECT_EQ(fdc_status(f), 0x90);
    send(f, {0xDF});
    EXPECT_EQ(fdc_status(f), 0x90);
    EXPECT_EQ(fdc_read(f), 0xFF);
    send(f, {0x03});  // SPECIFY ends without a result
    EXPECT_EQ(fdc_status(f), 0x80);

    send(f, {0x08});
    ASSERT_EQ(fdc_status(f), 0xD0);
    send(f, {0x04, 0x00});  // ignored while the result waits
    EXPECT_EQ(results(f), Bytes{0x80});
}

TEST(Fdc, SeekRecalibrateAndSenseInterruptStatus) {
    struct Case {
        const char* what;
        DriveSetup setup;
        uint8_t head_before;
        std::initializer_list<uint8_t> bytes;
        Bytes sensed;
        uint8_t head_after;
    };
    // A failed seek reports the cylinder that was asked for, while the head stays put: 0xE8 comes
    // with 0x05 although the head is still on 0. On drive 1 the same failure reads 0xE9, with the
    // drive number in the low bits.
    const Case cases[] = {
        {"seek with the motor on", {}, 0, {0x0F, 0x00, 0x05}, {0x20, 0x05}, 5},
        {"seek with the motor off", {.motor = false}, 0, {0x0F, 0x00, 0x05}, {0xE8, 0x05}, 0},
        {"seek without a disk", {.disk = false}, 0, {0x0F, 0x00, 0x05}, {0xE8, 0x05}, 0},
        {"seek on drive 1, which is not fitted", {}, 0, {0x0F, 0x01, 0x05}, {0xE9, 0x05}, 0},
        {"seek with the head bit", {}, 0, {0x0F, 0x04, 0x07}, {0x20, 0x07}, 7},
        {"recalibrate", {}, 3, {0x07, 0x00}, {0x20, 0x00}, 0},
        {"recalibrate with the motor off", {.motor = false}, 3, {0x07, 0x00}, {0xE8, 0x00}, 3},
    };
    for (const auto& c : cases) {
        Fdc f = make_fdc(c.setup);
        // The position is set directly so that a recalibrate has somewhere to come back from,
        // without a seek that would leave its own interrupt pending.
        f.pcn[0] = c.head_before;
        send(f, c.bytes);
        // Seek and recalibrate return to idle at once; their outcome is kept until command 0x08
        // asks for it.
        EXPECT_EQ(fdc_status(f), 0x80) << c.what << ": no result phase";
        send(f, {0x08});
        EXPECT_EQ(results(f), c.sensed) << c.what;
        EXPECT_EQ(f.pcn[0], c.head_after) << c.what;
        EXPECT_EQ(f.pcn[1], 0) << c.what;
        send(f, {0x08});
        EXPECT_EQ(results(f), Bytes{0x80}) << c.what << ": taken once";
    }

    // READ ID reads at the head position; a second SEEK before the sense replaces the first.
    Fdc f = make_fdc();
    send(f, {0x0F, 0x00, 0x05, 0x0F, 0x00, 0x06});
    send(f, {0x08});
    EXPECT_EQ(results(f), (Bytes{0x20, 0x06}));
    // The fourth result byte is C of the sector found, so 6 shows that the head really moved.
    send(f, {0x4A, 0x00});
    EXPECT_EQ(results(f), (Bytes{0, 0, 0, 6, 0, 1, 2}));
    send(f, {0x04, 0x00});
    EXPECT_EQ(results(f), Bytes{0x28});  // off track 0
    // The recalibrate is not followed by 0x08 here: an outcome nobody has fetched does not hold up
    // the next command.
    send(f, {0x07, 0x00, 0x04, 0x00});
    EXPECT_EQ(results(f), Bytes{0x38});
    // The seek to 45 is accepted on a disk of 40 cylinders, and it is READ ID that then finds no
    // track.
    send(f, {0x0F, 0x00, 45, 0x4A, 0x00});  // the head can move past the last cylinder
    EXPECT_EQ(results(f), (Bytes{0x48, 0x01, 0, 0, 0, 0, 0}));
}

TEST(Fdc, ReadDataMovesSectorsUntilTheEndOfTheCylinder) {
    // This controller runs no command; it supplies the expected sector contents.
    const Fdc disk = make_fdc();
    Bytes side0;
    for (unsigned r = 1; r <= 9; ++r) append_bytes(side0, sector_data(disk, 1, 0, r));
    Bytes side1;
    for (unsigned r = 1; r <= 9; ++r) append_bytes(side1, sector_data(disk, 1, 1, r));
    // Takes an offset and a length, not two offsets; from + n must stay within b.
    auto slice = [](const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); };

    struct Case {
        const char* what;
        std::initializer_list<uint8_t> bytes;
        Bytes data;
        Bytes result;
    };
    // A transfer that reaches its last R ends with 0x40, 0x80 and the IDs of the last sector
    // moved, not of the one after it. Bit 0x80 in the command is MT: from head 0 it carries on at
    // R 1 of head 1, so R 1 to 9 gives 2 * 4608 = 9216 bytes. With N 0, DTL 0x80 takes the first
    // 128 bytes of each sector, which is why the second slice starts at 512.
    const Case cases[] = {
        {"one sector, R = EOT", {0x46, 0x00, 1, 0, 1, 2, 1, 0x2A, 0xFF}, slice(side0, 0, 512),
         {0x40, 0x80, 0x00, 1, 0, 1, 2}},
        {"sectors 3 to 5", {0x46, 0x00, 1, 0, 3, 2, 5, 0x2A, 0xFF}, slice(side0, 1024, 1536),
         {0x40, 0x80, 0x00, 1, 0, 5, 2}},
        {"a whole side without MT", {0x46, 0x00, 1, 0, 1, 2, 9, 0x2A, 0xFF}, side0, {0x40, 0x80, 0x00, 1, 0, 9, 2}},
        {"both sides with MT", {0xC6, 0x00, 1, 0, 1, 2, 9, 0x2A, 0xFF}, concat({side0, side1}),
         {0x40, 0x80, 0x00, 1, 1, 9, 2}},
        {"MT starting on head 1 stays there", {0xC6, 0x04, 1, 1, 8, 2, 9, 0x2A, 0xFF}, slice(side1, 7 * 512, 1024),
         {0x40, 0x80, 0x00, 1, 1, 9, 2}},
        {"N 0 moves DTL bytes of each sector", {0x46, 0x00, 1, 0, 1, 0, 2, 0x2A, 0x80},
         concat({slice(side0, 0, 128), slice(side0, 512, 128)}), {0x40, 0x80, 0x00, 1, 0, 2, 0}},
        {"N 0 moves DTL bytes, 255 at most", {0x46, 0x00, 1, 0, 9, 0, 9, 0x2A, 0xFF},
         slice(side0, 8 * 512, 255), {0x40, 0x80, 0x00, 1, 0, 9, 0}},
        {"N 1 still moves the stored length", {0x46, 0x00, 1, 0, 1, 1, 1, 0x2A, 0xFF}, slice(side0, 0, 512),
         {0x40, 0x80, 0x00, 1, 0, 1, 1}},
        {"a missing sector ends a run", {0x46, 0x00, 1, 0, 8, 2, 10, 0x2A, 0xFF}, slice(side0, 7 * 512, 1024),
         {0x40, 0x05, 0x00, 1, 0, 10, 2}},
    };
    for (const auto& c : cases) {
        Fdc f = make_fdc();
        send(f, c.bytes);
        EXPECT_EQ(f.activity, kFdcActivityFrames) << c.what;
        EXPECT_FALSE(f.exec_write) << c.what;
        const Bytes got = read_all(f);
        // Comparing the sizes first tells a transfer that stopped early or ran on from one that
        // moved wrong bytes.
        EXPECT_EQ(got.size(), c.data.size()) << c.what;
        EXPECT_TRUE(got == c.data) << c.what;
        EXPECT_EQ(results(f), c.result) << c.what;
        EXPECT_EQ(fdc_status(f), 0x80) << c.what;
    }
}

TEST(Fdc, ReadDataSkipsDeletedSectorsUnderSk) {
    DiskImage d = plus3_disk(6, 2);
    // Sectors 5 to 9 are marked deleted, so a read starting at R 5 finds nothing to deliver on
    // this side.
    for (unsigned r = 5; r <= 9; ++r) (*d.track(4, 0))[r - 1].st2 = 0x40;
    (*d.track(3, 0))[1].st2 = 0x40;
    // Indexing with r - 1 relies on plus3_disk storing R 1 to 9 in order.
    auto data = [&](unsigned c, unsigned s, unsigned r) { return (*d.track(c, s))[r - 1].data; };
    Bytes side1;
    for (unsigned r = 1; r <= 9; ++r) append_bytes(side1, data(4, 1, r));

    struct Case {
        const char* what;
        std::initializer_list<uint8_t> bytes;
        Bytes data;
        Bytes result;
    };
    // Bit 0x20 in the command is SK, so 0x66 is 0x46 with SK and 0xE6 has MT as well. A skipped
    // sector still counts towards the last R: without MT the run from 5 to 9 ends normally with no
    // data, and with MT it moves to head 1 and delivers all nine sectors there.
    const Case cases[] = {
        {"SK passes over R 2", {0x66, 0x00, 3, 0, 1, 2, 3, 0x2A, 0xFF}, concat({data(3, 0, 1), data(3, 0, 3)}),
         {0x40, 0x80, 0x00, 3, 0, 3, 2}},
        {"without SK R 2 ends the read", {0x46, 0x00, 3, 0, 1, 2, 3, 0x2A, 0xFF}, data(3, 0, 1),
         {0x40, 0x00, 0x40, 3, 0, 2, 2}},
        {"deleted up to EOT with MT goes on at head 1", {0xE6, 0x00, 4, 0, 5, 2, 9, 0x2A, 0xFF}, side1,
         {0x40, 0x80, 0x00, 4, 1, 9, 2}},
        {"deleted up to EOT without MT", {0x66, 0x00, 4, 0, 5, 2, 9, 0x2A, 0xFF}, {}, {0x40, 0x80, 0x00, 4, 0, 9, 2}},
    };
    for (const auto& c : cases) {
        Fdc f;
        fdc_insert_disk(f, d);
        // The motor was never switched on, which reading data does not require.
        send(f, c.bytes);
        EXPECT_TRUE(read_all(f) == c.data) << c.what;
        EXPECT_EQ(results(f), c.result) << c.what;
    }
}

TEST(Fdc, WriteDataStoresTheSectorsAndMarksTheDiskDirty) {
    Bytes two(1024);
    for (size_t i = 0; i < two.size(); ++i) two[i] = static_cast<uint8_t>(0xFF - i);
    Fdc f = make_fdc();
    const Bytes before_4 = sector_data(f, 1, 0, 4);
    // R 2 to 3 makes two sectors, so the phase ends by itself after 1024 bytes. Sector 4, copied
    // beforehand, shows that the write stops there.
    send(f, {0x45, 0x00, 1, 0, 2, 2, 3, 0x2A, 0xFF});
    EXPECT_TRUE(f.exec_write);
    EXPECT_EQ(write_all(f, two), 1024u);
    EXPECT_EQ(results(f), (Bytes{0x40, 0x80, 0x00, 1, 0, 3, 2}));
    EXPECT_TRUE(f.disk->dirty);
    EXPECT_EQ(sector_data(f, 1, 0, 2), Bytes(two.begin(), two.begin() + 512));
    EXPECT_EQ(sector_data(f, 1, 0, 3), Bytes(two.begin() + 512, two.end()));
    EXPECT_EQ(sector_data(f, 1, 0, 4), before_4);

    // Read back through the controller.
    send(f, {0x46, 0x00, 1, 0, 2, 2, 3, 0x2A, 0xFF});
    EXPECT_TRUE(read_all(f) == two);
    EXPECT_EQ(results(f), (Bytes{0x40, 0x80, 0x00, 1, 0, 3, 2}));

    // N 0 with DTL 128 takes 128 bytes and clears the rest of the 512-byte sector.
    send(f, {0x45, 0x00, 1, 0, 5, 0, 5, 0x2A, 0x00});
    EXPECT_EQ(results(f), (Bytes{0x40, 0x01, 0, 0, 0, 0, 0}));  // DTL 0: nothing to move
    // The sector is complete after 128 of the 600 bytes offered. It keeps its stored size of 512,
    // with the other 384 bytes set to 0.
    send(f, {0x45, 0x00, 1, 0, 5, 0, 5, 0x2A, 0x80});
    EXPECT_EQ(write_all(f, Bytes(600, 0x77)), 128u);
    EXPECT_EQ(results(f), (Bytes{0x40, 0x80, 0x00, 1, 0, 5, 0}));
    const Bytes s5 = sector_data(f, 1, 0, 5);
    EXPECT_EQ(Bytes(s5.begin(), s5.begin() + 128), Bytes(128, 0x77));
    EXPECT_EQ(Bytes(s5.begin() + 128, s5.end()), Bytes(384, 0));

    // Multi-track writing goes on at sector 1 of head 1.
    Fdc g = make_fdc();
    // 0xC5 is the write command with MT. Starting at the last R of head 0, the first 512 bytes
    // fill R 9 and the next 512 go to R 1 of head 1.
    send(g, {0xC5, 0x00, 3, 0, 9, 2, 9, 0x2A, 0xFF});
    EXPECT_EQ(write_all(g, two), 1024u);
    EXPECT_EQ(sector_data(g, 3, 0, 9), Bytes(two.begin(), two.begin() + 512));
    EXPECT_EQ(sector_data(g, 3, 1, 1), Bytes(two.begin() + 512, two.end()));
    EXPECT_EQ(fdc_status(g), 0xB0);  // sector 2 of head 1 follows
}

TEST(Fdc, FormatTrackRewritesTheTrackAtTheHead) {
    // Sends the command for nine sectors of size code 2 filled with 0xE5, then the four ID bytes
    // C, H, R, N of each, 36 in all. C is taken from the head position, so a seek has to come
    // first. The head is bit 2 of `head_byte`, which the shift turns into 0 or 1.
    auto format = [](Fdc& f, uint8_t head_byte, unsigned first_r) {
        send(f, {0x4D, head_byte, 2, 9, 0x52, 0xE5});
        EXPECT_EQ(fdc_status(f), 0xB0);
        EXPECT_EQ(f.activity, kFdcActivityFrames);
        Bytes ids;
        for (unsigned i = 0; i < 9; ++i)
            append_bytes(ids, {f.pcn[0], static_cast<uint8_t>(head_byte >> 2), static_cast<uint8_t>(first_r + i), 2});
        EXPECT_EQ(write_all(f, ids), 36u);
        return results(f);
    };
    Fdc f = make_fdc();
    send(f, {0x0F, 0x00, 3, 0x08});
    results(f);
    const Bytes other_side = sector_data(f, 3, 1, 1);
    // The result names the last sector written: first R 0x41 plus 8 is 0x49.
    EXPECT_EQ(format(f, 0x00, 0x41), (Bytes{0x00, 0x00, 0x00, 3, 0, 0x49, 2}));
    EXPECT_TRUE(f.disk->dirty);
    const DiskTrack& t = *f.disk->track(3, 0);
    ASSERT_EQ(t.size(), 9u);
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(t[i].c, 3);
        EXPECT_EQ(t[i].r, 0x41 + i);
        EXPECT_EQ(t[i].n, 2);
        EXPECT_EQ(t[i].data, Bytes(512, 0xE5));
    }
    EXPECT_EQ(sector_data(f, 3, 1, 1), other_side);
    EXPECT_EQ(format(f, 0x04, 1), (Bytes{0x00, 0x00, 0x00, 3, 1, 9, 2}));
    EXPECT_EQ(f.disk->track(3, 1)->front().data, Bytes(512, 0xE5));

    // A cylinder beyond the image is not added.
    send(f, {0x0F, 0x00, 41, 0x08});
    results(f);
    // The 36 ID bytes are still taken in full, and the refusal comes with the result.
    EXPECT_EQ(format(f, 0x00, 1), (Bytes{0x40, 0x05, 0x00, 41, 0, 9, 2}));
    EXPECT_EQ(f.disk->tracks.size(), 80u);

    // Protected while the IDs were being written: the track stays.
    send(f, {0x0F, 0x00, 4, 0x08});
    results(f);
    const DiskTrack track4 = *f.disk->track(4, 0);
    send(f, {0x4D, 0x00, 2, 1, 0x52, 0xE5});
    // The command was accepted while the disk was writable. Protection therefore has to be checked
    // again once the last ID byte is in, before the track is replaced.
    fdc_set_write_protect(f, true);
    write_all(f, {4, 0, 1, 2});
    EXPECT_EQ(results(f), (Bytes{0x40, 0x02, 0x00, 4, 0, 1, 2}));
    EXPECT_EQ(*f.disk->track(4, 0), track4);

    // Written IDs decide each sector's size.
    Fdc g = make_fdc();
    send(g, {0x4D, 0x00, 2, 2, 0x52, 0x00});
    // The two IDs carry size codes 0 and 3, so the sectors become 128 and 128 << 3 = 1024 bytes.
    // The result still ends in 2, the size code from the command, not the 3 of the last ID.
    write_all(g, {0, 0, 1, 0, 0, 0, 2, 3});
    EXPECT_EQ(results(g), (Bytes{0x00, 0x00, 0x00, 0, 0, 2, 2}));
    EXPECT_EQ(sector_data(g, 0, 0, 1).size(), 128u);
    EXPECT_EQ(sector_data(g, 0, 0, 2).size(), 1024u);
}

TEST(Fdc, MotorOffReturnsToIdleFromAnyPhase) {
    // The four entries stop in a read, a write, a waiting result and a half-entered command.
    const std::vector<Bytes> commands = {{0x46, 0x00, 0, 0, 1, 2, 9, 0x2A, 0xFF}, {0x45, 0x00, 0, 0, 1, 2, 9, 0x2A, 0xFF},
                                         {0x08}, {0x46, 0x00}};
    for (const Bytes& cmd : commands) {
        Fdc f = make_fdc();
        for (uint8_t b : cmd) fdc_write(f, b);
        // Reading one byte puts the transfer in the middle of a sector.
        if (fdc_status(f) == 0xF0) fdc_read(f);
        ASSERT_NE(fdc_status(f), 0x80);
        fdc_set_motor(f, false);
        EXPECT_EQ(fdc_status(f), 0x80);
        EXPECT_FALSE(f.motor);
    }
}

TEST(Fdc, TurnedOverDisksSwapTheirSides) {
    Fdc f = make_fdc();
    ASSERT_TRUE(fdc_flip_disk(f));
    EXPECT_EQ(fdc_drive_status(f).side, 'B');
    // Head 0 now reads side 1 of the image. The command sends H 0 while the sector there stores H
    // 1, and it is found all the same.
    send(f, {0x46, 0x00, 1, 0, 1, 2, 1, 0x2A, 0xFF});
    EXPECT_EQ(read_all(f), sector_data(f, 1, 1, 1));
    results(f);
    send(f, {0x46, 0x04, 1, 1, 1, 2, 1, 0x2A, 0xFF});
    EXPECT_EQ(read_all(f), sector_data(f, 1, 0, 1));
    results(f);
    // READ ID returns the stored IDs, so H is 1 although head 0 was asked for.
    send(f, {0x4A, 0x00});
    EXPECT_EQ(results(f), (Bytes{0, 0, 0, 0, 1, 1, 2}));
    ASSERT_TRUE(fdc_flip_disk(f));
    EXPECT_FALSE(f.flipped);

    Fdc one = make_fdc({.sides = 1});
    EXPECT_FALSE(fdc_flip_disk(one));
    EXPECT_FALSE(one.flipped);
    one.flipped = true;  // as if restored so: still only side 0
    send(one, {0x46, 0x00, 1, 0, 1, 2, 1, 0x2A, 0xFF});
    EXPECT_EQ(read_all(one), sector_data(one, 1, 0, 1));
    // The reported side follows what is really read, not the flag alone.
    EXPECT_EQ(fdc_drive_status(one).side, 'A');
}

TEST(Fdc, DriveOperations) {
    Fdc f;
    EXPECT_FALSE(fdc_flip_disk(f));
    fdc_set_write_protect(f, true);  // nothing to protect
    EXPECT_FALSE(fdc_eject_disk(f).has_value());
    DriveStatus s = fdc_drive_status(f);
    EXPECT_EQ(s.side, 'A');
    EXPECT_EQ(s.sides, 0);
    EXPECT_FALSE(s.motor);
    EXPECT_FALSE(s.active);

    DiskImage d = test_disk();
    // Inserting ignores the flag the image arrives with; protection belongs to the drive operation
    // that follows.
    d.writable = false;
    fdc_insert_disk(f, d);
    EXPECT_TRUE(f.disk->writable);
    EXPECT_TRUE(fdc_flip_disk(f));
    fdc_set_write_protect(f, true);
    EXPECT_FALSE(f.disk->writable);
    fdc_set_motor(f, true);
    send(f, {0x46, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF});
    s = fdc_drive_status(f);
    EXPECT_EQ(s.side, 'B');
    EXPECT_TRUE(s.motor);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.sides, 2);
    // The read command set the activity counter, and each frame takes one off. The extra frame
    // below shows that it stops at 0.
    for (int i = 0; i < kFdcActivityFrames; ++i) fdc_end_frame(f);
    EXPECT_FALSE(fdc_drive_status(f).active);
    fdc_end_frame(f);
    EXPECT_EQ(f.activity, 0);

    // Ejecting mid-transfer hands the disk out; the phase stays and a new read finds no disk.
    auto out = fdc_eject_disk(f);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->tracks.size(), 80u);
    EXPECT_FALSE(f.flipped);
    EXPECT_EQ(fdc_status(f), 0xF0);
    // Switching the motor off abandons the read left open by the eject. Without that the next
    // command bytes would arrive during an execution phase and not start a command.
    fdc_set_motor(f, false);
    fdc_set_motor(f, true);
    send(f, {0x46, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF});
    EXPECT_EQ(results(f), (Bytes{0x48, 0, 0, 0, 0, 0, 0}));

    // A sector written after its disk went out, or was protected, or was swapped for one
    // without that sector: nothing is stored, and the result says so.
    struct Case {
        const char* what;
        void (*change)(Fdc&);
        Bytes result;
    };
    // In the last case the new disk has one side, and removing the last sector of its track takes
    // away R 9, the one being written.
    const Case cases[] = {
        {"ejected", [](Fdc& g) { (void)fdc_eject_disk(g); }, {0x48, 0, 0, 0, 0, 0, 0}},
        {"write-protected", [](Fdc& g) { fdc_set_write_protect(g, true); }, {0x40, 0x02, 0x00, 0, 0, 1, 2}},
        {"swapped", [](Fdc& g) { fdc_insert_disk(g, plus3_disk(1, 1)); g.disk->tracks[0].pop_back(); },
         {0x40, 0x05, 0x00, 0, 0, 9, 2}},
    };
    for (const auto& c : cases) {
        Fdc g = make_fdc();
        // The sector to write is the R in the expected result; the ejected case has 0 there and
        // falls back to 1.
        const uint8_t r = c.result[5] ? c.result[5] : 1;
        send(g, {0x45, 0x00, 0, 0, r, 2, r, 0x2A, 0xFF});
        const Bytes before = sector_data(g, 0, 0, r);
        c.change(g);
        // The controller still takes the full 512 bytes, since the disk is looked at again when
        // the sector is complete.
        EXPECT_EQ(write_all(g, Bytes(512, 1)), 512u) << c.what;
        EXPECT_EQ(results(g), c.result) << c.what;
        if (g.disk) {
            EXPECT_FALSE(g.disk->dirty) << c.what;
            // The contents can be compared for the protected disk alone, as the swapped one no
            // longer has that sector.
            if (c.result[1] == 0x02) {
                EXPECT_EQ(sector_data(g, 0, 0, r), before) << c.what;
            }
        }
    }
}

TEST(Fdc, ResetKeepsTheDiskAndItsSide) {
    Fdc f = make_fdc();
    fdc_flip_disk(f);
    // Puts the fields checked below away from their defaults: the seek moves the head and leaves
    // an interrupt pending, and the read, open on R 3, fills the buffer and sets C, R, the last R
    // and DTL.
    send(f, {0x0F, 0x00, 5, 0x46, 0x00, 7, 1, 3, 2, 4, 0x2A, 0x10});
    fdc_reset(f);
    EXPECT_EQ(fdc_status(f), 0x80);
    EXPECT_TRUE(f.disk.has_value());
    EXPECT_TRUE(f.flipped);
    EXPECT_FALSE(f.motor);
    EXPECT_EQ(f.pcn[0], 0);
    EXPECT_FALSE(f.pending_st0.has_value());
    EXPECT_TRUE(f.buffer.empty());
    EXPECT_EQ(f.transfer.r, 1);
    EXPECT_EQ(f.transfer.eot, 9);
    EXPECT_EQ(f.transfer.dtl, 0xFF);
    EXPECT_EQ(f.transfer.c, 0);
}

TEST(FdcSavestate, RecordLayout) {
    // The expected bytes fix the order and width of the record, so moving or adding a field shows
    // up here. The defaults that are not 0 are R 1, last R 9 and DTL 0xFF.
    Fdc fresh;
    const Bytes expected = {
        0,                                            // phase
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // command, command_len, command_count
        0, 0, 0, 0, 0, 0, 0, 0, 0,                    // result, result_len, result_index
        0, 0, 0,                                      // pcn, motor
        0,                                            // no disk
        0, 0,                                         // buffer, position
        0,                                            // exec_write
        0, 0, 0, 0, 0, 0, 0, 1, 0, 9, 0, 0xFF,        // transfer
        0, 0, 0, 0,                                   // pending_st0, sense_pcn, activity, flipped
    };
    EXPECT_EQ(codec::encode(fresh).value(), expected);

    Fdc f;
    DiskImage tiny;
    tiny.sides = 2;
    // In the record this becomes 1 for a disk present, 2 tracks, 1 sector, its six ID and status
    // bytes, a length of 2 with the two data bytes, then 0 sectors for the second track and 2 for
    // the sides.
    tiny.tracks = {{DiskSector{1, 0, 3, 2, 0x20, 0x40, {0xAB, 0xCD}}}, {}};
    fdc_insert_disk(f, tiny);
    // 300 needs two bytes in the record, low seven bits first: 300 = 2 * 128 + 44, giving 44 +
    // 0x80 = 0xAC and then 0x02.
    f.position = 300;
    EXPECT_EQ(codec::encode(f).value(),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                     1, 2, 1, 1, 0, 3, 2, 0x20, 0x40, 2, 0xAB, 0xCD, 0, 2, 1,  // disk
                     0, 0xAC, 0x02,                                        // buffer, position
                     0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 9, 0, 0xFF, 0, 0, 0, 0}));
}

TEST(FdcSavestate, MidTransferWithATurnedOverProtectedDiskRoundTrips) {
    Fdc f = make_fdc();
    Bytes written(512, 0x5A);
    // This write has to come before the disk is protected. With the disk not yet turned over, head
    // 1 is side 1 of the image.
    send(f, {0x45, 0x04, 0, 1, 1, 2, 1, 0x2A, 0xFF});
    write_all(f, written);
    results(f);
    fdc_flip_disk(f);
    fdc_set_write_protect(f, true);
    // The seek is deliberately left without a sense command so that its outcome is still pending
    // in the saved state.
    send(f, {0x0F, 0x00, 2, 0xC6, 0x00, 1, 0, 8, 2, 9, 0x2A, 0xFF});
    for (int i = 0; i < 100; ++i) fdc_read(f);

    const Bytes saved = codec::encode(f).value();
    auto back = codec::decode<Fdc>(saved);
    ASSERT_TRUE(back) << back.error().to_string();
    // Encoding the decoded controller again compares each field of the record in one step.
    EXPECT_EQ(codec::encode(*back).value(), saved);
    EXPECT_TRUE(back->flipped);
    EXPECT_FALSE(back->disk->writable);
    EXPECT_EQ(back->pending_st0, std::optional<uint8_t>(0x20));
    EXPECT_EQ(sector_data(*back, 0, 1, 1), written);
    // The same field list gives the state dump.
    const auto json = codec::to_json(*back);
    EXPECT_EQ(json["phase"], "ExecRead");
    EXPECT_EQ(json["transfer"]["r"], 8);
    EXPECT_EQ(json["disk"]["sides"], 2);
    EXPECT_EQ(json["disk"]["tracks"].size(), 80u);

    // Both go on to the same bytes and the same result.
    const Bytes rest = read_all(f);
    EXPECT_EQ(read_all(*back), rest);
    // 100 bytes of R 8 were read before saving, so 412 remain. R 9 adds 512, and MT then brings
    // the nine sectors of the other head.
    EXPECT_EQ(rest.size(), 412u + 512 + 9 * 512);
    EXPECT_EQ(results(*back), results(f));

    Bytes bad_bool = saved;
    // Offset 23 follows 1 phase byte, 11 for the command, 9 for the result and 2 head positions.
    bad_bool[23] = 2;  // motor
    EXPECT_FALSE(codec::decode<Fdc>(bad_bool));
    Bytes bad_phase = saved;
    bad_phase[0] = 5;
    EXPECT_FALSE(codec::decode<Fdc>(bad_phase));
    // One byte short must fail as well, rather than leave the last field at a default.
    EXPECT_FALSE(codec::decode<Fdc>(std::span(saved).first(saved.size() - 1)));
}

TEST(FdcSavestate, OddRestoredStatesStayInBounds) {
    // A restored record whose counters disagree with its buffers: every access stays bounded.
    Fdc f = make_fdc();
    // The buffer is empty, so position 1000 lies beyond it for the read and for the write that
    // follows.
    f.phase = FdcPhase::ExecRead;
    f.position = 1000;
    EXPECT_EQ(fdc_read(f), 0xFF);
    f.phase = FdcPhase::ExecWrite;
    f.position = 1000;
    fdc_write(f, 1);
    f.phase = FdcPhase::Result;
    f.result_len = 0;
    f.result_index = 9;
    // An index beyond the length yields 0 and ends the result phase instead of reading past the
    // array.
    EXPECT_EQ(fdc_read(f), 0);
    EXPECT_EQ(fdc_status(f), 0x80);
    f.phase = FdcPhase::Command;
    f.command_len = 0;
    f.command_count = 200;
    // A count of 200 is far outside the nine command bytes the record holds. The byte must not be
    // stored at that index, and the controller still gets to a result phase.
    fdc_write(f, 0x08);
    EXPECT_EQ(fdc_status(f), 0xD0);
}

}  // namespace
}  // namespace korvale::spectrum
