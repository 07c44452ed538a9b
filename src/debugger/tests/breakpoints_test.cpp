/*
 * Exercises BreakpointSet and match_breakpoints from the outside: how ids are handed out, how
 * entries mark the PC bitmap, what the execution and access checks report, and when register
 * watches fire. Tests add specs through one helper, arm the set where a hit is wanted, and compare
 * the id packed into the hit with the one the add returned. One longer test runs thousands of adds
 * and removals and compares each look-up with a plain walk of the lists. The matching tests supply
 * register values through a small callable.
 */
#include "debugger/breakpoints.hpp"

#include <gtest/gtest.h>

#include <array>

namespace korvale::debugger {
namespace {

// A refused add fails the test but lets it run on with 0, which the set does not hand out as an
// id.
uint16_t add(BreakpointSet& set, BreakpointSpec spec) {
    auto id = set.add(spec);
    EXPECT_TRUE(id) << (id ? "" : id.error().to_string());
    return id ? *id : 0;
}

std::vector<uint16_t> set_bits(const BreakpointSet& set) {
    std::vector<uint16_t> out;
    // The counter is wider than an address on purpose: a 16-bit one would wrap from 0xFFFF to 0
    // and never end the loop. The result is in ascending order, so it compares directly with a
    // written list.
    for (uint32_t a = 0; a < 0x10000; ++a)
        if (set.pc_bit(uint16_t(a))) out.push_back(uint16_t(a));
    return out;
}

TEST(BreakpointSet, IdsCountUpAndAreNotReusedBeforeTheWrap) {
    BreakpointSet set;
    EXPECT_EQ(add(set, pc_spec(0x8000)), 1);
    EXPECT_EQ(add(set, pc_spec(0x8001)), 2);
    EXPECT_EQ(add(set, pc_spec(0x8002)), 3);
    set.remove(2);
    // Id 2 was just freed, yet the same address gets 4: the counter moves on instead of filling
    // gaps.
    EXPECT_EQ(add(set, pc_spec(0x8001)), 4);
    // Removing an id the set does not hold changes nothing.
    set.remove(99);
    set.remove(0);
    // Ids 1, 3 and 4 are left.
    EXPECT_EQ(set.list(BreakpointKind::Pc).size(), 3u);
}

TEST(BreakpointSet, CounterWrapsPastFFFFAndSkipsHeldIds) {
    BreakpointSet set;
    const uint16_t kept = add(set, pc_spec(0x1234));  // id 1 stays held throughout
    ASSERT_EQ(kept, 1);
    // Each id is released as soon as it is given, so the counter walks up to 0xFFFF while only id
    // 1 stays held.
    for (uint32_t i = 2; i <= 0xFFFF; ++i) {
        const uint16_t id = add(set, pc_spec(0));
        ASSERT_EQ(id, i);
        set.remove(id);
    }
    EXPECT_EQ(set.next_id(), 0);
    // 0 is skipped, 1 is still held, so the search lands on 2.
    EXPECT_EQ(add(set, pc_spec(0)), 2);
}

TEST(BreakpointSet, RefusesAnAddWhenEveryIdIsHeld) {
    BreakpointSet set;
    // Filled with MemRead entries so that the Pc list starts empty and can show, at the end, that
    // the refused add left nothing behind.
    for (uint32_t i = 1; i <= 0xFFFF; ++i) ASSERT_TRUE(set.add(make_spec(BreakpointKind::MemRead, 0, uint16_t(i))));
    auto r = set.add(pc_spec(0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "all 65535 breakpoint ids are in use");
    EXPECT_TRUE(set.list(BreakpointKind::Pc).empty());
}

TEST(BreakpointSet, BitmapFollowsPcAndPagedPcEntries) {
    BreakpointSet set;
    const uint16_t paged = add(set, paged_pc_spec(40, 0x0123));
    // A paged entry names an offset within an 8K page, and that page may be mapped in any of the
    // eight windows, so the bitmap marks 0x0123 plus each multiple of 0x2000.
    const std::vector<uint16_t> windows{0x0123, 0x2123, 0x4123, 0x6123, 0x8123, 0xA123, 0xC123, 0xE123};
    EXPECT_EQ(set_bits(set), windows);
    const uint16_t pc = add(set, pc_spec(0x4123));  // same bit as one of the paged windows
    add(set, make_spec(BreakpointKind::MemWrite, 0, 0x9000));  // watchpoints never mark the bitmap
    add(set, reg_watch_spec(reg::A, WatchCompare::Equal, 5));
    EXPECT_EQ(set_bits(set), windows);
    set.remove(paged);
    // The plain entry still needs 0x4123, so removing the paged one must clear only the other
    // seven bits.
    EXPECT_EQ(set_bits(set), std::vector<uint16_t>{0x4123});
    set.remove(pc);
    EXPECT_TRUE(set_bits(set).empty());
}

TEST(BreakpointSet, EntriesAndHitsPackAsDocumented) {
    BreakpointSet set;
    // Takes id 1, so the entry under test has id 2 and its id cannot be mistaken for the 1 at bit
    // 16.
    add(set, pc_spec(0));
    const uint16_t id = add(set, paged_pc_spec(0x28, 0x0010));
    const auto entry = set.list(BreakpointKind::PagedPc).at(0);
    // With id 2 this is 0x1028010002: address from bit 32, page from bit 24, then a 1 from bit 16
    // and the id in the low 16 bits.
    EXPECT_EQ(entry, uint64_t(0x0010) << 32 | uint64_t(0x28) << 24 | uint64_t(1) << 16 | id);
    set.set_armed(true);
    const BreakpointHit hit = set.check_paged_pc(0xC010, 0x28);
    // A hit is the spec with the id in the top 16 bits. The address is the entry's offset 0x0010,
    // not the 0xC010 that was executed.
    EXPECT_EQ(hit, paged_pc_spec(0x28, 0x0010) | uint64_t(id) << 48);
    EXPECT_EQ(hit_id(hit), id);
    EXPECT_EQ(spec_kind(hit), 1);
}

TEST(BreakpointSet, ExecutionChecks) {
    BreakpointSet set;
    const uint16_t at_8000 = add(set, pc_spec(0x8000));
    const uint16_t paged = add(set, paged_pc_spec(5, 0x0100));
    // Disarmed, nothing fires whatever the lists hold.
    EXPECT_EQ(set.check_pc(0x8000), NO_HIT);
    EXPECT_EQ(set.check_paged_pc(0x8000, 0), NO_HIT);
    set.set_armed(true);
    EXPECT_EQ(hit_id(set.check_pc(0x8000)), at_8000);
    EXPECT_EQ(set.check_pc(0x8001), NO_HIT);
    // The classic check looks at Pc entries only.
    EXPECT_EQ(set.check_pc(0x2100), NO_HIT);
    // 0x2100 is offset 0x0100 of its 8K window, and page 5 is the one asked for.
    EXPECT_EQ(hit_id(set.check_paged_pc(0x2100, 5)), paged);
    // A plain Pc entry fires whatever page is mapped, here 9.
    EXPECT_EQ(hit_id(set.check_paged_pc(0x8000, 9)), at_8000);
    // The check_pc call at 0x2100 reached the paged entry's offset too, but the classic check
    // records no near miss.
    EXPECT_TRUE(set.near_misses().empty());
    // The offset reached with another page mapped is recorded once.
    EXPECT_EQ(set.check_paged_pc(0xE100, 6), NO_HIT);
    EXPECT_EQ(set.check_paged_pc(0xE100, 6), NO_HIT);
    EXPECT_EQ(set.check_paged_pc(0x0100, 7), NO_HIT);
    // Keyed by page and offset, not by the full address: 0xE100 with page 6 is stored as 6 and
    // 0x0100.
    const std::set<std::pair<uint8_t, uint16_t>> misses{{6, 0x0100}, {7, 0x0100}};
    EXPECT_EQ(set.near_misses(), misses);
}

TEST(BreakpointSet, AccessWatchesCoverMemoryAndPorts) {
    BreakpointSet set;
    const uint16_t r = add(set, make_spec(BreakpointKind::MemRead, 0, 0x5000));
    const uint16_t w = add(set, make_spec(BreakpointKind::MemWrite, 0, 0x5000));
    const uint16_t in = add(set, make_spec(BreakpointKind::PortRead, 0, 0x00FE));
    const uint16_t out = add(set, make_spec(BreakpointKind::PortWrite, 0, 0x7FFD));
    EXPECT_EQ(set.check_access(BreakpointKind::MemRead, 0x5000), NO_HIT);
    set.set_armed(true);
    // An id of 0 stands for no hit expected. Port 0x01FE shares its low byte with the watched
    // 0x00FE and must still miss, so all 16 bits of a port count.
    struct Case { BreakpointKind kind; uint16_t address; uint16_t id; };
    const Case cases[] = {
        {BreakpointKind::MemRead, 0x5000, r},   {BreakpointKind::MemWrite, 0x5000, w},
        {BreakpointKind::PortRead, 0x00FE, in}, {BreakpointKind::PortWrite, 0x7FFD, out},
        {BreakpointKind::MemRead, 0x5001, 0},   {BreakpointKind::PortRead, 0x01FE, 0},
    };
    for (const auto& c : cases) {
        const auto hit = set.check_access(c.kind, c.address);
        // The id is read only from a real hit, so NO_HIT compares as 0.
        EXPECT_EQ(is_hit(hit) ? hit_id(hit) : 0, c.id) << int(c.kind) << " " << c.address;
    }
}

// The first entry in list order wins for a key, however many entries the set holds and
// whichever were removed: checked against a plain walk of the lists over a run of adds
// and removals that crowds few keys, so duplicates and hand-overs are common.
TEST(BreakpointSet, LookUpsAgreeWithAWalkOfTheLists) {
    BreakpointSet set;
    set.set_armed(true);
    std::vector<uint16_t> held;
    // A fixed seed repeats the same run of operations, so a failure can be reproduced from the op
    // it prints.
    uint32_t seed = 12345;
    // Steps the generator, then returns the upper bits, because the low bits of this kind of
    // generator repeat after short periods.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    // The reference answer: the first entry in list order that matches, or 0. The page counts for
    // PagedPc entries only.
    const auto walk = [&set](BreakpointKind kind, uint8_t page, uint16_t address) -> uint16_t {
        for (const auto e : set.list(kind))
            if ((kind != BreakpointKind::PagedPc || BreakpointSet::entry_page(e) == page) &&
                BreakpointSet::entry_address(e) == address)
                return BreakpointSet::entry_id(e);
        return 0;
    };
    const auto id_of = [](BreakpointHit h) -> uint16_t { return is_hit(h) ? hit_id(h) : 0; };
    for (int op = 0; op < 3000; ++op) {
        // Removals start above 40 entries and take about one operation in three, so the set goes
        // on growing while entries come and go.
        if (held.size() > 40 && next() % 3 == 0) {
            const size_t at = next() % held.size();
            set.remove(held[at]);
            held.erase(held.begin() + std::ptrdiff_t(at));
        } else {
            const uint16_t address = uint16_t(0x4000 + next() % 24);
            const uint8_t page = uint8_t(next() % 3);
            switch (next() % 4) {
                case 0: held.push_back(add(set, pc_spec(address))); break;
                // Paged entries hold an offset, so 0x4005 is added as 0x0005.
                case 1: held.push_back(add(set, paged_pc_spec(page, address & 0x1FFF))); break;
                case 2: held.push_back(add(set, make_spec(BreakpointKind::MemWrite, 0, address))); break;
                default: held.push_back(add(set, make_spec(BreakpointKind::PortRead, 0, address))); break;
            }
        }
        // A full comparison covers 24 addresses and 3 pages, so it runs at every 97th operation,
        // 31 times in all.
        if (op % 97 != 0) continue;
        for (uint16_t address = 0x4000; address < 0x4000 + 24; ++address) {
            ASSERT_EQ(id_of(set.check_pc(address)), walk(BreakpointKind::Pc, 0, address)) << op;
            ASSERT_EQ(id_of(set.check_access(BreakpointKind::MemWrite, address)),
                      walk(BreakpointKind::MemWrite, 0, address))
                << op;
            ASSERT_EQ(id_of(set.check_access(BreakpointKind::PortRead, address)),
                      walk(BreakpointKind::PortRead, 0, address))
                << op;
            for (uint8_t page = 0; page < 3; ++page) {
                const uint16_t pc = walk(BreakpointKind::Pc, 0, address);
                // A plain Pc entry goes before a paged one at the same place, even if the paged
                // one was added first.
                const uint16_t expected = pc ? pc : walk(BreakpointKind::PagedPc, page, address & 0x1FFF);
                ASSERT_EQ(id_of(set.check_paged_pc(address, page)), expected) << op;
            }
        }
    }
    EXPECT_GT(set.list(BreakpointKind::Pc).size(), 8u);  // the index, not the short-list scan, was asked
}

// Plays the CPU for match_breakpoints, which asks it for a register by id. An id outside the array
// reads as 0.
struct Regs {
    std::array<uint16_t, reg::COUNT> v{};
    uint16_t operator()(RegisterId id) const { return id < v.size() ? v[id] : 0; }
};

TEST(MatchBreakpoints, FiresOnTheRisingEdgeOnly) {
    BreakpointSet set;
    Regs regs;
    regs.v[reg::A] = 5;
    const uint16_t id = add(set, reg_watch_spec(reg::A, WatchCompare::Equal, 5));
    // The disarmed check must leave the watch's state alone; had it noted the condition as true,
    // the armed check below would see no edge.
    EXPECT_EQ(match_breakpoints(set, regs), NO_HIT);  // disarmed
    set.set_armed(true);
    // Already true when added: fires at the first check, then not while it stays true.
    const BreakpointHit hit = match_breakpoints(set, regs);
    EXPECT_EQ(hit_id(hit), id);
    EXPECT_EQ(spec_kind(hit), 7);
    EXPECT_EQ(match_breakpoints(set, regs), NO_HIT);
    regs.v[reg::A] = 6;
    // A is 6, so the condition is false and the watch can rise again when A returns to 5.
    EXPECT_EQ(match_breakpoints(set, regs), NO_HIT);
    regs.v[reg::A] = 5;
    EXPECT_EQ(hit_id(match_breakpoints(set, regs)), id);
}

TEST(MatchBreakpoints, ReportsTheFirstButUpdatesEveryState) {
    BreakpointSet set;
    set.set_armed(true);
    Regs regs;
    const uint16_t hl = add(set, reg_watch_spec(reg::HL, WatchCompare::GreaterEqual, 0x8000));
    const uint16_t sp = add(set, reg_watch_spec(reg::SP, WatchCompare::Less, 0x100));
    regs.v[reg::HL] = 0x8000;
    regs.v[reg::SP] = 0x00FF;
    // Both conditions become true at this one check; the watch added first is the one reported.
    EXPECT_EQ(hit_id(match_breakpoints(set, regs)), hl);
    // The second watch also rose at that check, so it does not fire now.
    EXPECT_EQ(match_breakpoints(set, regs), NO_HIT);
    EXPECT_EQ(set.watch_states()[1].last, 1);
    // Removing a watch removes its state; a new watch starts from last = 0.
    set.remove(hl);
    ASSERT_EQ(set.watch_states().size(), 1u);
    EXPECT_EQ(set.watch_states()[0].id, sp);
    const uint16_t again = add(set, reg_watch_spec(reg::HL, WatchCompare::NotEqual, 0));
    EXPECT_EQ(set.watch_states().back().last, 0);
    // HL is still 0x8000, so the new watch rises at once. The SP watch also holds, but its last is
    // already 1.
    EXPECT_EQ(hit_id(match_breakpoints(set, regs)), again);
}

// Each case gets a new set, whose watch starts from last = 0, so one check fires exactly when the
// comparison holds. The case 0xFFFF > 1 would fail if values were taken as signed.
TEST(MatchBreakpoints, ComparesUnsignedWithEveryOperator) {
    struct Case { WatchCompare cmp; uint16_t value; uint16_t compare; bool holds; };
    const Case cases[] = {
        {WatchCompare::Less, 1, 2, true},          {WatchCompare::Less, 2, 2, false},
        {WatchCompare::LessEqual, 2, 2, true},     {WatchCompare::Greater, 0xFFFF, 1, true},
        {WatchCompare::Greater, 1, 1, false},      {WatchCompare::GreaterEqual, 1, 1, true},
        {WatchCompare::Equal, 7, 7, true},         {WatchCompare::NotEqual, 7, 7, false},
    };
    for (const auto& c : cases) {
        BreakpointSet set;
        set.set_armed(true);
        add(set, reg_watch_spec(reg::DE, c.cmp, c.compare));
        Regs regs;
        regs.v[reg::DE] = c.value;
        EXPECT_EQ(is_hit(match_breakpoints(set, regs)), c.holds) << int(c.cmp) << " " << c.value;
    }
}

}  // namespace
}  // namespace korvale::debugger
