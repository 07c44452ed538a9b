// Declared memory windows through the gate: the messages of each form, the page bounds
// of a 1 MB and a 2 MB board, the remapped note from the MMU, and a machine without
// physical RAM.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "debug_service/tests/hdp_rig.hpp"

namespace korvale::debug_service::hdp {
namespace {

using testing::HdpRig;

// Turns the fake into a Next with the given megabytes of RAM, cleared to zero. Size and model both
// matter: the size sets how many 8 KB pages the map command accepts.
struct BoardRig : HdpRig {
    explicit BoardRig(size_t megabytes) {
        machine.model = machines::MachineKind::SpectrumNext;
        machine.access.physical.assign(megabytes * 1024 * 1024, 0);
        machine.access.classic = false;
    }
};

TEST(HdpMaps, AddDelListAndClearOnA2MbBoard) {
    BoardRig rig(2);
    EXPECT_EQ(rig.line("map clear"), HdpReply::ok("0 window(s) withdrawn"));
    EXPECT_EQ(rig.line("map list"), HdpReply::ok("nothing declared"));
    EXPECT_EQ(rig.line("map add 6000-9FFF 25"), HdpReply::ok("6000-9FFF is page 25"));
    // Register 53 holds the page of the slot at 6000. Setting it alone is enough to drop the note,
    // although the window runs on to 9FFF in the next slot.
    rig.machine.access.nextregs[0x53] = 0x25;
    EXPECT_EQ(rig.line("map list"), HdpReply::ok("6000-9FFF page 25"));
    rig.machine.access.nextregs[0x53] = 0x0B;
    EXPECT_EQ(rig.line("map list"), HdpReply::ok("6000-9FFF page 25  (page 0B is mapped there now)"));
    // Addresses may be decimal with a #: 49152 is C000 and 57343 is DFFF. The reply always uses
    // hexadecimal, with the page as two digits.
    EXPECT_EQ(rig.line("map add #49152-#57343 $7").text, "C000-DFFF is page 07");
    EXPECT_EQ(rig.line("map del 6000"), HdpReply::ok("6000 withdrawn"));
    // The first del removed the window, so a repeat fails and does not pass as a silent success.
    EXPECT_EQ(rig.line("map del 6000"), HdpReply::failed("map del: nothing is declared starting at 6000"));
    // Two windows were added and one withdrawn, which leaves one for clear to count.
    EXPECT_EQ(rig.line("map clear"), HdpReply::ok("1 window(s) withdrawn"));
    EXPECT_TRUE(rig.session.windows.empty());
}

TEST(HdpMaps, RefusalsChangeNothing) {
    BoardRig rig(2);
    // This window covers the same range that several of the bad lines name, so an add that changed
    // something before failing would show. It must succeed, as the final checks index it.
    ASSERT_EQ(rig.line("map add 6000-7FFF 3").outcome, HdpOutcome::Ok);
    const std::pair<const char*, std::string> cases[] = {
        {"map", "usage: map add|del|list|clear"},
        {"map ADD 6000-7FFF 1", "usage: map add|del|list|clear"},
        {"map add 6000-7FFF", "usage: map add <start>-<end> <page>"},
        {"map add 6000 25", "map add: a window is <start>-<end>, e.g. 6000-9FFF"},
        {"map add 6000-9FFF zz", "map add: not a window and a page: 6000-9FFF zz"},
        {"map add 6000-zz 1", "map add: not a window and a page: 6000-zz 1"},
        {"map add 9FFF-6000 25", "map add: 9FFF-6000 ends before it starts"},
        {"map add 6000-7FFF 1FF", "map add: page 1FF is not an 8 KB page number"},
        {"map del", "usage: map del <start>"},
        {"map del zz", "usage: map del <start>"},
    };
    for (const auto& [line, text] : cases) EXPECT_EQ(rig.line(line).text, text) << line;
    // Both the count and the page are needed: a replaced entry would leave one window but change
    // page 3.
    ASSERT_EQ(rig.session.windows.windows().size(), 1u);
    EXPECT_EQ(rig.session.windows.windows()[0].page, 3);
}

// Pages are 8 KB, so 1 MB has 128 of them, 00 to 7F, and 80 is the first one past the end. With 2
// MB the last is FF. Page 100 gets the other message, as it is no page number on any board.
TEST(HdpMaps, PagesStopAtTheEndOfTheBoardsRam) {
    const std::tuple<size_t, const char*, std::string> cases[] = {
        {1, "map add 6000-7FFF 7F", "6000-7FFF is page 7F"},
        {1, "map add 6000-7FFF 80", "map add: page 80 is past the end of this machine's RAM"},
        {2, "map add 6000-7FFF 80", "6000-7FFF is page 80"},
        {2, "map add 6000-7FFF FF", "6000-7FFF is page FF"},
        {2, "map add 6000-7FFF 100", "map add: page 100 is not an 8 KB page number"},
    };
    for (const auto& [mb, line, text] : cases) {
        // A board of the row's own size for each line, since the same page 80 is refused at 1 MB
        // and accepted at 2 MB.
        BoardRig rig(mb);
        EXPECT_EQ(rig.line(line).text, text) << mb << " MB: " << line;
    }
    // A machine without physical RAM takes any 8 KB page and notes no remapping.
    HdpRig classic;
    // With no RAM size to compare against, only the general limit of FF is left.
    EXPECT_EQ(classic.line("map add 6000-7FFF FF").text, "6000-7FFF is page FF");
    EXPECT_EQ(classic.line("map list").text, "6000-7FFF page FF");
}

}  // namespace
}  // namespace korvale::debug_service::hdp
