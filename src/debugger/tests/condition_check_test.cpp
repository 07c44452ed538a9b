/*
 * Runs the condition checker and the annotation parsers over tables of source texts and expected
 * results. Conditions are compiled first, then checked for comparisons whose outcome is fixed and
 * for symbols that live in a bank, using value ranges worked out from the expression. The
 * annotation tests feed whole comment texts to the parsers and compare registers, claims,
 * messages, keywords and error wording. Results are mostly flattened to strings, so a failing case
 * prints what was found in full.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "debugger/condition_check.hpp"
#include "debugger/sld.hpp"

namespace korvale::debugger {
namespace {

// Gives the tests two symbols: MyLabel, 49168 in bank 40, and Three, 300 with -1 in the page field
// and so no bank hint. 49168 is $C010, in the 8K window with index 6, which is why the hints below
// name nr[$56]. A failed load is reported and yields empty tables.
Symbols tables() {
    auto s = load_sld({{"t.sld", "f|1||0|-1|0|Z|pages.size:8192\n"
                                 "f|2||0|40|49168|L|,MyLabel\n"
                                 "f|3||0|-1|300|L|,Three,,+equ\n"}});
    EXPECT_TRUE(s);
    return s ? std::move(*s) : Symbols{};
}

// Joins the findings in the order they were reported, each as kind@offset: message. In the
// expected texts kind 0 is never true, 1 always true and 2 a banked symbol; the offset is a byte
// position in the condition. A compile error comes back as text, so it shows up as a mismatch.
std::string findings(const char* text, const Symbols* sld) {
    auto c = Condition::compile(text);
    if (!c) return "compile: " + c.error().to_string();
    std::vector<ConditionFinding> out;
    check_comparisons(*c->expr, sld, out);
    std::string s;
    for (const auto& f : out) s += fmt::format("{}@{}: {}; ", int(f.kind), f.offset, f.message);
    return s;
}

TEST(ConditionCheck, FindsFixedComparisonsAndBankedSymbols) {
    const Symbols sld = tables();
    struct Case { const char* text; const char* found; };
    // The case a & 15 == 16 also fixes precedence: its left side is 0 to 15, so & binds tighter
    // than ==, unlike in C. MyLabel == 5 gives two findings, the range verdict before the bank
    // hint.
    const Case cases[] = {
        {"a > 255", "0@0: this comparison can never be true: the left side is 0 to 255, the right side is always 255; "},
        {"mem[hl] <= 255", "1@0: this comparison is always true: the left side is 0 to 255, the right side is always 255; "},
        {"pc == $10000", "0@0: this comparison can never be true: the left side is 0 to 65535, the right side is always 65536; "},
        {"a == 5", ""},
        {"mem[hl:4] == 5", ""},
        {"a & 15 == 16", "0@0: this comparison can never be true: the left side is 0 to 15, the right side is always 16; "},
        {"MyLabel == 5",
         "0@0: this comparison can never be true: the left side is always 49168, the right side is always 5; "
         "2@0: 'MyLabel' is in bank 40; add '&& nr[$56] == 40' to mean that one; "},
        {"pc == MyLabel", "2@6: 'MyLabel' is in bank 40; add '&& nr[$56] == 40' to mean that one; "},
        {"Unknown == 5", ""},  // a symbol without SLD entry is the full range
        {"Three == 5", "0@0: this comparison can never be true: the left side is always 300, the right side is always 5; "},
        {"Three != 300", ""},  // "!=" has no "never" verdict
        {"a != 256", "1@0: this comparison is always true: the left side is 0 to 255, the right side is always 256; "},
        {"im < 3", "1@0: this comparison is always true: the left side is 0 to 2, the right side is always 3; "},
        {"iff1 >= 0", "1@0: this comparison is always true: the left side is 0 to 1, the right side is always 0; "},
        {"fz > 1", "0@0: this comparison can never be true: the left side is 0 to 1, the right side is always 1; "},
        // A comparison is reported before those inside it, inside accessors and operators too.
        {"(a > 300) == 2 || mem[b < 0]",
         "0@1: this comparison can never be true: the left side is 0 to 1, the right side is always 2; "
         "0@1: this comparison can never be true: the left side is 0 to 255, the right side is always 300; "
         "0@22: this comparison can never be true: the left side is 0 to 255, the right side is always 0; "},
    };
    for (const auto& c : cases) EXPECT_EQ(findings(c.text, &sld), c.found) << c.text;
    // Without tables the label is unknown, so nothing is found.
    EXPECT_EQ(findings("MyLabel == 5", nullptr), "");
}

// Ranges are unsigned 32-bit bounds that must hold for every register value. An operation that
// could wrap gives up to the full range: 300 - a stays at 45 to 300, but a - 1 may pass below zero
// and becomes 0 to UINT32_MAX.
TEST(ConditionCheck, ValueRanges) {
    struct Case { const char* text; uint32_t lo, hi; };
    // Bounds follow the operands: a << 8 ends at 255 * 256 = 65280, while hl << 17 can leave 32
    // bits and so is unbounded. A divisor that may be 0 also gives the full range, as in 100 / a.
    // Constants wrap exactly: -5 is 0xFFFFFFFB.
    const Case cases[] = {
        {"7", 7, 7},               {"a", 0, 255},             {"sp", 0, 65535},
        {"hl'", 0, 65535},         {"r", 0, 255},             {"halt", 0, 1},
        {"port[1]", 0, 255},       {"nrraw[1]", 0, 255},      {"mem[0:2]", 0, 65535},
        {"phys[0:3]", 0, 16777215}, {"mem[0:4]", 0, UINT32_MAX}, {"!a", 0, 1},
        {"-5", 0xFFFFFFFB, 0xFFFFFFFB}, {"-a", 0, UINT32_MAX}, {"~a", 0xFFFFFF00, UINT32_MAX},
        {"a | 256", 0, 511},       {"a ^ 1", 0, 255},         {"0 | 0", 0, 0},
        {"a << 8", 0, 65280},      {"hl << 17", 0, UINT32_MAX}, {"a << a", 0, UINT32_MAX},
        {"hl >> 8", 0, 255},       {"a + 10", 10, 265},       {"$FFFFFFFF + a", 0, UINT32_MAX},
        {"300 - a", 45, 300},      {"a - 1", 0, UINT32_MAX},  {"a * 2", 0, 510},
        {"hl * hl * hl", 0, UINT32_MAX}, {"hl / 2", 0, 32767}, {"100 / a", 0, UINT32_MAX},
        {"a % 10", 0, 9},          {"a % 0", 0, UINT32_MAX},  {"a && b", 0, 1},
    };
    for (const auto& c : cases) {
        auto cond = Condition::compile(c.text);
        ASSERT_TRUE(cond) << c.text;
        // No symbol tables are passed, as none of these texts names a symbol.
        EXPECT_EQ(value_range(*cond->expr, nullptr), (ValueRange{c.lo, c.hi})) << c.text;
    }
}

TEST(AnnotationOperands, Watch) {
    struct Case { const char* text; const char* outcome; };
    // The keyword is matched as a bare prefix, so !watchpoint x is taken as a watch with the
    // operand 'point x' and refused, where !wat is no watch at all. The register must stand on the
    // left, its case does not matter, and spaces around the operator are optional.
    const Case cases[] = {
        {"!watch a == 5", "reg 0 cmp 4 value 5"},
        {"!watch HL >= $8000", "reg 11 cmp 3 value 32768"},
        {"!watch  sp<$100 ", "reg 14 cmp 0 value 256"},
        {"!watchpoint x", "error: expected <register> <comparison> <value>, found 'point x'"},
        {"!watch q == 1", "error: unknown register 'q'"},
        {"!watch a = 1", "error: does not parse: '=' is not an operator; '==' compares at byte 2"},
        {"!watch a == 70000", "error: value 70000 does not fit 16 bits"},
        {"!watch", "error: has no operand; expected <register> <comparison> <value>"},
        {"!watch   ", "error: has no operand; expected <register> <comparison> <value>"},
        {"!watch a <> 1", "error: expected <register> <comparison> <value>, found 'a <> 1'"},
        {"!watch a + 1", "error: '+' does not compare"},
        {"!watch 1 == a", "error: expected <register> <comparison> <value>, found '1 == a'"},
        {"!wat", "none"},
        {"!assert a == 1", "none"},
    };
    for (const auto& c : cases) {
        // The result has two layers: an empty optional means the text is not a watch annotation;
        // otherwise it holds either a spec or an error message.
        auto r = parse_watch_annotation(c.text);
        std::string got = "none";
        if (r && *r)
            got = fmt::format("reg {} cmp {} value {}", spec_page(**r), spec_compare(**r), spec_value(**r));
        else if (r)
            got = "error: " + r->error();
        EXPECT_EQ(got, c.outcome) << c.text;
        // Only a parsed spec has a kind to check; 7 is the one the register watches in the
        // breakpoint tests report too.
        if (r && *r) {
            EXPECT_EQ(spec_kind(**r), 7);
        }
    }
}

TEST(AnnotationOperands, AssertAndDebugTexts) {
    // A null claim or message means the parser must return none, which is not the same as an empty
    // string.
    struct Case { const char* text; const char* claim; const char* message; const char* keyword; };
    // The claim ends at the first comma, even inside parentheses or quotes. Quotes are stripped
    // only as a pair, so a lone or unclosed quote stays in the message, and an empty pair counts
    // as no message. For !asserted x the claim starts after the !assert prefix and becomes ed x,
    // while the keyword is the whole first word. The bytes E2 80 83 are an em space, which must be
    // skipped like plain white space.
    const Case cases[] = {
        {"!assert a == 1, \"one\"", "a == 1", "one", "!assert"},
        {"!assert a == 1", "a == 1", nullptr, "!assert"},
        {"!assert  a == 1 , plain words ", "a == 1", "plain words", "!assert"},
        {"!assert a == 1,", "a == 1", nullptr, "!assert"},
        {"!assert , \"msg\"", nullptr, "msg", "!assert"},
        {"!assert", nullptr, nullptr, "!assert"},
        {"!assert a, \"\"", "a", nullptr, "!assert"},
        {"!assert a, \"", "a", "\"", "!assert"},
        {"!assert a, \"open", "a", "\"open", "!assert"},
        {"!assert a, \"x, y\"", "a", "x, y", "!assert"},
        {"!assert f(1, 2), \"m\"", "f(1", "2), \"m\"", "!assert"},  // cut at the first comma wherever it stands
        {"!debug \"here\"", nullptr, "here", "!debug"},
        {"!debug show_state", nullptr, nullptr, "!debug"},
        {"!debug x, \"y\"", nullptr, "y", "!debug"},
        {"!asserted x", "ed x", nullptr, "!asserted"},
        {"\xE2\x80\x83 !watch a == 1", nullptr, nullptr, "!watch"},
        {"   ", nullptr, nullptr, ""},
        {"; note", nullptr, nullptr, ";"},
    };
    // Spells an absent value as (none), so a parser that returned an empty string instead would
    // fail the comparison.
    auto show = [](const std::optional<std::string>& s) { return s ? *s : std::string("(none)"); };
    for (const auto& c : cases) {
        EXPECT_EQ(show(assert_condition_text(c.text)), c.claim ? c.claim : "(none)") << c.text;
        EXPECT_EQ(show(annotation_quoted_message(c.text)), c.message ? c.message : "(none)") << c.text;
        EXPECT_EQ(annotation_keyword(c.text), c.keyword) << c.text;
    }
}

}  // namespace
}  // namespace korvale::debugger
