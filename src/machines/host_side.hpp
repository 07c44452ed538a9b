// What a machine keeps for the host and the debugger rather than as emulated hardware:
// the breakpoint set and the hit it is waiting to report, the execution history, the
// symbol tables, the producer end of the sample ring and the audio capture. Every model
// holds one; a savestate restore leaves it as it is. Plain operations, inline where a
// frame calls them per instruction or per access, so the hot paths stay static.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"
#include "spectrum/audio_capture.hpp"
#include "spectrum/sample_ring.hpp"

namespace korvale::machines {

inline constexpr size_t kHistoryEntries = 16384;

// Fixed-size ring of (PC, SP) pairs; the storage exists only while recording.
class ExecutionHistory {
public:
    bool enabled() const { return !ring_.empty(); }
    void set_enabled(bool on) {
        if (on == enabled()) return;
        if (on) ring_.assign(kHistoryEntries, 0);
        else std::vector<uint32_t>().swap(ring_);
        head_ = count_ = 0;
    }
    void push(uint16_t pc, uint16_t sp) {
        ring_[head_] = uint32_t(pc) | uint32_t(sp) << 16;
        head_ = (head_ + 1) % kHistoryEntries;
        if (count_ < kHistoryEntries) ++count_;
    }
    std::vector<uint32_t> entries() const {
        std::vector<uint32_t> out;
        out.reserve(count_);
        const size_t first = (head_ + kHistoryEntries - count_) % kHistoryEntries;
        for (size_t i = 0; i < count_; ++i) out.push_back(ring_[(first + i) % kHistoryEntries]);
        return out;
    }

private:
    std::vector<uint32_t> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
};

struct HostSide {
    debugger::BreakpointSet breakpoints;
    debugger::BreakpointHit pending_hit = debugger::NO_HIT;
    ExecutionHistory history_ring;
    std::optional<debugger::Symbols> sld_tables;
    debugger::SymbolExport symbol_store;

    uint32_t audio_rate = 0;
    spectrum::SampleProducer producer;
    spectrum::AudioCapture capture;

    // ---- breakpoints: a hit stays pending until take_hit, and the first one wins
    void watch(debugger::BreakpointKind kind, uint16_t address) {
        if (debugger::is_hit(pending_hit)) return;
        const debugger::BreakpointHit hit = breakpoints.check_access(kind, address);
        if (debugger::is_hit(hit)) [[unlikely]]
            pending_hit = hit;
    }
    // True when an execution breakpoint stops the run before the instruction at pc.
    bool stop_at_pc(uint16_t pc) {
        const debugger::BreakpointHit hit = breakpoints.check_pc(pc);
        if (!debugger::is_hit(hit)) [[likely]]
            return false;
        pending_hit = hit;
        return true;
    }
    // The same with page-qualified breakpoints matched against the page at the PC.
    bool stop_at_paged_pc(uint16_t pc, uint8_t page) {
        const debugger::BreakpointHit hit = breakpoints.check_paged_pc(pc, page);
        if (!debugger::is_hit(hit)) [[likely]]
            return false;
        pending_hit = hit;
        return true;
    }
    // True when a register watch fires; read(RegisterId) gives the register's value.
    template <class Read>
    bool stop_at_register_watch(Read&& read) {
        const debugger::BreakpointHit hit = debugger::match_breakpoints(breakpoints, read);
        if (!debugger::is_hit(hit)) [[likely]]
            return false;
        pending_hit = hit;
        return true;
    }
    debugger::BreakpointHit take_hit() { return std::exchange(pending_hit, debugger::NO_HIT); }
    // Whether the pending hit stops the run, as the breakpoint set's filter judges it
    // with the record current; one that does not is cleared, and the run goes on.
    bool hit_stands(const debugger::DebugAccess& machine) {
        debugger::HitFilter* filter = breakpoints.filter();
        if (!filter || filter->stands(pending_hit, machine)) return true;
        pending_hit = debugger::NO_HIT;
        return false;
    }

    // ---- symbols: SLD tables are replaced only by a load that succeeds
    Status read_symbols(const std::filesystem::path& path) { return debugger::load_symbol_file(symbol_store, path); }
    Status read_sld(const std::vector<std::filesystem::path>& paths) {
        auto tables = debugger::load_sld_files(paths);
        if (!tables) return std::move(tables).error();
        sld_tables = std::move(*tables);
        return ok();
    }
    const debugger::Symbols* sld_view() const { return sld_tables ? &*sld_tables : nullptr; }
    const debugger::SymbolExport* symbols_view() const { return symbol_store.empty() ? nullptr : &symbol_store; }

    // ---- sound output and capture
    // A fresh ring of `capacity` samples for the host rate; a running capture ends, as its
    // samples would change rate under it.
    spectrum::SampleConsumer open_audio(uint32_t rate, size_t capacity) {
        spectrum::capture_finish(capture, "audio_reconfigured");
        audio_rate = rate;
        capture.output_rate = rate;
        auto [p, c] = spectrum::audio_ring_split(capacity);
        producer = std::move(p);
        return std::move(c);
    }
    std::optional<spectrum::CaptureSummary> capture_summary() const {
        const spectrum::CaptureSummary* s = capture.status();
        return s ? std::optional(*s) : std::nullopt;
    }
    bool capture_running() const {
        const spectrum::CaptureSummary* s = capture.status();
        return s && s->active;
    }
    std::optional<spectrum::CaptureSummary> finish_capture(std::string_view reason) {
        spectrum::capture_finish(capture, reason);
        return capture_summary();
    }
};

}  // namespace korvale::machines
