/*
 * Checks the two reports made after a run with source annotations: how many asserts were armed,
 * reached and failed, and how many annotations each memory-map window reached. The table tests
 * feed invented stops to a ClaimTracker, or invented page and offset sets to the report functions,
 * and compare the complete report. The later tests load an SLD file into a real machine, where
 * each stop is resolved by the debug session and recorded by the tracker before the reports are
 * logged. The session holds what was armed, the tracker what happened, and a report needs both.
 */
#include "frontend/claims.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "debugger/annotations.hpp"
#include "frontend/headless.hpp"
#include "machines/debug_target.hpp"
#include "machines/spectrum16k.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

namespace korvale::frontend {
namespace {

using debugger::AssertInfo;
using debugger::BreakpointHit;
using debugger::BreakpointResolution;
using debugger::BreakpointSpec;
using logging::Level;

// The cast binds before the shift and the shift before the OR, so the 16-bit id fills bits 48 to
// 63 and the spec keeps the bits below. The spec must leave those top bits clear, or the id read
// back would be wrong.
BreakpointHit hit_of(uint16_t id, BreakpointSpec spec) { return spec | uint64_t(id) << 48; }

// An assert armed as the arming would arm it: its record and its described address.
void arm(debugger::DebugSession& s, uint16_t id, std::string site, uint16_t address) {
    // Being a claim depends on this record. A description alone, as in the "only a debug item"
    // case, leaves the report empty.
    s.asserts[id] = AssertInfo{std::move(site), "a == 1", std::nullopt};
    s.set_description(id, address, "assert");
}

// One stop as the run loop would hand it to the tracker. The failed flag decides whether it comes
// with a plain resolution or with one that carries the assert.
struct Stop {
    uint16_t id;
    BreakpointSpec spec;
    bool failed;
};

TEST(ClaimsReport, ScenariosOfArmedReachedAndFailedClaims) {
    struct Case {
        const char* what;
        // A plain function pointer, so a setup lambda can be used here only if it captures
        // nothing.
        void (*setup)(debugger::DebugSession&);
        std::vector<Stop> stops;
        Report expected;
    };
    // Three claims with different sites and addresses, shared by the cases that differ just in
    // which of them are reached.
    const auto three = [](debugger::DebugSession& s) {
        arm(s, 1, "m.asm:4", 0x8000);
        arm(s, 2, "m.asm:9", 0x8010);
        arm(s, 3, "m.asm:12", 0x8020);
    };
    const std::string none_reached = "no claim was reached: the run did not execute the code they were written in";
    // Checked counts distinct claims, failed counts stops. In "two of three reached" id 1 stops
    // twice and id 3 once, which gives 2 checked; in "one failing five times" a single claim gives
    // 1 checked and 5 failed. The level is Info when each armed claim was reached and none failed,
    // otherwise Warn. With nothing reached a second line explains why, and with no claims armed
    // there is no report.
    const Case cases[] = {
        {"nothing armed", [](debugger::DebugSession&) {}, {}, {}},
        {"only a debug item", [](debugger::DebugSession& s) { s.set_description(1, 0x8000, "debug"); },
         {{1, debugger::pc_spec(0x8000), false}}, {}},
        {"two of three reached", three,
         {{1, debugger::pc_spec(0x8000), false}, {3, debugger::pc_spec(0x8020), false},
          {1, debugger::pc_spec(0x8000), false}},
         {{Level::Warn, "3 claim(s) armed, 2 checked, 0 failed"}}},
        {"all three reached", three,
         {{1, debugger::pc_spec(0x8000), false}, {2, debugger::pc_spec(0x8010), false},
          {3, debugger::pc_spec(0x8020), false}},
         {{Level::Info, "3 claim(s) armed, 3 checked, 0 failed"}}},
        {"one failing five times", [](debugger::DebugSession& s) { arm(s, 7, "m.asm:4", 0x0038); },
         std::vector<Stop>(5, Stop{7, debugger::pc_spec(0x0038), true}),
         {{Level::Warn, "1 claim(s) armed, 1 checked, 5 failed"}}},
        {"none reached", three, {},
         {{Level::Warn, "3 claim(s) armed, 0 checked, 0 failed"}, {Level::Warn, none_reached}}},
        {"two asserts of one line on one instruction",
         [](debugger::DebugSession& s) {
             // Two ids with the same site and the same address make one claim, so the report says
             // 1 armed, and a stop of either id is enough to reach it.
             arm(s, 1, "m.asm:4", 0x8000);
             arm(s, 2, "m.asm:4", 0x8000);
         },
         {{2, debugger::pc_spec(0x8000), false}}, {{Level::Info, "1 claim(s) armed, 1 checked, 0 failed"}}},
        // Armed for page 0A at A123: the stop reports the page and the offset inside it.
        {"page-qualified", [](debugger::DebugSession& s) { arm(s, 4, "m.asm:20", 0xA123); },
         {{4, debugger::paged_pc_spec(0x0A, 0x0123), false}},
         {{Level::Info, "1 claim(s) armed, 1 checked, 0 failed"}}},
        {"a stop of another breakpoint reaches nothing", [](debugger::DebugSession& s) { arm(s, 1, "m.asm:4", 0x8000); },
         {{9, debugger::pc_spec(0x8000), false}},
         {{Level::Warn, "1 claim(s) armed, 0 checked, 0 failed"}, {Level::Warn, none_reached}}},
    };
    for (const Case& c : cases) {
        // Session and tracker are new for each case, since both gather state from stop to stop.
        debugger::DebugSession session;
        c.setup(session);
        ClaimTracker tracker;
        for (const Stop& stop : c.stops) {
            BreakpointResolution r;
            // A failed claim is a resolution that stands and carries its assert. at() throws if a
            // case names an id it did not arm, so a mistake in the table cannot pass as a stop
            // without an assert.
            if (stop.failed) {
                r.stands = true;
                r.assert = session.asserts.at(stop.id);
            }
            tracker.record_stop(session, hit_of(stop.id, stop.spec), r);
        }
        // The armed number comes from the session after equal claims are merged, the other two
        // from the tracker. The whole report is compared, so an extra or missing line fails too.
        EXPECT_EQ(claims_report(armed_claims(session).size(), tracker.reached_claims.size(), tracker.failed),
                  c.expected)
            << c.what;
    }
}

TEST(ClaimsReport, PageQualifiedStopsAreNotedForTheAnnotationReport) {
    debugger::DebugSession session;
    ClaimTracker tracker;
    // The same paged stop twice, then one without a page. The set keeps the pair 0B and 0100 once,
    // and the plain stop adds nothing to it because it names no page.
    tracker.record_stop(session, hit_of(1, debugger::paged_pc_spec(0x0B, 0x0100)), {});
    tracker.record_stop(session, hit_of(1, debugger::paged_pc_spec(0x0B, 0x0100)), {});
    tracker.record_stop(session, hit_of(2, debugger::pc_spec(0x8100)), {});
    EXPECT_EQ(tracker.paged_hits, (PageOffsets{{0x0B, 0x0100}}));
    // No assert is armed in this session, so the stops are noted by page without reaching a claim.
    EXPECT_TRUE(tracker.reached_claims.empty());
}

// The source position is the same for each annotation built here, so the cases differ by text,
// address and page alone. Leaving the page out means the annotation names none.
debugger::SourceAnnotation annotation(std::string text, uint16_t address, std::optional<uint16_t> page = {}) {
    return {std::move(text), {"m.asm", 1, std::nullopt}, page, address};
}

TEST(AnnotationReport, WindowsWithTheirReachedAndNearMissPages) {
    struct Case {
        const char* what;
        std::vector<debugger::MemoryMapWindow> windows;
        std::vector<debugger::SourceAnnotation> annotations;
        PageOffsets paged_hits;
        std::vector<PageOffset> near;
        Report expected;
    };
    // The window below starts at 8000 and offsets repeat every 8K: 8100 gives 0100, and A200 lies
    // 2200 past the start, which gives 0200. The third annotation of the next list, at A300, gives
    // 0300 in the same way.
    const std::vector<debugger::SourceAnnotation> two = {annotation("!assert a == 1", 0x8100),
                                                         annotation("!debug show", 0xA200)};
    const std::vector<debugger::SourceAnnotation> three = {
        annotation("!assert a == 1", 0x8100), annotation("!debug show", 0xA200), annotation("!assert b", 0xA300)};
    // The window spans 16K but names one 8K page, so two addresses 8K apart within it stand for
    // the same offset.
    const debugger::MemoryMapWindow w8000{0x8000, 0xBFFF, 0x0A};
    // Another page is named when it ran more of the annotations than the window reached. With one
    // reached, a page that ran two turns the line into a warning, while a page that ran one leaves
    // it at Info, even though only 1 of 3 was reached. With none reached the line is a warning in
    // either case, and says whether another page ran them.
    const Case cases[] = {
        {"no window", {}, two, {}, {}, {}},
        {"ran only in page 0B", {w8000}, two, {}, {{0x0B, 0x0100}, {0x0B, 0x0200}},
         {{Level::Warn, "map: 8000-BFFF page 0A: none of its 2 annotation(s) was reached; page 0B ran 2 of them"}}},
        {"ran nowhere", {w8000}, two, {}, {},
         {{Level::Warn,
           "map: 8000-BFFF page 0A: none of its 2 annotation(s) was reached; nothing ran at their addresses in any "
           "page"}}},
        {"both reached", {w8000}, two, {{0x0A, 0x0100}, {0x0A, 0x0200}}, {},
         {{Level::Info, "map: 8000-BFFF page 0A: 2 of 2 annotation(s) reached"}}},
        // Pages 0C and 0B both ran two, more than were reached: the lower one is named.
        {"other pages ran more", {w8000}, three, {{0x0A, 0x0100}},
         {{0x0C, 0x0200}, {0x0C, 0x0300}, {0x0B, 0x0100}, {0x0B, 0x0300}, {0x0D, 0x0200}},
         {{Level::Warn, "map: 8000-BFFF page 0A: 1 of 3 annotation(s) reached; page 0B ran 2 of them"}}},
        {"another page ran no more than were reached", {w8000}, three, {{0x0A, 0x0100}}, {{0x0B, 0x0200}},
         {{Level::Info, "map: 8000-BFFF page 0A: 1 of 3 annotation(s) reached"}}},
        // The near misses of the window's own page, and of offsets outside it, are no other page's.
        {"near misses that do not count", {w8000}, two, {}, {{0x0A, 0x0100}, {0x0B, 0x1000}},
         {{Level::Warn,
           "map: 8000-BFFF page 0A: none of its 2 annotation(s) was reached; nothing ran at their addresses in any "
           "page"}}},
        {"what counts",
         {w8000},
         {annotation("!assert a == 1", 0x8100), annotation("!debug x", 0x8100),  // one offset
          annotation("!debug x", 0xA100),                                          // the same offset, 8K on
          annotation("!assert a == 2", 0x8200, 0x0A),                              // names the window's page
          annotation("!assert a == 3", 0x8300, 0x0B),                              // names another page
          annotation("!watch a == 1", 0x8400), annotation("!note x", 0x8500),
          annotation("!assert a == 4", 0xC000), annotation("!assert a == 5", 0x7FFF)},
         {},
         {},
         {{Level::Warn,
           "map: 8000-BFFF page 0A: none of its 2 annotation(s) was reached; nothing ran at their addresses in any "
           "page"}}},
        {"windows in order, an empty one silent",
         {{0x4000, 0x5FFF, 0x05}, {0x6000, 0x7FFF, 0x06}, {0xC000, 0xDFFF, 0x10}},
         {annotation("!assert a", 0x4010), annotation("!assert b", 0xC010)},
         {{0x05, 0x0010}, {0x10, 0x0010}},
         {},
         {{Level::Info, "map: 4000-5FFF page 05: 1 of 1 annotation(s) reached"},
          {Level::Info, "map: C000-DFFF page 10: 1 of 1 annotation(s) reached"}}},
    };
    for (const Case& c : cases) {
        debugger::MemoryMapWindows maps;
        // add() can refuse a window. Stopping here keeps a bad table entry from showing up later
        // as a puzzling report difference.
        for (const auto& w : c.windows) ASSERT_TRUE(maps.add(w)) << c.what;
        debugger::Symbols tables;
        tables.annotations = c.annotations;
        EXPECT_EQ(annotation_report(maps, &tables, c.paged_hits, near_miss_set(c.near)), c.expected) << c.what;
    }
}

TEST(AnnotationReport, ThePageAnAnnotationNamesIsInTheTablesPageSize) {
    debugger::MemoryMapWindows maps;
    ASSERT_TRUE(maps.add({0xC000, 0xDFFF, 0x0A}));
    debugger::Symbols tables;
    tables.model.page_size = 16384;
    // 16K page 5 holds the 8K pages 0A and 0B; C010 lies in its first half.
    tables.annotations = {annotation("!assert a", 0xC010, 5), annotation("!assert b", 0xE010, 5)};
    // E010 lies past the end of the window at DFFF, so one annotation is counted and not two. Were
    // 5 taken as an 8K page number, it would not match page 0A, neither annotation would count and
    // the window would have no line.
    EXPECT_EQ(annotation_report(maps, &tables, {{0x0A, 0x0010}}, {}),
              (Report{{Level::Info, "map: C000-DFFF page 0A: 1 of 1 annotation(s) reached"}}));
    // Without symbol tables there is nothing to count, and the window gets no line at all.
    EXPECT_TRUE(annotation_report(maps, nullptr, {}, {}).empty());
}

// Binary mode keeps the line ends as given on each platform. The temporary stream closes at the
// end of the statement, so the file is complete before it is loaded.
void write(const std::filesystem::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Puts the version line and a memory model in front of the records: eight 8K pages in eight slots,
// starting at 0, 8192 and so on up to 57344. The caller supplies whole records with their own line
// ends.
std::string sld_with(std::string_view records) {
    return std::string("|SLD.data.version|1\n"
                       "a.asm|1||0|-1|0|Z|pages.size:8192,pages.count:8,slots.count:8,slots.adr:0,8192,16384,"
                       "24576,32768,40960,49152,57344\n") +
           std::string(records);
}

// A classic model keeps no near misses, so its windows never name another page; an
// annotation outside every window is a plain execution breakpoint and a claim.
TEST(AnnotationReport, AClassicModelNamesNoOtherPage) {
    test_support::TempFolder dir("claims");
    // An empty ROM runs NOPs up to 3FFF, and again from 0038 after each RST 38 that the
    // unmapped memory above 7FFF reads as.
    auto m = machines::Spectrum16K::create(std::vector<uint8_t>(16384, 0));
    ASSERT_TRUE(m);
    // 512 is 0200, inside the window 0000-1FFF added below; 8448 is 2100, outside it. The first is
    // therefore armed with the window's page, the second as a plain breakpoint.
    write(dir / "a.sld", sld_with("a.asm|3||0|-1|512|K|!assert pc != 0\n"
                                  "a.asm|4||0|-1|8448|K|!assert pc != 0\n"));
    ASSERT_TRUE((*m)->load_sld({dir / "a.sld"}));
    debugger::DebugSession session;
    // The window has to be in the session before arming, because arming decides by it whether an
    // annotation is tied to a page.
    ASSERT_TRUE(session.windows.add({0x0000, 0x1FFF, 0x00}));
    machines::MachineDebugTarget target(**m);
    ASSERT_EQ(debugger::sld_arm_annotations(target, session), 2u);

    ClaimTracker tracker;
    for (int frame = 0; frame < 3; ++frame) {
        (*m)->run_frame_hooked();
        // A hooked frame returns early at a breakpoint. Each pass takes the pending hit, records
        // it, steps over the instruction and runs on; a pass without a hit means that the frame is
        // done. The limit keeps a breakpoint that is hit again and again from hanging the test.
        for (int n = 0; n < 100000; ++n) {
            const BreakpointHit hit = (*m)->take_break_hit();
            if (!debugger::is_hit(hit)) break;
            // Resolving the hit evaluates the assert, and its result is what the tracker counts.
            // The condition pc != 0 holds at 2100, hence 0 failed.
            tracker.record_stop(session, hit, session.resolve_breakpoint_hit(debugger::hit_id(hit), **m));
            (*m)->step();  // past the instruction the stop came before
            (*m)->run_frame_hooked();
        }
    }
    // Created after the run, so that just the reports are captured.
    logging::CaptureSink log;
    log_claim_reports(tracker, session, **m);
    // The code runs through both addresses, yet one claim is checked. The stop tied to page 00
    // does not occur on a model without such pages, and no near miss is kept that could explain
    // it.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "2 claim(s) armed, 1 checked, 0 failed",
                                  "map: 0000-1FFF page 00: none of its 1 annotation(s) was reached; nothing ran at "
                                  "their addresses in any page",
                              }));
}

// The capture on the 48K ROM, whose interrupt routine at 0038 runs once a frame.
struct AnnotatedCapture {
    // The folder lives as long as the object, so the paths stored in args stay valid until run()
    // has used them.
    test_support::TempFolder dir{"claims"};
    Args args;

    AnnotatedCapture(const std::filesystem::path& testdata, std::string_view annotation, uint16_t address) {
        std::filesystem::create_directories(dir / "roms");
        std::filesystem::copy_file(testdata / "roms" / "48.rom", dir / "roms" / "48.rom");
        write(dir / "a.sld", sld_with(fmt::format("a.asm|3||0|-1|{}|K|{}\n", address, annotation)));
        args.machine = MachineKind::Spectrum48K;
        args.roms_dir = dir / "roms";
        args.screenshot = dir / "out.png";
        args.screenshot_frames = 100;
        args.sld = {dir / "a.sld"};
    }
    // Keeps the messages of the headless front end alone, so that the last entries are the claim
    // reports and not something another module logged after them.
    std::vector<logging::Record> run() {
        logging::CaptureSink log;
        auto r = run_headless(args);
        EXPECT_TRUE(r) << r.error().to_string();
        std::vector<logging::Record> out;
        for (auto& rec : log.records())
            if (rec.target == "frontend::headless") out.push_back(std::move(rec));
        return out;
    }
};

// Taking the smaller of n and the size matters because the sizes are unsigned. With one record and
// n = 2, a plain subtraction would wrap to a huge start index and return nothing; this way the
// start is 0.
std::vector<std::pair<Level, std::string>> last(const std::vector<logging::Record>& records, size_t n) {
    std::vector<std::pair<Level, std::string>> out;
    for (size_t i = records.size() - std::min(n, records.size()); i < records.size(); ++i)
        out.emplace_back(records[i].level, records[i].message);
    return out;
}

TEST(ClaimsReport, ACaptureChecksTheClaimsOfItsSld) {
    KORVALE_REQUIRE_TESTDATA(data);
    {
        AnnotatedCapture c(data, "!assert sp != 0", 0x0038);
        EXPECT_EQ(last(c.run(), 1), (std::vector<std::pair<Level, std::string>>{
                                        {Level::Info, "1 claim(s) armed, 1 checked, 0 failed"}}));
    }
    {
        // The opposite condition at the same address: each stop that passed above now fails, which
        // makes the failures countable.
        AnnotatedCapture c(data, "!assert sp == 0", 0x0038);
        const auto records = c.run();
        size_t failures = 0;
        // The comparison gives true or false, which adds 1 or 0, so this counts the exact failure
        // messages.
        for (const auto& r : records) failures += r.level == Level::Warn && r.message == "assert failed at a.asm:3 (sp == 0)";
        // One a frame once the ROM has tested and cleared the RAM and enabled interrupts,
        // which takes it most of the run's 100 frames.
        EXPECT_GE(failures, 10u);
        // The interrupt routine is entered once a frame and the run lasts 100 frames.
        EXPECT_LE(failures, 100u);
        // The number of failures in the report has to agree with the messages logged one by one
        // during the run.
        EXPECT_EQ(last(records, 1), (std::vector<std::pair<Level, std::string>>{
                                        {Level::Warn, fmt::format("1 claim(s) armed, 1 checked, {} failed", failures)}}));
    }
    {
        // The character set: data that never runs.
        AnnotatedCapture c(data, "!assert sp != 0", 0x3D00);
        // Two records are needed here, since a run that reaches no claim ends with the explanation
        // after the counts.
        EXPECT_EQ(last(c.run(), 2),
                  (std::vector<std::pair<Level, std::string>>{
                      {Level::Warn, "1 claim(s) armed, 0 checked, 0 failed"},
                      {Level::Warn, "no claim was reached: the run did not execute the code they were written in"}}));
    }
}

}  // namespace
}  // namespace korvale::frontend
