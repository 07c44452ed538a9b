/*
 * Parses scripts and compares the outcome as text: the dumped tree on success, the message with
 * its position on failure. Two tables cover the syntax and its errors, and a new case there needs
 * just a source and the expected text. The later tests look at the result directly, for the
 * function table, node positions, nesting limits, script size and single expressions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "rhai/parser.hpp"
#include "rhai/tests/ast_dump.hpp"

namespace korvale::rhai {
namespace {

using testing::dump;

// Folds both outcomes into one string, so a source that unexpectedly fails to parse shows its
// error beside the expected tree in the test's report.
std::string parsed(const std::string& source) {
    auto r = parse_script(source);
    if (!r) return "error: " + r.error().to_string();
    return dump(*r);
}

// Sources from the language's syntax chapters and their examples, with the tree
// each must give.
TEST(RhaiParser, ParsesTheBooksSyntax) {
    // In the dump, statements are joined by "; " and functions come last wherever the source
    // defines them, so a call written after two functions is listed before them.
    struct Case {
        const char* source;
        const char* tree;
    };
    // Runs of operators with equal precedence stay flat, as in (1 + (2 * 3) - 4), while ** nests
    // to the right. A minus before a number joins the literal, which lets -9223372036854775808
    // parse although its positive half does not fit; before a method call it stays an operator, so
    // -5.abs() negates the result of the call. A closure's square brackets list its captured
    // names: with a, b and c used by an inner closure and b local to the outer one, the outer
    // captures a and c.
    const Case cases[] = {
        // Precedence and binding, as the operator table gives them.
        {"1 + 2 * 3 - 4", "(1 + (2 * 3) - 4)"},
        {"a || b && c == d", "(a || (b && (c == d)))"},
        {"a | b ^ c & d", "(a | b ^ (c & d))"},
        {"x in a..b + 1", "(x in (a .. (b + 1)))"},
        {"a < b ?? c", "(a < (b ?? c))"},
        {"2 ** 3 ** 2", "(2 ** (3 ** 2))"},
        {"1 << 2 * 3", "((1 << 2) * 3)"},
        {"-2 ** 2", "(-2 ** 2)"},
        {"-x.abs() + !y", "((- (chain x .abs())) + (! y))"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-5.abs()", "(- (chain 5 .abs()))"},
        {"a !in b", "(a !in b)"},
        {"let x = 1 + if decision { 42 } else { 123 } / 2;", "let x = (1 + ((if decision {42} else {123}) / 2))"},
        // Statements.
        {"let x; const X = 40 + 2; x = X * 2", "let x; const X = (40 + 2); x = (X * 2)"},
        {"x[1][2].prop = f(); y.a.b += 1; this = 42", "(chain x [1] [2] .prop) = (call f); (chain y .a .b) += 1; this = 42"},
        {"let a = { 40 + 2 }; a", "let a = {(40 + 2)}; a"},
        {"if foo { a = 42 } 4 * 10 + 2", "(if foo {a = 42}); ((4 * 10) + 2)"},
        {"if x { return 1 } -1", "(if x {return 1}); -1"},
        {"if a { 1 } else if b { 2 } else if c { 3 } else { 4 }", "(if a {1} elif b {2} elif c {3} else {4})"},
        {"while x > 0 { x -= 1; if x < 6 { continue; } }", "(while (x > 0) {x -= 1; (if (x < 6) {continue})})"},
        {"loop { break; }", "(loop {break})"},
        {"do { x -= 1; } while x > 0; do { x += 1 } until x == 9;", "(do {x -= 1} while (x > 0)); (do {x += 1} until (x == 9))"},
        {"let r = do { break 7; } until true;", "let r = (do {break 7} until true)"},
        {"for x in 0..50 { print(x) } for (c, i) in \"hey\" { } for v in [1, 2] {}",
         "(for x in (0 .. 50) {(call print x)}); (for c,i in \"hey\" {}); (for v in [1, 2] {})"},
        {"return; return 123 + 456", "return; return (123 + 456)"},
        {"throw; throw \"die\"", "throw; throw \"die\""},
        {"try { throw 42; } catch (err) { print(err) } try { 1 } catch { 2 }",
         "try {throw 42} catch (err) {(call print err)}; try {1} catch {2}"},
        {"import \"crypto\" as lock; import \"banner\"; lock::encrypt(s); print(lock::status); h::x::f()",
         "import \"crypto\" as lock; import \"banner\"; (call lock::encrypt s); (call print lock::status); (call h::x::f)"},
        {"let x = 42; export x; export x as answer; export const y = 1; export let z;",
         "let x = 42; export x as x; export x as answer; export const y = 1; export let z"},
        {"fn foo() { global::CONSTANT * 2 }", "fn foo() {(global::CONSTANT * 2)}"},
        // Literals.
        {"let y = #{ a: 1, bar: \"hello\", \"baz!$@\": 123.5, \"\": false, `hello`: 999, };",
         "let y = #{a: 1, bar: \"hello\", baz!$@: 123.5f, : false, hello: 999}"},
        {"#{ a:1, b:2 }[\"a\"] + #{a: 1}.a", "((chain #{a: 1, b: 2} [\"a\"]) + (chain #{a: 1} .a))"},
        {"[1, [2, 3], ()]; [];", "[1, [2, 3], ()]; []"},
        {"x?.a?.b?.foo(); x?[0]", "(chain x ?.a ?.b ?.foo()); (chain x ?[0])"},
        {"`x = ${x} and y = ${y}.`", "(interp \"x = \" {x} \" and y = \" {y} \".\")"},
        {"`1) Hello, ${let w = `${x} world`; if x > 1 { w += \"s\" } w}!`",
         "(interp \"1) Hello, \" {let w = (interp \"\" {x} \" world\"); (if (x > 1) {w += \"s\"}); w} \"!\")"},
        // Functions, calls, closures and pointers.
        {"fn add(x, y) { x + y } fn sub(x, y,) { x - y } add(2, 3); sub(2, 3,)",
         "(call add 2 3); (call sub 2 3) fn add(x, y) {(x + y)} fn sub(x, y) {(x - y)}"},
        {"fn change() { this = 42; } x.change(); foo!(41); call!(f, 42)",
         "(chain x .change()); (call! foo 41); (call! call f 42) fn change() {this = 42}"},
        {"fn int.change_value(offset) { this += offset } fn \"My Type\".f() {}",
         "fn i64.change_value(offset) {this += offset} fn My Type.f() {}"},
        {"private fn hidden() {}", "private fn hidden() {}"},
        {"let f = Fn(\"foo\"); f.call(1); let g = foo;", "let f = (call Fn \"foo\"); (chain f .call(1)); let g = foo"},
        {"let x = 1; let f = |y| x + y; x = 40;", "let x = 1; let f = (|y| [x] {(x + y)}); x = 40"},
        {"let obj = #{ data: 42, increment: |x, y| this.data += x * y, print_obj: || { print(this.data); } };",
         "let obj = #{data: 42, increment: (|x y| [] {(chain this .data) += (x * y)}), "
         "print_obj: (|| [] {{(call print (chain this .data))}})}"},
        {"let y = x.map(|x| 2 * x).filter(|v| v > limit);",
         "let y = (chain x .map((|x| [] {(2 * x)})) .filter((|v| [limit] {(v > limit)})))"},
        // A closure inside a closure captures through both.
        {"let a = 1; let f = || { let b = 2; || a + b + c };",
         "let a = 1; let f = (|| [a c] {{let b = 2; (|| [a b c] {(a + b + c)})}})"},
        {"for i in 0..10 { list.push(|| print(i)); }", "(for i in (0 .. 10) {(chain list .push((|| [i] {(call print i)})))})"},
        // Switch.
        {"switch x { 1 => print(\"one\"), 2 => { a; b } 3 | 4 if x < foo => 200, 0..50 if x > 45 => 1, -10..=20 => 2, _ => 9 }",
         "(switch x (1 => (call print \"one\")) (2 => {a; b}) (3|4 if (x < foo) => 200) (0..50 if (x > 45) => 1) "
         "(-10..=20 => 2) (_ => 9))"},
        {"let r = switch v.type_of() { \"string\" if v.len() < 5 => 1, \"i64\" => this *= x, _ => throw `bad ${v}` };",
         "let r = (switch (chain v .type_of()) (\"string\" if ((chain v .len()) < 5) => 1) (\"i64\" => this *= x) "
         "(_ => throw (interp \"bad \" {v} \"\")))"},
        {"switch [a, b] { [\"hello\", 42] => 1, #{ a: 1 } => 2, }", "(switch [a, b] ([\"hello\", 42] => 1) (#{a: 1} => 2))"},
        {"let i = for (item, count) in a { switch item.type_of() { \"i64\" if item.is_even => break count, } };",
         "let i = (for item,count in a {(switch (chain item .type_of()) (\"i64\" if (chain item .is_even) => break count))})"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the source is
    // printed to identify the one that failed.
    for (const auto& c : cases) EXPECT_EQ(parsed(c.source), c.tree) << c.source;
}

// The syntax errors of the Book and the other faults a script can hold, each with
// its message and position.
TEST(RhaiParser, ReportsSyntaxErrors) {
    // `error` holds the text without the "error: " mark that parsed() puts in front; the loop
    // below adds it.
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"let a = 1\nlet b = 2;", "expected ';' to end the statement, found 'let' (line 2, position 1)"},
        {"let a = { 40 + 2 } let b;", "expected ';' to end the statement, found 'let' (line 1, position 20)"},
        {"let x = \"hello\n\";", "unterminated string literal (line 1, position 15)"},
        {"let var = 1;", "'var' is a reserved keyword (line 1, position 5)"},
        {"let if = 1;", "'if' is a keyword and cannot be used as a variable name (line 1, position 5)"},
        {"fn print(x) {}", "'print' is a keyword and cannot be used as a function name (line 1, position 4)"},
        {"let _ = 123;", "'_' is not a valid name (line 1, position 5)"},
        {"let _9 = 9;", "'_9' is not a valid name (line 1, position 5)"},
        {"if (decision) print(42);", "expected '{' after the condition, found 'print' (line 1, position 15)"},
        {"if a = 1 { }", "'=' assigns; to compare, use '==' (line 1, position 6)"},
        {"foo(x) = 42;", "a function call cannot be assigned to (line 1, position 1)"},
        {"x.foo() = 42;", "a method call cannot be assigned to (line 1, position 2)"},
        {"(x + y) = 42;", "only a variable, a property or an index can be assigned to (line 1, position 2)"},
        {"const X = 1; X = 123;", "cannot assign to the constant 'X' (line 1, position 14)"},
        {"const X = 1; { let X = 2; X = 3; } X += 1;", "cannot assign to the constant 'X' (line 1, position 36)"},
        {"m::x = 1;", "a module member is a constant and cannot be assigned to (line 1, position 1)"},
        {"fn f(x) {\n  fn g(n) { n }\n}", "functions can only be defined at the global level (line 2, position 3)"},
        {"{ fn g() {} }", "functions can only be defined at the global level (line 1, position 3)"},
        {"fn f(a, a) {}", "the parameter 'a' is given twice (line 1, position 9)"},
        {"{ let inner = 0; export inner; }", "only a variable at the global level can be exported (line 1, position 18)"},
        {"switch x { 1 => 2, _ => 9, 2 => 3 }", "the default case must be the last one (line 1, position 28)"},
        {"switch x { _ => 8, _ => 9 }", "the default case must be the last one (line 1, position 20)"},
        {"switch x { _ if c => 8 }", "the default case cannot have a condition (line 1, position 14)"},
        {"switch x { 0..50 => 1, 42 => 2 }", "a numeric case cannot follow a range case (line 1, position 24)"},
        {"switch x { y => 1 }", "a switch case must be a literal value (line 1, position 12)"},
        {"switch x { 1 => 2 3 => 4 }", "expected ',' or '}' after the case, found '3' (line 1, position 19)"},
        {"let m = #{ a: 42, a: 1 };", "the property 'a' is given twice (line 1, position 19)"},
        {"let m = #{ `a${2}`: 42 };", "a property name cannot hold an interpolation (line 1, position 12)"},
        {"y.\"baz\" = 42;", "expected a property or method name after '.', found a string (line 1, position 3)"},
        {"x.method!();", "a method call cannot run in the caller's scope ('!') (line 1, position 9)"},
        {"x.foo::change_value(1);", "a module function cannot be called as a method (line 1, position 6)"},
        {"break;", "'break' must be inside a loop (line 1, position 1)"},
        {"loop { let f = || { continue; }; }", "'continue' must be inside a loop (line 1, position 21)"},
        {"let x = (1 + 2;", "expected ')' to close the '(' at line 1, position 9, found ';' (line 1, position 15)"},
        {"f(1, 2", "expected ',' or ')' in the arguments that begin at line 1, position 2, found the end of the script "
               "(line 1, position 7)"},
        {"fn f() {\n  let x = 1;\n", "expected '}' to close the block opened at line 1, position 8 (line 3, position 1)"},
        {"let x = 9223372036854775808;", "integer literal '9223372036854775808' is too large (line 1, position 9)"},
        {"let = 5;", "expected a variable name, found '=' (line 1, position 5)"},
        {"do { } x", "expected 'while' or 'until' after the do block, found 'x' (line 1, position 8)"},
        {"let x = 1 +;", "expected an expression, found ';' (line 1, position 12)"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.source), std::string("error: ") + c.error) << c.source;
}

// Checks that the function table keeps the order of definition and that a redefinition does not
// move or add an entry.
TEST(RhaiParser, ListsFunctionsInDefinitionOrder) {
    auto r = parse_script(R"(
        fn on_frame(n) { n }
        fn foo(x, y, z) { 3 }
        fn foo(x) { 1 }
        fn foo() { 0 }
        fn foo(x) { "replaced" }
        fn int.foo(x) { "typed" }
        let f = |a| a;
    )");
    ASSERT_TRUE(r) << r.error().to_string();
    // Six definitions give five entries: the second untyped foo(x) takes over slot 2, whereas
    // int.foo(x) has the same name and arity but keeps an entry of its own because it is bound to
    // a type.
    const std::vector<FnSignature> expected{{"on_frame", 1}, {"foo", 3}, {"foo", 1}, {"foo", 0}, {"foo", 1}};
    EXPECT_EQ(r->function_signatures(), expected);
    // A later definition of the same name and arity takes the earlier one's place.
    EXPECT_EQ(dump(r->functions[2]->body), "{\"replaced\"}");
    // The source says int, but the table stores the type under the name that Value::type_name
    // gives for integers.
    EXPECT_EQ(r->functions[4]->this_type, "i64");
    EXPECT_TRUE(r->has_function("on_frame"));
    EXPECT_FALSE(r->has_function("f"));  // closures are not in the table
}

TEST(RhaiParser, PositionsOfNodes) {
    auto r = parse_script("let a = 1;\n  foo(a,\n      b.c)");
    ASSERT_TRUE(r);
    // std::get throws if the node is of another kind, so a wrong tree fails the test here instead
    // of comparing unrelated positions.
    const auto& call = std::get<Call>(std::get<Expr>(r->statements[1].node).node);
    EXPECT_EQ(r->statements[1].pos, (Position{2, 3}));
    EXPECT_EQ(call.args[1].pos, (Position{3, 7}));
    EXPECT_EQ(std::get<Chain>(call.args[1].node).steps[0].pos, (Position{3, 8}));
}

TEST(RhaiParser, DepthLimits) {
    // Returns the message without its position, since the column where the limit is hit differs
    // between the sources while the message is the same.
    auto error_of = [](const std::string& s) {
        auto r = parse_script(s);
        return r ? std::string("parsed") : r.error().message;
    };
    // 64 is the default limit at the global level; a function body gets 32.
    const std::string too_deep = "expression nests too deeply (more than 64 levels)";
    // Far beyond any limit: refused at once, without deep recursion.
    EXPECT_EQ(error_of(std::string(10000, '(') + "1" + std::string(10000, ')')), too_deep);
    // These brackets are never closed, so the depth error has to come before the parser reaches
    // the end and complains about the missing ones. The same holds for the if blocks, the
    // interpolations and the braces below.
    EXPECT_EQ(error_of(std::string(10000, '[')), too_deep);
    std::string ifs;
    for (int i = 0; i < 10000; ++i) ifs += "if a { ";
    EXPECT_EQ(error_of(ifs), too_deep);
    // Prefix operators nest as well: the operand of one is the next.
    EXPECT_EQ(error_of(std::string(10000, '!') + "x"), too_deep);
    std::string interp;
    // One round opens a string and an interpolation inside it, so the following string begins
    // within the previous one's expression.
    for (int i = 0; i < 10000; ++i) interp += "`${";
    EXPECT_EQ(error_of(interp), too_deep);
    std::string closures;
    // The body of a closure is the next closure, so the nesting grows without a single bracket.
    for (int i = 0; i < 10000; ++i) closures += "|| ";
    EXPECT_EQ(error_of(closures + "1"), too_deep);
    EXPECT_EQ(error_of(std::string(10000, '{')), too_deep);
    std::string pows = "2";
    // Since ** binds to the right, 2 ** 2 ** 2 is 2 ** (2 ** 2), and a run of it goes one level
    // deeper per operator. The run of + further down has as simple a form but stays flat.
    for (int i = 0; i < 10000; ++i) pows += " ** 2";
    EXPECT_EQ(error_of(pows), too_deep);

    // Near the limit: 20 nested blocks pass at the global level, but not inside a
    // function, whose body has half the depth.
    const std::string nested = std::string(20, '{') + "1" + std::string(20, '}');
    EXPECT_EQ(error_of(nested), "parsed");
    // Forty blocks fit under the global limit of 64; the same forty in a function exceed its 32,
    // and the message names the limit that applied.
    EXPECT_EQ(error_of(std::string(40, '{') + "1" + std::string(40, '}')), "parsed");
    EXPECT_EQ(error_of("fn f() " + std::string(40, '{') + "1" + std::string(40, '}')),
              "expression nests too deeply (more than 32 levels)");

    // Long flat lists cost no depth: chains, operator runs, else-if ladders.
    std::string sum = "1";
    std::string chain = "x";
    std::string ladder = "if a == 0 { 0 }";
    // After 5000 rounds the sum has 5001 operands, the chain 10000 steps and the ladder 5000
    // else-if branches. A parser that recursed once per element would hit the limit at a small
    // fraction of that.
    for (int i = 0; i < 5000; ++i) {
        sum += " + 1";
        chain += ".p[0]";
        ladder += " else if a == " + std::to_string(i) + " { 1 }";
    }
    // The three are wrapped in functions so that the stricter limit of 32 applies to them.
    EXPECT_EQ(error_of("fn f() { " + sum + " }"), "parsed");
    EXPECT_EQ(error_of("fn f() { " + chain + " }"), "parsed");
    EXPECT_EQ(error_of("fn f(a) { " + ladder + " }"), "parsed");

    // With three levels 1 + 2 fits, and two pairs of parentheses around the same sum take it over.
    // The limit is thus read from the options and not fixed.
    ParseOptions tight;
    tight.max_expr_depth = 3;
    EXPECT_TRUE(parse_script("1 + 2", tight));
    EXPECT_FALSE(parse_script("((1 + 2))", tight));
}

TEST(RhaiParser, SizeBoundAndLargeScripts) {
    ParseOptions small;
    small.max_script_bytes = 10;
    // The source is 14 bytes against a bound of 10. The fault concerns the script as a whole, so
    // its position is the very start.
    auto r = parse_script("let x = 12345;", small);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "the script is 14 bytes long, more than the 10 allowed (line 1, position 1)");

    // 4 MiB of statements; well under a second in a release build.
    std::string big;
    // Each copy holds two top-level statements, the let and the if; the assignment in the if block
    // belongs to that block. Declaring value again in the same scope is allowed, which is what
    // makes the repetition valid.
    const std::string line = "let value = a.b[3] + f(x, \"text\") * 2; if value > 10 { value -= 1 }\n";
    while (big.size() + line.size() <= (size_t(4) << 20)) big += line;
    // The clock starts after the text is built, so the figure covers parsing alone.
    const auto start = std::chrono::steady_clock::now();
    auto s = parse_script(big);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(s) << s.error().to_string();
    // The text consists of whole copies, so the division is exact and gives the number of lines.
    EXPECT_EQ(s->statements.size(), 2 * (big.size() / line.size()));
    // The time is recorded and not compared with a bound, so a slow or unoptimized build does not
    // fail the test.
    RecordProperty("parse_ms", std::to_string(ms.count()));
}

TEST(RhaiParser, ParsesALoneExpression) {
    auto e = parse_expression("a.len() + `${b}`");
    ASSERT_TRUE(e) << e.error().to_string();
    // The empty strings are the literal parts before and after ${b}; an interpolation at the edge
    // of a string keeps them.
    EXPECT_EQ(dump(*e), "((chain a .len()) + (interp \"\" {b} \"\"))");
    // A lone expression has to use up its whole input. Here x parses, and the '=' left over is the
    // error, at column 3.
    auto bad = parse_expression("x = 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "expected the end of the expression, found '=' (line 1, position 3)");
    // A let is a statement, so it is refused even though a script may consist of it.
    EXPECT_FALSE(parse_expression("let x = 1"));
}

}  // namespace
}  // namespace korvale::rhai
