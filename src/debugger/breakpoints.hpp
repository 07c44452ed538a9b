// The store of execution breakpoints, memory and port watchpoints and register
// watches of one machine, with the checks the machine's instruction loop and bus
// make against it. Conditions, descriptions and temporary breakpoints live in the
// debugger session, keyed by the ids handed out here.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "debugger/debug_access.hpp"

namespace korvale::debugger {

enum class BreakpointKind : uint8_t {
    Pc = 0,         // before executing the instruction at a CPU address
    PagedPc = 1,    // before executing at an offset of an 8 KiB page, wherever it is mapped
    MemRead = 2,    // the CPU reads memory at an address (fetches included)
    MemWrite = 3,   // the CPU writes memory at an address
    PortRead = 4,   // an IN from a 16-bit port
    PortWrite = 5,  // an OUT to a 16-bit port
    Reserved = 6,   // kept as a list; nothing adds to it
    RegWatch = 7,   // a register comparison becomes true
};
inline constexpr size_t BREAKPOINT_KINDS = 8;

// Comparison of a register watch: register OP value, unsigned.
enum class WatchCompare : uint8_t { Less = 0, LessEqual = 1, Greater = 2, GreaterEqual = 3, Equal = 4, NotEqual = 5 };

// A request, bits 0-47: kind in 0-7; page or RegisterId in 8-15; address, page offset or
// (RegWatch) the comparison in 16-31; the RegWatch compare value in 32-47.
using BreakpointSpec = uint64_t;
// What a check reports: the request word in bits 0-47 and the id in bits 48-63; a low byte of
// 255 means nothing fired.
using BreakpointHit = uint64_t;
inline constexpr BreakpointHit NO_HIT = 255;

constexpr BreakpointSpec make_spec(BreakpointKind kind, uint8_t page_or_reg, uint16_t address) {
    return uint64_t(kind) | uint64_t(page_or_reg) << 8 | uint64_t(address) << 16;
}
constexpr BreakpointSpec pc_spec(uint16_t address) { return make_spec(BreakpointKind::Pc, 0, address); }
constexpr BreakpointSpec paged_pc_spec(uint8_t page, uint16_t offset) {
    return make_spec(BreakpointKind::PagedPc, page, offset & 0x1FFF);
}
constexpr BreakpointSpec reg_watch_spec(RegisterId id, WatchCompare cmp, uint16_t value) {
    return uint64_t(BreakpointKind::RegWatch) | uint64_t(id) << 8 | uint64_t(cmp) << 16 | uint64_t(value) << 32;
}

constexpr uint8_t spec_kind(BreakpointSpec s) { return uint8_t(s); }
constexpr uint8_t spec_page(BreakpointSpec s) { return uint8_t(s >> 8); }  // also the RegisterId
constexpr uint16_t spec_address(BreakpointSpec s) { return uint16_t(s >> 16); }
constexpr uint8_t spec_compare(BreakpointSpec s) { return uint8_t(s >> 16); }
constexpr uint16_t spec_value(BreakpointSpec s) { return uint16_t(s >> 32); }
constexpr bool is_hit(BreakpointHit h) { return uint8_t(h) != 255; }
constexpr uint16_t hit_id(BreakpointHit h) { return uint16_t(h >> 48); }
constexpr BreakpointSpec hit_spec(BreakpointHit h) { return h & 0xFFFF'FFFF'FFFFull; }

// True when value OP compare holds; an unknown comparison code never holds.
constexpr bool watch_compare(uint8_t cmp, uint16_t value, uint16_t compare) {
    switch (cmp) {
        case 0: return value < compare;
        case 1: return value <= compare;
        case 2: return value > compare;
        case 3: return value >= compare;
        case 4: return value == compare;
        case 5: return value != compare;
        default: return false;
    }
}

// Asked by a machine's frame run, at the moment an entry fires and with the machine's
// record current, whether the stop stands. One that does not is passed over in the run,
// as if the entry were not there, so a breakpoint whose condition fails costs its
// evaluation and not a return out of the frame.
class HitFilter {
public:
    virtual bool stands(BreakpointHit hit, const DebugAccess& machine) = 0;

protected:
    ~HitFilter() = default;
};

struct RegisterWatchState {
    uint16_t id = 0;
    uint8_t last = 0;  // 1 when the comparison held at the previous check
};

class BreakpointSet {
public:
    // An entry word: the request word shifted left by 16 with the id in bits 0-15.
    using Entry = uint64_t;
    static constexpr uint16_t entry_id(Entry e) { return uint16_t(e); }
    static constexpr uint8_t entry_kind(Entry e) { return uint8_t(e >> 16); }
    static constexpr uint8_t entry_page(Entry e) { return uint8_t(e >> 24); }
    static constexpr uint16_t entry_address(Entry e) { return uint16_t(e >> 32); }
    // The hit an entry reports: the entry rotated so the request word is at bit 0 and the id at 48.
    static constexpr BreakpointHit entry_hit(Entry e) { return e >> 16 | e << 48; }

    BreakpointSet();

    // Adds an entry under a new id. Fails only when all 65,535 ids are in use.
    // A kind above 7 is a broken invariant of the producer and aborts.
    Result<uint16_t> add(BreakpointSpec spec);
    // Removes every entry with the id and its watch state; an unknown id is a no-op.
    void remove(uint16_t id);

    bool armed() const { return armed_; }
    // Whether an execution check can ever stop: armed, with a PC or a page-qualified entry.
    bool pc_armed() const {
        return armed_ && (!lists_[size_t(BreakpointKind::Pc)].empty() || !lists_[size_t(BreakpointKind::PagedPc)].empty());
    }
    void set_armed(bool on) { armed_ = on; }

    const std::vector<Entry>& list(BreakpointKind kind) const { return lists_[size_t(kind)]; }
    const std::vector<RegisterWatchState>& watch_states() const { return watch_states_; }
    std::vector<RegisterWatchState>& watch_states() { return watch_states_; }
    const std::array<uint8_t, 8192>& pc_bitmap() const { return pc_bitmap_; }
    uint16_t next_id() const { return next_id_; }
    // (page, offset) pairs where the paged execution check found the bitmap bit set but no entry.
    const std::set<std::pair<uint8_t, uint16_t>>& near_misses() const { return near_misses_; }

    // The pre-filter: may an execution breakpoint stand at this address?
    bool pc_bit(uint16_t pc) const { return (pc_bitmap_[pc >> 3] >> (pc & 7)) & 1; }

    // Execution check of a machine without paged memory, before the instruction at pc.
    BreakpointHit check_pc(uint16_t pc) const {
        if (!armed_ || !pc_bit(pc)) [[likely]]
            return NO_HIT;
        return find(size_t(BreakpointKind::Pc), address_key(pc));
    }
    // Execution check of a machine with paged memory; page is the 8 KiB page mapped
    // into slot pc >> 13. Records a near miss when the bit is set but nothing matches.
    BreakpointHit check_paged_pc(uint16_t pc, uint8_t page) {
        if (!armed_ || !pc_bit(pc)) [[likely]]
            return NO_HIT;
        if (auto h = find(size_t(BreakpointKind::Pc), address_key(pc)); is_hit(h)) return h;
        if (auto h = find(size_t(BreakpointKind::PagedPc), paged_key(page, pc & 0x1FFF)); is_hit(h)) return h;
        near_misses_.insert({page, uint16_t(pc & 0x1FFF)});
        return NO_HIT;
    }
    // Memory read/write and port read/write watches at an address or 16-bit port.
    BreakpointHit check_access(BreakpointKind kind, uint16_t address) const {
        const auto& l = lists_[size_t(kind)];
        if (!armed_ || l.empty()) [[likely]]
            return NO_HIT;
        return find(size_t(kind), address_key(address));
    }

    // Who decides whether a hit stands; none: every hit does. Not owned: whoever sets it
    // clears it before it goes.
    void set_filter(HitFilter* filter) { filter_ = filter; }
    HitFilter* filter() const { return filter_; }

private:
    // The key of an entry in its kind's index: the address, or for PagedPc the page and
    // the offset.
    static constexpr uint32_t entry_key(Entry e) {
        return entry_kind(e) == uint8_t(BreakpointKind::PagedPc) ? paged_key(entry_page(e), entry_address(e))
                                                                  : address_key(entry_address(e));
    }
    static constexpr uint32_t address_key(uint16_t address) { return uint32_t(address) << 8; }
    static constexpr uint32_t paged_key(uint8_t page, uint16_t offset) { return uint32_t(offset) << 8 | page; }
    // The first entry of the kind's list, in list order, with that key.
    BreakpointHit find(size_t kind, uint32_t key) const;
    void index_entry(Entry e);
    void set_bits(Entry e);
    void rebuild_bitmap();

    std::array<std::vector<Entry>, BREAKPOINT_KINDS> lists_;
    // Per kind, the first entry of each key, so a look-up costs the same however many
    // entries the set holds. Short lists are scanned instead: cheaper than hashing on
    // every memory access.
    std::array<std::unordered_map<uint32_t, Entry>, BREAKPOINT_KINDS> first_;
    HitFilter* filter_ = nullptr;
    std::vector<RegisterWatchState> watch_states_;
    std::array<uint8_t, 8192> pc_bitmap_{};
    uint16_t next_id_ = 1;
    bool armed_ = false;
    std::set<std::pair<uint8_t, uint16_t>> near_misses_;
    std::bitset<65536> used_ids_;  // ids held by some entry, so a search is one test per candidate
};

// The register-watch check after each instruction: read(RegisterId) -> u16 gives the
// registers after the step. Every watch's state is updated; the first, in list order,
// whose comparison now holds and did not at the previous check is reported.
template <class ReadRegister>
BreakpointHit match_breakpoints(BreakpointSet& set, const ReadRegister& read) {
    const auto& watches = set.list(BreakpointKind::RegWatch);
    if (!set.armed() || watches.empty()) [[likely]]
        return NO_HIT;
    auto& states = set.watch_states();
    BreakpointHit hit = NO_HIT;
    // The states mirror the RegWatch list entry for entry; a watch without one is never reported.
    for (size_t i = 0; i < watches.size() && i < states.size(); ++i) {
        const auto e = watches[i];
        if (states[i].id != BreakpointSet::entry_id(e)) continue;
        const uint16_t value = read(BreakpointSet::entry_page(e));
        const bool holds = watch_compare(uint8_t(e >> 32), value, uint16_t(e >> 48));
        if (holds && states[i].last == 0 && !is_hit(hit)) hit = BreakpointSet::entry_hit(e);
        states[i].last = holds ? 1 : 0;
    }
    return hit;
}

inline BreakpointHit match_breakpoints(BreakpointSet& set, const DebugAccess& access) {
    return match_breakpoints(set, [&](RegisterId id) { return access.reg(id); });
}

}  // namespace korvale::debugger
