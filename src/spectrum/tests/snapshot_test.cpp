/*
 * Writes SNA and Z80 snapshot files byte by byte from known registers and RAM, and checks that the
 * readers recover both or refuse with the exact message. sample_regs and pattern supply the
 * contents, the make_ helpers lay them out as files, and expect_regs compares what comes back. The
 * refusal tests damage good files with cut, set and set16, so each case differs from a valid file
 * in a known spot. The last tests cover the choice of reader by extension and file content,
 * loading from disk and the text description.
 */
#include "spectrum/snapshot.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_folder.hpp"
#include "spectrum/tests/tzx_writer.hpp"

namespace korvale::spectrum {
namespace {

using testing::Bytes;
using testing::put16;
// For 48K images this is also a third of the RAM, so index 0, 1 and 2 stand for 0x4000, 0x8000 and
// 0xC000.
constexpr size_t kBank = 16384;

// Z80 run-length compression as the format's writers do it: runs of five or more, and
// any run of ED bytes of two or more, become ED ED nn bb; the byte after a lone ED is
// never the start of a run.
Bytes z80_compress(const Bytes& in) {
    Bytes out;
    size_t i = 0;
    // Without this flag ED followed by five zeroes would become ED ED ED 05 00, which a decoder
    // reads as a run of five EDs from the first pair. With it the first zero is written as it is,
    // the remaining four are too short for a run, and the output equals the input.
    bool after_lone_ed = false;
    while (i < in.size()) {
        size_t run = 1;
        while (i + run < in.size() && in[i + run] == in[i] && run < 255) ++run;
        // The count is a single byte, which is why the scan above stops at 255; a run of 300
        // zeroes comes out as one of 255 and one of 45.
        if (!after_lone_ed && (run >= 5 || (in[i] == 0xED && run >= 2))) {
            out.insert(out.end(), {0xED, 0xED, static_cast<uint8_t>(run), in[i]});
            i += run;
            after_lone_ed = false;
        } else {
            after_lone_ed = in[i] == 0xED && !after_lone_ed;
            out.push_back(in[i++]);
        }
    }
    return out;
}

// RAM with runs, ED bytes and a pattern, different for every seed.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t block = k / 300;
        // Stretches of 300 bytes take turns. Zeroes and EDs are longer than one run can hold, so
        // both get split. In the middle stretch the value moves by 7 each step, so it has no runs,
        // but it passes through every byte value and so contains single EDs.
        b[k] = block % 3 == 0 ? 0 : block % 3 == 1 ? static_cast<uint8_t>(k * 7 + seed) : 0xED;
    }
    return b;
}

// The register pairs all differ, so two swapped fields show up in expect_regs. R has bit 7 set
// because the Z80 format keeps that bit in another byte, and the two interrupt flip-flops differ
// so that one cannot be read for the other.
SnapshotRegisters sample_regs() {
    SnapshotRegisters r;
    r.af = 0x1234;
    r.bc = 0x2345;
    r.de = 0x3456;
    r.hl = 0x4567;
    r.ix = 0x5678;
    r.iy = 0x6789;
    r.sp = 0x8000;
    r.pc = 0xABCD;
    r.af_alt = 0x9ABC;
    r.bc_alt = 0xBCDE;
    r.de_alt = 0xCDEF;
    r.hl_alt = 0xDEF0;
    r.i = 0x3F;
    r.r = 0x85;
    r.im = 2;
    r.border = 5;
    r.iff1 = true;
    r.iff2 = false;
    return r;
}

// Uses EXPECT instead of ASSERT, so one run lists every register that is wrong.
void expect_regs(const SnapshotRegisters& got, const SnapshotRegisters& want) {
    EXPECT_EQ(got.af, want.af);
    EXPECT_EQ(got.bc, want.bc);
    EXPECT_EQ(got.de, want.de);
    EXPECT_EQ(got.hl, want.hl);
    EXPECT_EQ(got.ix, want.ix);
    EXPECT_EQ(got.iy, want.iy);
    EXPECT_EQ(got.sp, want.sp);
    EXPECT_EQ(got.pc, want.pc);
    EXPECT_EQ(got.af_alt, want.af_alt);
    EXPECT_EQ(got.bc_alt, want.bc_alt);
    EXPECT_EQ(got.de_alt, want.de_alt);
    EXPECT_EQ(got.hl_alt, want.hl_alt);
    EXPECT_EQ(got.i, want.i);
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.im, want.im);
    EXPECT_EQ(got.border, want.border);
    EXPECT_EQ(got.iff1, want.iff1);
    EXPECT_EQ(got.iff2, want.iff2);
}

// Builds the 27 bytes in front of the RAM. SP is a separate argument because a 48K file stores it
// two lower than the running value, while a 128K file stores it unchanged. It lands at bytes 23
// and 24, which later tests overwrite.
Bytes sna_header(const SnapshotRegisters& r, uint16_t sp) {
    Bytes b{r.i};
    for (unsigned v : {r.hl_alt, r.de_alt, r.bc_alt, r.af_alt, r.hl, r.de, r.bc, r.iy, r.ix}) put16(b, v);
    // Bit 0 carries iff1 and bit 2 carries iff2.
    b.push_back(static_cast<uint8_t>((r.iff1 ? 1 : 0) | (r.iff2 ? 4 : 0)));
    b.push_back(r.r);
    put16(b, r.af);
    put16(b, sp);
    b.push_back(r.im);
    b.push_back(r.border);
    return b;
}

// A 48K SNA with PC pushed below r.sp.
Bytes make_sna48(const SnapshotRegisters& r, Bytes ram) {
    // With SP 0x8000 the stored SP is 0x7FFE, and PC goes to RAM offsets 0x3FFE and 0x3FFF, low
    // byte first. The lowered SP must be at least 0x4000 and at most 0xFFFE, or the writes below
    // miss the RAM. ram is a copy, so the caller's image stays unchanged.
    const uint16_t sp = static_cast<uint16_t>(r.sp - 2);
    ram[sp - 0x4000] = r.pc & 0xFF;
    ram[sp - 0x4000 + 1] = r.pc >> 8;
    Bytes b = sna_header(r, sp);
    testing::append(b, ram);
    return b;
}

// Here n counts 16 KiB slices of the given image, so it is a real bank number only for a 128K
// image. The image must hold at least n + 1 slices.
Bytes bank(const Bytes& ram, unsigned n) { return Bytes(ram.begin() + n * kBank, ram.begin() + (n + 1) * kBank); }

// Banks 5, 2 and the paged one come first, then PC, the port byte at offset 49181 and a zero byte,
// then the banks not yet written. With bank 0 paged five remain, giving 49183 + 5 * 16384 = 131103
// bytes. With bank 2 or 5 paged that bank appears twice and six remain, giving 147487.
Bytes make_sna128(const SnapshotRegisters& r, const Bytes& ram, uint8_t port) {
    Bytes b = sna_header(r, r.sp);
    const unsigned paged = port & 7;
    testing::append(b, bank(ram, 5));
    testing::append(b, bank(ram, 2));
    testing::append(b, bank(ram, paged));
    put16(b, r.pc);
    b.push_back(port);
    b.push_back(0);
    for (unsigned n = 0; n < 8; ++n)
        if (n != 2 && n != 5 && n != paged) testing::append(b, bank(ram, n));
    return b;
}

// Builds the 30-byte header common to all versions. pc is passed apart from r because versions 2
// and 3 put 0 there and keep the real value in the additional header.
Bytes z80_header(const SnapshotRegisters& r, uint16_t pc, bool compressed) {
    // A comes before F, unlike the low-byte-first order put16 uses for the other pairs; the
    // alternate pair below is split the same way.
    Bytes b{static_cast<uint8_t>(r.af >> 8), static_cast<uint8_t>(r.af)};
    put16(b, r.bc);
    put16(b, r.hl);
    put16(b, pc);
    put16(b, r.sp);
    b.push_back(r.i);
    b.push_back(r.r & 0x7F);
    // R 0x85 is stored as 0x05 in byte 11 with its top bit here in bit 0. Border 5 fills bits 1 to
    // 3, so the byte is 0x0B, or 0x2B when bit 5 marks the RAM as compressed.
    b.push_back(static_cast<uint8_t>((r.r >> 7) | (r.border << 1) | (compressed ? 0x20 : 0)));
    for (unsigned v : {r.de, r.bc_alt, r.de_alt, r.hl_alt}) put16(b, v);
    b.push_back(static_cast<uint8_t>(r.af_alt >> 8));
    b.push_back(static_cast<uint8_t>(r.af_alt));
    put16(b, r.iy);
    put16(b, r.ix);
    b.push_back(r.iff1);
    b.push_back(r.iff2);
    b.push_back(r.im);
    return b;
}

Bytes make_z80_v1(const SnapshotRegisters& r, const Bytes& ram, bool compressed) {
    Bytes b = z80_header(r, r.pc, compressed);
    if (compressed) {
        testing::append(b, z80_compress(ram));
        // The end marker follows compressed RAM only; raw RAM is recognised by its length of 49152
        // bytes.
        b.insert(b.end(), {0x00, 0xED, 0xED, 0x00});
    } else {
        testing::append(b, ram);
    }
    return b;
}

// One memory block of a version 2 or 3 file. The page number is the one stored in the file, not
// the bank: blocks48 and blocks128 hold the mapping.
struct Z80Block {
    uint8_t page;
    Bytes data;  // 16 KiB
    bool compressed = true;
};

Bytes make_z80_v23(const SnapshotRegisters& r, unsigned addl, uint8_t hw, uint8_t port,
                   const std::vector<Z80Block>& blocks) {
    // A zero PC in the first header is what tells a reader that an additional header follows.
    Bytes b = z80_header(r, 0, false);
    put16(b, addl);
    put16(b, r.pc);
    b.push_back(hw);
    b.push_back(port);
    // The length field at byte 30 does not count itself or the 30 bytes before it, so the blocks
    // start at 32 + addl: 55 for 23, 86 for 54 and 87 for 55. Fields not set here are zero, and
    // tests patch them by offset.
    b.resize(32 + addl, 0);
    for (const auto& blk : blocks) {
        const Bytes body = blk.compressed ? z80_compress(blk.data) : blk.data;
        // 0xFFFF in place of a length means 16384 raw bytes follow.
        put16(b, blk.compressed ? unsigned(body.size()) : 0xFFFF);
        b.push_back(blk.page);
        testing::append(b, body);
    }
    return b;
}

// Page 8 is 0x4000, page 4 is 0x8000 and page 5 is 0xC000, deliberately not in address order. Page
// 1 is no part of the 48K RAM: its sevens must not turn up in the result. Page 5 is raw so that
// both block forms are read.
std::vector<Z80Block> blocks48(const Bytes& ram) {
    return {{4, bank(ram, 1)}, {5, bank(ram, 2), false}, {8, bank(ram, 0)}, {1, Bytes(kBank, 7)}};
}
std::vector<Z80Block> blocks128(const Bytes& ram) {
    std::vector<Z80Block> v;
    // Bank n travels as page n + 3, so bank 0 is page 3 and bank 7 is page 10. Bank 6 is the raw
    // one.
    for (unsigned n = 0; n < 8; ++n) v.push_back({static_cast<uint8_t>(n + 3), bank(ram, n), n != 6});
    v.push_back({11, Bytes(kBank, 1)});  // a ROM page, stepped over
    return v;
}

TEST(Z80Decompress, ExpandsRunsAndChecksTheLength) {
    const Bytes ram = pattern(3 * kBank, 3);
    auto back = z80_decompress(z80_compress(ram), ram.size());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, ram);
    struct Case {
        Bytes in;
        size_t expected;
        const char* message;
    };
    // The offset in the message is a position in the input, where the item that does not fit
    // begins. In the third case one byte is written, then the run at offset 1 asks for nine more
    // where four are left.
    const Case cases[] = {
        {{0xED, 0xED, 5, 1}, 4, "Z80 decompress: output overflow at offset 0"},
        {{1, 2, 3, 4}, 3, "Z80 decompress: output overflow at offset 3"},
        {{1, 0xED, 0xED, 9, 1}, 5, "Z80 decompress: output overflow at offset 1"},
        {{0xED, 0xED, 2, 1}, 3, "Z80 decompress: expected 3 bytes, got 2"},
    };
    for (const auto& c : cases) {
        auto r = z80_decompress(c.in, c.expected);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().to_string(), c.message);
    }
    // ED ED within the last three bytes is literal; a trailing end marker is dropped.
    EXPECT_EQ(*z80_decompress(Bytes{7, 0xED, 0xED}, 3), (Bytes{7, 0xED, 0xED}));
    // The output is one literal 7 and a run of three ones, exactly the four bytes expected, so the
    // marker has to add nothing.
    EXPECT_EQ(*z80_decompress(Bytes{7, 0xED, 0xED, 3, 1, 0x00, 0xED, 0xED, 0x00}, 4), (Bytes{7, 1, 1, 1}));
}

TEST(Snapshot, ReadsSna48) {
    const SnapshotRegisters r = sample_regs();
    const Bytes ram = pattern(3 * kBank, 1);
    auto s = load_sna48(make_sna48(r, ram));
    ASSERT_TRUE(s) << s.error().to_string();
    expect_regs(*s, r);  // PC from the stack, SP past it
    EXPECT_EQ(s->ram[0x7FFE - 0x4000], r.pc & 0xFF);  // the RAM itself keeps the pushed PC

    Bytes top = make_sna48(r, ram);
    // SP becomes 0xFFFE, the highest address from which two bytes can still be read. The PC bytes
    // sit at RAM offset 0xFFFE - 0x4000 = 0xBFFE, behind the 27-byte header, and SP plus 2 wraps
    // round to 0.
    top[23] = 0xFE;
    top[24] = 0xFF;
    top[27 + 0xBFFE] = 0x34;
    top[27 + 0xBFFF] = 0x12;
    auto at_top = load_sna48(top);
    ASSERT_TRUE(at_top);
    EXPECT_EQ(at_top->pc, 0x1234);
    EXPECT_EQ(at_top->sp, 0x0000);
}

TEST(Snapshot, ReadsSna128OfBothSizes) {
    SnapshotRegisters r = sample_regs();
    const Bytes ram = pattern(8 * kBank, 2);
    // The low three bits page banks 0, 5, 2 and 3, which covers both file sizes. Bits above them
    // must come back in port_7ffd without disturbing the choice of bank.
    for (uint8_t port : {0x10, 0x05, 0x1A, 0x03}) {
        const Bytes file = make_sna128(r, ram, port);
        const unsigned paged = port & 7;
        EXPECT_EQ(file.size(), paged == 2 || paged == 5 ? kSna128DoubledSize : kSna128Size);
        auto s = load_sna128(file);
        ASSERT_TRUE(s) << s.error().to_string();
        expect_regs(*s, r);  // SP as stored
        EXPECT_EQ(s->port_7ffd, port);
        // ram is in bank order 0 to 7, so equality shows that the reader undid the order of the
        // file.
        EXPECT_EQ(s->ram, ram);
    }
}

TEST(Snapshot, ReadsZ80Version1) {
    SnapshotRegisters r = sample_regs();
    const Bytes ram = pattern(3 * kBank, 4);
    for (bool compressed : {false, true}) {
        const Bytes file = make_z80_v1(r, ram, compressed);
        if (compressed) {
            EXPECT_LT(file.size(), ram.size());
        }
        auto s = load_z80_48(file);
        ASSERT_TRUE(s) << s.error().to_string();
        expect_regs(*s, r);
        EXPECT_EQ(s->ram, ram);
    }
    // A flags byte of 0xFF is read bit by bit: R bit 7, border 7, compressed.
    Bytes ff = make_z80_v1(r, ram, true);
    ff[12] = 0xFF;
    // The low seven bits of R come from here and bit 7 from the flags byte, which makes 0x81.
    ff[11] = 0x01;
    auto s = load_z80_48(ff);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->r, 0x81);
    EXPECT_EQ(s->border, 7);
}

TEST(Snapshot, ReadsZ80Versions2And3) {
    const SnapshotRegisters r = sample_regs();
    const Bytes ram48 = pattern(3 * kBank, 5), ram128 = pattern(8 * kBank, 6);
    // 23 is the version 2 length, 54 and 55 are version 3. Hardware number 3 is a 48K machine in
    // version 3 but a 128K one in version 2, as the next loop shows.
    for (auto [addl, hw] : {std::pair{23u, 0}, {23u, 1}, {54u, 0}, {55u, 3}}) {
        auto s = load_z80_48(make_z80_v23(r, addl, static_cast<uint8_t>(hw), 0, blocks48(ram48)));
        ASSERT_TRUE(s) << addl << "/" << hw << ": " << s.error().to_string();
        expect_regs(*s, r);
        EXPECT_EQ(s->ram, ram48);
    }
    for (auto [addl, hw] : {std::pair{23u, 3}, {23u, 4}, {54u, 4}, {55u, 5}}) {
        auto s = load_z80_128(make_z80_v23(r, addl, static_cast<uint8_t>(hw), 0x17, blocks128(ram128)));
        ASSERT_TRUE(s) << addl << "/" << hw << ": " << s.error().to_string();
        expect_regs(*s, r);
        EXPECT_EQ(s->port_7ffd, 0x17);
        // An absent port_1ffd is different from a port holding 0, which the +2A/+3 cases below
        // expect.
        EXPECT_FALSE(s->port_1ffd);
        EXPECT_EQ(s->ram, ram128);
    }
    // The +2A/+3 family: its 0x1FFD comes from the longer version 3 header when it has it.
    struct Plus3Case {
        unsigned addl;
        uint8_t hw, flags37;
        uint8_t port_1ffd;
        std::string_view machine;
    };
    // Bit 7 of byte 37 turns the +3 of hardware 7 into a +2A. The entry with length 54 has no
    // 0x1FFD byte in its header, so its 0x04 is the value the reader fills in by itself.
    for (const auto& c : {Plus3Case{55, 7, 0, 0x05, "plus3"}, Plus3Case{55, 8, 0, 0x0C, "plus3"},
                          Plus3Case{55, 13, 0, 0x01, "plus2a"}, Plus3Case{54, 7, 0, 0x04, "plus3"},
                          Plus3Case{55, 7, 0x80, 0x00, "plus2a"}}) {
        Bytes f = make_z80_v23(r, c.addl, c.hw, 0x13, blocks128(ram128));
        f[37] = c.flags37;
        // Byte 86 is the last header byte when the length is 55. With 54 it is already the first
        // byte of the first block, and writing it would damage that block's length.
        if (c.addl == 55) f[86] = c.port_1ffd;
        auto s = load_z80_128(f);
        ASSERT_TRUE(s) << int(c.hw) << ": " << s.error().to_string();
        EXPECT_EQ(s->port_7ffd, 0x13);
        EXPECT_EQ(s->port_1ffd, c.port_1ffd) << int(c.hw);
        EXPECT_EQ(s->hardware.machine, c.machine);
        EXPECT_EQ(s->ram, ram128);
    }
    // Pages never sent stay zero.
    auto no5 = load_z80_48(make_z80_v23(r, 23, 0, 0, {{8, bank(ram48, 0)}}));
    ASSERT_TRUE(no5);
    // Just the slice from 0xC000 up is checked, the one that page 5 would have filled.
    EXPECT_TRUE(std::all_of(no5->ram.begin() + 2 * kBank, no5->ram.end(), [](uint8_t v) { return v == 0; }));
}

// One damaged file with the full error text it must produce; what labels the case when a check
// fails.
struct ErrorCase {
    const char* what;
    Bytes file;
    std::string message;
};

// Keeps the first n bytes; n must not be larger than b.
Bytes cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); }
// Overwrites in place and never lengthens the file. b is taken by value, so one good file can
// serve many cases.
Bytes set(Bytes b, size_t at, std::initializer_list<uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + at);
    return b;
}
// Stores v low byte first, the form of the block lengths, and drops anything above 16 bits.
Bytes set16(Bytes b, size_t at, size_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return b;
}

TEST(Snapshot, RefusesBadSnaFiles) {
    const SnapshotRegisters r = sample_regs();
    const Bytes sna48 = make_sna48(r, pattern(3 * kBank, 1));
    const Bytes ram = pattern(8 * kBank, 2);
    const Bytes sna128 = make_sna128(r, ram, 0), sna128_5 = make_sna128(r, ram, 5);
    Bytes longer = sna48;
    longer.push_back(0);
    // The two SP cases sit on either side of the RAM: from 0xFFFF the high byte of PC would lie
    // past the end of memory, and from 0x3FFF the low byte would lie in ROM.
    const ErrorCase cases48[] = {
        {"one byte short", cut(sna48, kSna48Size - 1), "SNA must be exactly 49179 bytes, got 49178"},
        {"one byte long", longer, "SNA must be exactly 49179 bytes, got 49180"},
        {"128K", sna128, "SNA of 131103 bytes is a 128K snapshot; run it with --machine 128k"},
        {"128K, bank 5 paged", sna128_5, "SNA of 147487 bytes is a 128K snapshot; run it with --machine 128k"},
        {"SP 0xFFFF", set(sna48, 23, {0xFF, 0xFF}), "SNA: SP 0xffff outside RAM when reading PC"},
        {"SP in ROM", set(sna48, 23, {0xFF, 0x3F}), "SNA: SP 0x3fff outside RAM when reading PC"},
    };
    for (const auto& c : cases48) {
        auto s = load_sna48(c.file);
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error().to_string(), c.message) << c.what;
    }
    // Size alone is not enough for a 128K file. The last two cases keep a valid size and change
    // just the port byte at 49181, so that it pages a bank belonging to the other size.
    const ErrorCase cases128[] = {
        {"48K size", sna48, "SNA 128K must be 131103 or 147487 bytes, got 49179"},
        {"cut", cut(sna128, kSna128Size - 1), "SNA 128K must be 131103 or 147487 bytes, got 131102"},
        {"bank 5 in the short size", set(sna128, 49181, {0x05}),
         "SNA 128K with bank 5 paged must be 147487 bytes, got 131103"},
        {"bank 0 in the long size", set(sna128_5, 49181, {0x10}),
         "SNA 128K with bank 0 paged must be 131103 bytes, got 147487"},
    };
    for (const auto& c : cases128) {
        auto s = load_sna128(c.file);
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error().to_string(), c.message) << c.what;
    }
}

TEST(Snapshot, RefusesBadZ80Files) {
    const SnapshotRegisters r = sample_regs();
    const Bytes ram48 = pattern(3 * kBank, 5), ram128 = pattern(8 * kBank, 6);
    const Bytes v1 = make_z80_v1(r, ram48, false), v1c = make_z80_v1(r, ram48, true);
    const Bytes v2 = make_z80_v23(r, 23, 0, 0, blocks48(ram48));
    const Bytes v3 = make_z80_v23(r, 54, 0, 0, blocks48(ram48));
    const Bytes v2_128 = make_z80_v23(r, 23, 3, 0, blocks128(ram128));
    const Bytes v3_128 = make_z80_v23(r, 55, 4, 0, blocks128(ram128));
    // Offsets of the blocks in v2: page 4 (compressed), page 5 (raw), page 8, page 1.
    const size_t first = 55;
    // Compressed lengths depend on the pattern, so they are read back from the finished file. Each
    // block has three bytes in front of its data: two of length and one of page number.
    const size_t page4_len = v2[first] | (v2[first + 1] << 8);
    const size_t page5 = first + 3 + page4_len;
    const size_t page8 = page5 + 3 + kBank;
    // The 34 bytes reach past the length field and the real PC. Byte 31 is already 0, as 23 fits
    // in the low byte, so clearing byte 30 makes the whole length 0.
    Bytes zero_addl = cut(v2, 34);
    zero_addl[30] = 0;
    // The cases that expect one byte too few rely on the pattern: both the whole RAM and its
    // middle slice end in a stretch without runs, so losing the last compressed byte loses exactly
    // one output byte. For version 1 five bytes are cut, four of them the end marker. A length one
    // too large pulls in the first byte of the next block, which overflows at offset page4_len.
    // Hardware types sit at byte 34.
    const ErrorCase cases48[] = {
        {"29 bytes", cut(v1, 29), "Z80 file too short"},
        {"v1 raw short", cut(v1, v1.size() - 1), "Z80 v1 uncompressed: expected 49152 bytes, got 49151"},
        {"v1 compressed short", cut(v1c, v1c.size() - 5), "Z80 decompress: expected 49152 bytes, got 49151"},
        {"31 bytes", cut(v2, 31), "Z80 v2/v3 file too short for extra header"},
        {"additional length 0", zero_addl, "Z80: unknown additional header length 0"},
        {"v2 header only", cut(v2, 55), "Z80 v2: data truncated before blocks"},
        {"v3 header only", cut(v3, 86), "Z80 v3: data truncated before blocks"},
        {"v2 hw 3", set(v2, 34, {3}), "Z80 snapshot taken on a ZX Spectrum 128K (hw=3); run it with --machine 128k"},
        {"v3 hw 4", set(v3, 34, {4}), "Z80 snapshot taken on a ZX Spectrum 128K (hw=4); run it with --machine 128k"},
        {"v3 hw 6", set(v3, 34, {6}), "Z80 snapshot taken on a ZX Spectrum 128K (hw=6); run it with --machine 128k"},
        {"v3 hw 12", set(v3, 34, {12}), "Z80 snapshot taken on a ZX Spectrum +2 (hw=12); run it with --machine 128k"},
        {"v3 hw 7", set(v3, 34, {7}), "Z80 snapshot taken on a ZX Spectrum +3 (hw=7); run it with --machine plus3"},
        {"v3 hw 7 as +2A", set(set(v3, 34, {7}), 37, {0x80}),
         "Z80 snapshot taken on a ZX Spectrum +2A (hw=7); run it with --machine plus2a"},
        {"v3 hw 13", set(v3, 34, {13}), "Z80 snapshot taken on a ZX Spectrum +2A (hw=13); run it with --machine plus2a"},
        {"v3 hw 9", set(v3, 34, {9}), "Z80 snapshot taken on a Pentagon (hw=9), which no --machine runs"},
        {"v3 hw 99", set(v3, 34, {99}), "Z80 snapshot of an unknown hardware type (hw=99), which no --machine runs"},
        {"compressed block cut", cut(v2, page5 - 1), "Z80 block page 4: compressed data truncated"},
        {"raw block cut", cut(v2, page8 - 1), "Z80 block page 5: uncompressed data truncated"},
        {"skipped block cut", cut(v2, v2.size() - 1), "Z80 block page 1: data truncated"},
        {"compressed block one byte short", set16(v2, first, page4_len - 1),
         "Z80 decompress: expected 16384 bytes, got 16383"},
        {"compressed block one byte long", set16(v2, first, page4_len + 1),
         "Z80 decompress: output overflow at offset " + std::to_string(page4_len)},
    };
    for (const auto& c : cases48) {
        auto s = load_z80_48(c.file);
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error().to_string(), c.message) << c.what;
    }
    const size_t b128 = 32 + 23;
    // The first block holds bank 0 as page 3, which is the page named in the cut case below.
    const size_t bank0_len = v2_128[b128] | (v2_128[b128 + 1] << 8);
    // The hw=3 case has a version 3 header, where that number means a 48K machine, so the 128K
    // reader must turn it down although it accepts the same number in version 2.
    const ErrorCase cases128[] = {
        {"29 bytes", cut(v2_128, 29), "Z80 file too short"},
        {"v1", v1, "Z80 v1 format does not support 128K snapshots"},
        {"31 bytes", cut(v2_128, 31), "Z80 v2/v3 file too short"},
        {"additional length 30", set(v2_128, 30, {30}), "Z80: unknown additional header length 30"},
        {"header only", cut(v3_128, 87), "Z80 128K: data truncated before blocks"},
        {"48K v2", v2, "Z80 file is not a 128K snapshot (hw=0, addl_len=23)"},
        {"v3 hw 3", set(v3_128, 34, {3}), "Z80 file is not a 128K snapshot (hw=3, addl_len=55)"},
        {"block cut", cut(v2_128, b128 + 3 + bank0_len - 1), "Z80 128K block page 3: data truncated"},
        {"block one byte long", set16(v2_128, b128, bank0_len + 1),
         "Z80 decompress: output overflow at offset " + std::to_string(bank0_len)},
    };
    for (const auto& c : cases128) {
        auto s = load_z80_128(c.file);
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error().to_string(), c.message) << c.what;
    }
}

TEST(Snapshot, ChoosesTheParserByExtension) {
    const SnapshotRegisters r = sample_regs();
    const Bytes sna = make_sna48(r, pattern(3 * kBank, 1));
    const Bytes z80 = make_z80_v1(r, pattern(3 * kBank, 1), true);
    // Letter case and leading dots do not matter, and snx is read as SNA. The refusals show the
    // cleaned form, so .BAK is reported as bak.
    EXPECT_TRUE(parse_snapshot_48k("SNA", sna));
    EXPECT_TRUE(parse_snapshot_48k("..snx", sna));
    EXPECT_TRUE(parse_snapshot_48k(".Z80", z80));
    EXPECT_EQ(parse_snapshot_48k("tap", sna).error().to_string(), "unsupported snapshot extension: tap");
    EXPECT_EQ(parse_snapshot_128k(".BAK", sna).error().to_string(), "unsupported snapshot extension: bak");
    // The 48K image is the wrong size for this reader; its size message proves that the extension
    // was accepted and the SNA reader reached.
    EXPECT_EQ(parse_snapshot_128k("sna", sna).error().to_string(),
              "SNA 128K must be 131103 or 147487 bytes, got 49179");

    struct Case {
        const char* path;
        std::optional<std::string> ext;
    };
    // The extension is what follows the last dot of the final path component, with its letter case
    // kept. A name that merely begins with a dot has none, a dot in a folder name does not count,
    // and a trailing slash is ignored. A name ending in a dot has an empty extension, which is not
    // the same as having none.
    const Case cases[] = {
        {"GAME.SNA", "SNA"}, {"dir/game.snx", "snx"},  {"sna.bak", "bak"}, {".sna", std::nullopt},
        {"..", std::nullopt}, {"a/b.c/name", std::nullopt}, {"x.tar.z80", "z80"}, {"foo.", ""},
        {"dir/game.z80/", "z80"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
}

// Gives each test its own scratch folder and a helper that puts bytes on disk and returns the
// path.
class SnapshotFiles : public ::testing::Test {
protected:
    // Has to stay above dir: members are initialised in the order they are declared, and dir is
    // taken from scratch.
    korvale::test_support::TempFolder scratch{"snapshot"};
    const std::filesystem::path dir = scratch.path();
    std::filesystem::path write(const std::string& name, const Bytes& b) {
        const auto p = dir / name;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is returned.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return p;
    }
};

TEST_F(SnapshotFiles, LoadsByPath) {
    const SnapshotRegisters r = sample_regs();
    const Bytes ram128 = pattern(8 * kBank, 6);
    auto sna48 = load_snapshot_path(write("GAME.SNA", make_sna48(r, pattern(3 * kBank, 1))));
    ASSERT_TRUE(sna48) << sna48.error().to_string();
    // Index 0 of the variant is the 48K snapshot and index 1 the 128K one.
    EXPECT_EQ(sna48->index(), 0u);
    // With bank 2 paged this is the larger of the two 128K sizes, so both the size and the
    // extension snx must lead to the 128K reader.
    auto sna128 = load_snapshot_path(write("game.snx", make_sna128(r, ram128, 2)));
    ASSERT_TRUE(sna128) << sna128.error().to_string();
    EXPECT_EQ(sna128->index(), 1u);

    // A version 2 file with hardware mode 3 is a 128K snapshot.
    auto z128 = load_snapshot_path(write("a.z80", make_z80_v23(r, 23, 3, 0, blocks128(ram128))));
    ASSERT_TRUE(z128) << z128.error().to_string();
    EXPECT_EQ(std::get<Snapshot128>(*z128).ram, ram128);
    // The same hardware number as above, but in a version 3 header, so the result must be a 48K
    // snapshot.
    auto z48 = load_snapshot_path(write("b.Z80", make_z80_v23(r, 55, 3, 0, blocks48(pattern(3 * kBank, 5)))));
    ASSERT_TRUE(z48) << z48.error().to_string();
    EXPECT_EQ(z48->index(), 0u);
    auto r48 = read_snapshot_48k(dir / "b.Z80");
    ASSERT_TRUE(r48);
    auto plus3 = load_snapshot_path(write("p3.z80", make_z80_v23(r, 55, 7, 0, blocks128(ram128))));
    ASSERT_TRUE(plus3) << plus3.error().to_string();
    // Byte 86 was left at zero by make_z80_v23. Comparing with 0 also requires the port to be
    // present, since an empty optional is not equal to any value.
    EXPECT_EQ(std::get<Snapshot128>(*plus3).port_1ffd, 0);

    // A broken 128K file reports what the 128K reader found, not the 48K reader's refusal.
    const Bytes whole = make_z80_v23(r, 23, 4, 0, blocks128(ram128));
    // Where the cut falls depends on how well the later banks compress, so the check below
    // compares the start of the message and leaves the page number open.
    const Bytes broken = cut(whole, whole.size() - 20000);
    auto bad = load_snapshot_path(write("c.z80", broken));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("Z80 128K block page ")) << bad.error().to_string();

    const std::string missing = (dir / "none.sna").string();
    const std::string missing_z80 = (dir / "none.z80").string();
    struct Case {
        Result<Snapshot> got;
        std::string context;
    };
    // An SNA is told apart by its file size, hence the stat error, while a Z80 has to be read
    // first, hence the read error. sna.bak is never written: the extension is refused before the
    // missing file matters.
    const Case cases[] = {
        {load_snapshot_path(write("odd.sna", Bytes(1000, 0))), "unrecognised SNA size 1000 (expected 49179, 131103 or 147487)"},
        {load_snapshot_path(missing), "cannot stat " + missing},
        {load_snapshot_path(missing_z80), "cannot read Z80: " + missing_z80},
        {load_snapshot_path(dir / "sna.bak"), "unsupported snapshot extension: bak"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got) << c.context;
        EXPECT_EQ(c.got.error().message(), c.context);
    }
    EXPECT_NE(load_snapshot_path(missing).error().cause(), nullptr);  // the OS error
    auto unread = read_snapshot_128k(dir / "none.snx");
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().message(), "cannot read SNA: " + (dir / "none.snx").string());
    ASSERT_NE(unread.error().cause(), nullptr);
}

TEST(Snapshot, DescribesARecord) {
    Snapshot48 s48;
    // Assigns just the register part shared by both snapshot types and leaves the other members
    // alone.
    static_cast<SnapshotRegisters&>(s48) = sample_regs();
    s48.ram.assign(3 * kBank, 0);
    EXPECT_EQ(describe(s48),
              "format: 48K SNA/Z80\n"
              "pc=ABCD sp=8000 af=1234 bc=2345 de=3456 hl=4567 ix=5678 iy=6789\n"
              "af'=9ABC bc'=BCDE de'=CDEF hl'=DEF0 i=3F r=85 im=2 iff1=1 iff2=0 border=5\n"
              "ram: 48K image $4000-$FFFF (banks 5,2,0)");
    Snapshot128 s128;
    static_cast<SnapshotRegisters&>(s128) = sample_regs();
    s128.ram.assign(8 * kBank, 0);
    // 0x1B is binary 00011011: the low three bits page bank 3, bit 3 selects the shadow screen and
    // bit 4 ROM 1.
    s128.port_7ffd = 0x1B;
    // Takes the last line of the text. One call gets the variant and the other the plain record,
    // so the cut position fits only if both give the same text.
    EXPECT_EQ(describe(Snapshot{s128}).substr(describe(s128).rfind('\n') + 1),
              "$7FFD=1B (bank3 at $C000, ROM1, shadow=1) banks-nonzero=[]");
    // One byte is enough to list a bank. The bytes sit inside bank 2, at the very end of bank 7
    // and at the very start of bank 0, so the whole of a bank has to be looked at, and the list
    // must come out in bank order.
    s128.ram[2 * kBank + 100] = 1;
    s128.ram[7 * kBank + kBank - 1] = 1;
    s128.ram[0] = 9;
    const std::string text = describe(s128);
    EXPECT_TRUE(text.starts_with("format: 128K SNA/Z80\npc=ABCD sp=8000")) << text;
    EXPECT_TRUE(text.ends_with("banks-nonzero=[0, 2, 7]")) << text;
    // Setting this port is enough to change the format line to +2A/+3 and to add the $1FFD field
    // in front of the bank list.
    s128.port_1ffd = 0x04;
    const std::string plus3 = describe(s128);
    EXPECT_TRUE(plus3.starts_with("format: +2A/+3 Z80\n")) << plus3;
    EXPECT_TRUE(plus3.ends_with("shadow=1) $1FFD=04 banks-nonzero=[0, 2, 7]")) << plus3;
}

}  // namespace
}  // namespace korvale::spectrum
