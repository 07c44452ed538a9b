/*
 * Checks parse_txi against images assembled in memory. image() lays out one image from Regions and
 * relocations and fills in a Total Length that matches unless the caller asks for a deviation, and
 * its results can be joined into one file. The first test reads joined images back field by field;
 * the second gives each bad input its own kind of damage and compares the whole error text, offset
 * included.
 */
#include "spectrum/txi.hpp"

#include <gtest/gtest.h>

#include "spectrum/tests/tzx_writer.hpp"

namespace korvale::spectrum {
namespace {

using testing::Bytes;
using testing::put16;

struct Region {
    uint8_t kind;
    Bytes data;
    unsigned size;
    unsigned address;
    int length = -1;  // the stated data length when it differs from the data
};

// Header, region table, relocation table and data follow one another, so `good` below is 17 + 7 +
// 2 + 2 = 28 bytes. total_delta shifts only the stated total, never the bytes written.
Bytes image(const std::vector<Region>& regions, const std::vector<unsigned>& relocs, uint8_t flags = 1,
            int total_delta = 0, uint8_t page = 0xFF) {
    Bytes b{'T', 'X', 'I', 0, 3, 0x42, flags};
    // Built before the header is finished, because the total in the header needs its size.
    Bytes body;
    for (const auto& r : regions) {
        body.push_back(r.kind);
        put16(body, r.length >= 0 ? unsigned(r.length) : unsigned(r.data.size()));
        put16(body, r.size);
        put16(body, r.address);
    }
    if (flags & 1)  // without the flag the count is still written but no table
        for (unsigned v : relocs) put16(body, v);
    for (const auto& r : regions) testing::append(body, r.data);
    put16(b, unsigned(17 + body.size() + total_delta));
    put16(b, 0x8000);  // entry
    put16(b, 0xC000);  // page address
    b.push_back(page);
    b.push_back(static_cast<uint8_t>(regions.size()));
    put16(b, static_cast<unsigned>(relocs.size()));
    testing::append(b, body);
    return b;
}

TEST(ParseTxi, ReadsImagesUpToTheEndMarker) {
    // Region 1 holds 1 byte but has size 4, and the BSS region has size 0x1000 with no bytes; both
    // are accepted.
    Bytes file = image({{0, {1, 2, 3}, 3, 0x8000}, {1, {9}, 4, 0x9000}, {2, {}, 0x1000, 0xA000}}, {0x8001, 0x8002});
    testing::append(file, image({{0, {7}, 1, 0x6000}}, {0x1234}, 2, 0, 5));  // no relocation flag: count ignored
    // Version byte 0xFF after the magic ends the list, so the two bytes behind it must not be
    // reported as stray.
    file.insert(file.end(), {'T', 'X', 'I', 0, 0xFF, 0xDE, 0xAD});
    auto r = parse_txi(file);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 2u);
    const TxiImage& a = (*r)[0];
    EXPECT_EQ(a.relocations, (std::vector<uint16_t>{0x8001, 0x8002}));
    ASSERT_EQ(a.regions.size(), 3u);
    EXPECT_EQ(a.regions[0].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(a.regions[1].size, 4);
    EXPECT_EQ(a.regions[2].kind, kTxiBss);
    EXPECT_EQ(a.regions[2].size, 0x1000);
    EXPECT_TRUE(a.regions[2].data.empty());
    // Page byte 0xFF, the default of image(), reads as no page.
    EXPECT_EQ(a.page, std::nullopt);
    EXPECT_EQ(a.page_address, 0xC000);
    EXPECT_EQ(a.entry, 0x8000);
    EXPECT_TRUE(a.has_relocations);
    EXPECT_FALSE(a.flag_bit1);
    EXPECT_EQ(a.byte5, 0x42);
    const TxiImage& b = (*r)[1];
    EXPECT_FALSE(b.has_relocations);
    EXPECT_TRUE(b.flag_bit1);
    EXPECT_TRUE(b.relocations.empty());
    EXPECT_EQ(b.page, 5);
    EXPECT_EQ(b.regions[0].data, (Bytes{7}));
    EXPECT_TRUE(parse_txi(Bytes{})->empty());
}

TEST(ParseTxi, RefusesBadImages) {
    const Bytes good = image({{0, {1, 2}, 2, 0x8000}}, {0x8000});
    // Patches a copy, so good stays intact for the other cases. Index 4 is the version and index 7
    // the low byte of Total Length.
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    Bytes stray = good;
    stray.insert(stray.end(), {1, 2, 3});
    Bytes twice = good;
    testing::append(twice, Bytes(good.begin(), good.begin() + 10));
    const std::string at0 = "txi image at offset 0: ";
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    // The tables case writes 17 + 7 + 12 = 36 bytes but states 24. The last two cases state 26
    // with data starting at 24: length 3 would end at 27, and length 1 ends at 25, leaving one
    // byte over.
    const Case cases[] = {
        {"stray bytes", stray, "no txi image at offset 28: the magic is not TXI\\0"},
        {"bad magic", with(3, '!'), "no txi image at offset 0: the magic is not TXI\\0"},
        {"short header", twice, "txi image at offset 28: the header needs 17 bytes, 10 remain"},
        {"version 2", with(4, 2), at0 + "version 2 is not read: only version 3 is"},
        {"total 16", with(7, 16), at0 + "Total Length 16 is shorter than the header"},
        {"total past the file", with(7, 29), at0 + "Total Length 29 runs past the file, 28 bytes remain"},
        {"tables past total", image({{0, {}, 2, 0}}, {1, 2, 3, 4, 5, 6}, 1, -12),
         at0 + "1 regions and 6 relocations run past Total Length 24"},
        {"kind 3", image({{3, {1}, 1, 0}}, {}), at0 + "region 0 has kind 3, which is not CODE, DATA or BSS"},
        {"BSS with bytes", image({{0, {}, 0, 0}, {2, {1}, 1, 0}}, {}), at0 + "BSS region 1 carries 1 bytes"},
        {"code larger than its size", image({{0, Bytes(10, 0), 8, 0}}, {}), at0 + "region 0 writes 10 bytes into 8"},
        {"data past total", image({{1, {1, 2}, 4, 0, 3}}, {}), at0 + "region 0's 3 bytes run past Total Length 26"},
        {"bytes left over", image({{1, {1, 2}, 4, 0, 1}}, {}), at0 + "the regions account for 25 bytes of Total Length 26"},
    };
    for (const auto& c : cases) {
        auto r = parse_txi(c.file);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), c.message) << c.what;
    }
}

}  // namespace
}  // namespace korvale::spectrum
