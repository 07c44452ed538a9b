/*
 * Handlers that turn the words of a line into one call and its outcome into a reply kind: usage
 * for bad words, unsupported for a machine without the feature. The plain views ask the machine
 * directly and ignore their arguments, while layer changes, the PC trace and serial faults go
 * through the debug target. The serial verb alone reports the fault counters; with a subcommand it
 * builds one fault, checks that the machine has a UART and injects it.
 */
#include "debug_service/hdp/device_views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/states.hpp"
#include "debug_service/hdp/words.hpp"
#include "machines/capabilities.hpp"

namespace korvale::debug_service::hdp {

HdpReply hdp_overlays_command(CommandContext& ctx, std::span<const std::string>) {
    return HdpReply::ok(machines::overlays_text(ctx.machine));
}
HdpReply hdp_sprites_command(CommandContext& ctx, std::span<const std::string>) {
    return HdpReply::ok(ctx.machine.sprite_list_text());
}
HdpReply hdp_copper_command(CommandContext& ctx, std::span<const std::string>) {
    return HdpReply::ok(ctx.machine.copper_text());
}
HdpReply hdp_dma_command(CommandContext& ctx, std::span<const std::string>) {
    return HdpReply::ok(ctx.machine.dma_log_text());
}

// A start that is missing or not a decimal number is refused, but an end like that falls back to
// the start: both "sprslots 5" and "sprslots 5 x" ask for slot 5 to slot 5.
HdpReply hdp_sprslots_command(CommandContext& ctx, std::span<const std::string> words) {
    const std::optional<uint64_t> start = words.size() > 1 ? parse_decimal_size(words[1]) : std::nullopt;
    if (!start) return HdpReply::usage("usage: sprslots <start> [end]");
    const uint64_t end = (words.size() > 2 ? parse_decimal_size(words[2]) : std::nullopt).value_or(*start);
    // The pattern RAM has far fewer slots than a byte counts; the machine bounds the list.
    const auto slot = [](uint64_t n) { return uint8_t(std::min<uint64_t>(n, 0xFF)); };
    // Clamped before narrowing, so 300 asks for slot 255; a bare cast would wrap it to 44.
    return HdpReply::ok(ctx.machine.sprite_patterns_view(slot(*start), slot(end)));
}

// Both the name and the state may be absent, and the target gets them that way. A third word that
// is none of the six spellings also leaves the state absent, so it is handled like a line without
// one.
HdpReply hdp_layer_command(CommandContext& ctx, std::span<const std::string> words) {
    const std::optional<std::string_view> name =
        words.size() > 1 ? std::optional<std::string_view>(words[1]) : std::nullopt;
    std::optional<bool> state;
    if (words.size() > 2) {
        const std::string_view w = words[2];
        if (w == "1" || w == "on" || w == "show") state = true;
        if (w == "0" || w == "off" || w == "hide") state = false;
    }
    std::string text = ctx.target.set_layer_state(name, state);
    // Checked after the call because the target's text serves as the message in the unsupported
    // reply too.
    if (!ctx.machine.developer_views()) return HdpReply::unsupported(std::move(text));
    // The text is the only sign of a bad name, so this prefix must stay in step with the wording
    // the target uses.
    if (text.starts_with("unknown ")) return HdpReply::usage(std::move(text));
    return HdpReply::ok(std::move(text));
}

HdpReply hdp_pctrace_command(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 2) return HdpReply::usage("usage: pctrace <file>");
    // Only the Next has its path checked, and before the open call. Other models go straight on to
    // that call, whose answer leads to the unsupported reply below.
    if (ctx.machine.kind() == machines::MachineKind::SpectrumNext)
        if (const Status linked = check_client_path(words[1]); !linked)
            return HdpReply::failed(fmt::format("pctrace error: {}", linked.error().message()));
    const Result<bool> opened = ctx.target.open_pc_trace(words[1]);
    if (!opened) return HdpReply::failed(fmt::format("pctrace error: {}", opened.error().message()));
    // Three outcomes share this result: an error is a failed open, false means the machine has no
    // such trace, and true means the trace is open.
    if (!*opened)
        return HdpReply::unsupported(fmt::format("pctrace is only available on the Next, not {}", ctx.machine.name()));
    return HdpReply::ok(fmt::format("pc-trace -> {}", words[1]));
}

namespace {

constexpr std::string_view kNoUart = "serial: this machine has no UART";

HdpReply serial_report(const machines::Machine& machine) {
    const std::optional<machines::SerialFaultCounters> status = machines::serial_fault_counters(machine);
    if (!status) return HdpReply::unsupported(std::string(kNoUart));
    // Counters equal to a default-made set mean that no fault is pending.
    if (*status == machines::SerialFaultCounters{}) return HdpReply::ok("serial: nothing armed");
    return HdpReply::ok(fmt::format("serial drop={} stall={} delay={} (stall/delay in Fsys cycles)",
                                    status->drop_bytes, status->stall_cycles, status->delay_cycles));
}

}  // namespace

HdpReply hdp_serial_command(CommandContext& ctx, std::span<const std::string> words) {
    // A quoted empty word counts as no subcommand and gets the report as well.
    if (words.size() < 2 || words[1].empty()) return serial_report(ctx.machine);
    using Kind = SerialFault::Kind;
    const std::string_view sub = words[1];
    // Read into a plain value with a flag: g++ 12 at -O3 warns that an optional built by
    // a conditional expression may be read uninitialised.
    uint32_t count = 1;
    bool has_count = false;
    if (words.size() > 2) {
        // A count that does not parse leaves the flag unset. Drop then uses the default, so
        // "serial drop x" drops one byte, while stall and delay refuse, having no default time.
        if (const auto c = parse_hdp_count(words[2])) count = *c, has_count = true;
    }
    SerialFault fault;
    if (sub == "drop") {
        fault = {Kind::Drop, count, false};
    } else if (sub == "stall" || sub == "delay") {
        if (!has_count) return HdpReply::usage(fmt::format("usage: serial {} <ms>", sub));
        fault = {sub == "stall" ? Kind::StallMs : Kind::DelayMs, count, false};
    } else if (sub == "framing-error") {
        fault = {Kind::FramingError, 0, false};
    } else if (sub == "break") {
        const std::string_view w = words.size() > 2 ? std::string_view(words[2]) : std::string_view();
        if (w != "on" && w != "off") return HdpReply::usage("usage: serial break on|off");
        // Break is the one kind that uses the flag; the others pass false.
        fault = {Kind::Break, 0, w == "on"};
    } else if (sub == "clear") {
        fault = {Kind::Clear, 0, false};
    } else {
        return HdpReply::usage("usage: serial [drop [n] | stall <ms> | delay <ms> | framing-error | break on|off | clear]");
    }
    // Comes after the words are read, so a malformed line gets its usage text even on a machine
    // without a UART. Nothing is injected before this point.
    if (!machines::serial_fault_counters(ctx.machine)) return HdpReply::unsupported(std::string(kNoUart));
    ctx.target.inject_serial_fault(fault);
    return HdpReply::ok(fmt::format("serial {} armed", serial_fault_text(fault)));
}

}  // namespace korvale::debug_service::hdp
