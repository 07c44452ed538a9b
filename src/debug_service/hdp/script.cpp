/*
 * Serves the script verb by passing files and expressions to the script host held in the command
 * context. The subcommand is checked first, then the host's presence, then the words the
 * subcommand needs. A load passes through the path check, the file read and the host in turn, and
 * the first stage to fail ends the command with its error.
 */
#include "debug_service/hdp/script.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "debug_service/hdp/states.hpp"
#include "debug_service/hdp/words.hpp"
#include "debug_service/script_commands.hpp"

namespace korvale::debug_service::hdp {

HdpReply hdp_script_command(CommandContext& ctx, std::span<const std::string> words) {
    const std::string_view sub = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
    // An unknown subcommand gets the usage text even in a run without a host.
    if (sub != "load" && sub != "eval" && sub != "list")
        return HdpReply::usage("usage: script load <file> | eval <expr> | list");
    if (!ctx.script) return HdpReply::unsupported("error: this run has no script host");
    ScriptCommands& host = *ctx.script;
    if (sub == "load") {
        if (words.size() < 3) return HdpReply::usage("usage: script load <file>");
        const std::string& file = words[2];
        if (const Status linked = check_client_path(file); !linked)
            return HdpReply::failed(fmt::format("script load error: {}", linked.error().message()));
        const Result<std::string> text = read_script_file(file);
        if (!text) return HdpReply::failed(fmt::format("script load error: {}", text.error().to_string()));
        if (Status loaded = host.load(*text, file); !loaded)
            return HdpReply::failed(fmt::format("script load error: {}", loaded.error().to_string()));
        // Reached only once the host has taken the script, so a failed load never gets to this
        // call.
        ctx.target.set_history_enabled(true);
        return HdpReply::ok(fmt::format("loaded {}; handlers: [{}]", file, fmt::join(host.handler_names(), ", ")));
    }
    if (sub == "eval") {
        if (words.size() < 3) return HdpReply::usage("usage: script eval <expr>");
        // Taken as typed: the tokenizer would strip the quotes of the script's string
        // literals, so that reg("pc") read a variable named pc.
        const std::string expression = rest_as_typed(ctx.line, words, 2);
        Result<std::string> value = host.eval(expression, ctx.machine);
        if (!value) return HdpReply::failed(fmt::format("eval error: {}", value.error().to_string()));
        return HdpReply::ok(std::move(*value));
    }
    // Having no script is an answer to list, not a failure, so the outcome stays Ok.
    if (!host.loaded()) return HdpReply::ok("no script loaded");
    return HdpReply::ok(fmt::format("handlers: [{}]", fmt::join(host.handler_names(), ", ")));
}

}  // namespace korvale::debug_service::hdp
