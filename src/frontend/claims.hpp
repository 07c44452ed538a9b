// What a capture learns about the source annotations of the program it ran: which
// "!assert" claims were reached and how often they failed, and, for each memory-map
// window the run declared, whether its annotations ran in the window's page or in
// another one. Both end up as report lines in the log and never in the exit status.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/memory_windows.hpp"
#include "debugger/session.hpp"
#include "debugger/sld.hpp"
#include "machines/machine.hpp"

namespace korvale::frontend {

// An 8K page and an offset inside it.
using PageOffset = std::pair<uint8_t, uint16_t>;
using PageOffsets = std::set<PageOffset>;
// An assertion's site and the page offset of its instruction.
using Claims = std::set<std::pair<std::string, uint16_t>>;

struct ReportLine {
    logging::Level level = logging::Level::Info;
    std::string text;

    friend bool operator==(const ReportLine&, const ReportLine&) = default;
};
using Report = std::vector<ReportLine>;

struct ClaimTracker {
    Claims reached_claims;
    PageOffsets paged_hits;  // where page-qualified execution breakpoints stopped
    uint64_t failed = 0;     // stops that carried a failed assertion; every failure counts

    // Notes one stop after the session has resolved it. A claim counts as reached
    // when its breakpoint fires, whether or not the assertion held.
    void record_stop(const debugger::DebugSession& session, debugger::BreakpointHit hit,
                     const debugger::BreakpointResolution& resolution);
};

// The warning for a stop that carries its assertion: the assertion failed, or it could
// not be evaluated, which is never taken for one that holds.
std::string failed_assert_text(const debugger::BreakpointResolution& resolution);

void record_claim_reached(ClaimTracker& tracker, std::string site, uint16_t offset);
void record_paged_hit(PageOffsets& set, PageOffset hit);

// The asserts the session armed on an instruction, each once however often its
// breakpoint id appears.
Claims armed_claims(const debugger::DebugSession& session);

// Empty when nothing was armed.
Report claims_report(size_t armed, size_t checked, uint64_t failed);

PageOffsets near_miss_set(std::span<const PageOffset> entries);

// One line per declared window that holds an annotation; tables may be null.
Report annotation_report(const debugger::MemoryMapWindows& maps, const debugger::Symbols* tables,
                         const PageOffsets& paged_hits, const PageOffsets& near_misses);

// The claims report, then the annotation report, each line at its own level under
// frontend::headless.
void log_claim_reports(const ClaimTracker& tracker, const debugger::DebugSession& session,
                       const machines::Machine& machine);

}  // namespace korvale::frontend
