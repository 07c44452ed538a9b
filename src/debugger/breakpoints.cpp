#include "debugger/breakpoints.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korvale::debugger {

BreakpointSet::BreakpointSet() = default;

Result<uint16_t> BreakpointSet::add(BreakpointSpec spec) {
    const uint8_t kind = spec_kind(spec);
    if (kind >= BREAKPOINT_KINDS) {
        std::fprintf(stderr, "BreakpointSet::add: kind %u is not a breakpoint kind\n", kind);
        std::abort();
    }
    uint16_t candidate = next_id_;
    for (uint32_t tries = 0; tries < 65536; ++tries, ++candidate) {
        if (candidate == 0 || used_ids_.test(candidate)) continue;
        const Entry e = (spec & 0xFFFF'FFFF'FFFFull) << 16 | candidate;
        lists_[kind].push_back(e);
        used_ids_.set(candidate);
        if (kind == uint8_t(BreakpointKind::RegWatch)) watch_states_.push_back({candidate, 0});
        next_id_ = uint16_t(candidate + 1);
        rebuild_bitmap();
        return candidate;
    }
    return Error("all 65535 breakpoint ids are in use");
}

void BreakpointSet::remove(uint16_t id) {
    if (id == 0 || !used_ids_.test(id)) return;
    used_ids_.reset(id);
    bool changed = false;
    for (auto& l : lists_) {
        auto end = std::remove_if(l.begin(), l.end(), [id](Entry e) { return entry_id(e) == id; });
        changed |= end != l.end();
        l.erase(end, l.end());
    }
    std::erase_if(watch_states_, [id](const RegisterWatchState& s) { return s.id == id; });
    if (changed) rebuild_bitmap();
}

void BreakpointSet::rebuild_bitmap() {
    pc_bitmap_.fill(0);
    auto set_bit = [this](uint16_t a) { pc_bitmap_[a >> 3] |= uint8_t(1u << (a & 7)); };
    for (Entry e : lists_[size_t(BreakpointKind::Pc)])
        if (entry_kind(e) == uint8_t(BreakpointKind::Pc)) set_bit(entry_address(e));
    // A page may be mapped into any of the eight slots, so mark the offset in each.
    for (Entry e : lists_[size_t(BreakpointKind::PagedPc)]) {
        if (entry_kind(e) != uint8_t(BreakpointKind::PagedPc)) continue;
        const uint16_t o = entry_address(e) & 0x1FFF;
        for (uint32_t slot = 0; slot < 8; ++slot) set_bit(uint16_t(o + slot * 0x2000));
    }
}

BreakpointHit BreakpointSet::scan_list(const std::vector<Entry>& list, uint8_t kind, uint16_t address) {
    for (Entry e : list)
        if (entry_kind(e) == kind && entry_address(e) == address) return entry_hit(e);
    return NO_HIT;
}

BreakpointHit BreakpointSet::scan_pc(uint16_t pc) const {
    return scan_list(lists_[size_t(BreakpointKind::Pc)], uint8_t(BreakpointKind::Pc), pc);
}

BreakpointHit BreakpointSet::scan_paged_pc(uint16_t pc, uint8_t page) {
    if (auto h = scan_pc(pc); is_hit(h)) return h;
    const uint16_t offset = pc & 0x1FFF;
    for (Entry e : lists_[size_t(BreakpointKind::PagedPc)])
        if (entry_kind(e) == uint8_t(BreakpointKind::PagedPc) && entry_page(e) == page && entry_address(e) == offset)
            return entry_hit(e);
    near_misses_.insert({page, offset});
    return NO_HIT;
}

}  // namespace korvale::debugger
