/*
 * Keeps breakpoint entries in one list per kind, with a hash index for look-ups by key and a
 * bitmap that lets the execution check dismiss most addresses cheaply. Adding and removing must
 * keep the lists, index, bitmap, used ids and watch states in step. Where entries share a key, the
 * earliest in the list is the one reported.
 */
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
    // Starts after the last id given and wraps past 65535, skipping 0, so a removed id is not
    // reused until the search comes round to it.
    for (uint32_t tries = 0; tries < 65536; ++tries, ++candidate) {
        if (candidate == 0 || used_ids_.test(candidate)) continue;
        // A Pc request at 0x8000 is 0x80000000; with id 1 the entry is 0x800000000001.
        const Entry e = (spec & 0xFFFF'FFFF'FFFFull) << 16 | candidate;
        lists_[kind].push_back(e);
        used_ids_.set(candidate);
        // Starting from 0 lets a comparison that already holds fire at the first check.
        if (kind == uint8_t(BreakpointKind::RegWatch)) watch_states_.push_back({candidate, 0});
        next_id_ = uint16_t(candidate + 1);
        // Appended last, so it is first for its key only when no earlier entry holds it.
        index_entry(e);
        set_bits(e);
        return candidate;
    }
    return Error("all 65535 breakpoint ids are in use");
}

void BreakpointSet::remove(uint16_t id) {
    if (id == 0 || !used_ids_.test(id)) return;
    used_ids_.reset(id);
    bool changed = false;
    for (size_t kind = 0; kind < BREAKPOINT_KINDS; ++kind) {
        auto& l = lists_[kind];
        // The partition must be stable: list order decides which entry is reported, and the watch
        // states follow the same order.
        auto end = std::stable_partition(l.begin(), l.end(), [id](Entry e) { return entry_id(e) != id; });
        if (end == l.end()) continue;
        changed = true;
        // The keys the id was first for go to the next entry in list order holding them.
        auto& index = first_[kind];
        std::vector<uint32_t> freed;
        for (auto it = end; it != l.end(); ++it) {
            const auto at = index.find(entry_key(*it));
            if (at != index.end() && entry_id(at->second) == id) {
                freed.push_back(at->first);
                index.erase(at);
            }
        }
        l.erase(end, l.end());
        if (freed.empty()) continue;
        for (Entry e : l)
            if (std::find(freed.begin(), freed.end(), entry_key(e)) != freed.end()) index_entry(e);
    }
    std::erase_if(watch_states_, [id](const RegisterWatchState& s) { return s.id == id; });
    // Several entries may share a bit, so bits cannot be cleared one by one.
    if (changed) rebuild_bitmap();
}

void BreakpointSet::index_entry(Entry e) {
    const uint8_t kind = entry_kind(e);
    if (kind == uint8_t(BreakpointKind::RegWatch)) return;  // matched by comparison, not by key
    first_[kind].try_emplace(entry_key(e), e);
}

BreakpointHit BreakpointSet::find(size_t kind, uint32_t key) const {
    const auto& l = lists_[kind];
    if (l.size() <= 8) {
        for (Entry e : l)
            if (entry_key(e) == key) return entry_hit(e);
        return NO_HIT;
    }
    const auto& index = first_[kind];
    const auto it = index.find(key);
    return it == index.end() ? NO_HIT : entry_hit(it->second);
}

void BreakpointSet::set_bits(Entry e) {
    // Address 0x8001 is bit 1 of byte 0x1000.
    auto set_bit = [this](uint16_t a) { pc_bitmap_[a >> 3] |= uint8_t(1u << (a & 7)); };
    if (entry_kind(e) == uint8_t(BreakpointKind::Pc)) set_bit(entry_address(e));
    // A page may be mapped into any of the eight slots, so mark the offset in each.
    if (entry_kind(e) == uint8_t(BreakpointKind::PagedPc)) {
        // Offset 0x0F62 marks 0x0F62, 0x2F62 and so on up to 0xEF62.
        const uint16_t o = entry_address(e) & 0x1FFF;
        for (uint32_t slot = 0; slot < 8; ++slot) set_bit(uint16_t(o + slot * 0x2000));
    }
}

void BreakpointSet::rebuild_bitmap() {
    pc_bitmap_.fill(0);
    for (Entry e : lists_[size_t(BreakpointKind::Pc)]) set_bits(e);
    for (Entry e : lists_[size_t(BreakpointKind::PagedPc)]) set_bits(e);
}

}  // namespace korvale::debugger
