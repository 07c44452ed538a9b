// The Next built from one of the assembled test boot ROMs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machines/spectrum_next/spectrum_next.hpp"
#include "platform/file.hpp"

namespace korvale::machines::spectrum_next::testing {

inline std::vector<uint8_t> test_rom(const std::string& name) {
    auto bytes = platform::read_file(std::filesystem::path(KORVALE_NEXT_TEST_ROMS) / (name + ".rom"));
    EXPECT_TRUE(bytes) << name;
    std::vector<uint8_t> image(next::kBootRomBytes, 0xFF);
    if (bytes) std::copy_n(bytes->begin(), std::min(bytes->size(), image.size()), image.begin());
    return image;
}

// The parameters of next_boot: NextREG 0x03, 0x05 and 0x07 and the program to copy.
struct BootParams {
    uint8_t nr03 = 0xB0;
    uint8_t nr05 = 0x00;
    uint8_t nr07 = 0x00;
    uint8_t program = 0;
};
inline constexpr uint8_t kIdle = 0, kContendedReads = 1, kReadWrite = 2, kNmi = 3, kPortRead = 4, kWriteLoop = 5,
                         kInLoop = 6, kOutLoop = 7;

inline std::unique_ptr<SpectrumNext> boot_next(const BootParams& p, Board board = Board::Ks2) {
    std::vector<uint8_t> image = test_rom("next_boot");
    image[0x1FF0] = p.nr03, image[0x1FF1] = p.nr05, image[0x1FF2] = p.nr07, image[0x1FF3] = p.program;
    return std::make_unique<SpectrumNext>(image, true, board, next::ram_for_board(board));
}

// A Next with no boot ROM, as built.
inline std::unique_ptr<SpectrumNext> bare(Board board = Board::Ks3) {
    return std::make_unique<SpectrumNext>(std::vector<uint8_t>(8192, 0xFF), false, board, next::ram_for_board(board));
}

// Steps until the program copied to 0x8000 is about to run.
inline void run_to_program(SpectrumNext& m) {
    for (int i = 0; i < 10'000 && m.pc() != 0x8000; ++i) m.step();
    ASSERT_EQ(m.pc(), 0x8000);
}

}  // namespace korvale::machines::spectrum_next::testing
