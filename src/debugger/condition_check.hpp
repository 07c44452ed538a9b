// Help for people who write conditions: a static check that finds comparisons
// whose outcome is fixed and symbols that sit on a banked page, and the operand
// parsers of the "!assert", "!debug" and "!watch" source annotations.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"

namespace korvale::debugger {

class Symbols;

// Inclusive lo..hi; the full range means nothing is known.
struct ValueRange {
    uint32_t lo = 0;
    uint32_t hi = UINT32_MAX;

    bool full() const { return lo == 0 && hi == UINT32_MAX; }
    friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

struct ConditionFinding {
    enum Kind : uint8_t { Never = 0, Always = 1, BankNote = 2 };
    std::string message;
    uint64_t offset = 0;  // the comparison's offset, or the symbol's for a bank note
    uint8_t kind = Never;
};

// The values a node can take. Only SLD symbols narrow a symbol; exports are not consulted.
ValueRange value_range(const Expr& expr, const Symbols* symbols);
// Appends the findings of the whole tree, in tree order.
void check_comparisons(const Expr& expr, const Symbols* symbols, std::vector<ConditionFinding>& findings);
// Appends a bank note when expr is an SLD address symbol with a page.
void bank_note(const Expr& expr, const Symbols* symbols, std::vector<ConditionFinding>& findings);

// The first word after leading white space; empty for an all-blank text.
std::string_view annotation_keyword(std::string_view text);
// The claim of "!assert <condition>[, <message>]".
std::optional<std::string> assert_condition_text(std::string_view text);
// The message of an assert or debug annotation, unquoted.
std::optional<std::string> annotation_quoted_message(std::string_view text);
// A "!watch <register> <comparison> <value>" annotation: none for other texts, else
// a RegWatch request word or the reason it does not parse.
std::optional<std::expected<BreakpointSpec, std::string>> parse_watch_annotation(std::string_view text);

}  // namespace korvale::debugger
