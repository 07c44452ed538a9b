// 16K savestates and program loading: the payload's layout, the round trip, every
// refusal leaving the machine as it was, and snapshots applied to the 16K.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/temp_folder.hpp"
#include "machines/classic_state.hpp"
#include "machines/spectrum16k.hpp"

namespace korvale::machines {
namespace {

using Bytes = std::vector<uint8_t>;

// Saves 16K machines to bytes, edits those bytes and loads them back, checking that good files
// restore everything and refused ones change nothing. A file is a 14-byte header, with the machine
// marker at offset 12 and the compression flag at 13, followed by the payload. The refusal tests
// take a payload from a busy machine, find its fields by decoding it, change one and put a new
// header on the result. The last tests apply Z80 snapshots built in memory or on disk to the same
// kind of machine.
std::unique_ptr<Spectrum16K> make(Bytes code = {}) {
    Bytes rom(16384, 0);
    // 13 is odd, so 256 neighbouring bytes are all different, and an image restored a few bytes
    // out of place does not compare equal.
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 13);
    std::copy(code.begin(), code.end(), rom.begin());
    auto m = Spectrum16K::create(rom);
    EXPECT_TRUE(m);
    return std::move(*m);
}

// A machine that has run a little and holds something in every saved field.
std::unique_ptr<Spectrum16K> busy_machine() {
    // DI; loop: OUT (FE),A; INC A; LD (HL),A; INC HL; JR loop
    auto m = make({0xF3, 0x21, 0x00, 0x50, 0xD3, 0xFE, 0x3C, 0x77, 0x23, 0x18, 0xF9});
    m->run_frame_hooked();
    // These steps leave the machine inside a frame, so the bus clock and the raster are saved away
    // from their start: the five-instruction loop takes 40 T-states before contention, so 200
    // rounds are some 8,000 of the frame's 69,888.
    for (int i = 0; i < 1000; ++i) m->step();
    m->tape_blocks.push_back(spectrum::TapBlock{{1, 2, 3}, 0xFF, 0xFD});
    m->set_joystick(0x00FF'0000'0000'01FFull);
    m->set_kempston_enabled(true);
    m->set_joystick_interface(ClassicInterface::Sinclair2);
    std::array<uint8_t, 8> rows{0xFE, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    m->set_key_rows(rows);
    return m;
}

// On a failed save the failure is recorded and the result is empty, so the caller's comparison has
// no stale bytes to match.
Bytes save(Machine& m, bool compress = false) {
    auto s = m.save_state(compress);
    EXPECT_TRUE(s) << s.error().to_string();
    return s ? *s : Bytes{};
}

TEST(State16K, SaveModifyRestoreSaveGivesTheSameBytes) {
    for (bool compress : {false, true}) {
        auto m = busy_machine();
        const Bytes first = save(*m, compress);
        // The program loops within the first eleven bytes of the ROM, so it does not reach this
        // address.
        ASSERT_TRUE(m->add_breakpoint(debugger::pc_spec(0x1234)));
        m->set_history_enabled(true);
        for (int i = 0; i < 500; ++i) m->step();
        // Flipping the bits makes this byte differ from the saved one whatever it was; the program
        // writes from 0x5000 up and leaves it alone.
        m->ram[5] ^= 0xFF;
        m->tape_blocks.clear();
        m->set_joystick(0);
        m->set_joystick_interface(ClassicInterface::None);
        const auto history = m->history();
        ASSERT_FALSE(history.empty());

        ASSERT_TRUE(m->load_state(first));
        // Saving again compares every stored field at once, including those changed above.
        EXPECT_EQ(save(*m, compress), first);
        // What belongs to the debugging setup stays as it was after the change.
        EXPECT_EQ(m->history(), history);
        EXPECT_EQ(m->breakpoints.list(debugger::BreakpointKind::Pc).size(), 1u);
        EXPECT_EQ(m->queued_tape_blocks(), 1u);
        // Running on from the restored state repeats the same instructions.
        auto twin = busy_machine();
        // The twin reaches the saved state by running, without a load. A difference after one more
        // frame would mean that something which steers execution is not carried by the file.
        m->run_frame_hooked();
        twin->run_frame_hooked();
        EXPECT_EQ(m->registers(), twin->registers());
        EXPECT_EQ(m->bus_clock, twin->bus_clock);
        EXPECT_EQ(m->ram, twin->ram);
    }
}

TEST(State16K, PayloadLayout) {
    auto m = make();
    // 200 does not fit in seven bits, so it is stored as two bytes: 0x48 with the continuation bit
    // gives 0xC8, then 0x01.
    m->access_t_state = 200;
    const Bytes file = save(*m);
    ASSERT_EQ(file[13], 0);  // raw
    const Bytes payload(file.begin() + 14, file.end());
    // ..., tape blocks (none), joystick (8 bytes), kempston, interface, access_t_state.
    const Bytes tail{0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC8, 0x01};
    ASSERT_GT(payload.size(), tail.size());
    // The tail is 13 bytes: one for the block count, eight for the joystick, one each for the
    // Kempston flag and the interface, and two for the 200.
    EXPECT_EQ(Bytes(payload.end() - long(tail.size()), payload.end()), tail);
    // The ROM and RAM images stand verbatim after their count (16,384 = 80 80 01).
    codec::Decoder d(payload);
    ASSERT_TRUE(decode_cpu_state(d));
    // The processor part varies in length, so the start of the ROM's count is found by decoding up
    // to it.
    const size_t at = d.offset();
    EXPECT_EQ(Bytes(payload.begin() + long(at), payload.begin() + long(at) + 3), (Bytes{0x80, 0x80, 0x01}));
    EXPECT_TRUE(std::equal(m->rom.begin(), m->rom.end(), payload.begin() + long(at) + 3));
    // The RAM bytes follow two three-byte counts and the ROM image, hence 6 + 16384.
    EXPECT_TRUE(std::equal(m->ram.begin(), m->ram.end(), payload.begin() + long(at) + 6 + 16384));
    // Payload: processor, 2 x (3 + 16,384), port 12, raster, tail.
    codec::Decoder rest{std::span(payload).subspan(at + 2 * (3 + 16384) + 12)};
    ASSERT_TRUE(decode_ula_raster(rest));
    // Only the tail may be left, which shows that the raster decoder took exactly its own bytes.
    EXPECT_EQ(rest.remaining(), tail.size());
}

// Where the fields of a 16K payload stand, found by decoding it.
struct Layout {
    // Offsets into the payload, not the file, which has 14 more bytes in front; raster_len alone
    // is a length.
    size_t int_line, bus_clock, rom, ram, border, raster, raster_len, blocks, joystick, interface, access;
};

// Works for a raw 16K payload whose access_t_state is below 128. A larger value takes two bytes,
// and the fields counted back from the end would then be found one byte late.
Layout layout_of(const Bytes& payload) {
    Layout l{};
    codec::Decoder d(payload);
    const auto cpu = decode_cpu_state(d);
    EXPECT_TRUE(cpu);
    // The core alone is what precedes int_line and bus_clock (0: one byte).
    Bytes core;
    codec::Encoder e(core);
    encode_cpu_state(e, CpuState{cpu->core, false, 0});
    // The encoding made above ends in one byte for the false int_line and one for the zero bus
    // clock, so int_line stands two before its end. The real bus clock may take more bytes, which
    // is why the ROM's place comes from the decoder.
    l.int_line = core.size() - 2;
    l.bus_clock = l.int_line + 1;
    l.rom = d.offset();
    l.ram = l.rom + 3 + 16384;
    l.border = l.ram + 3 + 16384;
    // Twelve bytes of port state stand between the RAM image and the raster.
    l.raster = l.border + 12;
    codec::Decoder r{std::span(payload).subspan(l.raster)};
    EXPECT_TRUE(decode_ula_raster(r));
    l.raster_len = r.offset();
    l.blocks = l.raster + l.raster_len;
    // The tail: joystick 8, kempston, interface, access_t_state (one byte in these tests).
    l.access = payload.size() - 1;
    l.interface = l.access - 1;
    // Eight joystick bytes and the Kempston flag come before the interface.
    l.joystick = l.interface - 9;
    return l;
}

// Marker 1 is the 16K and 2 the 48K. The header is made anew for each edited payload, so a refusal
// comes from the edit and not from a damaged header.
Bytes wrap(const Bytes& payload, uint8_t marker = 1) {
    auto f = savestate_encode(marker, payload, false);
    EXPECT_TRUE(f);
    return *f;
}

// A file the encoder would refuse to write: a marker that names no machine.
Bytes wrap_with_marker(const Bytes& payload, uint8_t marker) {
    Bytes f = wrap(payload);
    // The marker follows the four magic bytes, the two-byte format number, a length byte and the
    // five characters of the version: 4 + 2 + 1 + 5 = 12.
    f[12] = marker;
    return f;
}

TEST(State16K, EveryRefusalLeavesTheMachineUnchanged) {
    auto m = busy_machine();
    m->access_t_state = 1;  // one byte, as layout_of expects
    const Bytes good = save(*m);
    const Bytes payload(good.begin() + 14, good.end());
    const Layout l = layout_of(payload);
    // The edits below replace single bytes at these offsets, so both are checked first to hold
    // what the layout says.
    ASSERT_EQ(payload[l.int_line], 0);
    ASSERT_EQ(payload[l.blocks], 1);  // one queued block

    // Replaces `drop` bytes at `at` with the given ones, or only inserts when `drop` is 0. Each
    // call starts from a fresh copy of the payload, because an edit that changes the length moves
    // every field behind it.
    const auto with = [&](size_t at, std::initializer_list<uint8_t> bytes, size_t drop = 0) {
        Bytes p = payload;
        p.erase(p.begin() + long(at), p.begin() + long(at + drop));
        p.insert(p.begin() + long(at), bytes);
        return wrap(p);
    };
    spectrum::UlaRaster other = m->raster;
    // A raster that decodes without error but belongs to another frame timing, so the refusal has
    // to come from comparing it with the machine.
    other.timing.hc_max = 455;
    Bytes other_raster;
    codec::Encoder re(other_raster);
    encode_ula_raster(re, other);
    const Bytes raster_file = [&] {
        Bytes p = payload;
        p.erase(p.begin() + long(l.raster), p.begin() + long(l.raster + l.raster_len));
        p.insert(p.begin() + long(l.raster), other_raster.begin(), other_raster.end());
        return wrap(p);
    }();
    struct Case {
        const char* what;
        Bytes file;
        std::string error;
    };
    const std::string end = "Hit the end of buffer, expected more data";
    const std::string generic = "Failed to deserialize the saved data";
    // Numbers are stored seven bits to a byte, lowest first. The bus clock 80 A2 04 is 0x22 * 128
    // + 4 * 16384 = 69888, the first value past the frame, whose last T-state is 69887. The ROM
    // count FF 7F is 127 + 127 * 128 = 16383. The RAM count of 16385 comes with one extra byte, so
    // that the count itself is wrong and the data does not run short.
    const std::vector<Case> cases{
        {"48K marker", wrap(payload, 2),
         "savestate is for Spectrum 48K (created by Korvale 1.0.0), but the current machine is Spectrum 16K"},
        {"bad magic", Bytes{'S', 'V', 'S', 'X', 23, 0}, "not a Korvale savestate (bad magic)"},
        {"short header", Bytes{'S', 'V', 'S', 'T', 23, 0, 5, '1'}, "truncated savestate header"},
        {"older format", Bytes{'S', 'V', 'S', 'T', 22, 0}, "savestate format v22 is older"},
        {"newer format", Bytes{'S', 'V', 'S', 'T', 24, 0, 0, 1, 0}, "savestate format v24 is newer"},
        {"unknown marker", wrap_with_marker(payload, 7), "savestate has unknown machine marker 7"},
        {"compressed flag on a raw payload", [&] {
             Bytes f = good;
             f[13] = 1;
             return f;
         }(), ""},
        {"empty payload", wrap({}), end},
        {"opened_cycle tag 2", with(0, {2}, 1), "Found an Option discriminant that wasn't 0 or 1"},
        {"int_line 2", with(l.int_line, {2}, 1), "Found a bool that wasn't 0 or 1"},
        {"bus_clock varint too long", with(l.bus_clock, {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, 0),
         "Found a variable-length integer that did not end within its type's length"},
        {"bus_clock beyond the frame", with(l.bus_clock, {0x80, 0xA2, 0x04}, l.rom - l.bus_clock),
         "savestate bus clock 69888 lies beyond the frame of 69888 T-states"},
        {"rom of 16,383 bytes", with(l.rom, {0xFF, 0x7F}, 3), generic},
        {"ram of 16,385 bytes", with(l.ram, {0x81, 0x80, 0x01, 0x00}, 3), generic},
        {"mic 2", with(l.border + 1, {2}, 1), "Found a bool that wasn't 0 or 1"},
        {"bus cycle kind 8", with(0, {1, 8}, 1), generic},
        {"raster of another timing", raster_file, "savestate raster does not fit this machine"},
        {"block count beyond the data", with(l.blocks, {0x05}, 1), end},
        {"kempston 3", with(l.joystick + 8, {3}, 1), "Found a bool that wasn't 0 or 1"},
        {"no access_t_state", with(l.access, {}, 1), end},
    };

    const Bytes before = save(*m);
    for (const auto& c : cases) {
        const Status s = m->load_state(c.file);
        ASSERT_FALSE(s) << c.what;
        // Messages are compared by their beginning, so a case may leave out the end of a long one.
        EXPECT_TRUE(s.error().to_string().starts_with(c.error)) << c.what << ": " << s.error().to_string();
        // Compared after each case, so a load that changes fields before it has checked the whole
        // file is caught at the case that shows it.
        EXPECT_EQ(save(*m), before) << c.what;
    }
    // Every truncation of the payload fails and changes nothing.
    for (size_t n = 0; n < payload.size(); n += (n < 64 || n + 64 > payload.size()) ? 1 : 997) {
        // Lengths near either end, where the small fields stand, are tried one by one; between
        // them the cut moves in steps of 997 bytes, which keeps the run through the two 16 KiB
        // images short.
        ASSERT_FALSE(m->load_state(wrap(Bytes(payload.begin(), payload.begin() + long(n))))) << n;
    }
    EXPECT_EQ(save(*m), before);
}

TEST(State16K, JoystickBytesAreReadAsZeroOrOne) {
    auto m = make();
    m->access_t_state = 1;
    m->set_joystick(0xFF'00'80'01'FFull);
    // The value holds one byte per button, the lowest first: FF, 01, 80, 00, FF. Any byte other
    // than zero counts as pressed, so buttons 0, 1, 2 and 4 are down.
    EXPECT_EQ(m->joystick, (std::array<uint8_t, 8>{1, 1, 1, 0, 1, 0, 0, 0}));
    const Bytes good = save(*m);
    // A file whose joystick bytes are not 0 or 1 (as another writer may store them) loads
    // with the buttons normalised, and an interface above 3 is taken as none.
    Bytes payload(good.begin() + 14, good.end());
    const Layout l = layout_of(payload);
    // Button 0 was already down and button 3 was up, so the load must keep the first at 1 and turn
    // 0x40 into 1 for the other.
    payload[l.joystick] = 0xFF;
    payload[l.joystick + 3] = 0x40;
    payload[l.interface] = 9;
    ASSERT_TRUE(m->load_state(wrap(payload)));
    EXPECT_EQ(m->joystick, (std::array<uint8_t, 8>{1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(m->joystick_interface, ClassicInterface::None);
    // The 48K-class form refuses such bytes.
    codec::Decoder d{std::span(payload).subspan(l.joystick)};
    EXPECT_EQ(decode_joystick(d, JoystickForm::Bools).error().to_string(), "Found a bool that wasn't 0 or 1");
    codec::Decoder i{std::span(payload).subspan(l.interface)};
    // With true as its second argument the decoder refuses the 9 that the 16K's load took as none.
    EXPECT_FALSE(decode_joystick_interface(i, true));
}

TEST(State16K, TapePathsAreAlwaysSavable) {
    Bytes out;
    codec::Encoder e(out);
    // 0xE9 opens a three-byte UTF-8 sequence that "me" does not continue, so the byte is stored as
    // U+FFFD (EF BF BD). The path read back then names a different file, but the save itself
    // succeeds.
    encode_tape_path(e, std::filesystem::path("tapes/g\xE9me.tap"));
    encode_tape_path(e, std::filesystem::path("tapes/game.tap"));
    encode_tape_path(e, std::nullopt);
    ASSERT_TRUE(e.status());
    codec::Decoder d(out);
    EXPECT_EQ(decode_tape_path(d)->value(), std::filesystem::path("tapes/g\xEF\xBF\xBDme.tap"));
    EXPECT_EQ(decode_tape_path(d)->value(), std::filesystem::path("tapes/game.tap"));
    // The star opens the result of the decoding; the value inside it is the absent path.
    EXPECT_EQ(*decode_tape_path(d), std::nullopt);
    // The three paths were written back to back, so reaching the end shows that each decoding
    // consumed exactly its own bytes.
    EXPECT_TRUE(d.at_end());
}

// A version 1 Z80 file: registers, then the 48K image uncompressed.
Bytes z80_file(uint16_t pc, const Bytes& image_at_4000, uint8_t im = 1) {
    // The header of a version 1 file is 30 bytes. A zero program counter in bytes 6 and 7 marks
    // the later versions, so callers pass one that is not zero.
    Bytes f(30, 0);
    f[0] = 0x12, f[1] = 0x34;  // A, F
    f[2] = 0x22, f[3] = 0x11;  // BC
    f[4] = 0x44, f[5] = 0x33;  // HL
    f[6] = uint8_t(pc), f[7] = uint8_t(pc >> 8);
    f[8] = 0x00, f[9] = 0x7F;  // SP
    f[10] = 0x3F, f[11] = 0x05;
    f[12] = 3 << 1;            // border 3, uncompressed
    f[13] = 0x66, f[14] = 0x55;  // DE
    f[23] = 0x88, f[24] = 0x77;  // IY
    f[25] = 0xAA, f[26] = 0x99;  // IX
    // The two interrupt flip-flops are given different values, so a loader that copies one into
    // the other is noticed.
    f[27] = 1, f[28] = 0;
    f[29] = im;
    // The 48 KiB cover 0x4000-0xFFFF, so offset 0x4000 of the image is address 0x8000, the first
    // that the 16K lacks. What the caller does not give stays zero.
    Bytes ram(49152, 0);
    std::copy(image_at_4000.begin(), image_at_4000.end(), ram.begin());
    f.insert(f.end(), ram.begin(), ram.end());
    return f;
}

TEST(Program16K, Z80SnapshotsAndTheirRefusals) {
    auto m = busy_machine();
    Bytes image(16384, 0);
    image[0] = 0xAB, image[0x3FFF] = 0xCD;
    // The extension is taken with its leading dots and in capitals. The image is zero above
    // 0x7FFF, and such a snapshot is accepted although the format always covers 48K.
    ASSERT_TRUE(m->load_program_bytes("..Z80", z80_file(0x6000, image, 3)));
    EXPECT_EQ(m->pc(), 0x6000);
    const RegisterSnapshot r = m->registers();
    EXPECT_EQ(r.af, 0x1234);
    EXPECT_EQ(r.bc, 0x1122);
    EXPECT_EQ(r.de, 0x5566);
    EXPECT_EQ(r.hl, 0x3344);
    EXPECT_EQ(r.ix, 0x99AA);
    EXPECT_EQ(r.iy, 0x7788);
    EXPECT_EQ(r.sp, 0x7F00);
    EXPECT_EQ(r.im, 2);  // mode 3 taken as 2
    EXPECT_TRUE(r.iff1 && !r.iff2);
    EXPECT_EQ(m->cpu.registers.wz, 0);
    // The processor's address must follow the new program counter, or the next fetch would start
    // from where the old program stood.
    EXPECT_EQ(m->cpu.address, 0x6000);
    EXPECT_FALSE(m->cpu.halted());
    EXPECT_EQ(m->ram[0], 0xAB);
    EXPECT_EQ(m->ram[0x3FFF], 0xCD);
    EXPECT_EQ(m->ula.border, 3);
    // The busy machine had run past a frame, so these zeros show that the load starts the clock
    // and the raster again.
    EXPECT_EQ(m->frame_count(), 0u);
    EXPECT_EQ(m->bus_clock, 0u);
    EXPECT_EQ(m->raster.hc, 0);
    EXPECT_EQ(m->raster.vc, 0);
    // Kept: key rows, tape queue, joystick settings.
    EXPECT_EQ(m->ula.rows[0], 0xFE);
    EXPECT_EQ(m->queued_tape_blocks(), 1u);
    EXPECT_EQ(m->joystick_interface, ClassicInterface::Sinclair2);

    // Refusals change nothing.
    const Bytes before = save(*m);
    Bytes above = image;
    above.resize(0x4001, 0);
    above[0x4000] = 1;  // 0x8000
    struct Case {
        const char* ext;
        Bytes file;
        std::string error;
    };
    // 49179 is the size of a 48K SNA file, a 27-byte header and 49152 bytes of RAM, so it is
    // refused for its format and not its length. The valid Z80 data under an empty extension shows
    // that the contents are not used to guess the type.
    const std::vector<Case> cases{
        {"z80", z80_file(0x6000, above),
         "the snapshot uses memory at 0x8000, above the 16K Spectrum's RAM (0x4000-0x7FFF)"},
        {"sna", Bytes(49179), "SNA snapshots are not supported on the 16K Spectrum (format always contains 48K of RAM)"},
        {".SNA", Bytes(49179), "SNA snapshots are not supported on the 16K Spectrum (format always contains 48K of RAM)"},
        {"", z80_file(0x6000, image), "unsupported snapshot extension: "},
        {"tap", Bytes(3), "unsupported snapshot extension: tap"},
        {"z80", Bytes(10), "Z80 file too short"},
    };
    for (const auto& c : cases) {
        const Status s = m->load_program_bytes(c.ext, c.file);
        ASSERT_FALSE(s) << c.ext;
        EXPECT_EQ(s.error().to_string(), c.error);
        EXPECT_EQ(save(*m), before);
    }
}

TEST(Program16K, FilesByTheirExtension) {
    test_support::TempFolder dir("classic-state");
    Bytes image(16384, 0);
    image[1] = 0x5A;
    // The temporary file bytes live until the end of this statement, so the pointer holds during
    // the write. The stream is destroyed there too, which flushes the file before it is copied.
    std::ofstream(dir.path() / "GAME.Z80", std::ios::binary)
        .write(reinterpret_cast<const char*>(z80_file(0x4000, image).data()), 30 + 49152);
    // The copy has the same bytes, so its refusal below can only come from the missing extension.
    std::filesystem::copy_file(dir.path() / "GAME.Z80", dir.path() / "game");
    auto m = make();
    ASSERT_TRUE(m->load_program_file(dir.path() / "GAME.Z80"));
    EXPECT_EQ(m->ram[1], 0x5A);
    const Status bare = m->load_program_file(dir.path() / "game");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().to_string(), "unsupported snapshot extension: ");
    EXPECT_FALSE(m->load_program_file(dir.path() / "missing.z80"));

    // A dot that starts the name does not begin an extension, and of several dots the last one
    // counts. The byte 0xFF cannot occur in UTF-8, so that name gives an empty extension.
    EXPECT_EQ(program_extension("a/b/.z80"), "");
    EXPECT_EQ(program_extension(".."), "");
    EXPECT_EQ(program_extension("x.tar.Z80"), "z80");
    EXPECT_EQ(program_extension("x.\xFF"), "");
}

}  // namespace
}  // namespace korvale::machines
