#include "debug_service/hdp/register.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "debugger/debug_target.hpp"
#include "debug_service/hdp/words.hpp"

namespace korvale::debug_service::hdp {

namespace reg = debugger::reg;

namespace {

struct RegisterName {
    std::string_view name;
    debugger::RegisterId id;
    unsigned bits;
};

// The registers reg can name. Single 8-bit registers and the interrupt state are left
// to the breakpoint conditions and the register watches.
constexpr RegisterName kRegisters[] = {
    {"pc", reg::PC, 16},   {"sp", reg::SP, 16},   {"af", reg::AF, 16},   {"bc", reg::BC, 16},
    {"de", reg::DE, 16},   {"hl", reg::HL, 16},   {"ix", reg::IX, 16},   {"iy", reg::IY, 16},
    {"af'", reg::AF2, 16}, {"af2", reg::AF2, 16}, {"bc'", reg::BC2, 16}, {"bc2", reg::BC2, 16},
    {"de'", reg::DE2, 16}, {"de2", reg::DE2, 16}, {"hl'", reg::HL2, 16}, {"hl2", reg::HL2, 16},
    {"i", reg::I, 8},      {"r", reg::R, 8},
};

const RegisterName* find_register(std::string_view name) {
    const std::string lower = text::to_lower(name);
    for (const auto& r : kRegisters)
        if (r.name == lower) return &r;
    return nullptr;
}

std::string register_dump(const debugger::DebugTarget& t) {
    return fmt::format(
        "af={:04X} bc={:04X} de={:04X} hl={:04X} ix={:04X} iy={:04X} sp={:04X} pc={:04X} "
        "af'={:04X} bc'={:04X} de'={:04X} hl'={:04X} i={:02X} r={:02X}",
        t.reg(reg::AF), t.reg(reg::BC), t.reg(reg::DE), t.reg(reg::HL), t.reg(reg::IX), t.reg(reg::IY),
        t.reg(reg::SP), t.reg(reg::PC), t.reg(reg::AF2), t.reg(reg::BC2), t.reg(reg::DE2), t.reg(reg::HL2),
        t.reg(reg::I), t.reg(reg::R));
}

}  // namespace

HdpReply hdp_reg_command(debugger::DebugTarget& target, std::optional<std::string_view> word) {
    if (!word) return HdpReply::ok(register_dump(target));
    const size_t eq = word->find('=');
    const std::string_view name = word->substr(0, eq);
    const RegisterName* r = find_register(name);
    if (!r) return HdpReply::usage(fmt::format("unknown register '{}'", name));
    if (eq != std::string_view::npos) {
        // A value that does not read, or that the register cannot hold, is refused rather
        // than read back or cut down, so the reply never shows a value that was not stored.
        const std::string_view value_text = word->substr(eq + 1);
        const auto value = parse_hdp_number(value_text);
        if (!value)
            return HdpReply::usage(
                fmt::format("error: {}: '{}' is not a number (hex, or # for decimal)", name, value_text));
        const uint32_t max = (1u << r->bits) - 1;
        if (*value > max)
            return HdpReply::usage(fmt::format("error: {}: {:X} does not fit in {} bits (at most {:X})", name, *value,
                                               r->bits, max));
        if (auto set = target.set_reg(r->id, uint16_t(*value)); !set)
            return HdpReply::failed(fmt::format("error: {}", set.error().message()));
    }
    return HdpReply::ok(fmt::format("{} = {:04X}", name, target.reg(r->id)));
}

}  // namespace korvale::debug_service::hdp
