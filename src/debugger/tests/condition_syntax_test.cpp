/*
 * These tests pin the grammar of conditions by compiling text and comparing either a printed tree
 * or the exact error. The printer writes each node's byte offset, so one string checks precedence,
 * associativity and positions together. Further tests check the kept source text, the lexer's
 * tokens and the name lookups directly. The last one checks the nesting limit and evaluates what
 * compiles, because a long flat chain must work while deep nesting is refused.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "debugger/condition.hpp"
#include "debugger/tests/fake_access.hpp"

namespace korvale::debugger {
namespace {

// The tree as an S-expression: registers as r<id>, flags as f<id>, symbols as $name,
// accesses as (mem:<width> index); every node's offset after an "@".
std::string show(const Expr& e) {
    // The three tables are indexed by the enumerators' integer values, so their order must match
    // the enums; an operator inserted in the middle of an enum would shift the names printed after
    // it.
    static const char* binary[] = {"||", "&&", "==", "!=", "<", "<=", ">", ">=", "&",
                                   "|",  "^",  "<<", ">>", "+", "-",  "*", "/", "%"};
    static const char* unary[] = {"!", "-", "~"};
    static const char* acc[] = {"mem", "phys", "nr", "nrraw", "port"};
    switch (e.kind) {
        case ExprKind::Literal: return fmt::format("{}@{}", e.value, e.offset);
        case ExprKind::Register: return fmt::format("r{}@{}", e.reg, e.offset);
        case ExprKind::Flag: return fmt::format("f{}@{}", e.flag, e.offset);
        case ExprKind::Symbol: return fmt::format("${}@{}", e.name, e.offset);
        // The width is printed even when the source gives none, so nr[255] shows as nr:1.
        case ExprKind::Access:
            return fmt::format("({}:{}@{} {})", acc[int(e.accessor)], e.width, e.offset, show(*e.left));
        case ExprKind::Unary: return fmt::format("({}@{} {})", unary[int(e.unary)], e.offset, show(*e.left));
        case ExprKind::Binary: {
            // A chain shows as the left-nested tree it stands for.
            std::string s = fmt::format("({}@{} {} {})", binary[int(e.binary)], e.offset, show(*e.left), show(*e.right));
            // Each pass wraps the text so far as the left operand: 1 - 2 - 3 first becomes (- 1 2)
            // and then (- (- 1 2) 3). The links print the offset of the whole chain, which is
            // where its first operand starts.
            for (const ChainLink& link : e.more)
                s = fmt::format("({}@{} {} {})", binary[int(link.op)], e.offset, s, show(*link.operand));
            return s;
        }
    }
    // Reached only for a kind that has no case above; it gives the function a value to return on
    // that path.
    return "?";
}

std::string parse(std::string_view text) {
    auto r = Condition::compile(text);
    return r ? show(*r->expr) : "error: " + r.error().to_string();
}

TEST(ConditionSyntax, ParsesTheLanguage) {
    struct Case { const char* text; const char* tree; };
    // Bitwise and shift operators bind tighter than comparisons, unlike in C++: a & 1 == 1 is (a &
    // 1) == 1. The operators &, | and ^ share one level and group from the left, so a | b ^ c & d
    // has & at the root. Parentheses leave no node, so (a) is r0 at byte 1. Registers and flags
    // appear as raw ids, so renumbering them changes these strings. A lone f is register r1, while
    // fs, fz and the like are flags.
    const Case cases[] = {
        {"pc == $8000", "(==@0 r15@0 32768@6)"},
        {"PC==0X8000", "(==@0 r15@0 32768@4)"},
        {"a & 1 == 1", "(==@0 (&@0 r0@0 1@4) 1@9)"},
        {"1 + 2 * 3", "(+@0 1@0 (*@4 2@4 3@8))"},
        {"8 >> 1 + 1", "(>>@0 8@0 (+@5 1@5 1@9))"},
        {"1 - 2 - 3", "(-@0 (-@0 1@0 2@4) 3@8)"},
        {"a | b ^ c & d", "(&@0 (^@0 (|@0 r0@0 r2@4) r3@8) r4@12)"},
        {"a || b && c", "(||@0 r0@0 (&&@5 r2@5 r3@10))"},
        {"a < 1 || b >= 2 && c != 3", "(||@0 (<@0 r0@0 1@4) (&&@9 (>=@9 r2@9 2@14) (!=@19 r3@19 3@24)))"},
        {"mem[hl:2] == $1234", "(==@0 (mem:2@0 r11@4) 4660@13)"},
        {"phys[MyLabel:4]", "(phys:4@0 $MyLabel@5)"},
        {"NRRAW[$7]", "(nrraw:1@0 7@6)"},
        {"port[$fe]", "(port:1@0 254@5)"},
        {"nr[255]", "(nr:1@0 255@3)"},
        {"nr[a + 300]", "(nr:1@0 (+@3 r0@3 300@7))"},  // computed indexes are checked later
        {"MyLabel + 1", "(+@0 $MyLabel@0 1@10)"},
        {"bank.label'x", "$bank.label'x@0"},
        {"--a", "(-@0 (-@1 r0@2))"},
        {"!!a", "(!@0 (!@1 r0@2))"},
        {"~-!fz", "(~@0 (-@1 (!@2 f1@3)))"},
        {"(a)", "r0@1"},
        {"((1 + 2)) * 3", "(*@2 (+@2 1@2 2@6) 3@12)"},
        {"0b101 + 0B1 + 0x1f + 0XfF + 7", "(+@0 (+@0 (+@0 (+@0 5@0 1@8) 31@14) 255@21) 7@28)"},
        {"12ab", "error: unexpected trailing 'ab' at byte 2"},
        {"af' + af2 + BC' + hl2 + iff1 + iff2 + halt + im + i + r",
         "(+@0 (+@0 (+@0 (+@0 (+@0 (+@0 (+@0 (+@0 (+@0 r18@0 r18@6) r19@12) r21@18) r23@24) r24@31) r25@38) r22@45) "
         "r16@50) r17@54)"},
        {"fs + fz + fh + fp + fpv + fn + fc + f",
         "(+@0 (+@0 (+@0 (+@0 (+@0 (+@0 (+@0 f0@0 f1@5) f2@10) f3@15) f3@20) f4@26) f5@31) r1@36)"},
        {" \t\r\n4294967295 ", "4294967295@4"},
        {"$0000000000000001", "1@0"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.tree) << c.text;
}

TEST(ConditionSyntax, RefusesWithPositionedMessages) {
    struct Case { const char* text; const char* error; };
    // The byte is that of the token at fault: in a == 1 == 1 it is the second ==, at 7, and at the
    // end of input it is the length of the text. A literal nextreg index is range-checked here at
    // compile time, while a computed one such as a + 300 compiles. The stray byte 0xE9 is reported
    // as the character U+00E9, so the message holds its two UTF-8 bytes C3 A9.
    const Case cases[] = {
        {"a == 1 == 1", "a comparison does not chain; use && between two of them at byte 7"},
        {"a < b > c", "a comparison does not chain; use && between two of them at byte 6"},
        {"a = 1", "'=' is not an operator; '==' compares at byte 2"},
        {"$", "malformed number at byte 0"},
        {"0x", "malformed number at byte 0"},
        {"1 + 0bz", "malformed number at byte 4"},
        {"4294967296", "number out of range: 4294967296 at byte 0"},
        {"a + $100000000", "number out of range: 100000000 at byte 4"},
        {"a # 1", "unexpected character '#' at byte 2"},
        {"a == \xE9", "unexpected character '\xC3\xA9' at byte 5"},
        {"", "expected a value, found end of input at byte 0"},
        {"  ", "expected a value, found end of input at byte 2"},
        {"1 +", "expected a value, found end of input at byte 3"},
        {"1 + )", "expected a value, found ')' at byte 4"},
        {"* 2", "expected a value, found '*' at byte 0"},
        {"(a", "expected ')', found end of input at byte 2"},
        {"(a b", "expected ')', found 'b' at byte 3"},
        {"mem[1", "expected ']', found end of input at byte 5"},
        {"mem[1 2]", "expected ']', found '2' at byte 6"},
        {"nr[$7:2]", "nr takes no width at byte 5"},
        {"port[1:1]", "port takes no width at byte 6"},
        {"nr[256]", "a nextreg index is 0 to 255, not 256 at byte 3"},
        {"nrraw[$100]", "a nextreg index is 0 to 255, not 256 at byte 6"},
        {"port", "'port' needs an index: port[\u2026] at byte 0"},
        {"1 + MEM + 2", "'mem' needs an index: mem[\u2026] at byte 4"},
        {"mem[1:5]", "a width is 1 to 4, not 5 at byte 6"},
        {"mem[1:0]", "a width is 1 to 4, not 0 at byte 6"},
        {"mem[1:a]", "expected a width of 1 to 4, found 'a' at byte 6"},
        {"phys[1:", "expected a width of 1 to 4, found end of input at byte 7"},
        {"Table[3]", "'Table' is not an accessor, so it takes no [index] at byte 0"},
        {"hl[3]", "'hl' is not an accessor, so it takes no [index] at byte 0"},
        {"a b", "unexpected trailing 'b' at byte 2"},
        {"1 2", "unexpected trailing '2' at byte 2"},
        {"a )", "unexpected trailing ')' at byte 2"},
    };
    for (const auto& c : cases) {
        auto r = Condition::compile(c.text);
        // An assertion rather than an expectation, because r.error() on the next line needs a
        // failed result; the first text that wrongly compiles ends the test.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
}

TEST(ConditionSyntax, KeepsTheSourceTextAndNamesTokens) {
    auto c = Condition::compile("  MyLabel != $10 ");
    ASSERT_TRUE(c);
    // The text is kept as given, outer spaces included, so error offsets can be counted in it
    // directly.
    EXPECT_EQ(c->text, "  MyLabel != $10 ");
    auto tokens = lex_condition("$10 x && ||");
    ASSERT_TRUE(tokens);
    ASSERT_EQ(tokens->size(), 4u);
    EXPECT_EQ((*tokens)[0].shown(), "16");  // numbers show in decimal
    EXPECT_EQ((*tokens)[1].shown(), "x");
    EXPECT_EQ((*tokens)[2].kind, TokenKind::AndAnd);
    EXPECT_EQ((*tokens)[3].offset, 9u);
}

TEST(ConditionSyntax, RegisterAndFlagNames) {
    EXPECT_EQ(parse_register_name("hl'"), reg::HL2);
    EXPECT_EQ(parse_register_name("HL"), reg::NONE);  // callers lower-case first
    EXPECT_EQ(parse_register_name("q"), reg::NONE);
    // Both fp and fpv name this flag, which is why the tree test prints f3 for each of them.
    EXPECT_EQ(parse_flag_name("fpv"), flag::PV);
    EXPECT_EQ(parse_flag_name("f"), flag::NONE);
}

// Nesting is what parentheses, unary operators and operands of tighter levels build; a
// flat chain of one level's operators is no deeper for being long.
TEST(ConditionSyntax, DeepNestingIsRefusedFlatChainsAreNot) {
    const auto repeat = [](std::string_view piece, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += piece;
        return s;
    };
    struct Case {
        std::string text;
        std::string outcome;  // the value, or the compile error
    };
    // The limit counts nesting, not length: 5000 additions pass, and so do 255 parentheses, but
    // 300 do not. Byte 256 is the token after 256 opening parentheses, and byte 768 is the same
    // point when each level takes the three characters 1+(. For unary minus, byte 255 is the 256th
    // sign itself. The run of 100000 must stop at the same byte as the run of 300, so depth is cut
    // off long before the input ends. Values wrap: 7 - 300 is 4294967003.
    const Case cases[] = {
        {"1" + repeat("+1", 300), "301"},
        {"1" + repeat("+1", 5000), "5001"},
        {"7" + repeat("*1", 300) + repeat("-1", 300), "4294967003"},
        {"1" + repeat("&&1", 300), "1"},
        {"0" + repeat("||0", 300) + "||5", "1"},
        {"(1" + repeat("+1", 300) + ") == 301", "1"},
        {repeat("(", 255) + "1" + repeat(")", 255), "1"},
        {repeat("(", 300) + "1" + repeat(")", 300), "expression nests deeper than 256 levels at byte 256"},
        {std::string(100000, '('), "expression nests deeper than 256 levels at byte 256"},
        {repeat("-", 300) + "1", "expression nests deeper than 256 levels at byte 255"},
        {repeat("1+(", 300) + "1" + repeat(")", 300), "expression nests deeper than 256 levels at byte 768"},
    };
    // A bare machine is enough, since these expressions contain only literals and operators.
    testing::FakeAccess access;
    for (const auto& c : cases) {
        auto compiled = Condition::compile(c.text);
        std::string got;
        if (!compiled) {
            got = compiled.error().to_string();
        } else {
            auto v = compiled->evaluate(access);
            got = v ? fmt::format("{}", *v) : "error: " + v.error().to_string();
        }
        // The text is cut to 40 characters because one case is 100000 long and would flood the
        // failure message.
        EXPECT_EQ(got, c.outcome) << c.text.substr(0, 40);
    }
    // Operators of one level may mix within a chain, so each link must keep its own operator and
    // the order must hold: the result is ((1+2)-3)+4.
    EXPECT_EQ(parse("1+2-3+4"), "(+@0 (-@0 (+@0 1@0 2@2) 3@4) 4@6)");
}

}  // namespace
}  // namespace korvale::debugger
