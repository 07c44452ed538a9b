/*
 * Runs a suite of machine-code tests against one program image and prints a line per test plus a
 * summary. SuiteRun reads the test file, checks the image's digest, then gives each test its own
 * machine: a blank one with the image put in, or one restored from a state saved at the ready
 * point. run_test sets up registers, memory and body, steps the CPU to a halt while visiting
 * annotations, then hands over to the after-halt checks. Physical memory is reached by remapping
 * slot 7, so span helpers carry the page to put back there. Failed checks are collected as text;
 * broken set-up comes back as an error.
 */
#include "frontend/test_runner.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <ostream>
#include <variant>

#include <boost/crc.hpp>
#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "debugger/annotations.hpp"
#include "debugger/condition.hpp"
#include "debugger/condition_check.hpp"
#include "frontend/boot_idle.hpp"
#include "frontend/intel_hex.hpp"
#include "frontend/boot_state.hpp"
#include "frontend/nexload.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "machines/tape_deck.hpp"
#include "platform/bounded_read.hpp"

namespace korvale::frontend {
namespace {

namespace sn = machines::spectrum_next;

constexpr std::string_view kTarget = "frontend::test_runner";
// Used for errors that end the run, while kTarget tags the text that debug annotations log during
// a test.
constexpr std::string_view kProgram = "korvale";

// Physical spans are reached through slot 7, one 8 KiB page at a time.
constexpr uint8_t kWindowSlot = 7;
// Must match kWindowSlot: slot 7 of 8 KiB slots starts at 7 * 0x2000 = 0xE000.
constexpr uint16_t kWindowBase = 0xE000;
// One lap of the CPU's view of memory. Longer spans at a CPU address come round to the same bytes,
// so this also caps the buffers for fills and checksums.
constexpr uint32_t kAddressSpace = 0x10000;

// ---- registers a test can name

struct NamedRegister {
    // Kept in lower case, because named_register lowers the name it is given before comparing.
    std::string_view name;
    uint8_t index;  // as Machine::set_register numbers the pairs
    // High and Low pick one byte of a pair, so `b` is the high half of index 3 and `c` the low
    // half.
    enum Part : uint8_t { Whole, High, Low } part;
};

// Index 0 is left out on purpose of the lookup: run_test uses it for the start address, so a test
// command cannot name the program counter. The indexes here, in pair_value and in
// Machine::set_register must agree.
constexpr NamedRegister kRegisters[] = {
    {"sp", 1, NamedRegister::Whole}, {"af", 2, NamedRegister::Whole}, {"bc", 3, NamedRegister::Whole},
    {"de", 4, NamedRegister::Whole}, {"hl", 5, NamedRegister::Whole}, {"ix", 6, NamedRegister::Whole},
    {"iy", 7, NamedRegister::Whole}, {"a", 2, NamedRegister::High},   {"f", 2, NamedRegister::Low},
    {"b", 3, NamedRegister::High},   {"c", 3, NamedRegister::Low},    {"d", 4, NamedRegister::High},
    {"e", 4, NamedRegister::Low},    {"h", 5, NamedRegister::High},   {"l", 5, NamedRegister::Low},
};

// The lookup ignores case, so `HL` and `hl` find the same entry. An unknown name becomes an error,
// which run_test and check_after_halt pass up as the error of the whole test.
Result<NamedRegister> named_register(std::string_view name) {
    const std::string lower = text::to_lower(name);
    for (const NamedRegister& r : kRegisters)
        if (r.name == lower) return r;
    return Error(fmt::format("register `{}` is not one a test can name", lower));
}

// The read side of the numbering that set_register uses for writing. Indexes come from kRegisters
// and so lie in 1 to 7; the default case therefore stands for 7 and would also swallow a new index
// added to the table alone.
uint16_t pair_value(const machines::RegisterSnapshot& r, uint8_t index) {
    switch (index) {
        case 1: return r.sp;
        case 2: return r.af;
        case 3: return r.bc;
        case 4: return r.de;
        case 5: return r.hl;
        case 6: return r.ix;
        default: return r.iy;
    }
}

// Reads the whole pair and cuts out the half asked for. With AF = 0x12F0, `a` gives 0x12 and `f`
// gives 0xF0, both widened to 16 bits so that one comparison serves every register.
uint16_t read_register(const sn::SpectrumNext& m, const NamedRegister& r) {
    const uint16_t pair = pair_value(m.registers(), r.index);
    switch (r.part) {
        case NamedRegister::High: return pair >> 8;
        case NamedRegister::Low: return pair & 0xFF;
        default: return pair;
    }
}

// The machine only takes whole pairs here, so a half is merged into the pair's present value and
// the other half survives. With BC = 0x1234, writing 0x1FF to `b` keeps the low 0x34, drops the
// bits above 0xFF and stores 0xFF34.
void write_register(sn::SpectrumNext& m, const NamedRegister& r, uint16_t value) {
    const uint16_t pair = pair_value(m.registers(), r.index);
    switch (r.part) {
        case NamedRegister::High: value = uint16_t((pair & 0x00FF) | ((value & 0xFF) << 8)); break;
        case NamedRegister::Low: value = uint16_t((pair & 0xFF00) | (value & 0xFF)); break;
        default: break;
    }
    m.set_register(r.index, value);
}

// ---- memory as a test sees it

std::string hex4(uint32_t v) { return fmt::format("0x{:04X}", v); }

// One byte written as the CPU would write it; false when the write would vanish (ROM,
// or beyond the fitted RAM) and nothing was written.
bool place_byte(sn::SpectrumNext& m, uint16_t address, uint8_t value) {
    // Asked before writing, since the write itself reports nothing back; callers turn the false
    // into an error naming the address.
    if (!m.map.write_target(address)) return false;
    m.map.write(address, value);
    return true;
}

// Slot 7 is always there: mapping a page into it cannot fail.
void map_window(sn::SpectrumNext& m, uint8_t page) { (void)m.set_mmu_slot(kWindowSlot, page); }

// The CPU address through which physical byte `phys` is reached: its page is put into
// slot 7 (both copies) unless it is there already.
uint16_t window_onto(sn::SpectrumNext& m, uint32_t phys) {
    // A page is 0x2000 bytes, so the top bits select it and the low 13 bits are the offset.
    // Physical 0x00A123 is page 5, offset 0x0123, and is seen at 0xE123.
    const uint8_t page = uint8_t(phys >> 13);
    // Both the mapping in use and the register copy have to show the page before the remap is
    // skipped. A run of bytes within one page thus maps once, and again only on crossing into the
    // next.
    if (m.map.slots[kWindowSlot] != page || m.map.nextreg.regs[0x50 + kWindowSlot] != page)
        map_window(m, page);
    return uint16_t(kWindowBase + (phys & 0x1FFF));
}

// The bytes of a span as the CPU reads them without side effects: from a CPU address
// wrapping at 0x10000, or physical bytes through slot 7, which is put back afterwards.
std::vector<uint8_t> read_span(sn::SpectrumNext& m, const SpanLocation& at, uint32_t length, uint8_t start_slot7) {
    // Sized in full up front, so callers must cap a long span themselves; check_mem and span_crc
    // do so for CPU addresses.
    std::vector<uint8_t> out(length);
    if (const auto* a = std::get_if<SpanLocation::Address>(&at.where)) {
        // The cast does the wrapping: four bytes from 0xFFFE come from 0xFFFE, 0xFFFF, 0x0000 and
        // 0x0001. This path goes through the mapping as it stands and leaves slot 7 alone.
        for (uint32_t i = 0; i < length; ++i) out[i] = m.map.peek(uint16_t(a->address + i));
        return out;
    }
    const uint32_t phys = std::get<SpanLocation::Phys>(at.where).phys;
    for (uint32_t i = 0; i < length; ++i) out[i] = m.map.peek(window_onto(m, phys + i));
    // The page put back is the one the caller passes, the test's start page, not one remembered on
    // entry.
    map_window(m, start_slot7);
    return out;
}

// Writes a span's bytes (`byte_at(i)` for i below `length`) and names the first one that
// could not be placed.
template <class ByteAt>
Status write_span(sn::SpectrumNext& m, const SpanLocation& at, uint64_t length, ByteAt byte_at, uint8_t start_slot7,
                  std::string_view what) {
    if (const auto* a = std::get_if<SpanLocation::Address>(&at.where)) {
        // Bytes go in one at a time, so those before a failing one stay written. The caller treats
        // the error as the end of the test.
        for (uint64_t i = 0; i < length; ++i) {
            const uint16_t address = uint16_t(a->address + i);
            if (!place_byte(m, address, byte_at(i)))
                return Error(fmt::format("{}: the byte for ${:04X} falls in ROM or beyond the RAM and cannot be placed",
                                         what, address));
        }
        return ok();
    }
    const uint32_t phys = std::get<SpanLocation::Phys>(at.where).phys;
    for (uint64_t i = 0; i < length; ++i) {
        const uint32_t p = uint32_t(phys + i);
        const uint8_t page = uint8_t(p >> 13);
        // The page test comes first so that a ROM page is refused without ever being mapped into
        // the window; place_byte then catches RAM that is not fitted.
        if (page >= next::kFirstRomPage || !place_byte(m, window_onto(m, p), byte_at(i))) {
            // Slot 7 is restored on the failing path as well as on the normal one, so no exit
            // leaves the window pointing at a span's page.
            map_window(m, start_slot7);
            return Error(fmt::format(
                "{}: the byte for phys 0x{:06X} falls in ROM or beyond the RAM and cannot be placed", what, p));
        }
    }
    map_window(m, start_slot7);
    return ok();
}

// Turns the three kinds of span into one write_span call that differs only in its byte source. A
// single byte becomes a span of length 1, so all kinds share the same placement check and error
// text.
Status apply_init_mem(sn::SpectrumNext& m, const MemSpan& span, uint8_t start_slot7) {
    constexpr std::string_view kWhat = "init_mem";
    return std::visit(
        [&](const auto& s) -> Status {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, MemSpan::Byte>) {
                const SpanLocation at{SpanLocation::Address{s.address}};
                return write_span(m, at, 1, [&](uint64_t) { return s.value; }, start_slot7, kWhat);
            } else if constexpr (std::is_same_v<S, MemSpan::Fill>) {
                // Past one lap of the address space a fill only writes the same bytes again.
                uint64_t length = s.length;
                // Only a CPU address wraps, so a fill of 0x18000 bytes there is cut to 0x10000. A
                // physical fill keeps its full length, as each of its offsets is a different
                // physical address.
                if (std::holds_alternative<SpanLocation::Address>(s.at.where))
                    length = std::min<uint64_t>(length, kAddressSpace);
                return write_span(m, s.at, length, [&](uint64_t) { return s.byte; }, start_slot7, kWhat);
            } else {
                // The last alternative, explicit bytes, is not shortened: if it wraps, later bytes
                // overwrite earlier ones in order.
                return write_span(m, s.at, s.bytes.size(), [&](uint64_t i) { return s.bytes[i]; }, start_slot7,
                                  kWhat);
            }
        },
        span.span);
}

// ---- assertions

// Where the first difference of a span lies and how far it reaches.
struct Difference {
    // Counted over the full length, not just over the one lap that was compared.
    uint64_t count = 0;
    // Offset from the start of the span, not an address.
    uint64_t first = 0;
    // Consecutive differing bytes starting at `first`; later separate differences show up in
    // `count` only.
    uint64_t run = 0;
};

// `differs` holds one lap of a span of `length` bytes that repeats every differs.size()
// bytes (a fill wider than the address space reads the same memory again on every lap;
// any other span is a single lap).
std::optional<Difference> find_difference(uint64_t length, const std::vector<bool>& differs) {
    const uint64_t lap = differs.size();
    // An empty span has nothing to differ, and leaving here also keeps the divisions below from
    // dividing by zero.
    if (lap == 0) return std::nullopt;
    Difference d;
    bool found = false;
    for (uint64_t j = 0; j < lap; ++j) {
        if (!differs[j]) continue;
        // Offset j turns up once per full lap, and once more if the last partial lap reaches it.
        // With length 10 and lap 4, j = 1 counts 10 / 4 + 1 = 3 (offsets 1, 5, 9), while j = 2
        // counts 2 (offsets 2, 6).
        d.count += length / lap + (j < length % lap ? 1 : 0);
        if (!found) d.first = j, found = true;
    }
    if (!found) return std::nullopt;
    // When every byte differs, the loop below would walk the entire length, which can be far more
    // than one lap. The answer is known already: `first` is 0 and the run is the whole span.
    if (d.count == length) {
        d.run = length - d.first;
        return d;
    }
    // Some byte of the lap matches, so the run ends within one lap.
    for (uint64_t i = d.first; i < length && differs[i % lap]; ++i) ++d.run;
    return d;
}

// Gives no value when memory matches, otherwise the failure text. Longer spans are reduced to one
// lap of expected and actual bytes, compared, and then summarised by find_difference rather than
// listed byte by byte.
std::optional<std::string> check_mem(sn::SpectrumNext& m, const MemSpan& span, uint8_t start_slot7) {
    if (const auto* b = std::get_if<MemSpan::Byte>(&span.span)) {
        // A single byte is addressed through the CPU's mapping, so it needs neither the window nor
        // the difference summary.
        const uint8_t got = m.map.peek(b->address);
        if (got == b->value) return std::nullopt;
        return fmt::format("assert_mem at ${:04X}: expected {}, got {}", b->address, b->value, got);
    }
    // Points into `span`, which the caller keeps alive for the whole call, so the location is not
    // copied.
    const SpanLocation* at = nullptr;
    uint64_t length = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> got;
    if (const auto* f = std::get_if<MemSpan::Fill>(&span.span)) {
        at = &f->at;
        length = f->length;
        const bool wraps = std::holds_alternative<SpanLocation::Address>(at->where);
        // A fill of 0x18000 bytes at a CPU address is compared over 0x10000 bytes, while `length`
        // keeps 0x18000 for the counts in the message. A physical fill is one lap of its own full
        // length.
        const uint32_t lap = wraps ? uint32_t(std::min<uint64_t>(length, kAddressSpace)) : f->length;
        expected.assign(lap, f->byte);
        got = read_span(m, *at, lap, start_slot7);
    } else {
        const auto& bytes = std::get<MemSpan::Bytes>(span.span);
        at = &bytes.at;
        length = bytes.bytes.size();
        expected = bytes.bytes;
        got = read_span(m, *at, uint32_t(length), start_slot7);
    }
    // `expected` and `got` have the same size in both branches, which makes the indexing below
    // valid.
    std::vector<bool> differs(expected.size());
    for (size_t i = 0; i < expected.size(); ++i) differs[i] = expected[i] != got[i];
    const std::optional<Difference> d = find_difference(length, differs);
    if (!d) return std::nullopt;
    std::string where;
    if (const auto* a = std::get_if<SpanLocation::Address>(&at->where))
        where = hex4(uint16_t(a->address + d->first));
    else
        where = fmt::format("phys 0x{:06X}", std::get<SpanLocation::Phys>(at->where).phys + d->first);
    // The arrays hold one lap, so the offset is reduced to it before indexing. A difference was
    // found, so `expected` is not empty and the modulo is defined.
    const size_t j = size_t(d->first % expected.size());
    return fmt::format("assert_mem: {} of {} bytes differ\nfirst at offset {} ({}) for {} bytes\n"
                       "expected 0x{:02X}, got 0x{:02X}",
                       d->count, length, d->first, where, d->run, expected[j], got[j]);
}

// CRC-32C of `length` bytes read at the span, taken a lap at a time so that a long span
// at a CPU address needs no more than one lap of memory.
uint32_t span_crc(sn::SpectrumNext& m, const SpanLocation& at, uint32_t length, uint8_t start_slot7) {
    // A physical span does not repeat, so it is read whole and hashed in one call.
    if (std::holds_alternative<SpanLocation::Phys>(at.where)) return base::crc32c(read_span(m, at, length, start_slot7));
    // Same checksum as the physical branch, but as an object that can be fed in pieces, so laps
    // need not be joined into one buffer.
    boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> crc;
    const std::vector<uint8_t> lap = read_span(m, at, uint32_t(std::min<uint64_t>(length, kAddressSpace)), start_slot7);
    // A length of 0x18000 feeds the full 0x10000-byte lap and then its first 0x8000 bytes. For
    // length 0 the loop does not run and the checksum is that of no data; for any other length the
    // lap is not empty, so each round makes progress.
    for (uint64_t done = 0; done < length;) {
        const uint64_t n = std::min<uint64_t>(lap.size(), length - done);
        crc.process_bytes(lap.data(), size_t(n));
        done += n;
    }
    return crc.checksum();
}

// ---- annotations of a test body

struct BodyAnnotation {
    // Absolute CPU address, the test's load address plus the annotation's offset in the body.
    uint16_t address = 0;
    // Source place as `file:line`, put in messages and log lines.
    std::string site;
    // An assertion: the claim as written, compiled, and its message.
    std::string claim;
    // Set for an assertion and empty for a debug action. check_annotations fills exactly one of
    // `condition` and `debug`, and visit_annotations relies on that when it reads `debug` without
    // testing it.
    std::optional<debugger::Condition> condition;
    std::optional<std::string> message;
    // A debug action, when this is not an assertion.
    std::optional<debugger::DebugAction> debug;
};

// Parses and compiles all annotations before run_test touches the machine, so a malformed one is
// reported as the test's error even if execution would not have reached it. The order of the raw
// annotations is kept.
Result<std::vector<BodyAnnotation>> check_annotations(const TestCase& test, uint16_t address) {
    std::vector<BodyAnnotation> out;
    out.reserve(test.annotations.size());
    for (const RawAnnotation& raw : test.annotations) {
        BodyAnnotation a;
        a.address = uint16_t(address + raw.offset);
        a.site = fmt::format("{}:{}", raw.file, raw.line);
        const std::string_view text = text::trim_start(raw.text);
        const std::string_view keyword = debugger::annotation_keyword(text);
        // Taken before the keyword is looked at, because both kinds use it: assertions store it,
        // and the debug parser takes it as an argument.
        a.message = debugger::annotation_quoted_message(text);
        if (keyword == "!debug") {
            a.debug = debugger::parse_debug_annotation(text, a.message);
            if (!a.debug) return Error(fmt::format("{}: debug has no operand", a.site));
        } else if (keyword == "!assert") {
            std::optional<std::string> claim = debugger::assert_condition_text(text);
            if (!claim) return Error(fmt::format("{}: assert has no condition", a.site));
            Result<debugger::Condition> compiled = debugger::Condition::compile(*claim);
            if (!compiled)
                return Error(fmt::format("{}: assert does not parse: {}", a.site, compiled.error().to_string()));
            // Moved only now, after compile has read the text; the wording is kept for the failure
            // message.
            a.claim = std::move(*claim);
            a.condition = std::move(*compiled);
        } else {
            return Error(fmt::format("{}: `{}` is not an annotation a test body can carry", a.site, keyword));
        }
        out.push_back(std::move(a));
    }
    return out;
}

// What the annotations at the program counter say before the instruction runs.
void visit_annotations(sn::SpectrumNext& m, const std::vector<BodyAnnotation>& annotations, ScriptHost* script,
                       std::vector<std::string>& failures) {
    // Read once, so the annotations to visit are fixed by where the CPU stood on entry, even if a
    // script hook runs in between.
    const uint16_t pc = m.pc();
    // The scan covers the full list, so several annotations at one address are all handled, in
    // list order. Inside a loop of the test body they are handled on each pass, and a failing
    // assertion adds a line each time.
    for (const BodyAnnotation& a : annotations) {
        if (a.address != pc) continue;
        if (a.condition) {
            // A machine that offers no debug access cannot evaluate the condition, and that counts
            // as a failed assertion rather than a pass.
            const debugger::DebugAccess* access = m.as_debug_access();
            if (access && a.condition->holds(*access)) continue;
            failures.push_back(a.message ? fmt::format("assert failed at {} — {} ({})", a.site, *a.message, a.claim)
                                         : fmt::format("assert failed at {} ({})", a.site, a.claim));
        } else if (a.debug->kind == debugger::DebugAction::Kind::Text) {
            logging::info(kTarget, "{} — {}", a.site, a.debug->text);
        } else if (!script) {
            // Recorded as a failure, not an error, so the test goes on running.
            failures.push_back(fmt::format("{}: debug calls `{}` and no --script is loaded", a.site, a.debug->text));
        } else {
            script->call_hook(HookCall{a.debug->text, {}, {}}, m, m.frame_count());
            // Done after each hook call instead of once at the end of the test.
            script->flush_prints();
        }
    }
}

// The checks after the halt, each failure in command order; an unknown register is the
// test's error instead.
Result<std::vector<std::string>> check_after_halt(sn::SpectrumNext& m, const TestCase& test, uint64_t t_states,
                                                  uint8_t start_slot7, std::vector<std::string> failures) {
    // Set-up commands match none of the branches and are passed over. `failures` arrives holding
    // what the annotations found, so those lines stay ahead of the ones added here.
    for (const TestCommand& command : test.commands) {
        if (const auto* r = std::get_if<TestCommand::AssertReg>(&command.command)) {
            const NamedRegister reg = TRY(named_register(r->register_name));
            const uint16_t got = read_register(m, reg);
            // The register value of a half lies in 0 to 255, so an expected value above that
            // cannot match it.
            if (got != r->value)
                failures.push_back(fmt::format("assert_reg {}: expected {}, got {}", text::to_upper(r->register_name),
                                               r->value, got));
        } else if (const auto* mem = std::get_if<TestCommand::AssertMem>(&command.command)) {
            if (auto failure = check_mem(m, mem->span, start_slot7)) failures.push_back(std::move(*failure));
        } else if (const auto* c = std::get_if<TestCommand::AssertChecksum>(&command.command)) {
            // Both the length and the location come from the command; the span is read from memory
            // as the halted program left it.
            const uint32_t got = span_crc(m, c->at, c->length, start_slot7);
            if (got != c->crc) failures.push_back(fmt::format("assert_checksum: expected ${:08X}, got ${:08X}", c->crc, got));
        } else if (const auto* cycles = std::get_if<TestCommand::AssertCycles>(&command.command)) {
            // An upper bound, not an exact count: with a limit of 100, taking 100 passes and 101
            // fails.
            if (t_states > cycles->value)
                failures.push_back(fmt::format("assert_cycles: expected at most {}, took {}", cycles->value, t_states));
        }
    }
    return failures;
}

}  // namespace

// ---- one test

void set_mmu_slots(sn::SpectrumNext& machine, std::span<const uint8_t> slots) {
    // Slots 0 to 7 all exist: none of these can fail.
    for (size_t i = 0; i < slots.size() && i < 8; ++i) (void)machine.set_mmu_slot(uint8_t(i), slots[i]);
}

// Works in a fixed order: check annotations, set the start state, place the body, apply set-up
// commands, set the program counter, run, check. An error return means the test could not be
// carried out; a report means it ran, with or without failures.
Result<TestReport> run_test(sn::SpectrumNext& m, const TestCase& test, bool keep_mapping, ScriptHost* script) {
    if (!test.address) return Error(fmt::format("test `{}` does not fit below $10000", test.name));
    const uint16_t address = *test.address;
    // Done before the first change to the machine.
    const std::vector<BodyAnnotation> annotations = TRY(check_annotations(test, address));

    // The start state.
    std::array<uint8_t, 8> start_slots{};
    if (keep_mapping) {
        for (uint8_t i = 0; i < 8; ++i) {
            const uint8_t page = m.map.slots[i];
            // A slot showing ROM is noted as 0xFF, which is what map_window will later hand to
            // set_mmu_slot. The start pages are only recorded here; the mapping itself is
            // untouched.
            start_slots[i] = page >= next::kFirstRomPage ? 0xFF : page;
        }
    } else {
        // The mapping has to be in place before the body and the init_mem spans are written, as
        // their CPU addresses are resolved through it.
        set_mmu_slots(m, test.state.slots);
        std::copy_n(test.state.slots.begin(), std::min<size_t>(8, test.state.slots.size()), start_slots.begin());
    }
    // Index 1 is SP in the numbering of kRegisters. An init_reg for `sp` comes later and replaces
    // this value.
    m.set_register(1, test.state.sp);
    m.set_interrupts_enabled(test.state.interrupts);
    // A machine still marked as halted would skip the run loop entirely and go straight to the
    // checks.
    m.set_halted(false);
    const uint8_t start_slot7 = start_slots[kWindowSlot];

    // The body. A byte that would land in ROM or past the RAM would leave the test
    // running whatever was there, so the test fails instead.
    for (size_t i = 0; i < test.body.size(); ++i) {
        const uint16_t at = uint16_t(address + i);
        // The body is written ahead of the set-up commands, so an init_mem that overlaps it wins.
        if (!place_byte(m, at, test.body[i]))
            return Error(fmt::format("test `{}`: its body's byte at ${:04X} falls in ROM or beyond the RAM and "
                                     "cannot be placed",
                                     test.name, at));
    }

    // The set-up commands. The limit that init_cycle_limit gives replaces the test's.
    uint64_t limit = test.cycle_limit;
    // Commands take effect in the order written, so a later one overrides an earlier one for the
    // same register, byte or limit. Assertions are ignored until the halt.
    for (const TestCommand& command : test.commands) {
        if (const auto* r = std::get_if<TestCommand::InitReg>(&command.command)) {
            write_register(m, TRY(named_register(r->register_name)), r->value);
        } else if (const auto* mem = std::get_if<TestCommand::InitMem>(&command.command)) {
            TRY(apply_init_mem(m, mem->span, start_slot7));
        } else if (const auto* l = std::get_if<TestCommand::InitCycleLimit>(&command.command)) {
            limit = l->value;
        }
    }

    // Index 0 is the program counter. It is set after every other preparation, just before the
    // first step.
    m.set_register(0, address);
    std::vector<std::string> failures;
    uint64_t t_states = 0;
    // Every instruction takes T-states of its own, so a test within its limit never needs
    // more steps than that; the step count only bounds a machine that reports none.
    uint64_t steps = 0;
    // The halt flag was cleared above, so at least one instruction runs. Annotations are visited
    // before each step, which means one placed on the halting instruction itself is still seen.
    while (!m.halted()) {
        visit_annotations(m, annotations, script, failures);
        const uint32_t t = m.step();
        const uint32_t waits = m.last_step_t_states();
        // The values are unsigned, so a plain subtraction could wrap to a huge number and trip the
        // limit. With t = 11 and waits = 3 the count grows by 8; with t = 3 and waits = 4 it grows
        // by 0.
        t_states += t > waits ? t - waits : 0;
        ++steps;
        // Tested after the step, so reaching the limit exactly is allowed. A step that goes over
        // it fails the test even if that same step halted the CPU.
        if (t_states > limit || steps > limit) {
            failures.push_back(fmt::format("test `{}` did not halt within {} T-states", test.name, limit));
            // The after-halt checks are skipped, as the machine has not reached the state they
            // describe. Failures already found by annotations are kept.
            return TestReport{std::move(failures), limit};
        }
    }
    failures = TRY(check_after_halt(m, test, t_states, start_slot7, std::move(failures)));
    return TestReport{std::move(failures), t_states};
}

// ---- the run

SdCardSet test_cards(const Args& args) {
    SdCardSet cards;
    // A card path that did not come from the command line leaves the slot empty, so the test does
    // not depend on it.
    if (args.sd0_from_cli) cards.sd0 = args.sd0;
    if (args.sd1_from_cli) cards.sd1 = args.sd1;
    cards.read_only = true;
    return cards;
}

Status attach_sd_cards(sn::SpectrumNext& machine, const SdCardSet& cards) {
    if (cards.sd0)
        TRY_CTX(fmt::format("SD card {}", cards.sd0->string()),
                machine.attach_sd_slot(0, *cards.sd0, cards.read_only, /*need_writable=*/false));
    if (cards.sd1)
        TRY_CTX(fmt::format("SD card {}", cards.sd1->string()),
                machine.attach_sd_slot(1, *cards.sd1, cards.read_only, /*need_writable=*/false));
    return ok();
}

namespace {

// A failure that ends the whole run.
struct Fatal {
    Error error;
};

// Needs no ROM files: the boot ROM is filled with 0xFF and switched off, since put_image supplies
// the program directly.
std::unique_ptr<sn::SpectrumNext> blank_next() {
    const std::vector<uint8_t> rom(next::kBootRomBytes, 0xFF);
    return std::make_unique<sn::SpectrumNext>(rom, /*bootrom_active=*/false, next::Board::Ks3, next::RamConfig::FourMb);
}

// Used both for the machine that saves the ready state and for those that restore it, so the two
// are built with the same ROM directory, board and RAM size.
Result<std::unique_ptr<sn::SpectrumNext>> booting_next(const std::filesystem::path& roms_dir) {
    const std::vector<uint8_t> rom = TRY(sn::load_boot_rom(roms_dir));
    return std::make_unique<sn::SpectrumNext>(rom, /*bootrom_active=*/true, next::Board::Ks3, next::RamConfig::FourMb);
}

// The image as the test file names it, read once.
struct Image {
    std::filesystem::path path;
    // The bytes the digest was checked against; the txi, hex and flat formats are loaded from here
    // rather than from the file again.
    std::vector<uint8_t> bytes;
};

// Puts the image into a machine built for one test.
Status put_image(sn::SpectrumNext& m, const Image& image, const TestCase& test, const Args& args) {
    const std::string ext = machines::file_extension_lower(image.path);
    // These formats are loaded by path. Whatever mapping the load leaves, run_test sets the slots
    // from the test's own state afterwards.
    if (ext == "nex" || ext == "sna" || ext == "snx" || ext == "z80") return m.load_program_file(image.path);
    if (ext == "txi") {
        TRY_CTX(image.path.string(), m.load_txi_bytes(image.bytes, /*reset_map=*/true));
        return ok();
    }
    if (ext == "hex") {
        // The records carry CPU addresses, so the test's slots must be mapped first; otherwise the
        // data would land in pages the test does not see.
        set_mmu_slots(m, test.state.slots);
        const std::vector<HexRecord> records = TRY_CTX(image.path.string(), parse_intel_hex(image.bytes));
        for (const HexRecord& r : records) m.write_memory(r.address, r.data);
        return ok();
    }
    if (!args.image_org)
        return Error(fmt::format("{} is a flat image with no load address: give it with --image-org",
                                 image.path.string()));
    const uint32_t org = *args.image_org;
    // The end may touch 0x10000 but not pass it: 0x4000 bytes at 0xC000 fit, 0x4001 do not. The
    // sum is wider than 16 bits, so it cannot wrap back into range.
    if (org + image.bytes.size() > kAddressSpace)
        return Error(fmt::format("{} is {} bytes and does not fit at {}", image.path.string(), image.bytes.size(),
                                 hex4(org)));
    // Same order as for hex: map first, then write at the CPU address.
    set_mmu_slots(m, test.state.slots);
    m.write_memory(uint16_t(org), image.bytes);
    return ok();
}

// One run of one test file. It keeps references to the arguments and the output stream, which must
// outlive it, and counts results from zero, so an object serves a single call of run.
class SuiteRun {
public:
    SuiteRun(const Args& args, std::optional<std::filesystem::path> config_path, std::ostream& out)
        : args_(args), config_path_(std::move(config_path)), out_(out) {}

    // Maps the outcome to an exit status: 1 for a script that does not load, for an error that
    // stops the run, or for any failed test. The script is loaded before the test file is read.
    int run() {
        // The engine is built whether or not a script comes; only a loaded one is used.
        std::unique_ptr<ScriptHost> host = make_script_host();
        ScriptHost* script = nullptr;
        if (args_.script) {
            Result<std::string> text = read_script_file(*args_.script);
            Status loaded = text ? host->load(*text, args_.script->string()) : Status(text.error());
            if (!loaded) {
                logging::error(kProgram, "script {}: {}", args_.script->string(), loaded.error().to_string());
                return 1;
            }
            script = host.get();
        }
        if (Status done = run_all(script); !done) {
            logging::error(kProgram, "{}", done.error().to_string());
            return 1;
        }
        return failed_ == 0 ? 0 : 1;
    }

private:
    // Flushes each line and then looks at the stream state, so a failed write is noticed at that
    // line. Callers use TRY, which makes it end the run.
    Status line(std::string_view text) {
        out_ << text << '\n';
        out_.flush();
        if (!out_) return Error("writing the test results to standard output failed");
        return ok();
    }

    // Errors returned from here stop the suite, such as an unreadable file, a digest mismatch or
    // an image that cannot be loaded. Errors from run_test do not; they are turned into that
    // test's failure.
    Status run_all(ScriptHost* script) {
        const SdCardSet cards = test_cards(args_);
        const std::filesystem::path& test_path = *args_.run_tests;
        const Result<std::vector<uint8_t>> text = platform::read_bounded(test_path, platform::kMaxSymbolFileBytes);
        if (!text) return text.error().root_cause().context(fmt::format("reading {}", test_path.string()));
        // A bare file name has no parent path, so the current directory is used; `a/b` gives `a`.
        const std::filesystem::path folder =
            test_path.has_parent_path() ? test_path.parent_path() : std::filesystem::path(".");
        const TestFile file = TRY_CTX(
            test_path.string(),
            load_test_file(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), folder));

        Image image{file.image, {}};
        Result<std::vector<uint8_t>> bytes = platform::read_bounded(image.path, platform::kMaxProgramFileBytes);
        if (!bytes) return bytes.error().root_cause().context(fmt::format("the tests' image {}", image.path.string()));
        image.bytes = std::move(*bytes);
        // Addresses and expectations in the test file belong to one exact build of the image, so a
        // changed image stops the run before any test starts.
        const std::string digest = base::blake3_hex(image.bytes);
        if (digest != file.blake3)
            return Error(fmt::format("{} is not the image these tests were linked against: blake3 {}, expected {}",
                                     image.path.string(), digest, file.blake3));

        std::optional<std::vector<uint8_t>> ready_state;
        // Made once and shared, so booting and loading are not repeated for each test.
        if (file.ready) ready_state = TRY(obtain_ready_state(file, image, cards));

        // Each test gets a newly built machine, so memory and registers left by one cannot reach
        // the next.
        for (const TestCase& test : file.tests) {
            std::unique_ptr<sn::SpectrumNext> m;
            if (ready_state) {
                m = TRY(booting_next(args_.roms_dir));
                TRY(attach_sd_cards(*m, cards));
                TRY(m->load_state(*ready_state));
            } else {
                m = blank_next();
                TRY(attach_sd_cards(*m, cards));
                TRY(put_image(*m, image, test, args_));
            }
            // keep_mapping is true just when the machine came from the ready state, whose own
            // slots must then stay as they are.
            Result<TestReport> report = run_test(*m, test, ready_state.has_value(), script);
            // The machine is released before the results are printed; the report holds its own
            // strings and does not need it.
            m.reset();
            std::vector<std::string> failures = report ? std::move(report->failures)
                                                       : std::vector<std::string>{report.error().to_string()};
            if (failures.empty()) {
                ++passed_;
                TRY(line(fmt::format("test {} ... ok", test.name)));
                continue;
            }
            ++failed_;
            TRY(line(fmt::format("test {} ... FAILED", test.name)));
            for (const std::string& failure : failures) {
                // The code is chosen by wording, so this phrase has to stay in step with the
                // message run_test writes when the limit is passed.
                const int code = failure.find("did not halt") != std::string::npos ? 1104 : 1091;
                TRY(line(fmt::format("Error [E{}]: {}", code, failure)));
                TRY(line(fmt::format("{}:{}", test.file, test.line)));
            }
        }
        TRY(line(fmt::format("test result: {} passed, {} failed", passed_, failed_)));
        // Only printed when something failed, with the plural fitted to the count: `1 test
        // failed`, `2 tests failed`.
        if (failed_ != 0) TRY(line(fmt::format("Error [E1138]: {} test{} failed", failed_, failed_ == 1 ? "" : "s")));
        return ok();
    }

    // Gives the saved state from the cache when it can, otherwise boots, loads and runs to the
    // ready point.
    Result<std::vector<uint8_t>> obtain_ready_state(const TestFile& file, const Image& image, const SdCardSet& cards);

    const Args& args_;
    const std::optional<std::filesystem::path> config_path_;  // the boot-state cache lives beside it
    std::ostream& out_;
    uint64_t passed_ = 0;
    uint64_t failed_ = 0;
};

// The Next booted from the card, the image loaded by the card's own loader and run up
// to its ready point: a savestate that every test starts from. A warm cache skips it all.
Result<std::vector<uint8_t>> SuiteRun::obtain_ready_state(const TestFile& file, const Image& image,
                                                          const SdCardSet& cards) {
    // Checked ahead of the cache, so a missing card is an error even when a state might have been
    // stored.
    if (!cards.sd0) return Error("a test file with a `ready` point needs a card: pass --sd");
    const Ready ready = *file.ready;
    std::optional<uint64_t> key;
    if (!args_.no_boot_cache) {
        // The key covers the image digest and the ready address, along with the loader ROM and the
        // card, so a change to the image or the ready point does not pick up an older state.
        key = boot_state_key(fmt::format("next ready {} {:04X}", file.blake3, ready.address),
                             args_.roms_dir / "tbblue_loader.rom", cards.sd0);
        // A miss is not an error: control falls through to the full boot, which then stores its
        // result.
        if (std::optional<platform::LargeBytes> cached = boot_state_load(config_path_, *key))
            return std::vector<uint8_t>(cached->begin(), cached->end());
    }

    std::unique_ptr<sn::SpectrumNext> m = TRY(booting_next(args_.roms_dir));
    TRY(attach_sd_cards(*m, cards));
    // If the machine settled while still in firmware, there is no system to load the image with,
    // so the reason for the stop is reported instead.
    if (boot_until_idle(*m, kDefaultMaxBootFrames).in_firmware)
        return Error(fmt::format("{} was not loaded: {}", image.path.string(), firmware_stop_reason(*m)));
    // No key is held down when the loader starts.
    m->set_key_rows(kNoKeys);
    TRY(run_nexload(*m, image.path, {}, {}, NexRoute::Auto));
    uint64_t t_states = 0;
    uint64_t steps = 0;  // bounds a machine that reports no T-states, as in run_test
    // Compared before each step, so the instruction at the ready address has not run yet when the
    // state is saved.
    while (m->pc() != ready.address) {
        // Unlike run_test, this stops once the limit is reached: with a limit of 100, a count of
        // 100 short of the ready point is already an error.
        if (t_states >= ready.cycle_limit || steps++ >= ready.cycle_limit)
            return Error(fmt::format("the image did not reach its ready point ${:04X} within {} T-states; PC is ${:04X}",
                                     ready.address, ready.cycle_limit, m->pc()));
        t_states += m->step();
    }
    std::vector<uint8_t> state = TRY(m->save_state(/*compress=*/false));
    m.reset();
    // Skipped when the cache is turned off, as no key was made. The state is returned either way,
    // so the tests do not depend on it having been stored.
    if (key) boot_state_save(config_path_, *key, state);
    return state;
}

}  // namespace

// Builds a new SuiteRun per call, so the counts do not carry over between calls.
int run_test_suite(const Args& args, const std::optional<std::filesystem::path>& config_path, std::ostream& out) {
    return SuiteRun(args, config_path, out).run();
}

int run_test_suite(const Args& args, const std::optional<std::filesystem::path>& config_path) {
    return run_test_suite(args, config_path, std::cout);
}

}  // namespace korvale::frontend
