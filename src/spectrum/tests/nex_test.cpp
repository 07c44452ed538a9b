/*
 * Builds .nex images in memory and checks what parse_nex_header and load_nex make of them. header
 * writes the 512-byte header, nex_file appends the bytes that stand for screens and then the
 * banks, and the tests patch single header bytes before parsing. Bank contents are told apart by a
 * fill value equal to the bank number, and positions by pointer distance from the start of the
 * file buffer. The refusal tests compare the whole error text, numbers included, so a change of
 * wording in the loader has to be matched here.
 */
#include "spectrum/nex.hpp"

#include <gtest/gtest.h>

#include "spectrum/tests/tzx_writer.hpp"

namespace korvale::spectrum {
namespace {

using testing::Bytes;

// Starts from zeroes, so a field the caller does not patch reads as 0. The presence bytes start at
// offset 18, one per bank: bank 5 sets byte 23 and bank 111 sets byte 129. The count in byte 9
// comes from the same list, so the two agree as long as the list has no duplicates.
Bytes header(uint8_t flags, std::initializer_list<unsigned> banks) {
    Bytes h(kNexHeaderSize, 0);
    h[0] = 'N', h[1] = 'e', h[2] = 'x', h[3] = 't';
    h[4] = 'V', h[5] = '1', h[6] = '.', h[7] = '2';
    h[9] = static_cast<uint8_t>(banks.size());
    h[10] = flags;
    for (unsigned b : banks) h[18 + b] = 1;
    return h;
}

// The header, `gap` bytes of screens and palette, then each listed bank filled with its number.
Bytes nex_file(uint8_t flags, size_t gap, std::initializer_list<unsigned> banks, std::initializer_list<unsigned> order) {
    // banks goes into the header while order decides how the data is laid out, so a test can give
    // the two in different sequences. They need to name the same banks for the file to be
    // consistent.
    Bytes f = header(flags, banks);
    f.resize(f.size() + gap, 0xAA);
    for (unsigned b : order) f.resize(f.size() + kNexBankSize, static_cast<uint8_t>(b));
    return f;
}

TEST(ParseNexHeader, ReadsEveryField) {
    Bytes h = header(0x81, {5});
    h[8] = 1;
    // Only the low three bits are the border: 0xFD & 7 is 5, so a parser that kept the whole byte
    // would fail here.
    h[11] = 0xFD;
    // Multi-byte fields are stored low byte first, so 34 12 reads back as 0x1234.
    h[12] = 0x34, h[13] = 0x12;
    h[14] = 0x00, h[15] = 0x80;
    h[139] = 7;
    // Byte 147 stays 0 from header, which makes the 32-bit value 0x00010200.
    h[144] = 0x00, h[145] = 0x02, h[146] = 0x01;
    h[152] = 2;
    h[158] = 0x5A;
    h[508] = 0x78, h[509] = 0x56, h[510] = 0x34, h[511] = 0x12;
    auto r = parse_nex_header(h);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(std::string(r->version.begin(), r->version.end()), "V1.2");
    EXPECT_EQ(r->ram_required, 1);
    EXPECT_EQ(r->screen_flags, 0x81);
    EXPECT_EQ(r->border, 5);
    EXPECT_EQ(r->sp, 0x1234);
    EXPECT_EQ(r->pc, 0x8000);
    EXPECT_EQ(r->banks_present[5], 1);
    EXPECT_EQ(r->entry_bank, 7);
    EXPECT_EQ(r->banks_offset, 0x010200u);
    EXPECT_EQ(r->screen_flags2, 2);
    EXPECT_EQ(r->byte158, 0x5A);
    EXPECT_EQ(r->checksum, 0x12345678u);

    // The length is checked before the signature: these 511 zero bytes have no signature either,
    // yet the size is what gets reported.
    EXPECT_EQ(parse_nex_header(Bytes(511, 0)).error().to_string(),
              "not a .nex file: 511 bytes, shorter than the 512-byte header");
    h[3] = 'x';
    EXPECT_EQ(parse_nex_header(h).error().to_string(), "not a .nex file: missing 'Next' signature");
}

TEST(LoadNex, FindsTheBanksAfterTheScreens) {
    struct Case {
        uint8_t flags;
        size_t first_bank;
    };
    // Offsets are 512 for the header plus what the flags announce. Bit 0 adds a 512-byte palette
    // and 49152 bytes, giving 50176; bit 7 takes the palette away again, giving 49664. Bit 1 adds
    // 6912 with no palette, and bits 3 and 4 add 12288 each without one. Bit 2 adds 12288 and a
    // palette. With 0x1F the palette is counted once, and bit 5 adds nothing.
    const Case cases[] = {
        {0x00, 512}, {0x01, 50176}, {0x81, 49664}, {0x02, 7424}, {0x04, 13312}, {0x08, 12800}, {0x10, 12800},
        {0x1F, 512 + 512 + 49152 + 6912 + 3 * 12288}, {0x20, 512},
    };
    for (const auto& c : cases) {
        const Bytes f = nex_file(c.flags, c.first_bank - 512, {0}, {0});
        auto img = load_nex(f);
        ASSERT_TRUE(img) << int(c.flags) << ": " << img.error().to_string();
        ASSERT_EQ(img->banks.size(), 1u);
        // The subtraction only has meaning because the bank data points into f instead of being a
        // copy, so f has to outlive img.
        EXPECT_EQ(img->banks[0].data.data() - f.data(), std::ptrdiff_t(c.first_bank)) << int(c.flags);
    }
}

TEST(LoadNex, ReturnsBanksInLoadingOrder) {
    // The header marks banks without any order, and the file holds them as 5, 2, 0 and then 7 and
    // 111. If the loader walked the banks by plain number, the fill bytes checked below would not
    // match the bank numbers.
    Bytes f = nex_file(0, 0, {0, 2, 5, 7, 111}, {5, 2, 0, 7, 111});
    f.resize(f.size() + 100, 0);  // anything after the last bank is ignored
    auto img = load_nex(f);
    ASSERT_TRUE(img) << img.error().to_string();
    std::vector<unsigned> order;
    for (const auto& b : img->banks) {
        order.push_back(b.bank);
        EXPECT_EQ(b.data.size(), kNexBankSize);
        EXPECT_EQ(b.data[0], b.bank);
        EXPECT_EQ(b.data[kNexBankSize - 1], b.bank);
    }
    EXPECT_EQ(order, (std::vector<unsigned>{5, 2, 0, 7, 111}));

    const Bytes one = nex_file(0, 0, {0}, {0});
    // The buffer passed here is a temporary that is gone after the call, so only the error may be
    // looked at afterwards.
    auto cut = load_nex(Bytes(one.begin(), one.end() - 1));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().to_string(), ".nex truncated: bank 0 extends past the end of file");
    // Three whole banks (5, 2, 0) and five bytes of the fourth remain, so the error has to name
    // bank 7.
    auto second = load_nex(Bytes(f.begin(), f.begin() + 512 + 3 * kNexBankSize + 5));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), ".nex truncated: bank 7 extends past the end of file");
}

// Writes the offset low byte first into bytes 144 to 147; 7424, which is 0x1D00, becomes 00 1D 00
// 00.
void set_banks_offset(Bytes& f, uint32_t at) {
    for (int k = 0; k < 4; ++k) f[144 + k] = uint8_t(at >> (8 * k));
}

// Every block the header announces before the banks moves them: the later screen kinds
// (flags bit 6 with the second flags byte) and the copper code as much as the classic
// screens. A banks offset that agrees is taken as it stands.
TEST(LoadNex, AccountsForLaterScreensAndCopperCode) {
    struct Case {
        uint8_t flags, flags2, copper;
        size_t first_bank;
    };
    // Copper code adds 2048 bytes, and second kinds 1 and 2 add 81920 plus the palette, which bit
    // 7 again removes. For 0x41 the classic screen and the later one share one palette: 512 + 512
    // + 49152 + 81920.
    const Case cases[] = {
        {0x00, 0, 1, 512 + 2048},
        {0x02, 0, 1, 512 + 6912 + 2048},
        {0x40, 1, 0, 512 + 512 + 81920},
        {0x40, 2, 1, 512 + 512 + 81920 + 2048},
        {0xC0, 1, 0, 512 + 81920},
        {0x41, 2, 0, 512 + 512 + 49152 + 81920},
        {0x40, 0, 1, 512 + 2048},  // bit 6 with no second kind adds nothing
        {0x00, 1, 0, 512},         // nor does the second byte without bit 6
    };
    for (const auto& c : cases) {
        // The same file is read without an offset and with the matching one, and both must find
        // the banks at the same place.
        for (bool with_offset : {false, true}) {
            Bytes f = nex_file(c.flags, c.first_bank - 512, {5, 0}, {5, 0});
            f[152] = c.flags2;
            f[153] = c.copper;
            if (with_offset) set_banks_offset(f, uint32_t(c.first_bank));
            auto img = load_nex(f);
            ASSERT_TRUE(img) << int(c.flags) << "/" << int(c.flags2) << ": " << img.error().to_string();
            ASSERT_EQ(img->banks.size(), 2u);
            EXPECT_EQ(img->banks[0].data.data() - f.data(), std::ptrdiff_t(c.first_bank)) << int(c.flags);
            EXPECT_EQ(img->banks[0].data[0], 5);
            EXPECT_EQ(img->banks[1].data[0], 0);
        }
    }
}

TEST(LoadNex, RefusesABanksOffsetThatDisagreesWithTheHeader) {
    // The announced blocks end at 512 + 6912 + 2048 = 9472, while the offset written below says
    // 7424.
    Bytes f = nex_file(0x02, 6912 + 2048, {5}, {5});
    f[153] = 1;
    set_banks_offset(f, 512 + 6912);  // as if the copper code were not there
    auto refused = load_nex(f);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              ".nex banks offset 7424 disagrees with the palette, screens and copper code the header announces, "
              "which end at 9472");

    // A tilemap screen's size is not known here: the offset is needed, and must lie past
    // everything else announced.
    Bytes t = nex_file(0x40, 512 + 4000, {5}, {5});
    t[152] = 3;
    auto none = load_nex(t);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(),
              ".nex loading screen type 3 (flags 2) has no known size and the header gives no banks offset; the "
              "screens end at 1024 or later");
    set_banks_offset(t, 512 + 512 + 4000);
    auto img = load_nex(t);
    ASSERT_TRUE(img) << img.error().to_string();
    EXPECT_EQ(img->banks[0].data.data() - t.data(), 512 + 512 + 4000);
    // 1000 lies inside the palette, below the known minimum of 1024, so even a screen of unknown
    // size cannot excuse it.
    set_banks_offset(t, 1000);
    EXPECT_EQ(load_nex(t).error().to_string(),
              ".nex banks offset 1000 disagrees with the palette, screens and copper code the header announces, "
              "which end at 1024 or later");
}

}  // namespace
}  // namespace korvale::spectrum
