// DZRP 2.2 as the editor's debugger uses it, over loopback against real machines: the
// version and the command bitmap, memory written and read by 8 KiB page, the slots of
// GET_REGISTERS, and breakpoints qualified by a bank that stop where the bank is mapped.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>
#include <optional>
#include <vector>

#include "debug_service/tests/hdp_real_rig.hpp"
#include "frontend/tests/served_loop.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "test_support/testdata.hpp"

namespace korvale::frontend {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::Dzrp;
using testing::ServedLoop;

constexpr uint8_t kInit = 1, kGetRegisters = 3, kWriteBank = 5, kContinue = 6, kGetSupported = 24,
                  kReadBankMem = 25, kWriteBankMem = 26, kAddBreakpoint = 40;

const Bytes kRun = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // CONTINUE, mode 0

// INIT as a 2.2 client sends it; the reply's error byte and version.
Bytes init(Dzrp& dzrp) {
    const std::optional<Bytes> r = dzrp.ask(kInit, {2, 2, 0, 'k', 0});
    return r && r->size() >= 4 ? Bytes(r->begin(), r->begin() + 4) : Bytes{};
}

// The slot bytes at the end of GET_REGISTERS.
Bytes slots(Dzrp& dzrp) {
    const std::optional<Bytes> r = dzrp.ask(kGetRegisters);
    if (!r || r->size() < 29) return {0xEE};
    return Bytes(r->begin() + 28, r->end());
}

Bytes bank_mem_write(uint8_t page, uint16_t offset, const Bytes& data) {
    Bytes p{page, uint8_t(offset), uint8_t(offset >> 8)};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// The 48 KiB a .sna carries for 0x4000-0xFFFF, written page by page through
// WRITE_BANK_MEM where `page_of` says each 8 KiB of the address space lives, then read
// back through READ_MEM at the CPU's addresses.
void write_snapshot_by_pages(Dzrp& dzrp, const std::array<uint8_t, 8>& page_of) {
    Bytes image(49152);
    uint32_t x = 12345;
    for (uint8_t& b : image) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    constexpr uint16_t kChunk = 0x800;
    for (uint32_t at = 0; at < image.size(); at += kChunk) {
        const uint32_t address = 0x4000 + at;
        const Bytes part(image.begin() + at, image.begin() + at + kChunk);
        ASSERT_EQ(dzrp.ask(kWriteBankMem, bank_mem_write(page_of[address >> 13], uint16_t(address & 0x1FFF), part)),
                  Bytes{0})
            << address;
    }
    Bytes back;
    for (uint32_t address = 0x4000; address < 0x10000; address += 0x1000) {
        const std::optional<Bytes> r = dzrp.read_mem(uint16_t(address), 0x1000);
        ASSERT_TRUE(r) << address;
        back.insert(back.end(), r->begin(), r->end());
    }
    EXPECT_TRUE(back == image) << "what READ_MEM reads is what the pages were given";
    // A part of a page read back by page.
    const uint8_t page = page_of[0x8000 >> 13];
    EXPECT_EQ(dzrp.ask(kReadBankMem, {page, 0x00, 0x1F, 0x00, 0x01}),
              Bytes(image.begin() + 0x5F00, image.begin() + 0x6000));
}

std::optional<Bytes> refusal_tail(const std::optional<Bytes>& reply) {
    if (!reply || reply->size() < 2 || (*reply)[0] != 1 || reply->back() != 0) return std::nullopt;
    return Bytes(reply->begin() + 1, reply->end() - 1);
}

TEST(DzrpVersion22, ASnapshotWrittenByPagesReadsBackOnA48K) {
    auto machine = debug_service::testing::booted_48k();
    if (!machine) GTEST_SKIP() << "no roms/48.rom in the test data (set KORVALE_TESTDATA)";
    ServedLoop served(std::move(machine));
    ASSERT_TRUE(served.loop);
    Dzrp dzrp(served.dzrp_port);
    EXPECT_EQ(init(dzrp), (Bytes{0, 2, 2, 0}));
    const std::optional<Bytes> bits = dzrp.ask(kGetSupported);
    ASSERT_TRUE(bits && bits->size() == 32);
    EXPECT_EQ((*bits)[3], 0b0000'0111) << "24, 25 and 26";
    EXPECT_EQ(slots(dzrp), (Bytes{2, 0, 1})) << "the ROM, then the RAM";

    // A breakpoint in the ROM's bank stops there and says so; the RAM's bank is never there.
    EXPECT_EQ(dzrp.ask(kAddBreakpoint, {0x38, 0x00, 2}), (Bytes{0, 0}));
    EXPECT_EQ(dzrp.ask(kAddBreakpoint, {0x38, 0x00, 1}), (Bytes{1, 0}));
    EXPECT_EQ(dzrp.ask(kContinue, kRun), Bytes{});
    const auto stop = dzrp.pause();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->pc, 0x0038);
    EXPECT_EQ(stop->text, "breakpoint 1");
    EXPECT_EQ(stop->page, 1) << "the page byte the breakpoint was set with";

    write_snapshot_by_pages(dzrp, {16, 17, 10, 11, 4, 5, 0, 1});
    Bytes whole_page(1 + 0x2000, 0x5A);
    whole_page[0] = 5;  // 0xA000-0xBFFF
    EXPECT_EQ(dzrp.ask(kWriteBank, whole_page), (Bytes{0, 0})) << "a whole RAM page";
    EXPECT_EQ(dzrp.read_mem(0xBFFF, 1), Bytes{0x5A});
    EXPECT_EQ(refusal_tail(dzrp.ask(kWriteBankMem, bank_mem_write(16, 0, {1}))),
              Bytes(std::string_view("page 16 is ROM and takes no writes").begin(),
                    std::string_view("page 16 is ROM and takes no writes").end()));
    EXPECT_TRUE(refusal_tail(dzrp.ask(kWriteBankMem, bank_mem_write(10, 0x1FFF, {1, 2}))))
        << "two bytes where one is left";
    EXPECT_EQ(dzrp.ask(kReadBankMem, {10, 0xFF, 0x1F, 2, 0}), Bytes{}) << "past the page's end";
    EXPECT_EQ(dzrp.read_mem(0x0000, 2), (Bytes{0xF3, 0xAF})) << "the ROM is as it was";
}

TEST(DzrpVersion22, ASnapshotWrittenByPagesReadsBackOnTheNext) {
    ServedLoop served(std::make_unique<machines::spectrum_next::SpectrumNext>(
        Bytes(8192, 0xFF), false, next::Board::Ks3, next::RamConfig::FourMb));
    ASSERT_TRUE(served.loop);
    Dzrp dzrp(served.dzrp_port);
    EXPECT_EQ(init(dzrp), (Bytes{0, 2, 2, 0}));
    const Bytes s = slots(dzrp);
    ASSERT_EQ(s.size(), 9u);
    EXPECT_EQ(s[0], 8);
    std::array<uint8_t, 8> page_of{};
    std::copy(s.begin() + 1, s.end(), page_of.begin());
    write_snapshot_by_pages(dzrp, page_of);
    EXPECT_TRUE(refusal_tail(dzrp.ask(kWriteBankMem, bank_mem_write(10, 0x1FFF, {1, 2}))));
    EXPECT_EQ(dzrp.ask(kWriteBankMem, bank_mem_write(10, 0x1FFF, {})), Bytes{0}) << "nothing to write";
}

// The 128K's four slots, and a breakpoint in a ROM bank that stops there.
TEST(DzrpVersion22, SlotsAndBankBreakpointsOnA128K) {
    const auto data = test_support::testdata_dir();
    if (!data || !std::filesystem::exists(*data / "roms" / "128-0.rom"))
        GTEST_SKIP() << "no roms/128-0.rom in the test data (set KORVALE_TESTDATA)";
    auto built = machines::Spectrum128K::from_rom_folder(*data / "roms");
    ASSERT_TRUE(built);
    ServedLoop served(std::move(*built));
    ASSERT_TRUE(served.loop);
    Dzrp dzrp(served.dzrp_port);
    EXPECT_EQ(init(dzrp), (Bytes{0, 2, 2, 0}));
    // RAM bank 0 can be at 0x0038 only in the all-RAM mode the 128K does not have.
    EXPECT_EQ(dzrp.ask(kAddBreakpoint, {0x38, 0x00, 1}), (Bytes{1, 0}));
    EXPECT_EQ(dzrp.ask(kAddBreakpoint, {0x38, 0x00, 9}), (Bytes{2, 0}));  // ROM 0 is bank 8
    EXPECT_EQ(dzrp.ask(kContinue, kRun), Bytes{});
    const auto stop = dzrp.pause();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->pc, 0x0038);
    EXPECT_EQ(stop->text, "breakpoint 2");
    EXPECT_EQ(stop->page, 9);
    // ROM 0, banks 5 and 2, and at 0xC000 the bank the editor pages there.
    const Bytes s = slots(dzrp);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 4), (Bytes{4, 8, 5, 2}));
    EXPECT_LT(s[4], 8);
}

}  // namespace
}  // namespace korvale::frontend
