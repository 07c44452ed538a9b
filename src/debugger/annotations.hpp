// The "!assert", "!debug" and "!watch" annotations that an assembler copies from source
// comments into an SLD file, armed as breakpoints of a machine. What a reached
// breakpoint then means (stop, assert report, debug items) is the DebugSession's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"
#include "debugger/debug_target.hpp"
#include "debugger/session.hpp"
#include "debugger/sld.hpp"

namespace korvale::debugger {

struct AssertEntry {
    std::string site;
    std::string claim;
    std::optional<std::string> message;
    Condition condition;  // "!(" + claim + ")"
};

struct WatchAnnotation {
    std::string site;
    std::string text;  // what follows "!watch", trimmed
    BreakpointSpec spec = 0;
};

// The annotations at one instruction, gathered during one arming.
struct AnnotationSite {
    bool paged = false;
    uint8_t page = 0;  // 8K page, meaningful when paged
    uint16_t address = 0;
    std::vector<DebugItem> debug_items;
    std::optional<AssertEntry> assert;
};

// The 8K page of an annotation that names page p of the tables' memory model; none when
// the model has no page size or the page lies beyond the Next's 2 MB.
std::optional<uint8_t> eight_k_page(const MemoryModel& model, uint16_t p, uint16_t address);

// The action of a "!debug" text: the message when one is given (even an empty one),
// else a call of the trimmed operand; none for another text or an empty operand.
std::optional<DebugAction> parse_debug_annotation(std::string_view text, const std::optional<std::string>& message);

// Removes what the previous arming added, then arms the annotations of the target's SLD
// tables: a Pc (or, on a page or inside a declared window, PagedPc) breakpoint per
// instruction holding an assert or debug items, and a register watch per "!watch".
// Annotations that cannot be armed are warned about (target frontend::run) and
// counted. Returns the number armed.
size_t sld_arm_annotations(DebugTarget& target, DebugSession& session);

}  // namespace korvale::debugger
