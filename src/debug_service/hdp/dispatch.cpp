/*
 * Maps the first word of a command line to a handler and runs it. The table pairs a verb's name
 * with the blank-separated words that select it; a lookup lower-cases the typed word and takes the
 * first entry that lists it. Running a line splits it into words, finds the entry and publishes
 * the raw line in the context for as long as the handler runs. Handlers get all the words, the
 * verb included, so their arguments start at index 1.
 */
#include "debug_service/hdp/dispatch.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/text.hpp"
#include "debug_service/hdp/audio.hpp"
#include "debug_service/hdp/breakpoints.hpp"
#include "debug_service/hdp/control.hpp"
#include "debug_service/hdp/get.hpp"
#include "debug_service/hdp/listing.hpp"
#include "debug_service/hdp/memory.hpp"
#include "debug_service/hdp/physical.hpp"
#include "debug_service/hdp/device_views.hpp"
#include "debug_service/hdp/input.hpp"
#include "debug_service/hdp/maps.hpp"
#include "debug_service/hdp/pictures.hpp"
#include "debug_service/hdp/register.hpp"
#include "debug_service/hdp/run_control.hpp"
#include "debug_service/hdp/run_to.hpp"
#include "debug_service/hdp/script.hpp"
#include "debug_service/hdp/sd.hpp"
#include "debug_service/hdp/symbol_files.hpp"
#include "debug_service/hdp/watchpoints.hpp"
#include "debug_service/hdp/states.hpp"

namespace korvale::debug_service::hdp {

namespace {

HdpReply help(CommandContext&, std::span<const std::string>) { return HdpReply::ok(std::string(hdp_help_text())); }

// Closes nothing itself: the Close outcome tells the caller to end the connection after this text.
HdpReply quit(CommandContext&, std::span<const std::string>) {
    return {HdpOutcome::Close, std::string(kHdpCloseText)};
}

// Adapts a function that takes the target and one optional word to the table's signature. The view
// points into the caller's words, which outlive the call.
HdpReply reg(CommandContext& ctx, std::span<const std::string> words) {
    return hdp_reg_command(ctx.target, words.size() > 1 ? std::optional<std::string_view>(words[1]) : std::nullopt);
}

// control is not here: the line gate answers it before the dispatcher, so a script that
// issues it gets the unknown-command reply.
constexpr HdpVerb kVerbs[] = {
    {"help", "help ?", help},
    {"quit", "q quit", quit},
    {"continue", "c continue", hdp_continue_command},
    {"pause", "pause", hdp_pause_command},
    {"step", "s step", hdp_step_command},
    {"stepover", "next stepover", hdp_stepover_command},
    {"stepback", "sb stepback", hdp_stepback_command},
    {"reset", "reset", hdp_reset_command},
    {"runframes", "runframes", hdp_runframes_command},
    {"frame", "frame", hdp_frame_command},
    {"machine", "machine", hdp_machine_command},
    {"runto", "run runto", hdp_runto_command},
    {"finish", "fin finish", hdp_finish_command},
    {"reg", "reg", reg},
    {"mem", "mem", hdp_mem_command},
    {"nr", "nr", hdp_nr_command},
    {"state", "state", hdp_state_command},
    {"isr", "isr", hdp_isr_command},
    {"sym", "sym", hdp_sym_command},
    {"frametimes", "ft frametimes", hdp_ft_command},
    {"status", "status", hdp_status_command},
    {"get", "get", hdp_get_verb},
    {"disasm", "d disasm", hdp_disasm_command},
    {"backtrace", "bt backtrace", hdp_backtrace_command},
    {"symbols", "sld symbols", hdp_symbols_command},
    {"overlays", "ov overlays", hdp_overlays_command},
    {"sprites", "spr sprites", hdp_sprites_command},
    {"sprslots", "sprslots", hdp_sprslots_command},
    {"copper", "cop copper", hdp_copper_command},
    {"layer", "ly layer", hdp_layer_command},
    {"dma", "dma", hdp_dma_command},
    {"pctrace", "pctrace", hdp_pctrace_command},
    {"screenshot", "screenshot shot", hdp_screenshot_command},
    {"bankshot", "bankshot", hdp_bankshot_command},
    {"sprram", "sprram", hdp_sprram_command},
    {"key", "key enter down up left right space y n", hdp_key_command},
    {"mouse", "mouse", hdp_mouse_command},
    {"savestate", "savestate", hdp_savestate_command},
    {"loadstate", "loadstate", hdp_loadstate_command},
    {"loadsnapshot", "loadsnapshot loadsnap", hdp_loadsnapshot_command},
    {"bp", "bp", hdp_bp_command},
    {"wp", "wp", hdp_wp_command},
    {"map", "map", hdp_map_command},
    {"pmem", "pmem", hdp_pmem_verb},
    {"sd", "sd", hdp_sd_command},
    {"audio", "audio", hdp_audio_command},
    {"serial", "serial", hdp_serial_command},
    {"script", "script", hdp_script_command},
};

// Compares whole words: "s step" lists "s" and "step" but not "st". For "stepback" in "sb
// stepback", the first pass compares "sb" and drops three characters, and the second compares the
// rest. A quoted "help ?" arrives as one word with a blank in it and matches nothing, since the
// pieces compared hold no blanks.
bool lists_word(std::string_view words, std::string_view word) {
    while (!words.empty()) {
        const size_t space = words.find(' ');
        if (words.substr(0, space) == word) return true;
        // Needed to end the loop: npos + 1 wraps to 0, so the last word would be left in place and
        // compared forever.
        if (space == std::string_view::npos) break;
        words.remove_prefix(space + 1);
    }
    return false;
}

// Shows the word as typed, not the lower-cased form used for the lookup.
HdpReply unknown_command(std::string_view word) {
    return HdpReply::usage(fmt::format("unknown command '{}' (try 'help')", word));
}

}  // namespace

std::span<const HdpVerb> hdp_verbs() { return kVerbs; }

// The pointer leads into the constant table, so it stays valid and must not be freed. Null means
// an empty or unlisted word.
const HdpVerb* find_hdp_verb(std::string_view verb) {
    const std::string lower = text::to_lower(verb);
    if (lower.empty()) return nullptr;
    for (const auto& v : kVerbs)
        if (lists_word(v.words, lower)) return &v;
    return nullptr;
}

HdpReply execute_hdp_command(CommandContext& ctx, std::string_view line) {
    const std::vector<std::string> words = tokenize_hdp_line(line);
    // A blank line has no first word to look up, so it gets the unknown-command reply with an
    // empty name.
    if (words.empty()) return unknown_command("");
    const HdpVerb* verb = find_hdp_verb(words[0]);
    if (!verb) return unknown_command(words[0]);
    if (!verb->run)
        return HdpReply::unsupported(
            fmt::format("error: {} is not available yet in this build", text::to_lower(words[0])));
    // A script's command may run inside another command's handler: give the outer one
    // its own line back.
    const std::string_view outer_line = std::exchange(ctx.line, line);
    // The handler sees the first word as typed, so one that serves several words, such as key with
    // enter or up, can tell which was used. The context's line must match these words while it
    // runs, because bp add cuts its condition text out of that line.
    HdpReply reply = verb->run(ctx, words);
    // If a script started from one line runs a bp add, that inner call puts the script's line back
    // here, and the outer handler goes on with the text that belongs to its own words.
    ctx.line = outer_line;
    return reply;
}

}  // namespace korvale::debug_service::hdp
