/*
 * Keeps count of the asserts a debugged run reached and failed, and turns the counts into report
 * lines. record_stop gathers the hits stop by stop; log_claim_reports then sets them against the
 * asserts the session holds and the annotations inside each mapped window. Places are compared by
 * page and offset, which lets the report point out code that ran in another page than its window
 * names. The two report functions only build lines, and log_claim_reports writes them to the log.
 */
#include "frontend/claims.hpp"

#include <array>

#include <fmt/format.h>

#include "debugger/annotations.hpp"
#include "debugger/condition_check.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::headless";

// Claims and paged hits are keyed by the offset inside an 8K page, so the same
// instruction seen through a plain and a page-qualified breakpoint is one key.
constexpr uint16_t page_offset(uint16_t address) { return address & 0x1FFF; }

// Whether the annotation report counts this SLD annotation: an assert or a debug
// item, and none that names another page than the window's.
bool counts_for_window(const debugger::SourceAnnotation& a, const debugger::MemoryModel& model,
                       const debugger::MemoryMapWindow& w) {
    if (debugger::parse_watch_annotation(a.text)) return false;
    const std::string_view keyword = debugger::annotation_keyword(a.text);
    if (keyword != "!assert" && keyword != "!debug") return false;
    // Both ends of the window are inclusive.
    if (a.address < w.start || a.address > w.end) return false;
    // An annotation without a page counts for every window that covers its address.
    if (!a.page) return true;
    return debugger::eight_k_page(model, *a.page, a.address) == w.page;
}

}  // namespace

void record_claim_reached(ClaimTracker& tracker, std::string site, uint16_t offset) {
    tracker.reached_claims.emplace(std::move(site), offset);
}

void record_paged_hit(PageOffsets& set, PageOffset hit) { set.insert(hit); }

void ClaimTracker::record_stop(const debugger::DebugSession& session, debugger::BreakpointHit hit,
                               const debugger::BreakpointResolution& resolution) {
    using debugger::BreakpointKind;
    const uint8_t kind = debugger::spec_kind(hit);
    const uint16_t address = debugger::spec_address(hit);
    // An assert counts as reached whether it held or failed, so this comes before the resolution
    // is looked at.
    if (const auto a = session.asserts.find(debugger::hit_id(hit)); a != session.asserts.end()) {
        uint16_t key = 0;
        // A plain breakpoint holds a CPU address, which is cut down to its offset: 0xC123 and
        // 0xE123 both give 0x0123. A page-qualified one is keyed by its address as it stands.
        // Other kinds keep 0.
        if (kind == uint8_t(BreakpointKind::Pc)) key = page_offset(address);
        else if (kind == uint8_t(BreakpointKind::PagedPc)) key = address;
        record_claim_reached(*this, a->second.site, key);
    }
    if (kind == uint8_t(BreakpointKind::PagedPc)) record_paged_hit(paged_hits, {debugger::spec_page(hit), address});
    // This counts failing stops, not distinct claims: one assert that fails three times adds three
    // here but is a single reached claim.
    if (resolution.stands && resolution.assert) ++failed;
}

// resolution.assert must be set, as it is read without a check. An evaluation error takes
// precedence over the failure text, because then the claim was never found true or false.
std::string failed_assert_text(const debugger::BreakpointResolution& resolution) {
    const debugger::AssertInfo& a = *resolution.assert;
    if (resolution.evaluation_error)
        return debugger::fmt_assert_unevaluated(a.site, a.claim, *resolution.evaluation_error);
    return debugger::fmt_assert_failure(a.site, a.claim, a.message);
}

Claims armed_claims(const debugger::DebugSession& session) {
    Claims armed;
    for (const auto& [id, d] : session.descriptions) {
        if (!d.address) continue;
        // The key is built as in record_stop, from site and page offset, so that the armed and
        // reached counts can be compared.
        if (const auto a = session.asserts.find(id); a != session.asserts.end())
            armed.emplace(a->second.site, page_offset(*d.address));
    }
    return armed;
}

Report claims_report(size_t armed, size_t checked, uint64_t failed) {
    using logging::Level;
    Report out;
    if (armed == 0) return out;
    // Info needs both no failure and full coverage: 3 armed, 2 checked and 0 failed is still a
    // warning.
    const Level level = failed == 0 && checked >= armed ? Level::Info : Level::Warn;
    out.push_back({level, fmt::format("{} claim(s) armed, {} checked, {} failed", armed, checked, failed)});
    if (checked == 0)
        // Built in place: g++ 12 at -O3 takes the moved temporary's string for an overrun.
        out.emplace_back(Level::Warn, "no claim was reached: the run did not execute the code they were written in");
    return out;
}

PageOffsets near_miss_set(std::span<const PageOffset> entries) {
    PageOffsets out;
    for (const PageOffset& e : entries) record_paged_hit(out, e);
    return out;
}

Report annotation_report(const debugger::MemoryMapWindows& maps, const debugger::Symbols* tables,
                         const PageOffsets& paged_hits, const PageOffsets& near_misses) {
    using logging::Level;
    Report out;
    if (!tables) return out;
    for (const debugger::MemoryMapWindow& w : maps.windows()) {
        // A set, so two annotations at one offset count once, both in the total and among those
        // reached.
        std::set<uint16_t> offsets;
        for (const debugger::SourceAnnotation& a : tables->annotations)
            if (counts_for_window(a, tables->model, w)) offsets.insert(page_offset(a.address));
        if (offsets.empty()) continue;

        size_t reached = 0;
        for (uint16_t o : offsets) reached += paged_hits.contains({w.page, o});
        // Indexed by page number, so a near miss must name a page below 256.
        std::array<size_t, 256> ran_elsewhere{};
        for (const auto& [page, o] : near_misses)
            if (page != w.page && offsets.contains(o)) ++ran_elsewhere[page];
        size_t best = 0;  // the lowest page among those that ran the most of them
        // The strict comparison keeps the lower page on a tie: if pages 5 and 9 each ran 3, page 5
        // is named. If no page ran any, best stays 0 with a count of 0, and the branches below
        // then leave elsewhere out.
        for (size_t q = 1; q < ran_elsewhere.size(); ++q)
            if (ran_elsewhere[q] > ran_elsewhere[best]) best = q;
        const size_t best_count = ran_elsewhere[best];

        const std::string head = fmt::format("map: {:04X}-{:04X} page {:02X}", w.start, w.end, w.page);
        const std::string elsewhere = fmt::format("page {:02X} ran {} of them", best, best_count);
        if (reached > 0) {
            const std::string summary = fmt::format("{} of {} annotation(s) reached", reached, offsets.size());
            // Another page is worth a warning only when it ran more of them than the window's own:
            // with 2 reached, a page that ran 2 leaves this at Info and one that ran 5 does not.
            if (best_count <= reached) out.push_back({Level::Info, fmt::format("{}: {}", head, summary)});
            else out.push_back({Level::Warn, fmt::format("{}: {}; {}", head, summary, elsewhere)});
        } else {
            const std::string summary = fmt::format("none of its {} annotation(s) was reached", offsets.size());
            // Separates code that ran in a different page from code that did not run at all.
            if (best_count > 0) out.push_back({Level::Warn, fmt::format("{}: {}; {}", head, summary, elsewhere)});
            else
                out.push_back({Level::Warn,
                               fmt::format("{}: {}; nothing ran at their addresses in any page", head, summary)});
        }
    }
    return out;
}

// The armed claims are counted from the session as it is now, so call this while it still holds
// its breakpoints.
void log_claim_reports(const ClaimTracker& tracker, const debugger::DebugSession& session,
                       const machines::Machine& machine) {
    Report lines = claims_report(armed_claims(session).size(), tracker.reached_claims.size(), tracker.failed);
    const std::vector<PageOffset> entries = machine.watch_entries();
    const Report annotations =
        annotation_report(session.windows, machine.sld(), tracker.paged_hits, near_miss_set(entries));
    lines.insert(lines.end(), annotations.begin(), annotations.end());
    // The text goes in as an argument, so braces in it are not taken for format fields.
    for (const ReportLine& line : lines) logging::log(line.level, kTarget, "{}", line.text);
}

}  // namespace korvale::frontend
