#include "debug_service/hdp/control.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "debugger/text.hpp"
#include "debug_service/hdp/dispatch.hpp"
#include "debug_service/hdp/helpers.hpp"
#include "spectrum/audio_capture.hpp"

namespace korvale::debug_service::hdp {

namespace {

struct Char {
    char32_t cp;
    std::string_view bytes;  // one byte for a byte that is not UTF-8
};

Char char_at(std::string_view s, size_t i) {
    size_t len = 1;
    const char32_t cp = debugger::text::decode_utf8(s, i, len);
    return {cp, s.substr(i, len)};
}

// The first run of the line without white space, quotes kept, lower-cased. The bounded
// run exemptions and the step reasons look at this rather than the first token, so a
// quoted "pause" is not the pause that may interrupt a run.
std::string raw_first_word(std::string_view line) {
    size_t i = 0;
    while (i < line.size()) {
        const Char c = char_at(line, i);
        if (!text::is_unicode_space(c.cp)) break;
        i += c.bytes.size();
    }
    const size_t start = i;
    while (i < line.size()) {
        const Char c = char_at(line, i);
        if (text::is_unicode_space(c.cp)) break;
        i += c.bytes.size();
    }
    return text::to_lower(line.substr(start, i - start));
}

// The first control character other than tab, as (code point, byte offset).
std::optional<std::pair<char32_t, size_t>> control_character(std::string_view line) {
    for (size_t i = 0; i < line.size();) {
        const Char c = char_at(line, i);
        if ((c.cp < 0x20 && c.cp != '\t') || (c.cp >= 0x7F && c.cp <= 0x9F)) return std::pair{c.cp, i};
        i += c.bytes.size();
    }
    return std::nullopt;
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
    for (auto w : list)
        if (word == w) return true;
    return false;
}

// Whether the command only looks at the machine. Anything not listed, an unknown verb
// and an empty line included, counts as a change.
bool is_read_only(const std::vector<std::string>& words) {
    if (words.empty()) return false;
    const std::string verb = text::to_lower(words[0]);
    const bool has_arg = words.size() > 1;
    const std::string arg = has_arg ? text::to_lower(words[1]) : std::string();
    if (is_one_of(verb, {"?", "d", "q", "nr", "bt", "ov", "get", "sym", "isr", "spr", "dma", "cop", "help", "quit",
                         "frame", "state", "status", "disasm", "copper", "sprites", "overlays", "sprslots",
                         "backtrace"}))
        return true;
    if (is_one_of(verb, {"sd", "audio"})) return !has_arg || arg == "status";
    if (is_one_of(verb, {"bp", "wp", "map", "script"})) return arg == "list";
    if (is_one_of(verb, {"mem", "pmem"})) return !has_arg || arg != "write";
    if (verb == "reg") return !has_arg || words[1].find('=') == std::string::npos;
    if (is_one_of(verb, {"ly", "layer", "sld", "serial", "machine", "symbols"})) return !has_arg;
    if (is_one_of(verb, {"ft", "frametimes"})) return !has_arg || arg != "clear";
    return false;
}

HdpReply control_status(const CommandContext& ctx, std::string_view controller) {
    json o = json::object();
    o["controller"] = json_string_value(controller);
    json_put_opt_string(o, "owner", ctx.session.control.owner);
    return HdpReply::ok(json_to_string(o));
}

HdpReply control_command(CommandContext& ctx, std::string_view controller, const std::vector<std::string>& words) {
    if (words.size() < 2 || words[1] == "status") return control_status(ctx, controller);
    const std::string& sub = words[1];
    Status done = ok();
    if (sub == "acquire") {
        done = ctx.session.control.acquire(controller);
    } else if (sub == "release") {
        done = ctx.session.control.release(controller);
    } else if (sub == "handoff") {
        if (words.size() < 3) return HdpReply::usage("usage: control handoff <controller>");
        done = ctx.session.control.handoff(controller, words[2]);
    } else {
        return HdpReply::usage("usage: control status|acquire|release|handoff <controller>");
    }
    if (!done) return HdpReply::refused(fmt::format("control error: {}", done.error().message()));
    ctx.session.pause();
    return control_status(ctx, controller);
}

std::optional<HdpReply> refusal(const CommandContext& ctx, std::string_view controller, std::string_view raw_verb) {
    const auto& run = ctx.session.bounded_run;
    if (run && run->active && !is_one_of(raw_verb, {"pause", "reset", "runframes"}))
        return HdpReply::failed("error: bounded frame execution active; pause before changing the machine");
    const auto& owner = ctx.session.control.owner;
    if (controller.starts_with("mcp/") && owner != controller)
        return HdpReply::refused("control error: acquire control before issuing mutations");
    if (owner && *owner != controller) return HdpReply::refused(fmt::format("control error: control held by {}", *owner));
    return std::nullopt;
}

// What follows every line that was not refused: a capture still marked active is
// finished once the machine has paused, with the stop reason the pause left.
void finish_paused_capture(CommandContext& ctx) {
    if (ctx.session.paused && ctx.machine.audio_capture_running())
        (void)ctx.target.stop_audio_capture(ctx.session.stop_reason);
}

}  // namespace

std::vector<std::string> tokenize_hdp_line(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool started = false, quoted = false;
    for (size_t i = 0; i < line.size();) {
        const Char c = char_at(line, i);
        i += c.bytes.size();
        if (c.cp == '"') {
            quoted = !quoted;
            started = true;
        } else if (quoted && c.cp == '\\') {
            if (i < line.size()) {
                const Char next = char_at(line, i);
                i += next.bytes.size();
                word += next.bytes;
            }
        } else if (!quoted && text::is_unicode_space(c.cp)) {
            if (started) words.push_back(std::move(word));
            word.clear();
            started = false;
        } else {
            word += c.bytes;
            started = true;
        }
    }
    if (started) words.push_back(std::move(word));
    return words;
}

HdpReply serve(CommandContext& ctx, std::string_view controller, std::string_view line) {
    // Text lines never carry control characters, so none can pose as a notice of the
    // server's own (a client used to free control by sending the disconnect line).
    if (const auto bad = control_character(line))
        return HdpReply::usage(fmt::format("error: control character U+{:04X} at byte {} of the line", uint32_t(bad->first),
                                           bad->second));
    const std::vector<std::string> words = tokenize_hdp_line(line);
    if (!words.empty() && text::iequals(words[0], "control")) {
        HdpReply reply = control_command(ctx, controller, words);
        finish_paused_capture(ctx);
        return reply;
    }
    const std::string raw_verb = raw_first_word(line);
    if (!is_read_only(words))
        if (auto refused = refusal(ctx, controller, raw_verb)) return *refused;
    HdpReply reply = execute_hdp_command(ctx, line);
    if (ctx.session.paused) {
        finish_paused_capture(ctx);
        if (is_one_of(raw_verb, {"s", "step", "next", "stepover"})) ctx.session.set_stop_reason("step");
        else if (is_one_of(raw_verb, {"sb", "stepback"})) ctx.session.set_stop_reason("reverse_step");
    }
    return reply;
}

HdpReply handle_hdp_disconnect(CommandContext& ctx) {
    const auto& owner = ctx.session.control.owner;
    if (owner && (*owner == "hdp" || owner->starts_with("mcp/"))) {
        ctx.session.control.owner.reset();
        ctx.session.pause();
    }
    finish_paused_capture(ctx);
    return HdpReply::ok("");
}

}  // namespace korvale::debug_service::hdp
