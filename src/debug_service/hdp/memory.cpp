/*
 * Handlers that answer one command line each: they parse the words, query the machine or the debug
 * target held in the context, and format the result as a single text reply. Words that do not
 * parse give a usage reply before memory is read or written. Two branches change state: the poke,
 * which gathers its bytes first and hands them over in one write, and the clearing of the recorded
 * frame times. The handlers share nothing but the context, so they need no order among themselves.
 */
#include "debug_service/hdp/memory.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "debugger/debug_access.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"
#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/structured/status.hpp"
#include "debug_service/hdp/words.hpp"

namespace korvale::debug_service::hdp {

namespace {

constexpr std::string_view kMemUsage = "usage: mem <addr|symbol> [len] | mem write <addr|symbol> <byte...>";

HdpReply mem_write(CommandContext& ctx, std::span<const std::string> words) {
    // A line too short to hold an address and an address that does not resolve both end as no
    // value, so one test covers them. Past that test there are at least three words, which the
    // subspan below relies on.
    const auto address = words.size() > 2 ? resolve_address_word(ctx.target, words[2]) : std::nullopt;
    if (!address) return HdpReply::usage("usage: mem write <addr|symbol> <byte...>");
    const auto byte_words = words.subspan(3);
    std::vector<uint8_t> bytes;
    bytes.reserve(byte_words.size());
    for (const auto& w : byte_words)
        if (auto b = parse_byte_word(w)) bytes.push_back(*b);
    // Reached with no byte words at all, or when none of them parses: "mem write 8000 zz" gets
    // this usage text, while "mem write 8000 3E zz" goes on to the reply that names zz.
    if (bytes.empty()) return HdpReply::usage("usage: mem write <addr> <byte...>");
    // Skipping a bad word would move every later byte down one address: the whole line
    // is refused instead, and nothing is written.
    if (bytes.size() != byte_words.size()) {
        // The counts differ, so at least one word failed to parse and the search cannot run to the
        // end; that is what allows the result to be dereferenced.
        const auto bad = std::find_if(byte_words.begin(), byte_words.end(),
                                      [](const std::string& w) { return !parse_byte_word(w); });
        return HdpReply::usage(fmt::format("error: mem write: '{}' is not a byte (hex 00-FF); nothing written", *bad));
    }
    // The reply prints the address through the same 16-bit cast as the write, so it names the
    // place the bytes went to.
    ctx.target.write_memory(uint16_t(*address), bytes);
    return HdpReply::ok(fmt::format("wrote {} byte(s) @ {:04X}", bytes.size(), uint16_t(*address)));
}

// Durations in milliseconds as the frame-time line shows them.
float millis(debugger::FrameDuration d) {
    // Whole seconds and the remainder are converted apart. The remainder's count is divided by
    // 1e9, so FrameDuration has to tick in nanoseconds: 20,000,000 ticks give 0 s plus 0.02 s,
    // shown as 20.00.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = d - seconds;
    return (float(seconds.count()) + float(nanos.count()) / 1e9f) * 1000.0f;
}

}  // namespace

HdpReply hdp_mem_command(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 2) return HdpReply::usage(std::string(kMemUsage));
    // Tested before the address is resolved, so a symbol spelled like the write word is taken as
    // the request to write and not as a place to dump.
    if (is_write_word(words[1])) return mem_write(ctx, words);
    const auto address = resolve_address_word(ctx.target, words[1]);
    if (!address) return HdpReply::usage(std::string(kMemUsage));
    uint32_t length = 16;
    if (words.size() > 2) {
        // A length that is not a count (-1, past the 32-bit range) is refused rather than
        // read as the default: the dump would not be the one asked for.
        const std::optional<uint32_t> n = parse_hdp_count(words[2]);
        if (!n) return HdpReply::usage(std::string(kMemUsage));
        // The cap also keeps the cast to uint16_t below lossless, since 4096 fits in 16 bits.
        length = std::min(*n, kMemDumpLimit);
    }
    const uint16_t start = uint16_t(*address);
    const std::vector<uint8_t> bytes = ctx.target.read_memory(start, uint16_t(length));
    std::string out;
    // A full line takes 54 characters: 4 address digits, 2 spaces, 47 for sixteen bytes with their
    // separators, and the newline. An address past FFFF adds a fifth digit. 56 a line covers both,
    // and the extra 56 allows for a short last line.
    out.reserve(bytes.size() / 16 * 56 + 56);
    for (size_t at = 0; at < bytes.size(); at += 16) {
        // The last line holds what is left: 20 bytes print as a line of 16 and a line of 4.
        // Without the min the subspan would reach past the end of the buffer.
        const auto line = std::span(bytes).subspan(at, std::min<size_t>(16, bytes.size() - at));
        // The line address runs on past FFFF, so a dump that wraps still shows where
        // each line sits relative to the first.
        fmt::format_to(std::back_inserter(out), "{:04X}  {}\n", uint32_t(start) + at,
                       fmt::join(hex_byte_strings(line), " "));
    }
    return HdpReply::ok(std::move(out));
}

HdpReply hdp_nr_command(CommandContext& ctx, std::span<const std::string> words) {
    const auto value = words.size() > 1 ? parse_hdp_number(words[1]) : std::nullopt;
    if (!value) return HdpReply::usage("usage: nr <reg>  (hex, e.g. nr 7 / nr 22 / nr c0)");
    const debugger::DebugAccess* access = ctx.machine.as_debug_access();
    // A machine without debug access answers as unsupported, not as a usage error, because the
    // words themselves were good.
    if (!access) return HdpReply::unsupported("nextreg read not supported by this machine");
    const uint8_t reg = uint8_t(*value);
    return HdpReply::ok(fmt::format("nr {:02X} = {:02X} (raw {:02X})", reg, access->nr(reg), access->nrraw(reg)));
}

HdpReply hdp_state_command(CommandContext& ctx, std::span<const std::string>) {
    const machines::RegisterSnapshot r = ctx.machine.registers();
    // The two interrupt flip-flops are packed into one figure, iff1 as bit 0 and iff2 as bit 1:
    // both set prints 03, iff2 alone 02.
    return HdpReply::ok(fmt::format(
        "pc={:04X} sp={:04X} af={:04X} bc={:04X} de={:04X} hl={:04X} ix={:04X} iy={:04X} i={:02X} im={} iff={:02X}", r.pc,
        r.sp, r.af, r.bc, r.de, r.hl, r.ix, r.iy, r.i, r.im, (r.iff1 ? 1 : 0) | (r.iff2 ? 2 : 0)));
}

HdpReply hdp_isr_command(CommandContext& ctx, std::span<const std::string>) {
    return HdpReply::ok(fmt::format("in_isr={} (pc={:04X})", ctx.machine.in_isr(), ctx.machine.pc()));
}

HdpReply hdp_sym_command(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 2) return HdpReply::usage("usage: sym <name>");
    const std::string& name = words[1];
    // The SLD symbols are asked first because they carry kind, page, traits and source position. A
    // name they lack falls through to the machine's exported symbols, which give an address only.
    if (const debugger::Symbols* sld = ctx.machine.sld())
        if (const debugger::SymbolInfo* info = sld->lookup(name)) {
            std::string out = name;
            const debugger::SymbolKind& k = info->kind;
            if (!k.is_address()) {
                fmt::format_to(std::back_inserter(out), " value={} constant", k.value);
            } else {
                fmt::format_to(std::back_inserter(out), " addr={:04X}", k.address);
                if (k.page) {
                    fmt::format_to(std::back_inserter(out), " bank={}", *k.page);
                    const uint64_t size = sld->model.page_size;
                    // Guards the remainder below against division by zero; without a page size the
                    // reply simply has no phys field.
                    if (size != 0) {
                        // The page's base plus the address's offset within its page. With
                        // 8192-byte pages, page 5 and address C123 give A000 + 0123 = 00A123. The
                        // sum is made in 64 bits so that one past the 32-bit range is left out
                        // instead of being shown wrapped.
                        const uint64_t phys = uint64_t(*k.page) * size + k.address % size;
                        if (phys <= UINT32_MAX) fmt::format_to(std::back_inserter(out), " phys={:06X}", phys);
                    }
                }
            }
            if (!info->flags.empty()) fmt::format_to(std::back_inserter(out), " traits={}", fmt::join(info->flags, ","));
            if (!info->pos.file.empty())
                fmt::format_to(std::back_inserter(out), " at={}:{}", info->pos.file, info->pos.line);
            return HdpReply::ok(std::move(out));
        }
    if (const debugger::SymbolExport* exports = ctx.machine.symbols())
        if (auto address = exports->address_of(name))
            return HdpReply::ok(fmt::format("{} addr={:04X}", name, *address));
    return HdpReply::usage(fmt::format("sym: unknown symbol: {}", name));
}

HdpReply hdp_ft_command(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() > 1 && words[1] == "clear") {
        ctx.session.frame_times.clear();
        return HdpReply::ok("frame times cleared");
    }
    // The budget is one frame's duration on the current machine; the summary counts the frames
    // over it, and the reply prints the same value.
    const auto budget = ctx.machine.frame_duration();
    const auto s = ctx.session.frame_times.summary(budget);
    // Having no frames is an ordinary answer, so it is reported as success.
    if (!s) return HdpReply::ok("no frames recorded yet");
    return HdpReply::ok(fmt::format(
        "frames {} of {} seen \u2014 mean {:.2f}ms p99 {:.2f}ms worst {:.2f}ms; {} over the {:.2f}ms budget", s->frames,
        s->total, millis(s->mean), millis(s->p99), millis(s->worst), s->over_budget, millis(budget)));
}

HdpReply hdp_status_command(CommandContext& ctx, std::span<const std::string>) {
    return HdpReply::ok(json_to_string(structured::structured_status_json(ctx.machine, ctx.session)));
}

}  // namespace korvale::debug_service::hdp
