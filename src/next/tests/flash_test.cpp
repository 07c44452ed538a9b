#include "next/flash.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "sdcard/open.hpp"

namespace korvale::next {
namespace {

// One select of the flash: the bytes sent and the replies, then the deselect.
std::vector<uint8_t> transcript(SpiBus& bus, std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> replies;
    bus.spi_select(0x7F);
    for (uint8_t b : bytes) {
        bus.spi_exchange(b);
        replies.push_back(bus.miso);
    }
    bus.spi_select(0xFF);
    return replies;
}

SpiBus bus_with(bool ks1) {
    SpiBus bus;
    bus.flash = flash_blank_image(ks1);
    return bus;
}

TEST(SpiFlash, IdentificationStatusAndTheWriteEnableLatch) {
    SpiBus small = bus_with(true), big = bus_with(false);
    EXPECT_EQ(small.flash.image.size(), 16u << 20);
    EXPECT_EQ(big.flash.image.size(), 32u << 20);
    EXPECT_EQ(transcript(small, {0x9F, 0, 0, 0, 0}), (std::vector<uint8_t>{0xFF, 0xEF, 0x40, 0x18, 0xFF}));
    EXPECT_EQ(transcript(big, {0x9F, 0, 0, 0, 0}), (std::vector<uint8_t>{0xFF, 0xC2, 0x20, 0x19, 0xFF}));

    // The latch is set at the deselect of a select that carried 0x06 alone.
    transcript(big, {0x06, 0x00});
    EXPECT_EQ(transcript(big, {0x05, 0, 0})[1], 0x00);
    transcript(big, {0x06});
    EXPECT_EQ(transcript(big, {0x05, 0, 0}), (std::vector<uint8_t>{0xFF, 0x02, 0x02}));
    transcript(big, {0x04, 0x00});
    EXPECT_TRUE(big.flash.write_enabled) << "0x04 with a byte after it is ignored";
    transcript(big, {0x04});
    EXPECT_FALSE(big.flash.write_enabled);

    // The same chip-select value twice counts but has no edge.
    const uint32_t writes = big.cs_writes;
    big.spi_select(0xFF);
    EXPECT_EQ(big.cs_writes, writes + 1);
}

TEST(SpiFlash, ReadsWrapAndRunOn) {
    SpiBus bus = bus_with(false);
    auto& img = bus.flash.image;
    img[0x123456] = 0x11, img[0x123457] = 0x22, img[0x1FFFFFF] = 0x33, img[0] = 0x44;
    EXPECT_EQ(transcript(bus, {0x03, 0x12, 0x34, 0x56, 0, 0}), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22}));
    EXPECT_EQ(transcript(bus, {0x0B, 0x12, 0x34, 0x56, 0, 0, 0})[5], 0x11) << "one dummy byte";
    EXPECT_EQ(transcript(bus, {0x13, 0x01, 0xFF, 0xFF, 0xFF, 0, 0}), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x33, 0x44}))
        << "a 4-byte-address read wraps at the end of the chip";
    transcript(bus, {0xB7});
    EXPECT_TRUE(bus.flash.four_byte_mode);
    EXPECT_EQ(transcript(bus, {0x03, 0x00, 0x12, 0x34, 0x56, 0})[5], 0x11);
    transcript(bus, {0xE9});
    EXPECT_FALSE(bus.flash.four_byte_mode);

    // The small part has no 4-byte commands and no mode.
    SpiBus small = bus_with(true);
    small.flash.image[0x000102] = 0x55, small.flash.image[0xFFFFFF] = 0x66;
    EXPECT_EQ(transcript(small, {0x13, 0x00, 0x00, 0x01, 0x02, 0}), (std::vector<uint8_t>(6, 0xFF)));
    transcript(small, {0xB7});
    EXPECT_FALSE(small.flash.four_byte_mode);
    EXPECT_EQ(transcript(small, {0x03, 0xFF, 0xFF, 0xFF, 0, 0}), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0xFF}))
        << "the read wraps at 16 MB";
}

TEST(SpiFlash, PageProgramOnlyClearsBitsAndWrapsInThePage) {
    SpiBus bus = bus_with(false);
    auto& img = bus.flash.image;
    // 300 data bytes from offset 0x10: the page wraps and the last 256 stay.
    transcript(bus, {0x06});
    bus.spi_select(0x7F);
    for (uint8_t b : {0x02, 0x00, 0x01, 0x10}) bus.spi_exchange(b);
    for (int i = 0; i < 300; ++i) bus.spi_exchange(uint8_t(i));
    bus.spi_select(0xFF);
    EXPECT_FALSE(bus.flash.write_enabled);
    for (int i = 44; i < 300; ++i) ASSERT_EQ(img[0x100 + ((0x10 + i) & 0xFF)], uint8_t(i)) << i;
    EXPECT_EQ(bus.flash.dirty[0], 1);
    EXPECT_EQ(bus.flash.dirty[1], 0);

    // Programming never sets a bit; 0xFF leaves a byte as it is.
    img[0x2000] = 0x0F, img[0x2001] = 0xF0, img[0x2002] = 0xFF;
    transcript(bus, {0x06});
    transcript(bus, {0x02, 0x00, 0x20, 0x00, 0xF3, 0xFF, 0x00});
    EXPECT_EQ(img[0x2000], 0x03);
    EXPECT_EQ(img[0x2001], 0xF0);
    EXPECT_EQ(img[0x2002], 0x00);

    // Without data, or without the latch, nothing changes.
    transcript(bus, {0x06});
    transcript(bus, {0x02, 0x00, 0x30, 0x00});
    EXPECT_TRUE(bus.flash.write_enabled);
    EXPECT_EQ(bus.flash.dirty[3], 0);
    transcript(bus, {0x04});
    transcript(bus, {0x02, 0x00, 0x30, 0x00, 0x00});
    EXPECT_EQ(img[0x3000], 0xFF);
}

TEST(SpiFlash, ErasesNeedTheExactLength) {
    struct Case {
        bool ks1;
        std::initializer_list<uint8_t> command;
        uint32_t start, size;  // size 0: nothing is erased
    };
    const Case cases[] = {
        {false, {0x20, 0x01, 0x23, 0x45}, 0x012000, 4096},
        {false, {0x52, 0x01, 0x23, 0x45}, 0x010000, 32768},
        {false, {0xD8, 0x01, 0x23, 0x45}, 0x010000, 65536},
        {false, {0x21, 0x01, 0x01, 0x23, 0x45}, 0x1012000, 4096},
        {false, {0xDC, 0x01, 0x01, 0x23, 0x45}, 0x1010000, 65536},
        {false, {0x20, 0x01, 0x23, 0x45, 0x00}, 0, 0},
        {true, {0x21, 0x00, 0x01, 0x23, 0x45}, 0, 0},
        {true, {0xD8, 0x01, 0x23, 0x45}, 0x010000, 65536},
    };
    for (const Case& c : cases) {
        // Only the areas the cases aim at are programmed to 0, so that the count stays cheap.
        SpiBus bus = bus_with(c.ks1);
        auto& img = bus.flash.image;
        const size_t areas[] = {0, 0x1000000};
        for (size_t a : areas)
            if (a < img.size()) std::fill_n(img.begin() + a, 0x40000, 0x00);
        transcript(bus, {0x06});
        transcript(bus, c.command);
        size_t erased = 0;
        for (size_t a : areas)
            if (a < img.size()) erased += size_t(std::count(img.begin() + a, img.begin() + a + 0x40000, 0xFF));
        EXPECT_EQ(erased, c.size) << int(*c.command.begin());
        if (c.size) {
            EXPECT_EQ(img[c.start], 0xFF);
            EXPECT_EQ(img[c.start + c.size - 1], 0xFF);
            EXPECT_FALSE(bus.flash.write_enabled);
            EXPECT_EQ(bus.flash.dirty[c.start / 4096 + c.size / 4096 - 1], 1);
        } else {
            EXPECT_TRUE(bus.flash.write_enabled) << "an ignored erase keeps the latch";
        }
    }
    SpiBus bus = bus_with(true);
    std::fill(bus.flash.image.begin(), bus.flash.image.end(), 0x00);
    transcript(bus, {0xC7});
    EXPECT_EQ(bus.flash.image[5], 0x00) << "no latch, no chip erase";
    transcript(bus, {0x06});
    transcript(bus, {0xC7});
    EXPECT_EQ(std::count(bus.flash.image.begin(), bus.flash.image.end(), 0xFF), 16 << 20);
}

// An erased chip takes no memory until written: reads, the SPI's and the image's own,
// find 0xFF without making a page; a program makes its page alone; an erase gives
// whole pages back and writes 0xFF into the part of a page it covers; a copy keeps
// what was written.
TEST(SpiFlash, ErasedPagesAreMadeOnlyWhenWritten) {
    SpiBus bus = bus_with(false);
    const FlashImage& view = bus.flash.image;
    EXPECT_EQ(view.present_pages(), 0u);
    EXPECT_EQ(transcript(bus, {0x03, 0x01, 0x00, 0x0E, 0, 0}), std::vector<uint8_t>(6, 0xFF));
    EXPECT_EQ(view[0x1FFFFFF], 0xFF);
    EXPECT_EQ(view.back(), 0xFF);
    EXPECT_EQ(view.present_pages(), 0u) << "reads make no page";
    transcript(bus, {0x06});
    transcript(bus, {0x02, 0x01, 0x00, 0x10, 0x5A});
    EXPECT_EQ(view.present_pages(), 1u);
    EXPECT_EQ(view[0x010010], 0x5A);
    EXPECT_EQ(view[0x010011], 0xFF) << "the rest of a made page reads erased";
    EXPECT_EQ(transcript(bus, {0x03, 0x01, 0x00, 0x0F, 0, 0, 0}), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5A, 0xFF}));
    const FlashImage copy = bus.flash.image;
    EXPECT_EQ(copy.present_pages(), 1u);
    EXPECT_EQ(copy[0x010010], 0x5A);
    transcript(bus, {0x06});
    transcript(bus, {0x20, 0x01, 0x00, 0x00});
    EXPECT_EQ(view.present_pages(), 0u) << "a 4 KB erase gives its page back";
    EXPECT_EQ(view[0x010010], 0xFF);
    EXPECT_EQ(copy[0x010010], 0x5A) << "the copy is its own";

    // A chip whose last page is short, erased from inside its second page to the end.
    // (Reads go through a const view: a writable reference makes its page.)
    FlashImage image(10000);
    const FlashImage& read = image;
    image[4096] = 0x00, image[4097] = 0x00, image[9999] = 0x00;
    image.erase(4097, 10000);
    EXPECT_EQ(read[4096], 0x00);
    EXPECT_EQ(read[4097], 0xFF);
    EXPECT_EQ(read[9999], 0xFF);
    EXPECT_EQ(read.present_pages(), 1u) << "the short last page, erased whole, is given back";
    const std::vector<uint8_t> tail(20, 0x42);
    image.write(9990, tail);
    EXPECT_EQ(read[9989], 0xFF);
    EXPECT_EQ(read[9999], 0x42) << "a write past the end is clipped";
    EXPECT_EQ(image.bytes(9995, 20000).size(), 5u);
}

TEST(SpiBus, CardsOnTheBus) {
    SpiBus bus = bus_with(false);
    auto card = [] { return sdcard::card_from_bytes(std::vector<uint8_t>(512 * 64, 0)).value(); };
    bus.sd0 = card();
    bus.sd1 = card();
    // Both cards selected: CMD0 goes to card 0 alone.
    bus.spi_select(0xFC);
    uint8_t r1 = 0xFF;
    for (uint8_t b : {0x40, 0, 0, 0, 0, 0x95, 0xFF, 0xFF, 0xFF}) {
        bus.spi_exchange(b);
        if (bus.miso != 0xFF) r1 = bus.miso;
    }
    EXPECT_EQ(r1, 0x01);
    EXPECT_EQ(bus.sd0->last_command, 0);
    EXPECT_FALSE(bus.sd1->last_command);
    // Deselecting card 0 abandons a command half sent; an empty slot answers 0xFF.
    bus.spi_select(0xFE);
    bus.spi_exchange(0x40);
    bus.spi_select(0xFF);
    EXPECT_TRUE(std::holds_alternative<sdcard::card_phase::Idle>(bus.sd0->phase));
    bus.sd1.reset();
    bus.spi_select(0xFD);
    bus.spi_exchange(0x40);
    EXPECT_EQ(bus.miso, 0xFF);
    EXPECT_EQ(bus.transfers, 11u);
}

}  // namespace
}  // namespace korvale::next
