/*
 * Builds the typed view that goes with a reply, picked by the lower-cased verb. Replies that are
 * JSON already are parsed back, developer views are asked of the machine by name, and the other
 * verbs draw on the machine, the session, the status report, the reply or the typed words. The
 * command has already run, so its arguments are read a second time here, with defaults and limits
 * of their own, and a word that does not read gives null or a fallback, not an error. A verb that
 * matches nothing ends as null.
 */
#include "debug_service/hdp/structured/result_data.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "debugger/debug_access.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"
#include "debug_service/hdp/json_fragments.hpp"
#include "debug_service/hdp/structured/classify.hpp"
#include "debug_service/hdp/structured/status.hpp"
#include "debug_service/hdp/structured/views.hpp"
#include "debug_service/hdp/words.hpp"
#include "debug_service/script_commands.hpp"
#include "machines/capabilities.hpp"
#include "machines/machine.hpp"

namespace korvale::debug_service::hdp::structured {

namespace {

using Words = std::span<const std::string>;

// In bytes. A larger count is cut to this, not refused.
constexpr uint32_t kMemViewLimit = 4096;

// The verbs whose reply is itself JSON.
constexpr std::string_view kJsonReplies[] = {"status", "control", "get", "sd", "audio",
                                             "pmem", "reset", "runframes", "sprslots"};

struct DeveloperView {
    std::string_view verb;
    std::string_view view;
};
constexpr DeveloperView kDeveloperViews[] = {
    {"ov", "overlays"}, {"overlays", "overlays"}, {"ly", "layers"},  {"layer", "layers"}, {"spr", "sprites"},
    {"sprites", "sprites"}, {"dma", "dma"},       {"cop", "copper"}, {"copper", "copper"},
};

// The false turns exceptions off, so text that is not JSON comes back as a discarded value and
// becomes null; with exceptions on it would throw out of the request.
json reply_json(std::string_view reply) {
    json value = json::parse(reply, nullptr, false);
    return value.is_discarded() ? json(nullptr) : value;
}

// A missing word and one that is no HDP count both give the fallback. No limit is applied here;
// mem and d clamp the result themselves.
uint32_t count_or(std::optional<std::string_view> word, uint32_t fallback) {
    const auto n = word ? parse_hdp_count(*word) : std::nullopt;
    return n.value_or(fallback);
}

// The fallback is JSON, so a caller can tell "not given" (null, for dx and dy) from a plain zero
// (for the wheel).
json signed_or(std::optional<std::string_view> word, json fallback) {
    const auto n = word ? parse_signed_decimal(*word) : std::nullopt;
    return n ? json(*n) : fallback;
}

// The resolved number can be wider than 16 bits; testing it before the cast keeps 0x10000 from
// turning into address 0.
std::optional<uint16_t> address_word(CommandContext& ctx, std::optional<std::string_view> word) {
    const auto n = word ? resolve_address_word(ctx.target, *word) : std::nullopt;
    if (!n || *n > 0xFFFF) return std::nullopt;
    return uint16_t(*n);
}

json location_json(uint16_t address, json page, json physical) {
    json o = json::object();
    o["address"] = address;
    o["kind"] = "location";
    o["page"] = std::move(page);
    o["physical_address"] = std::move(physical);
    return o;
}

// The SLD tables are asked first because they also hold page, traits and source position. If none
// are loaded, or they lack the name, the exported symbols are tried, which give an address alone;
// that object has no page_size or traits member at all. A name in neither gives null.
json sym_view(const machines::Machine& machine, const std::string& name) {
    if (const debugger::Symbols* sld = machine.sld())
        if (const debugger::SymbolInfo* s = sld->lookup(name)) {
            const uint32_t page_size = sld->model.page_size;
            json value;
            if (s->kind.type == debugger::SymbolKind::Type::Constant) {
                value = json::object();
                value["kind"] = "constant";
                value["value"] = s->kind.value;
            } else {
                // With page size 0x2000, address 0x8123 on page 10 gives 10 * 0x2000 + 0x0123 =
                // 0x14123. A symbol without a page shows null for both page and physical address.
                const auto physical = symbol_physical_address(*s, page_size);
                value = location_json(s->kind.address, s->kind.page ? json(*s->kind.page) : json(nullptr),
                                      physical ? json(*physical) : json(nullptr));
            }
            json source = json::object();
            source["column"] = s->pos.columns ? json(s->pos.columns->first) : json(nullptr);
            source["file"] = json_string_value(s->pos.file);
            source["line"] = s->pos.line;
            json o = json::object();
            o["name"] = json_string_value(s->name);
            o["page_size"] = page_size;
            o["source"] = std::move(source);
            o["traits"] = text_list_json(s->flags);
            o["value"] = std::move(value);
            return o;
        }
    if (const debugger::SymbolExport* plain = machine.symbols())
        if (const auto address = plain->address_of(name)) {
            json o = json::object();
            o["name"] = json_string_value(name);
            o["source"] = nullptr;
            o["value"] = location_json(*address, nullptr, nullptr);
            return o;
        }
    return nullptr;
}

json machine_view(const CommandContext& ctx) {
    const machines::Machine& machine = ctx.machine;
    const debugger::MachineSwitch& sw = ctx.session.machine_switch;
    const auto board = board_name(machine.next_machine_type());
    json o = json::object();
    o["board"] = board ? json(*board) : json(nullptr);
    // Both parts are needed: a session with no switch target reports false whatever the state
    // says.
    o["complete"] = sw.target.has_value() && sw.state == debugger::MachineSwitch::Completed;
    o["current"] = machines::machine_id(machine.kind());
    o["machine_switch"] = machine_switch_json(sw);
    o["requested"] = ctx.pending_switch ? json(machines::machine_id(*ctx.pending_switch)) : json(nullptr);
    return o;
}

// A bare verb leaves sub empty, which equals neither word, and so ends as null. A null host is
// shown as an empty handler list with loaded false.
json script_view(const ScriptCommands* scripts, Words words, std::string_view reply) {
    const auto sub = word_at(words, 1);
    if (sub == "list") {
        json o = json::object();
        o["handlers"] = text_list_json(scripts ? scripts->handler_names() : std::vector<std::string>{});
        o["loaded"] = scripts && scripts->loaded();
        return o;
    }
    if (sub == "eval") {
        json o = json::object();
        o["value"] = json_string_value(reply);
        return o;
    }
    return nullptr;
}

}  // namespace

json structured_result_data(CommandContext& ctx, Words words, std::string_view reply, const json& status) {
    if (words.empty()) return nullptr;
    const std::string verb = text::to_lower(words[0]);
    const machines::Machine& machine = ctx.machine;
    auto is = [&](std::string_view a, std::string_view b = {}) { return verb == a || (!b.empty() && verb == b); };
    // Shared by the branches below; each one that fills it returns it at once, so members of two
    // verbs do not mix.
    json o = json::object();

    if (std::find(std::begin(kJsonReplies), std::end(kJsonReplies), verb) != std::end(kJsonReplies))
        return reply_json(reply);
    for (const auto& v : kDeveloperViews)
        if (verb == v.verb) {
            const auto view = machines::dev_view_json(machine, v.view);
            return view ? json(*view) : json(nullptr);
        }
    // Taken from the report, not read anew, so data and status show the same registers. The
    // contains test must stay: [] with an absent key on a const object is undefined.
    if (is("reg")) return status.contains("registers") ? status["registers"] : json(nullptr);
    if (is("state")) return json(machines::debug_state_json(machine));
    if (is("frame")) {
        o["frame"] = machine.frame_count();
        return o;
    }
    if (is("isr")) {
        o["in_isr"] = machine.in_isr();
        o["pc"] = machine.pc();
        return o;
    }
    if (is("nr")) {
        const debugger::DebugAccess* access = machine.as_debug_access();
        const auto reg = word_at(words, 1) ? parse_hdp_number(words[1]) : std::nullopt;
        // The range test comes before the casts to uint8_t, which would turn 0x107 into register
        // 7.
        if (!access || !reg || *reg > 0xFF) return nullptr;
        o["raw"] = access->nrraw(uint8_t(*reg));
        o["readback"] = access->nr(uint8_t(*reg));
        o["register"] = *reg;
        return o;
    }
    if (is("mem")) {
        // Here the word stands where an address would; without this test it would go to the
        // address resolver.
        if (word_at(words, 1) == "write") return nullptr;
        const auto address = address_word(ctx, word_at(words, 1));
        if (!address) return nullptr;
        const uint32_t length = std::min(count_or(word_at(words, 2), 16), kMemViewLimit);
        o["address"] = *address;
        // Cut again at the top of memory, so the read does not run past 0xFFFF: at 0xFFF8 with the
        // default 16, 0x10000 - 0xFFF8 leaves 8 bytes. At address 0 that difference is 0x10000,
        // too big for uint16_t, but the earlier clamp to 4096 then wins.
        o["bytes"] = json_byte_array(machine.read_memory(*address, uint16_t(std::min<uint32_t>(length, 0x10000u - *address))));
        o["view"] = "cpu";
        return o;
    }
    if (is("d", "disasm")) {
        const auto address = address_word(ctx, word_at(words, 1));
        if (!address) return nullptr;
        const uint32_t count = std::min(count_or(word_at(words, 2), 8), kDisasmLimit);
        o["instructions"] = disassembly_lines_json(machine.disassemble(*address, count), machine);
        o["view"] = "cpu";
        return o;
    }
    if (is("bt", "backtrace")) {
        std::vector<StackEntry> stack;
        // The machine hands over bare addresses, so flags is 0 and the view shows interrupt as
        // false. The order is kept as it comes; backtrace_frames_json does the reversing.
        for (uint16_t address : machine.call_stack()) stack.push_back({address, 0});
        o["frames"] = backtrace_frames_json(stack, machine);
        return o;
    }
    if (is("ft", "frametimes")) {
        const auto budget = machine.frame_duration();
        const auto summary = ctx.session.frame_times.summary(budget);
        o["budget_ms"] = milliseconds_json(budget);
        // Without a summary the stats are null, but the budget is still given.
        o["stats"] = summary ? frame_times_json(*summary) : json(nullptr);
        return o;
    }
    if (is("bp", "wp")) {
        // Both verbs get the whole list; its watchpoint member tells the two kinds apart.
        const auto sorted = debugger::collect_sorted_by_id(ctx.session.descriptions);
        o["breakpoints"] = breakpoint_list_json(sorted, ctx.session);
        return o;
    }
    if (is("map")) {
        o["windows"] = memory_windows_json(ctx.session.windows, machine);
        return o;
    }
    if (is("key")) {
        // key and mouse echo the typed words and ask the machine nothing, so a count that does not
        // read shows as the default.
        o["frames"] = count_or(word_at(words, 2), 8);
        o["key"] = optional_text_json(word_at(words, 1));
        return o;
    }
    // The words run dx, dy, buttons, wheel: "mouse 5 -3 1" gives dx 5, dy -3, buttons 1 and, with
    // no fourth word, wheel 0.
    if (is("mouse")) {
        o["buttons"] = count_or(word_at(words, 3), 0);
        o["dx"] = signed_or(word_at(words, 1), nullptr);
        o["dy"] = signed_or(word_at(words, 2), nullptr);
        o["wheel"] = signed_or(word_at(words, 4), 0);
        return o;
    }
    if (is("serial")) {
        if (!machine.serial_status()) return nullptr;
        // A machine with a serial status but no fault counters is shown with a default set, while
        // one without a serial status gave null above.
        const auto faults = machines::serial_fault_counters(machine).value_or(machines::SerialFaultCounters{});
        o["delay_cycles"] = faults.delay_cycles;
        o["drop"] = faults.drop_bytes;
        o["stall_cycles"] = faults.stall_cycles;
        return o;
    }
    if (is("script")) return script_view(ctx.script, words, reply);
    if (is("machine")) return machine_view(ctx);
    if (is("sym") && words.size() > 1) return sym_view(machine, words[1]);
    return nullptr;
}

}  // namespace korvale::debug_service::hdp::structured
