// pmem on a fake Next with 2 MB of RAM, and its argument reader.
#include <gtest/gtest.h>

#include <string>

#include "debug_service/hdp/physical.hpp"
#include "debug_service/tests/hdp_rig.hpp"

namespace korvale::debug_service::hdp {
namespace {

using testing::HdpRig;

// The JSON list of n bytes counting up from first.
std::string counting(uint32_t first, uint32_t n) {
    std::string out = "[";
    // The values wrap after 255, as the bytes in memory do, and the comma goes before all but the
    // first.
    for (uint32_t i = 0; i < n; ++i) out += fmt::format("{}{}", i ? "," : "", (first + i) & 0xFF);
    return out + "]";
}

TEST(HdpPhysical, ReadsWritesAndRefusals) {
    HdpRig rig;
    rig.machine.become_next();
    auto& ram = rig.machine.access.physical;
    // Page 5 begins at 5 * 8192 = 40960. Its bytes hold the low byte of their offset, so the
    // expected list can be worked out from the offset alone.
    for (size_t i = 0; i < 8192; ++i) ram[5 * 8192 + i] = uint8_t(i);
    // The end of the reply for offset 0x100, shared by two rows: 40960 + 256 = 41216.
    const std::string page5 = R"(,"offset":256,"page":5,"physical_address":41216,"view":"physical"})";

    struct Case { const char* line; bool paused; std::string reply; };
    // Page and offset are hex and the length decimal. From 1FF0 the default 16 bytes end exactly
    // at the page's end, 2000; from 1FF1 they pass it by one, while 15 still fit. Page 100 is 256
    // in decimal, and 256 * 8192 is 2 MB, so it is the first page beyond RAM.
    const Case cases[] = {
        {"pmem 05:0100", false, R"({"bytes":)" + counting(0x00, 16) + page5},
        {"pmem 05:1FF0", false, R"({"bytes":)" + counting(0xF0, 16) + R"(,"offset":8176,"page":5,"physical_address":49136,"view":"physical"})"},
        {"pmem 05:1FF1", false, "error: physical memory range crosses the page boundary"},
        {"pmem 05:1FF1 15", false, R"({"bytes":)" + counting(0xF1, 15) + R"(,"offset":8177,"page":5,"physical_address":49137,"view":"physical"})"},
        {"pmem #5:$100 2", false, R"({"bytes":[0,1])" + page5},
        {"pmem 05:0 0", false, "error: 1..4096 physical memory bytes required"},
        {"pmem 05:0 4097", false, "error: 1..4096 physical memory bytes required"},
        {"pmem 05:0 x", false, "error: invalid physical memory length"},
        {"pmem 05:0 1 2", false, "error: one physical memory length expected"},
        {"pmem", false, "error: physical page:offset required"},
        {"pmem write", true, "error: physical page:offset required"},
        {"pmem 0500", false, "error: physical page:offset required"},
        {"pmem zz:0", false, "error: invalid physical page"},
        {"pmem 10000:0", false, "error: invalid physical page"},
        {"pmem 5:10000", false, "error: invalid physical offset"},
        {"pmem 100:0", false, "error: physical page is outside machine RAM"},
        {"pmem write 0A:0 1FF", true, "error: invalid physical memory byte"},
        {"pmem write 0A:0", true, "error: 1..4096 physical memory bytes required"},
        {"pmem write 0A:1FFF 01 02", true, "error: physical memory range crosses the page boundary"},
        {"pmem WRITE 0A:0 DE AD", false, "error: pause before writing physical memory"},
    };
    for (const auto& c : cases) {
        // Set for each row, since the bad writes need a paused session to show their own errors;
        // the last row is a good write refused for want of the pause.
        rig.session.paused = c.paused;
        EXPECT_EQ(rig.line(c.line).text, c.reply) << c.line;
    }
    // The longest read allowed, 4096 bytes, with its length given in hex.
    EXPECT_EQ(rig.line("pmem 05:0 $1000").text,
              R"({"bytes":)" + counting(0, 4096) + R"(,"offset":0,"page":5,"physical_address":40960,"view":"physical"})");
    // Neither the reads nor the refused writes left a call on the fake's record.
    EXPECT_TRUE(rig.machine.calls.empty());

    rig.session.paused = true;
    // Page 0A is 10, so the address is 10 * 8192 = 81920.
    EXPECT_EQ(rig.line("pmem WRITE 0A:0 DE 0xAD").text,
              R"({"offset":0,"page":10,"physical_address":81920,"view":"physical","written":2})");
    EXPECT_EQ(ram[10 * 8192], 0xDE);
    EXPECT_EQ(ram[10 * 8192 + 1], 0xAD);
    // The byte after the two written keeps its 0, so no more than the bytes given were stored.
    EXPECT_EQ(ram[10 * 8192 + 2], 0x00);
    // The first 20 characters are exactly the key and the list of three bytes, now in decimal: DE
    // is 222 and AD is 173.
    EXPECT_EQ(rig.line("pmem 0A:0 3").text.substr(0, 20), R"({"bytes":[222,173,0])");
}

TEST(HdpPhysical, OnlyAMachineWithPhysicalRamHasIt) {
    HdpRig rig;
    // Even the bare verb gets this answer, so the machine is checked before the arguments are
    // read.
    for (const char* line : {"pmem", "pmem 05:0100", "pmem write 0A:0 01"})
        EXPECT_EQ(rig.line(line), HdpReply::unsupported("error: physical memory not supported by this machine")) << line;

    // The reader's results, as the JSON request form will take them.
    rig.machine.become_next(1u << 20);
    const std::vector<std::string> read = {"pmem", "7F:10"};
    // No length was given, so the reader fills in 16 itself.
    EXPECT_EQ(parse_pmem_args(read, rig.machine), (PmemArgs{.write = false, .page = 0x7F, .offset = 0x10, .length = 16, .bytes = {}}));
    const std::vector<std::string> outside = {"pmem", "80:0"};  // 1 MB holds pages 00-7F
    EXPECT_EQ(parse_pmem_args(outside, rig.machine).error().message(), "physical page is outside machine RAM");
    // For a write the length is the number of bytes given, here 3. The bytes may be marked with $,
    // 0x or a plus sign, and the word write may be in mixed case.
    const std::vector<std::string> write = {"pmem", "Write", "0:2", "$1", "0x0F", "+3"};
    EXPECT_EQ(parse_pmem_args(write, rig.machine),
              (PmemArgs{.write = true, .page = 0, .offset = 2, .length = 3, .bytes = {1, 0x0F, 3}}));
}

}  // namespace
}  // namespace korvale::debug_service::hdp
