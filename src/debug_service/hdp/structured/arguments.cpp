/*
 * Vets the words of a structured command and returns the first reason to refuse it, or none.
 * check_structured_arguments lower-cases the verb, turns away what the model lacks, then hands the
 * words to the check for that verb. The checks parse words with the shared converters, compare
 * them with limits and drop the values, so nothing parsed here reaches the command. Those that
 * depend on state take the machine for its memory and symbols, or the session for its breakpoint
 * identifiers and paused flag.
 */
#include "debug_service/hdp/structured/arguments.hpp"

#include <fmt/format.h>

#include <array>

#include "base/text.hpp"
#include "debugger/condition.hpp"
#include "debugger/debug_access.hpp"
#include "debugger/session.hpp"
#include "debug_service/hdp/audio.hpp"
#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/physical.hpp"
#include "debug_service/hdp/sd.hpp"
#include "debug_service/hdp/structured/classify.hpp"
#include "debug_service/hdp/words.hpp"
#include "spectrum/key_names.hpp"
#include "machines/machine.hpp"

namespace korvale::debug_service::hdp::structured {

namespace {

using Check = std::optional<std::string>;
using Words = std::span<const std::string>;

// Matched against the lower-cased verb, so entries must be lower case, with each alias listed by
// itself. The size must follow the list: a larger one would leave empty entries.
constexpr std::array<std::string_view, 14> kNextOnly = {"nr",    "ly",     "layer",  "spr",     "sprites",
                                                        "dma",   "cop",    "copper", "mouse",   "sprram",
                                                        "serial", "pctrace", "sprslots", "bankshot"};
constexpr std::array<std::string_view, 5> kCaptureLayers = {"ula", "lores", "layer2", "tilemap", "sprites"};
// Caps both step counts and disassembly counts; for steps it is far tighter than kMaxStepCount.
constexpr uint32_t kStepLimit = 256;
constexpr uint32_t kMemLimit = 4096;

std::string message(const Error& e) { return e.message(); }

// The message of a failed check, or none.
template <class T>
Check failed(const Result<T>& r) {
    if (r) return std::nullopt;
    return message(r.error());
}

// Whole pages only, and zero for a machine without debug access, which leaves no page number
// valid.
uint32_t physical_pages(const machines::Machine& machine) {
    const debugger::DebugAccess* access = machine.as_debug_access();
    return access ? access->phys_size() / kPhysicalPageSize : 0;
}

Check check_identifier(Words words, const debugger::DebugSession& session) {
    // A missing identifier is looked up as 0. The 0xFFFF limit keeps the cast below from folding a
    // larger number onto an existing identifier.
    const auto id = validate_count(word_at(words, 2), 0, 0xFFFF);
    if (!id) return message(id.error());
    if (!session.descriptions.contains(uint16_t(*id))) return "unknown breakpoint identifier";
    return std::nullopt;
}

Check check_mem(Words words, const machines::Machine& machine) {
    const bool write = words.size() > 1 && is_write_word(words[1]);
    // The write word pushes the address one place along, and the bytes follow it from word 3.
    const auto address = address_or_symbol(machine, word_at(words, write ? 2 : 1));
    if (!address) return message(address.error());
    uint32_t length = 0;
    if (write) {
        // Tested before subtracting, as the unsigned size would wrap on a short line.
        const size_t count = words.size() > 3 ? words.size() - 3 : 0;
        if (count < 1 || count > kMemLimit) return fmt::format("1..{} memory bytes required", kMemLimit);
        for (size_t i = 3; i < words.size(); ++i)
            if (!parse_byte_word(words[i])) return "invalid memory byte";
        length = uint32_t(count);
    } else {
        const auto n = validate_count(word_at(words, 2), 16, kMemLimit);
        if (!n) return message(n.error());
        length = *n;
    }
    // The sum is 32 bits wide and may equal 0x10000: 16 bytes from 0xFFF0 end at 0xFFFF and pass,
    // 17 are refused.
    if (*address + length > 0x10000) return "memory range crosses the CPU address boundary";
    return std::nullopt;
}

Check check_reg(Words words) {
    if (words.size() < 2) return std::nullopt;
    const auto sides = split_once_char(words[1], '=');
    // Without an equals sign the word assigns nothing, so there is no value to check.
    if (!sides) return std::nullopt;
    const auto value = parse_hdp_number(sides->second);
    if (!value) return "invalid register value";
    const std::string name = text::to_lower(sides->first);
    const uint32_t widest = name == "i" || name == "r" ? 0xFF : 0xFFFF;
    if (*value > widest) return "register value exceeds its width";
    return std::nullopt;
}

Check check_nr(Words words) {
    if (words.size() < 2) return "nextreg required";
    const auto reg = parse_hdp_number(words[1]);
    if (!reg) return "invalid nextreg";
    if (*reg > 0xFF) return "nextreg exceeds 8 bits";
    return std::nullopt;
}

Check check_bp(Words words, const machines::Machine& machine, const debugger::DebugSession& session) {
    const auto sub = word_at(words, 1);
    if (sub == "del") return check_identifier(words, session);
    if (sub != "add" || word_at(words, 2) != "pc") return std::nullopt;
    const auto target = word_at(words, 3);
    if (!target) return "breakpoint target required";
    const auto sides = split_once_char(*target, ':');
    // Without a colon the target is a CPU address or symbol; with one it is a physical page and
    // offset.
    if (!sides) return failed(address_or_symbol(machine, target));
    const auto page = parse_hdp_number(sides->first);
    if (!page) return "invalid physical page";
    const auto offset = parse_hdp_number(sides->second);
    if (!offset) return "invalid physical offset";
    const uint32_t pages = physical_pages(machine);
    if (pages == 0) return "physical breakpoint not supported by this machine";
    // Pages count from zero, so a machine with 16 pages takes 0 to 15 and refuses 16; a larger one
    // still stops at 0xDF. The offset stays inside one 0x2000-byte page.
    if (*page > 0xDF || *page >= pages || *offset > 0x1FFF) return "physical breakpoint is outside machine RAM";
    return std::nullopt;
}

// The largest value a register watch can compare with.
uint32_t register_limit(debugger::RegisterId id) {
    namespace reg = debugger::reg;
    // Relies on the identifier order: everything numbered up to L is given the 8-bit limit, so a
    // wider register placed there would have valid values refused.
    if (id <= reg::L || id == reg::I || id == reg::R) return 0xFF;
    if (id == reg::IM) return 2;
    if (id == reg::IFF1 || id == reg::IFF2 || id == reg::HALT) return 1;
    return 0xFFFF;
}

Check check_wp(Words words, const machines::Machine& machine, const debugger::DebugSession& session) {
    const auto sub = word_at(words, 1);
    if (sub == "del") return check_identifier(words, session);
    if (sub != "add") return std::nullopt;
    const auto kind = word_at(words, 2);
    if (kind == "mem") return failed(address_or_symbol(machine, word_at(words, 3)));
    if (kind != "reg") return std::nullopt;
    const auto name = word_at(words, 3);
    if (!name) return "register required";
    const debugger::RegisterId id = debugger::parse_register_name(text::to_lower(*name));
    if (id == debugger::reg::NONE) return "unknown register";
    // Word 4, between the register and the value, is not examined here.
    const auto value_word = word_at(words, 5);
    if (!value_word) return "watchpoint value required";
    const auto value = parse_hdp_number(*value_word);
    if (!value) return "invalid watchpoint value";
    if (*value > register_limit(id)) return "watchpoint value exceeds register width";
    return std::nullopt;
}

Check check_map(Words words, const machines::Machine& machine) {
    if (word_at(words, 1) != "add") return std::nullopt;
    const auto range = word_at(words, 2);
    const auto sides = range ? split_once_char(*range, '-') : std::nullopt;
    if (!sides) return "map range required";
    if (auto bad = failed(address_or_symbol(machine, sides->first))) return bad;
    if (auto bad = failed(address_or_symbol(machine, sides->second))) return bad;
    const auto page_word = word_at(words, 3);
    if (!page_word) return "map page required";
    const auto page = parse_hdp_number(*page_word);
    if (!page) return "invalid map page";
    if (*page > 0xFF) return "map page exceeds 8 bits";
    return std::nullopt;
}

Check check_key(Words words) {
    const auto chord = word_at(words, 1);
    if (!chord) return "key required";
    if (!spectrum::parse_key_chord(*chord)) return "unknown key";
    const auto frames = validate_count(word_at(words, 2), 8, 100000);
    if (!frames) return message(frames.error());
    // validate_count has no lower bound, so an explicit 0 gets this far; a missing count became 8.
    if (*frames == 0) return "key duration must be positive";
    return std::nullopt;
}

bool signed_within(std::optional<std::string_view> word, int32_t low, int32_t high) {
    // A missing or unreadable word counts as out of range, which makes both motion words mandatory
    // in check_mouse.
    const auto n = word ? parse_signed_decimal(*word) : std::nullopt;
    return n && *n >= low && *n <= high;
}

Check check_mouse(Words words) {
    if (!signed_within(word_at(words, 1), -32768, 32767) || !signed_within(word_at(words, 2), -32768, 32767))
        return "mouse motion exceeds signed 16 bits";
    if (auto bad = failed(validate_count(word_at(words, 3), 0, 7))) return bad;
    if (words.size() > 4 && !signed_within(words[4], -128, 127)) return "mouse wheel exceeds signed 8 bits";
    return std::nullopt;
}

Check check_sprslots(Words words) {
    const auto first = validate_count(word_at(words, 1), 0, 63);
    if (!first) return message(first.error());
    // The first slot is the default for the last, so one number names a single slot. With 9 and 4,
    // both pass the limit of 63 and the comparison below refuses them.
    const auto last = validate_count(word_at(words, 2), *first, 63);
    if (!last) return message(last.error());
    if (*last < *first) return "sprite slot end precedes start";
    return std::nullopt;
}

Check check_bankshot(Words words, const machines::Machine& machine) {
    const auto page = validate_count(word_at(words, 1), 0, 0xFFFF);
    if (!page) return message(page.error());
    // With no physical memory to show, the page count is 0 and even page 0 is refused.
    if (*page >= physical_pages(machine)) return "capture page is outside machine RAM";
    return std::nullopt;
}

Check check_layers(Words words) {
    if (words.size() < 3) return std::nullopt;
    for (std::string_view layer : split_commas(words[2]))
        if (std::find(kCaptureLayers.begin(), kCaptureLayers.end(), layer) == kCaptureLayers.end())
            return "unknown capture layer";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_structured_arguments(std::span<const std::string> words,
                                                      const machines::Machine& machine,
                                                      const debugger::DebugSession& session) {
    if (words.empty()) return std::nullopt;
    // Only the verb is lower-cased; later words reach the checks as typed.
    const std::string verb = text::to_lower(words[0]);
    const bool next = machine.kind() == machines::MachineKind::SpectrumNext;
    const bool capture = verb == "shot" || verb == "screenshot";
    if (!next) {
        // Tested before any argument, so a wrong model is reported even when the words are bad
        // too. Both refusals in this branch contain "not supported", the phrase
        // error_code_for_reply maps to unsupported.
        if (std::find(kNextOnly.begin(), kNextOnly.end(), verb) != kNextOnly.end())
            return fmt::format("{} not supported by {}", verb, machines::machine_id(machine.kind()));
        if (capture && words.size() >= 3) return "layer capture not supported by this machine";
    }
    // The 0 only lets a missing count pass; it is not a count to run.
    if (verb == "s" || verb == "step" || verb == "sb" || verb == "stepback")
        return failed(validate_count(word_at(words, 1), 0, kStepLimit));
    if (verb == "d" || verb == "disasm") {
        if (auto bad = failed(address_or_symbol(machine, word_at(words, 1)))) return bad;
        return failed(validate_count(word_at(words, 2), 0, kStepLimit));
    }
    if (verb == "run" || verb == "runto") return failed(address_or_symbol(machine, word_at(words, 1)));
    if (verb == "mem") return check_mem(words, machine);
    if (verb == "reg") return check_reg(words);
    if (verb == "nr") return check_nr(words);
    if (verb == "bp") return check_bp(words, machine, session);
    if (verb == "wp") return check_wp(words, machine, session);
    if (verb == "map") return check_map(words, machine);
    if (verb == "key") return check_key(words);
    if (verb == "mouse") return check_mouse(words);
    if (verb == "sprslots") return check_sprslots(words);
    if (verb == "bankshot") return check_bankshot(words, machine);
    if (capture) return check_layers(words);
    if (verb == "pmem") return failed(parse_pmem_args(words, machine));
    // The same function hdp_sd_command calls, so both give the same reason.
    if (verb == "sd") return parse_sd_args(words, machine, session.paused);
    if (verb == "audio") return parse_audio_args(words, machine, session.paused);
    // Verbs without a check here, and unknown ones, are left to the command itself.
    return std::nullopt;
}

}  // namespace korvale::debug_service::hdp::structured
