/*
 * Turns the annotations of a target's SLD tables into breakpoints and register watches, and
 * records in the session what each one means. Arming first takes back the ids of the previous run,
 * then gathers asserts and debug items by instruction, so that several annotations at one place
 * share one breakpoint. Only after that does it add breakpoints to the target and file conditions,
 * labels and items under the ids it gets. An annotation that fails is logged and counted, and the
 * rest go on.
 */
#include "debugger/annotations.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "base/log.hpp"
#include "base/text.hpp"
#include "debugger/condition_check.hpp"
#include "debugger/sld.hpp"

namespace korvale::debugger {

namespace {

constexpr std::string_view LOG = "frontend::run";
constexpr std::string_view KNOWN[] = {"!assert", "!debug", "!watch"};

bool known_keyword(std::string_view word) {
    for (std::string_view k : KNOWN)
        if (word == k) return true;
    return false;
}

// Needs a site with an assert or at least one debug item, since it takes the front of the list
// when there is no assert. With an assert the suffix counts all debug items; without one it counts
// those after the first, so three items show as "(+2)".
std::string label_of(const AnnotationSite& s) {
    const size_t n = s.debug_items.size();
    if (s.assert) {
        const AssertEntry& a = *s.assert;
        if (n >= 1) return fmt::format("assert {} (+{} debug)", a.site, n);
        if (!a.message) return fmt::format("assert {} ({})", a.site, a.claim);
        return fmt::format("assert {} \u2014 {}", a.site, *a.message);
    }
    const DebugItem& first = s.debug_items.front();
    if (n >= 2) return fmt::format("debug {} (+{})", first.site, n - 1);
    if (first.action.kind == DebugAction::Kind::Text)
        return fmt::format("debug {} \u2014 \"{}\"", first.site, first.action.text);
    return fmt::format("debug {} \u2014 {}()", first.site, first.action.text);
}

}  // namespace

// Finds the byte position in physical memory and divides it by 8192. With 16384-byte pages, page 5
// and address 0xE000 give 81920 + 8192 = 90112, which is 8K page 11. The bound of 0x200000 is 256
// such pages, so the result fits a byte.
std::optional<uint8_t> eight_k_page(const MemoryModel& model, uint16_t p, uint16_t address) {
    if (model.page_size == 0) return std::nullopt;
    const uint64_t sum = uint64_t(p) * model.page_size + address % model.page_size;
    if (sum > UINT32_MAX || sum >= 0x200000) return std::nullopt;
    return uint8_t(sum >> 13);
}

std::optional<DebugAction> parse_debug_annotation(std::string_view text, const std::optional<std::string>& message) {
    if (text.size() < 6 || !text.starts_with("!debug")) return std::nullopt;
    if (message) return DebugAction{DebugAction::Kind::Text, *message};
    // Six is the length of "!debug"; the rest, trimmed, is the operand.
    const std::string_view operand = text::trim(text.substr(6));
    if (operand.empty()) return std::nullopt;
    return DebugAction{DebugAction::Kind::Call, std::string(operand)};
}

size_t sld_arm_annotations(DebugTarget& target, DebugSession& session) {
    // The ids are moved out and the list emptied at once, so that it is right even when the target
    // has no tables and the function returns early.
    const std::vector<uint16_t> previous = std::move(session.annotation_ids);
    session.annotation_ids.clear();
    for (uint16_t id : previous) {
        target.remove_breakpoint(id);
        session.forget(id);
    }
    const Symbols* tables = target.sld();
    if (!tables) return 0;

    std::vector<AnnotationSite> sites;
    std::vector<WatchAnnotation> watches;
    size_t failures = 0;
    // Reports one annotation and counts it; the caller then goes on with the next.
    const auto fail = [&]<class... A>(fmt::format_string<A...> f, A&&... args) {
        ++failures;
        logging::warn(LOG, f, std::forward<A>(args)...);
    };

    for (const SourceAnnotation& a : tables->annotations) {
        const std::string site = fmt::format("{}:{}", a.pos.file, a.pos.line);
        const std::string_view text = a.text;
        const std::optional<std::string> message = annotation_quoted_message(text);

        // The outer optional tells whether the text is a watch at all, the inner result whether it
        // parsed. Watches compare registers and have no instruction, so they skip the page and
        // site handling below.
        if (auto watch = parse_watch_annotation(text)) {
            if (*watch) watches.push_back({site, std::string(text::trim(text.substr(6))), **watch});
            else fail("sld: {}: watch {}", site, watch->error());
            continue;
        }
        const std::string_view keyword = annotation_keyword(text);
        if (!known_keyword(keyword)) {
            fail("sld: {}: unknown annotation '{}'; this build acts on !assert, !debug, !watch", site, keyword);
            continue;
        }

        bool paged = false;
        uint8_t page = 0;
        if (a.page) {
            const auto p = eight_k_page(tables->model, *a.page, a.address);
            if (!p) {
                fail("sld: {}: page {} lies beyond the Next's 256 8K pages", site, *a.page);
                continue;
            }
            paged = true;
            page = *p;
        }
        // A declared window wins over the page the annotation names, and gives a page to an
        // annotation that names none.
        if (const MemoryMapWindow* w = session.windows.find(a.address)) {
            paged = true;
            page = w->page;
        }

        AnnotationSite* at = nullptr;
        // The page counts only when both are paged. The pointer found here goes into the vector,
        // so it must not be kept past the next push_back; it is looked up afresh for each
        // annotation.
        for (AnnotationSite& s : sites)
            if (s.paged == paged && s.address == a.address && (!paged || s.page == page)) {
                at = &s;
                break;
            }
        if (!at) {
            sites.push_back(AnnotationSite{paged, page, a.address, {}, std::nullopt});
            at = &sites.back();
        }

        if (keyword == "!debug") {
            auto action = parse_debug_annotation(text, message);
            if (!action) fail("sld: {}: debug has no operand", site);
            else at->debug_items.push_back(DebugItem{std::move(*action), site});
            continue;
        }
        const std::optional<std::string> claim = assert_condition_text(text);
        if (!claim) {
            fail("sld: {}: assert has no condition", site);
            continue;
        }
        // The breakpoint has to fire when the claim fails, hence the negation. The parentheses
        // matter because "!" binds tighter than a comparison: for "a == 1", a bare "!a == 1" would
        // compare !a with 1.
        auto condition = Condition::compile("!(" + *claim + ")");
        if (!condition) {
            fail("sld: {}: assert does not parse: {}", site, condition.error().to_string());
            continue;
        }
        if (at->assert) {
            fail("sld: {}: a second assert on the same instruction as {}; only the first is checked", site,
                 at->assert->site);
            continue;
        }
        at->assert = AssertEntry{site, *claim, message, std::move(*condition)};
    }

    std::vector<uint16_t> ids;
    size_t armed = 0, page_qualified = 0;
    for (AnnotationSite& s : sites) {
        // A site is created before its annotation is fully checked, so one whose annotations all
        // failed is still in the list, empty.
        if (!s.assert && s.debug_items.empty()) continue;
        // The paged form holds the offset within the page: 0xC123 becomes 0x0123.
        const BreakpointSpec spec = s.paged ? paged_pc_spec(s.page, s.address & 0x1FFF) : pc_spec(s.address);
        auto id = target.add_breakpoint(spec);
        if (!id) {
            fail("sld: {}: {}", s.assert ? s.assert->site : s.debug_items.front().site, id.error().to_string());
            continue;
        }
        if (s.paged) ++page_qualified;
        if (s.assert) {
            session.set_condition(*id, s.assert->condition);
        } else {
            // A site with debug items alone gets a condition that is constantly zero, so it has no
            // true condition of its own; its items are still filed under the id below.
            auto never = Condition::compile("0");
            if (!never) std::abort();  // a constant always compiles
            session.set_condition(*id, std::move(*never));
        }
        // The label counts and quotes the debug items, so it must be made before they are moved
        // into the session.
        session.set_description(*id, s.address, label_of(s));
        if (s.assert) session.asserts[*id] = AssertInfo{s.assert->site, s.assert->claim, s.assert->message};
        session.debug_items[*id] = std::move(s.debug_items);
        ids.push_back(*id);
        ++armed;
    }
    for (const WatchAnnotation& w : watches) {
        auto id = target.add_breakpoint(w.spec);
        if (!id) {
            fail("sld: {}: {}", w.site, id.error().to_string());
            continue;
        }
        session.set_description(*id, std::nullopt, fmt::format("watch {} ({})", w.site, w.text));
        session.watchpoints.insert(*id);
        ids.push_back(*id);
        ++armed;
    }

    session.annotation_ids = std::move(ids);
    if (armed > 0) {
        target.set_breakpoints_armed(true);
        logging::info(LOG, "sld: armed {} annotation(s), {} page-qualified", armed, page_qualified);
        const DebugAccess* access = target.debug_access();
        // Paged entries are matched against the page mapped at the program counter, so a machine
        // without physical memory to page cannot reach them.
        if (page_qualified > 0 && (!access || access->phys_size() == 0))
            logging::warn(LOG, "sld: {} assertion(s) are page-qualified and will not fire on this machine",
                          page_qualified);
    }
    if (failures > 0) logging::warn(LOG, "sld: {} annotation(s) could not be armed", failures);
    return armed;
}

}  // namespace korvale::debugger
