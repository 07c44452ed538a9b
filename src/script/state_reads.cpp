// The machine reads of the script library: registers, memory, NextREGs, flags,
// paging fields, symbols, source positions, the annotation and the timing values.
// Each reads through the running hook's event context; without one it gives its
// no-value result (-1, false or an empty map) and touches nothing.
#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "base/text.hpp"
#include "debugger/condition.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"
#include "script/event_context.hpp"
#include "script/host.hpp"
#include "script/warnings.hpp"

namespace korvale::script {
namespace {

using rhai::Map;
using rhai::Value;

// Used for the text of the warning alone. parse_register_name decides what is accepted, so a name
// added there must be added here by hand.
constexpr std::string_view kRegisterNames =
    "a, f, b, c, d, e, h, l, af, bc, de, hl, ix, iy, sp, pc, i, r, af', af2, bc', bc2, de', de2, hl', hl2, im, "
    "iff1, iff2, halt";
constexpr std::string_view kFlagNames = "fs, fz, fh, fpv, fp, fn, fc";

// One named part of a packed word. cut is a plain function pointer, so the lambdas in the tables
// can capture nothing.
struct Field {
    std::string_view name;
    uint64_t (*cut)(uint64_t packed);
};
// Each entry brings its bits down to bit 0 and masks them. For 0x501000100 the bank is 5 and
// conmem and hold_on are 1. active has no bit of its own: it is 1 when automap or conmem is.
constexpr Field kDivMmcFields[] = {
    {"automap", [](uint64_t p) { return p & 1; }},
    {"conmem", [](uint64_t p) { return p >> 8 & 1; }},
    {"mapram", [](uint64_t p) { return p >> 16 & 1; }},
    {"active", [](uint64_t p) { return uint64_t((p & 1) || (p >> 8 & 1)); }},
    {"bank", [](uint64_t p) { return p >> 32 & 0xFF; }},
    {"hold_on", [](uint64_t p) { return p >> 24 & 1; }},
    {"hold_off", [](uint64_t p) { return p >> 40 & 1; }},
};
// Must list the names of the table above, since the warning shows this text and not the table.
constexpr std::string_view kDivMmcNames = "automap, conmem, mapram, active, bank, hold_on, hold_off";
// rom_bank and bank are two names for the same bits.
constexpr Field kRomPagingFields[] = {
    {"rom_bank", [](uint64_t p) { return p >> 24 & 0xFF; }},
    {"bank", [](uint64_t p) { return p >> 24 & 0xFF; }},
    {"rom1ffd", [](uint64_t p) { return p & 1; }},
    {"rom7ffd", [](uint64_t p) { return p >> 8 & 1; }},
    {"config", [](uint64_t p) { return p >> 16 & 1; }},
    {"altrom", [](uint64_t p) { return p >> 32 & 1; }},
};
constexpr std::string_view kRomPagingNames = "rom_bank, bank, rom1ffd, rom7ffd, config, altrom";

void warn_unknown_name(std::string_view function, std::string_view argument, std::string_view accepted) {
    // Keyed by function and argument together, so the same wrong name given to reg and to flag
    // warns for each, while a hook that repeats one mistake every frame logs it once.
    if (!warned_unknown_names().first({std::string(function), std::string(argument)})) return;
    logging::warn(kScriptTarget,
                  "[script] {}(\"{}\"): unknown name — the value returned is the same one that means \"outside an "
                  "event\", so it will read as data. Accepted: {}",
                  function, argument, accepted);
}

const debugger::DebugAccess* machine() {
    const EventContext* ctx = event_context();
    return ctx ? ctx->access : nullptr;
}

// Runs read when there is a machine and casts its result, so lambdas returning bytes, words or
// longer counts all give the script the same integer type.
template <class F>
int64_t read_or_none(F read) {
    const debugger::DebugAccess* a = machine();
    return a ? int64_t(read(*a)) : -1;
}

// Shared by dm and rompg, which differ in the table and in the member function that packed points
// to. The name is looked up before the machine, so a misspelt name warns even outside a hook,
// while a known one gives a silent -1 there. Names must match exactly: "Automap" is unknown, as
// nothing here lowers the case.
template <size_t N>
int64_t field_read(std::string_view function, const std::string& name, const Field (&fields)[N],
                   std::string_view accepted, uint64_t (debugger::DebugAccess::*packed)() const) {
    for (const Field& f : fields)
        if (!name.empty() && f.name == name) return read_or_none([&](const auto& a) { return f.cut((a.*packed)()); });
    warn_unknown_name(function, name, accepted);
    return -1;
}

// Why a lookup failed. The script gets the same empty map for all three, so the log is where they
// can be told apart.
enum class SymbolMiss { OutsideEvent, NotFound, NothingLoaded };

void warn_symbol(std::string_view name, SymbolMiss why) {
    // Keyed by the name and not by the reason: once a name has warned, a later miss of it for
    // another cause stays silent.
    if (!warned_symbol_lookups().first({"sym", std::string(name)})) return;
    switch (why) {
    case SymbolMiss::OutsideEvent:
        logging::warn(kScriptTarget, "[script] sym(\"{}\"): called outside an event, so nothing was read", name);
        break;
    case SymbolMiss::NotFound:
        logging::warn(kScriptTarget, "[script] sym(\"{}\"): no such symbol — is it spelt as the assembler wrote it?",
                      name);
        break;
    case SymbolMiss::NothingLoaded:
        logging::warn(kScriptTarget,
                      "[script] sym(\"{}\"): no symbols are loaded — pass --sld, or use the HDP `sld` command", name);
        break;
    }
}

// Asks the SLD tables first, because they can also give the bank, the file and the line, and then
// the exports, which know an address and nothing more. A name missing from loaded SLD tables still
// gets its chance in the exports.
Map symbol_map(const std::string& name) {
    const debugger::DebugAccess* a = machine();
    if (!a) {
        warn_symbol(name, SymbolMiss::OutsideEvent);
        return {};
    }
    const debugger::Symbols* sld = a->sld();
    const debugger::SymbolExport* exports = a->symbols();
    if (sld && !sld->symbols.empty())
        if (const debugger::SymbolInfo* s = sld->lookup(name)) {
            Map m;
            if (!s->kind.is_address()) {
                // A constant has value in place of addr; kind tells the script which of the two to
                // expect.
                m["value"] = s->kind.value;
                m["kind"] = "constant";
            } else {
                m["addr"] = int64_t(s->kind.address);
                if (s->kind.page) {
                    m["bank"] = int64_t(*s->kind.page);
                    const uint64_t size = sld->model.page_size;
                    // A model with page size 0 gets no phys; the check also keeps the % below from
                    // dividing by zero.
                    if (size != 0) {
                        // Page start plus offset within the page. For 0xC123 in page 5 with pages
                        // of 8192 bytes that is 40960 + 291 = 41251.
                        const uint64_t phys = uint64_t(*s->kind.page) * size + s->kind.address % size;
                        // A result beyond 32 bits is left out and not cut, so the map can hold
                        // bank without phys.
                        if (phys <= UINT32_MAX) m["phys"] = int64_t(phys);
                    }
                }
                m["kind"] = "location";
            }
            if (!s->pos.file.empty()) {
                m["file"] = s->pos.file;
                m["line"] = int64_t(s->pos.line);
            }
            return m;
        }
    if (exports)
        if (std::optional<uint16_t> addr = exports->address_of(name)) {
            Map m;
            m["addr"] = int64_t(*addr);
            m["kind"] = "location";
            return m;
        }
    // Tables that are present but empty count as loaded and give NotFound.
    warn_symbol(name, sld || exports ? SymbolMiss::NotFound : SymbolMiss::NothingLoaded);
    return {};
}

// No machine, no SLD tables and no position for the address all give the same empty map, without a
// warning.
Map source_map(int64_t address) {
    const debugger::DebugAccess* a = machine();
    const debugger::Symbols* sld = a ? a->sld() : nullptr;
    if (!sld) return {};
    const std::optional<debugger::SourcePos> pos = sld->source_at(uint16_t(address));
    if (!pos) return {};
    Map m;
    m["file"] = pos->file;
    m["line"] = int64_t(pos->line);
    // The column keys are absent when the position has no columns, so a script must not count on
    // them.
    if (pos->columns) {
        m["col"] = int64_t(pos->columns->first);
        m["col_end"] = int64_t(pos->columns->second);
    }
    return m;
}

}  // namespace

void register_reads(rhai::Engine& engine, HostState& state) {
    engine.register_fn("reg", [](const std::string& name) -> int64_t {
        // Case is ignored but blanks are not: "AF'" is found and "A " is unknown. The name is
        // judged before the machine is asked for, so a wrong one warns outside a hook as well.
        const debugger::RegisterId id = debugger::parse_register_name(text::to_lower(name));
        if (name.empty() || id == debugger::reg::NONE) {
            warn_unknown_name("reg", name, kRegisterNames);
            return -1;
        }
        return read_or_none([&](const auto& a) { return a.reg(id); });
    });
    engine.register_fn("mem", [](int64_t address) {
        // The address wraps to 16 bits, so mem(0x18000) reads 0x8000.
        return read_or_none([&](const auto& a) { return a.mem(uint16_t(address)); });
    });
    engine.register_fn("pmem", [](int64_t page, int64_t offset) {
        return read_or_none([&](const auto& a) { return a.pmem(uint16_t(page), uint16_t(offset)); });
    });
    engine.register_fn("nr", [](int64_t r) { return read_or_none([&](const auto& a) { return a.nr(uint8_t(r)); }); });
    engine.register_fn("nrraw",
                       [](int64_t r) { return read_or_none([&](const auto& a) { return a.nrraw(uint8_t(r)); }); });
    // False stands for a clear flag, an unknown name and a call outside a hook alike; the unknown
    // name is the one case that is logged.
    engine.register_fn("flag", [](const std::string& name) -> bool {
        const debugger::FlagId id = debugger::parse_flag_name(text::to_lower(name));
        if (name.empty() || id == debugger::flag::NONE) {
            warn_unknown_name("flag", name, kFlagNames);
            return false;
        }
        const debugger::DebugAccess* a = machine();
        return a && a->flag(id) != 0;
    });
    engine.register_fn("slot", [](int64_t n) -> int64_t {
        // The unsigned comparison rejects negative numbers along with those above 7. Slot n is
        // NextREG 0x50 + n, so slot(3) reads 0x53.
        if (uint64_t(n) > 7) return -1;
        return read_or_none([&](const auto& a) { return a.nr(uint8_t(0x50 + n)); });
    });
    engine.register_fn("dm", [](const std::string& name) {
        return field_read("dm", name, kDivMmcFields, kDivMmcNames, &debugger::DebugAccess::divmmc);
    });
    engine.register_fn("rompg", [](const std::string& name) {
        return field_read("rompg", name, kRomPagingFields, kRomPagingNames, &debugger::DebugAccess::rom_paging);
    });
    engine.register_fn("sym", [](const std::string& name) { return Value(symbol_map(name)); });
    // Reads the host state and not the machine, so it also answers outside a hook. Without an
    // annotation the map is empty, and message is present when the annotation has one.
    engine.register_fn("annotation", [&state]() {
        Map m;
        if (const std::optional<debugger::AssertInfo>& a = state.annotation) {
            m["site"] = a->site;
            m["claim"] = a->claim;
            if (a->message) m["message"] = *a->message;
            m["kind"] = "assert";
        }
        return Value(std::move(m));
    });
    engine.register_fn("src", [](int64_t address) { return Value(source_map(address)); });
    engine.register_fn("sram", [](int64_t page, int64_t offset) {
        // The offset wraps to 16 bits; the page, unlike that of pmem, is not cut to 16 bits here.
        return read_or_none([&](const auto& a) { return a.sram(uint64_t(page), uint16_t(offset)); });
    });
    engine.register_fn("frame", []() -> int64_t {
        const EventContext* ctx = event_context();
        return ctx ? int64_t(ctx->frame) : -1;
    });
    engine.register_fn("cycles", []() { return read_or_none([](const auto& a) { return a.cycles(); }); });
    engine.register_fn("scanline", []() -> int64_t {
        const EventContext* ctx = event_context();
        return ctx ? int64_t(ctx->current_scanline()) : -1;
    });
}

}  // namespace korvale::script
