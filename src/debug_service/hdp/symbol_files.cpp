/*
 * Runs the symbols command and words the warnings about annotations and conditions. Without a path
 * the command reports what is loaded; with one it checks the path, loads the file, counts what it
 * gave, collects annotation warnings and arms the annotations, then puts it all into one reply.
 * Warnings do not make a load fail: each is text with a leading line break, ready to be appended
 * to a reply.
 */
#include "debug_service/hdp/symbol_files.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "debugger/annotations.hpp"
#include "debugger/condition.hpp"
#include "debugger/condition_check.hpp"
#include "debugger/debug_target.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"
#include "debugger/symbol_files.hpp"
#include "debug_service/hdp/states.hpp"

namespace korvale::debug_service::hdp {

namespace {

// What an annotation will not do as written, in the order the checks find it.
std::vector<std::string> annotation_problems(const debugger::Symbols& sld, std::string_view text) {
    // Two layers: an empty outer value means the text is no watch annotation and the checks go on,
    // while a filled one holds a watch or a parse error. Either way a watch annotation is finished
    // here.
    if (auto watch = debugger::parse_watch_annotation(text)) {
        if (!*watch) return {fmt::format("watch {}", watch->error())};
        return {};
    }
    const std::string_view keyword = debugger::annotation_keyword(text);
    if (keyword != "!assert" && keyword != "!debug" && keyword != "!watch")
        return {fmt::format("unknown annotation '{}' (this build acts on !assert, !debug, !watch)", keyword)};
    const auto claim = debugger::assert_condition_text(text);
    // An annotation that yields no condition text has nothing left to check.
    if (!claim) return {};
    const auto expr = debugger::parse_condition_source(*claim);
    if (!expr) return {fmt::format("does not parse: {}", expr.error().to_string())};
    std::vector<debugger::ConditionFinding> findings;
    debugger::check_comparisons(**expr, &sld, findings);
    // Only the fixed outcomes: a bank note is advice for a breakpoint typed by hand,
    // where a page test can still be added.
    std::vector<std::string> out;
    for (const auto& f : findings)
        if (f.kind != debugger::ConditionFinding::BankNote) out.push_back(f.message);
    return out;
}

}  // namespace

// Gives one line for each problem, headed by the annotation's file and line, and an empty string
// when there are none, so the caller can append it untested.
std::string sld_annotation_warnings(const debugger::Symbols& sld) {
    std::string out;
    for (const auto& a : sld.annotations)
        for (const auto& problem : annotation_problems(sld, a.text))
            out += fmt::format("\nwarning: {}:{}: {}", a.pos.file, a.pos.line, problem);
    return out;
}

// Unlike annotation_problems this keeps the bank notes. A condition with no expression gives no
// warnings; the target's SLD tables may be null and are passed on as they are.
std::vector<std::string> condition_warnings(const debugger::DebugTarget& target, const debugger::Condition& condition) {
    std::vector<std::string> out;
    if (!condition.expr) return out;
    std::vector<debugger::ConditionFinding> findings;
    debugger::check_comparisons(*condition.expr, target.sld(), findings);
    for (const auto& f : findings) out.push_back(fmt::format("\nwarning: {}", f.message));
    return out;
}

// Called for its effect as well as its text: the annotations are armed here. Zero armed gives an
// empty string, so nothing is added to the reply.
std::string rearm_annotations_note(debugger::DebugTarget& target, debugger::DebugSession& session) {
    const size_t armed = debugger::sld_arm_annotations(target, session);
    if (armed == 0) return {};
    return fmt::format(" ({} annotation(s) re-armed)", armed);
}

HdpReply hdp_symbols_command(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 2) {
        const debugger::Symbols* sld = ctx.target.sld();
        if (!sld) return HdpReply::ok("no symbols loaded");
        return HdpReply::ok(fmt::format("{} symbols, {} annotations, {} byte pages", sld->symbols.size(),
                                        sld->annotations.size(), sld->model.page_size));
    }
    const std::string& path = words[1];
    // The path comes from the client, so it is checked before a loader opens the file.
    if (const Status linked = check_client_path(path); !linked)
        return HdpReply::failed(fmt::format("sld error: {}", linked.error().message()));
    auto described = debugger::load_symbol_paths(
        {std::filesystem::path(path)},
        [&](const std::vector<std::filesystem::path>& slds) { return ctx.target.load_sld(slds); },
        [&](const std::filesystem::path& p) { return ctx.target.load_symbols(p); });
    if (!described) return HdpReply::failed(fmt::format("sld error: {}", described.error().to_string()));
    // Asked for after the load, because a pointer taken earlier could belong to tables the load
    // has replaced.
    const debugger::Symbols* sld = ctx.target.sld();
    // What the file gave: an SLD file replaces the tables, so they are its; an export
    // joins the store, so its own lines are counted.
    size_t symbols = 0, source_lines = 0;
    if (*described == "sld") {
        if (sld) symbols = sld->symbols.size(), source_lines = sld->sources.size();
    } else if (const auto parsed = debugger::read_symbol_file(path)) {
        // The export is read a second time just for this count. If that read fails, the count
        // stays 0 and the load is still reported as done; source_lines stays 0 for an export in
        // either case.
        symbols = parsed->symbol_lines;
    }
    const std::string warnings = sld ? sld_annotation_warnings(*sld) : std::string();
    // Has to follow the load, so that the annotations armed are those of the tables now in place.
    // After an export these can be from an SLD file loaded before.
    const size_t armed = debugger::sld_arm_annotations(ctx.target, ctx.session);
    const std::string armed_part = armed ? fmt::format(", {} annotation(s) armed", armed) : std::string();
    return HdpReply::ok(fmt::format("loaded {} ({}): {} symbols, {} source lines{}{}", path, *described, symbols,
                                    source_lines, armed_part, warnings));
}

}  // namespace korvale::debug_service::hdp
