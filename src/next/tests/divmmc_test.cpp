/*
 * Drives the divMMC control port and checks both the paging state and the log lines captured from
 * it.
 */
#include "next/divmmc.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace korvale::next {
namespace {

TEST(DivMmc, ControlPortKeepsMapramAndLogsOnlyChanges) {
    logging::CaptureSink log(logging::Level::Trace);
    DivMmcPaging d;
    divmmc_write_control(d, 0x40);
    divmmc_write_control(d, 0x00);
    EXPECT_TRUE(d.mapram) << "MAPRAM is sticky";
    EXPECT_TRUE(log.messages(logging::Level::Debug).empty());
    divmmc_write_control(d, 0x83);
    EXPECT_TRUE(d.conmem);
    EXPECT_EQ(d.ram_bank, 3);
    // The repeated value changes neither CONMEM nor the bank, so each level must still hold
    // exactly one line.
    divmmc_write_control(d, 0x83);
    EXPECT_EQ(log.messages(logging::Level::Debug), std::vector<std::string>{"[divmmc] CONMEM false → true (E3=$83)"});
    EXPECT_EQ(log.messages(logging::Level::Trace), std::vector<std::string>{"[divmmc] RAM bank 0 → 3"});
}

}  // namespace
}  // namespace korvale::next
