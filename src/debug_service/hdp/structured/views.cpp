/*
 * Shapes session and machine data into the JSON that typed views carry. Each function builds a new
 * value from its arguments and keeps nothing between calls. Lists follow the order of their input,
 * except the backtrace, which is turned round. Source positions come from the machine's SLD tables
 * and are null when none are loaded or no position is found.
 */
#include "debug_service/hdp/structured/views.hpp"

#include <chrono>
#include <cmath>

#include "debugger/memory_windows.hpp"
#include "debugger/session.hpp"
#include "debugger/sld.hpp"
#include "debug_service/hdp/structured/status.hpp"
#include "debug_service/positions.hpp"
#include "machines/machine.hpp"

namespace korvale::debug_service::hdp::structured {

namespace {

json source_or_null(const std::optional<debugger::SourcePos>& pos) {
    return pos ? source_object_json(*pos) : json(nullptr);
}

json page_or_null(std::optional<uint8_t> page) { return page ? json(*page) : json(nullptr); }

}  // namespace

json milliseconds_json(std::chrono::nanoseconds d) {
    // Whole seconds and the rest are converted apart: 2'016'500'000 ns is 2 s and 16'500'000 ns,
    // so 2000.0 + 16.5 = 2016.5 ms.
    const double ms = double(d.count() / 1'000'000'000) * 1000.0 + double(d.count() % 1'000'000'000) / 1e6;
    return std::isfinite(ms) ? json(ms) : json(nullptr);
}

json breakpoint_list_json(std::span<const SortedDescription> descriptions, const debugger::DebugSession& session) {
    json list = json::array();
    for (const auto& [id, pc, label] : descriptions) {
        json o = json::object();
        o["id"] = id;
        o["label"] = json_string_value(label);
        // A description may have no pc; the member is then null, not left out.
        o["pc"] = pc ? json(*pc) : json(nullptr);
        o["watchpoint"] = session.is_watchpoint(id);
        list.push_back(std::move(o));
    }
    return list;
}

json memory_windows_json(const debugger::MemoryMapWindows& windows, const machines::Machine& machine) {
    json list = json::array();
    for (const auto& w : windows.windows()) {
        json o = json::object();
        o["end"] = w.end;
        // Looked up at the window's first address alone. It differs from page, the declared one,
        // while another page is switched in there.
        o["mapped_page"] = page_or_null(ram_page_at(machine, w.start));
        o["page"] = w.page;
        o["start"] = w.start;
        list.push_back(std::move(o));
    }
    return list;
}

json backtrace_frames_json(std::span<const StackEntry> stack, const machines::Machine& machine) {
    const debugger::Symbols* sld = machine.sld();
    json list = json::array();
    // The test reads i before the step down, so three entries are visited as 2, 1, 0. An empty
    // stack skips the body, and the unsigned i is not used after passing 0.
    for (size_t i = stack.size(); i-- > 0;) {
        json o = json::object();
        o["interrupt"] = (stack[i].flags & 1) != 0;
        o["return_address"] = stack[i].address;
        // Found by address alone: the page mapped there now need not be the one in place when the
        // call was made.
        o["source"] = sld ? source_or_null(sld->source_at(stack[i].address)) : json(nullptr);
        list.push_back(std::move(o));
    }
    return list;
}

json disassembly_lines_json(std::span<const machines::DisassemblyEntry> lines, const machines::Machine& machine) {
    const debugger::Symbols* sld = machine.sld();
    json list = json::array();
    for (const auto& line : lines) {
        // One lookup serves both the page member and the source, so the two agree within a line.
        const std::optional<uint8_t> page = ram_page_at(machine, line.address);
        json o = json::object();
        o["address"] = line.address;
        o["bytes"] = json_string_value(line.bytes);
        o["mnemonic"] = json_string_value(line.text);
        o["page"] = page_or_null(page);
        if (sld)
            o["source"] = source_or_null(page ? sld->source_at_page(*page, line.address) : sld->source_at(line.address));
        else
            o["source"] = nullptr;
        list.push_back(std::move(o));
    }
    return list;
}

json frame_times_json(const debugger::FrameTimeSummary& summary) {
    json o = json::object();
    o["frames"] = summary.frames;
    o["max_ms"] = milliseconds_json(summary.worst);
    o["mean_ms"] = milliseconds_json(summary.mean);
    o["over_budget"] = summary.over_budget;
    o["p99_ms"] = milliseconds_json(summary.p99);
    o["seen"] = summary.total;
    return o;
}

json optional_text_json(std::optional<std::string_view> text) {
    return text ? json_string_value(*text) : json(nullptr);
}

json text_list_json(std::span<const std::string> texts) {
    // Started as an array, so no texts give [] where a default json value would give null.
    json list = json::array();
    for (const auto& t : texts) list.push_back(json_string_value(t));
    return list;
}

}  // namespace korvale::debug_service::hdp::structured
