/*
 * Checks what the machine does with its SD slots, its flash image and the faults injected on its
 * ESP UART. The card and flash tests make their images in a temporary folder, act through the
 * guest's ports or the host's calls, then compare the status reports or the file bytes with what
 * should have changed. Flash changes stay in memory until a frame ends, so those checks run a
 * frame end before they read the file back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <zip.h>

#include "base/log.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;
using test_support::TempFolder;

std::vector<uint8_t> file_bytes(const std::filesystem::path& p) { return platform::read_file(p).value(); }

// Sector 0 of the test card: `nextreg 0x10,0x82`, then `halt` for good.
const std::vector<uint8_t> kCardProgram = {0xED, 0x91, 0x10, 0x82, 0x76, 0x18, 0xFD};

// A flash boot request of 2 proves the whole chain: only the program in sector 0 writes 0x82 to
// NextREG 0x10, so the ROM must have read the sector and run it.
TEST(NextMedia, ABootRomLoadsSectorZeroThroughTheSpiPortsAndWritesASector) {
    TempFolder folder;
    std::vector<uint8_t> image(512 * 64, 0);
    std::copy(kCardProgram.begin(), kCardProgram.end(), image.begin());
    const auto card = folder.bytes("card.img", image);
    const std::vector<uint8_t> rom = test_rom("next_media");
    {
        SpectrumNext m(rom, true, Board::Ks3, RamConfig::FourMb);
        ASSERT_TRUE(m.attach_sd(0, card, false));
        m.attach_uart_bridge(std::make_unique<EspLoopback>());
        // The frame limit turns a guest that hangs into a failed expectation with its check number
        // and pc, instead of a test that never ends.
        for (int frame = 0; frame < 20 && !m.flash_boot_request(); ++frame) m.run_frame_hooked();
        EXPECT_EQ(m.flash_boot_request(), 2) << "failed check " << int(m.map.peek(0xC001)) << ", pc "
                                             << m.pc();
        EXPECT_EQ(m.map.nextreg.reset_type, 0x02) << "the soft reset was taken";
        const auto status = media_status_json(m);
        EXPECT_EQ(status["slots"][0]["writes"], 1);
        EXPECT_EQ(status["slots"][0]["write_policy"], "writable");
    }
    // The card is gone with the machine: the sector it wrote is in the file.
    const std::vector<uint8_t> after = file_bytes(card);
    // Sector 1 starts at byte 512 and must now hold the ROM's first 512 bytes; the next line
    // checks that the write left the program in sector 0 alone.
    EXPECT_TRUE(std::equal(rom.begin(), rom.begin() + 512, after.begin() + 512));
    EXPECT_TRUE(std::equal(kCardProgram.begin(), kCardProgram.end(), after.begin()));
}

TEST(NextMedia, MountingAsksForAWritableCard) {
    TempFolder folder;
    const auto zipped = folder / "card.zip";
    const std::vector<uint8_t> image(512 * 8, 0);
    int err = 0;
    zip_t* za = zip_open(zipped.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_TRUE(za);
    // The final 0 leaves the buffer with the caller, and libzip reads it only in zip_close, so
    // `image` has to live until then. The result is the entry's index, hence the test for 0 or
    // more.
    ASSERT_GE(zip_file_add(za, "card.img", zip_source_buffer(za, image.data(), image.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(za), 0);

    auto m = bare();
    Machine& machine = *m;
    EXPECT_FALSE(machine.sd_card_info().first || machine.sd_card_info().second);
    // The same path and flag are refused by mount_sd but taken by attach_sd below, which falls
    // back to a read-only overlay. The refusal must leave slot 1 empty, or the attach would prove
    // nothing.
    EXPECT_EQ(machine.mount_sd(1, zipped, false).error().message(), "writable SD policy unavailable for " + zipped.string());
    EXPECT_TRUE(media_status_json(machine)["slots"][1].is_null()) << "the slot stays empty";
    ASSERT_TRUE(machine.attach_sd(1, zipped, false)) << "attached, it can only be read";
    const auto slot = media_status_json(machine)["slots"][1];
    EXPECT_EQ(slot["path"], zipped.string());
    EXPECT_EQ(slot["write_policy"], "read_only_overlay");
    EXPECT_EQ(slot["read_only"], true);
    // This is the size of the unpacked image, 8 sectors of 512 bytes, not that of the zip.
    EXPECT_EQ(slot["bytes"], 4096);
    EXPECT_TRUE(media_status_json(machine)["slots"][0].is_null());
    const std::optional<SdCardInfo> card = machine.sd_card_info().second;
    ASSERT_TRUE(card);
    EXPECT_EQ(card->name, "card.zip");
    EXPECT_TRUE(card->read_only);
    EXPECT_FALSE(card->dirty);
    EXPECT_FALSE(card->valid) << "a blank image has no partition";
    EXPECT_FALSE(machine.sd_card_info().first);

    // 513 is one sector and one byte; the 1024 bytes accepted next are two whole sectors, and
    // report no path because no file backs them.
    EXPECT_EQ(machine.insert_sd_bytes(0, std::vector<uint8_t>(513)).error().message(),
              "SD image must contain whole 512-byte sectors");
    ASSERT_TRUE(machine.insert_sd_bytes(0, std::vector<uint8_t>(1024)));
    EXPECT_TRUE(media_status_json(machine)["slots"][0]["path"].is_null());
    machine.eject_sd(0);
    EXPECT_TRUE(media_status_json(machine)["slots"][0].is_null());
}

// The answer the front end gives the user when an image is chosen for a slot, before
// anything opens it as a card; nothing goes in.
TEST(NextMedia, AnSdImageIsCheckedForItsSlotBeforeItGoesIn) {
    TempFolder folder;
    const auto whole = folder.bytes("whole.img", std::vector<uint8_t>(512 * 3, 0));
    const auto tail = folder.bytes("tail.img", std::vector<uint8_t>(512 * 3 + 100, 0));
    // Zero is a multiple of 512, so a remainder test alone would let this file through.
    const auto empty = folder.bytes("empty.img", {});
    // Only unpacking tells a compressed image's size: it is looked at when it goes in.
    const auto packed = folder.bytes("card.img.gz", {0x1F, 0x8B, 0x08});
    const auto missing = folder / "missing.img";
    std::filesystem::create_directory(folder / "cards");
    // Slot 2 is paired with a good image so that only the slot can be at fault. The packed file is
    // three bytes, neither a whole sector nor a complete gzip stream, and passes because its
    // contents are not unpacked here.
    const struct {
        uint8_t slot;
        std::filesystem::path path;
        std::string error;  // empty: accepted
    } cases[] = {
        {0, whole, ""},
        {1, whole, ""},
        {1, packed, ""},
        {0, tail, "SD image must contain whole 512-byte sectors"},
        {1, empty, "SD image must contain whole 512-byte sectors"},
        {0, missing, "opening " + missing.string() + ": No such file or directory"},
        {0, folder / "cards", (folder / "cards").string() + " is a folder, not an SD card image"},
        {2, whole, "invalid SD slot 2 (must be 0 or 1)"},
    };
    auto m = bare();
    Machine& machine = *m;
    for (const auto& c : cases) {
        const Status checked = machine.check_sd_image(c.slot, c.path);
        EXPECT_EQ(checked ? "" : checked.error().to_string(), c.error) << c.path << " in slot " << int(c.slot);
    }
    EXPECT_FALSE(machine.sd_card_info().first || machine.sd_card_info().second) << "a check attaches nothing";
}

// One select of the flash through the SPI ports, as guest software talks to it.
void flash_command(SpectrumNext& m, std::initializer_list<uint8_t> bytes) {
    // The selects are active low: 0x7F clears bit 7 to pick the flash, and 0xFF releases it. The
    // release ends the command, so a write enable and the program or erase it allows need separate
    // calls.
    m.write_port(0xE7, 0x7F);
    for (uint8_t b : bytes) m.write_port(0xEB, b);
    m.write_port(0xE7, 0xFF);
}

TEST(NextMedia, TheFlashImageIsWrittenBackPageByPage) {
    TempFolder folder;
    logging::CaptureSink log(logging::Level::Info);
    auto m = bare(Board::Ks1);
    const auto missing = folder / "absent.img";
    // rfind from position 0 is a prefix test, which leaves the wording of the system's error open.
    EXPECT_EQ(m->attach_flash(missing, false).error().message().rfind(missing.string() + ": ", 0), 0u);
    const auto big = folder.sized_file("big.img", (16u << 20) + 1);
    EXPECT_EQ(m->attach_flash(big, false).error().message(),
              big.string() + ": flash image is 16777217 bytes; the flash holds 16777216");

    // A short image: the rest of the chip reads erased, and a change past the end of
    // the file is written from the file's old end so that no gap is left.
    std::vector<uint8_t> start(1000, 0x11);
    const auto path = folder.bytes("flash.img", start);
    ASSERT_TRUE(m->attach_flash(path, false));
    EXPECT_EQ(log.messages(logging::Level::Info).back(), "flash: " + path.string() + " (1000 bytes, writable)");
    EXPECT_EQ(m->spi.flash.image[999], 0x11);
    EXPECT_EQ(m->spi.flash.image[1000], 0xFF);
    // 0x06 is the write enable. The chip drops it after each program or erase, so it is sent again
    // before every one below.
    flash_command(*m, {0x06});
    flash_command(*m, {0x02, 0x00, 0x30, 0x10, 0x00});  // page 3
    m->next_frame_end(0);
    std::vector<uint8_t> file = file_bytes(path);
    // Address 0x3010 lies in page 3 (0x3010 / 4096), so the 1000-byte file grows to the end of
    // that page: 4 × 4096 = 16384.
    ASSERT_EQ(file.size(), 16384u);
    EXPECT_EQ(file[999], 0x11);
    EXPECT_EQ(file[1000], 0xFF);
    EXPECT_EQ(file[0x3010], 0x00);
    EXPECT_EQ(std::count(m->spi.flash.dirty.begin(), m->spi.flash.dirty.end(), 1), 0);

    // Adjacent dirty pages go out as one range; a page in the file is rewritten in place.
    flash_command(*m, {0x06});
    flash_command(*m, {0x20, 0x00, 0x10, 0x00});  // erase page 1
    // A one-byte range is enough to have its whole page written: page 9 brings the file to 10 ×
    // 4096 = 40960 bytes, across pages 7 and 8, which were not marked.
    for (uint32_t page : {5u, 6u, 9u}) next::flash_mark_dirty(m->spi.flash, page * 4096, page * 4096 + 1);
    // Set behind the flash's back, this byte reaches the file only because the erase has already
    // marked page 1 dirty.
    m->spi.flash.image[0x1000] = 0x22;
    m->next_frame_end(0);
    file = file_bytes(path);
    EXPECT_EQ(file.size(), 40960u);
    EXPECT_EQ(file[0x1000], 0x22);

    // A read-only image never changes its file.
    const auto ro = folder.bytes("ro.img", start);
    ASSERT_TRUE(m->attach_flash(ro, true));
    flash_command(*m, {0x06});
    flash_command(*m, {0x02, 0x00, 0x00, 0x00, 0x00});
    m->next_frame_end(0);
    // The whole file is compared, so growth past its 1000 bytes would fail too; the program itself
    // still shows in the machine's own copy.
    EXPECT_EQ(file_bytes(ro), start);
    EXPECT_EQ(std::count(m->spi.flash.dirty.begin(), m->spi.flash.dirty.end(), 1), 0);
    EXPECT_EQ(m->spi.flash.image[0], 0x00);

    // A writable image is locked against a second machine.
    auto other = bare(Board::Ks1);
    const auto shared = folder.bytes("shared.img", start);
    ASSERT_TRUE(m->attach_flash(shared, false));
    // `m` still has the image attached here, and that is what holds the lock.
    const auto locked = other->attach_flash(shared, false);
    ASSERT_FALSE(locked);
    EXPECT_NE(locked.error().message().find("in use"), std::string::npos) << locked.error().message();
}

TEST(NextMedia, SerialFaultsOnTheEspUart) {
    auto m = bare();
    Machine& machine = *m;
    using Kind = SerialFault::Kind;
    machine.inject_serial_fault({Kind::Drop, 3});
    machine.inject_serial_fault({Kind::Drop, 3});
    machine.inject_serial_fault({Kind::StallMs, 5});
    machine.inject_serial_fault({Kind::DelayMs, 200'000});
    machine.inject_serial_fault({Kind::FramingError});
    machine.inject_serial_fault({Kind::Break, 0, true});
    // Drops add up, 3 + 3 = 6. Times become counts at 28,000 per millisecond: 5 ms gives 140,000,
    // while 200,000 ms would give 5,600,000,000 and is held at the 32-bit maximum.
    EXPECT_EQ(serial_fault_counters(machine), (SerialFaultCounters{6, 140'000, 0xFFFFFFFF}));
    // Reading the status clears the framing error, so it is injected again before Clear is tested.
    EXPECT_EQ(machine.read_port(0x133B) & 0xC0, 0xC0) << "break and framing error in the status";
    machine.inject_serial_fault({Kind::Break, 0, true});
    machine.inject_serial_fault({Kind::FramingError});
    machine.inject_serial_fault({Kind::Clear});
    EXPECT_EQ(serial_fault_counters(machine), SerialFaultCounters{});
    // Clear ends the break (bit 7) at once but leaves the framing error (bit 6) latched. This read
    // reports it and clears it, so the order of the two reads matters.
    EXPECT_EQ(machine.read_port(0x133B) & 0xC0, 0x40) << "the framing error stays until the status is read";
    EXPECT_EQ(machine.read_port(0x133B) & 0xC0, 0x00);

    // Two dropped bytes are never seen; the third arrives.
    machine.attach_uart_bridge(std::make_unique<EspLoopback>());
    machine.inject_serial_fault({Kind::Drop, 2});
    for (uint8_t b : {1, 2, 3}) machine.write_port(0x133B, b);
    // Bit 0 of the status says a received byte is waiting; the step limit keeps a lost byte from
    // looping for ever.
    for (int i = 0; i < 20'000 && !(machine.read_port(0x133B) & 1); ++i) machine.step();
    EXPECT_EQ(machine.read_port(0x143B), 3);
    // Dropped bytes still count as sent.
    EXPECT_EQ(machine.serial_status()->tx_bytes, 3u);
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
