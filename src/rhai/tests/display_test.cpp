/*
 * Checks the display and debug texts of values from both sides: through the host's to_display and
 * to_debug, and through the script's own to_string, to_debug, print and debug. The first test goes
 * through a table of expressions, one per kind of value; the second checks whole command lines and
 * the lines a script prints.
 */
#include <gtest/gtest.h>

#include <string>

#include "rhai/engine.hpp"
#include "rhai/tests/script_rig.hpp"

namespace korvale::rhai {
namespace {

// Host data behind a custom value. Its field never shows in the texts: both forms give just the
// registered type name.
struct Regs {
    int64_t pc = 0;
};

// The texts a host shows: a `script eval` reply and a hook's result turned into a
// command line use the display form; `debug` and `to_debug` the debug form.
TEST(RhaiDisplay, EveryKindOfValue) {
    struct Case {
        const char* expr;
        const char* type;
        const char* display;
        const char* debug;
    };
    // The two forms differ for strings, characters and (). Inside an array or map the elements are
    // in debug form either way, and map keys come out sorted although the source gives b before a.
    const Case cases[] = {
        {"42", "i64", "42", "42"},
        {"-7", "i64", "-7", "-7"},
        {"123.4567", "f64", "123.4567", "123.4567"},
        {"2.0", "f64", "2.0", "2.0"},
        {"true", "bool", "true", "true"},
        {"'x'", "char", "x", "'x'"},
        {"\"hello\"", "string", "hello", "\"hello\""},
        {"\"a\\\"b\"", "string", "a\"b", "\"a\\\"b\""},
        {"\"tab\\there\\n\"", "string", "tab\there\n", "\"tab\\there\\n\""},
        {"()", "()", "", "()"},
        {"[1, \"a\", 'c', (), [true]]", "array", "[1, \"a\", 'c', (), [true]]", "[1, \"a\", 'c', (), [true]]"},
        {"#{b: true, a: 1, \"c d\": \"x\"}", "map", "#{\"a\": 1, \"b\": true, \"c d\": \"x\"}", "#{\"a\": 1, \"b\": true, \"c d\": \"x\"}"},
        {"2..7", "range", "2..7", "2..7"},
        {"0..=15", "range=", "0..=15", "0..=15"},
        {"Fn(\"foo\")", "Fn", "Fn(foo)", "Fn(foo)"},
        {"get_regs()", "MachineState", "MachineState", "MachineState"},
    };
    Engine engine;
    engine.register_type<Regs>("MachineState");
    engine.register_fn("get_regs", [&engine] { return engine.make_custom(Regs{}); });
    // Expressions are evaluated against a compiled script, and an empty one is enough here.
    auto ast = engine.compile("");
    ASSERT_TRUE(ast);
    Scope scope;
    for (const auto& c : cases) {
        auto v = engine.eval_expression(scope, *ast, c.expr);
        ASSERT_TRUE(v) << c.expr << ": " << v.error().to_string();
        EXPECT_EQ(v->type_name(), c.type) << c.expr;
        EXPECT_EQ(to_display(*v), c.display) << c.expr;
        EXPECT_EQ(to_debug(*v), c.debug) << c.expr;
        // The script sees the same texts and names.
        auto s = engine.eval_expression(scope, *ast, std::string("[type_of(") + c.expr + "), to_string(" + c.expr + "), (" + c.expr + ").to_debug()]");
        ASSERT_TRUE(s) << c.expr << ": " << s.error().to_string();
        // One evaluation returns all three texts, in the order type name, display, debug.
        const Array& texts = s->as_array();
        EXPECT_EQ(texts[0].as_string(), c.type) << c.expr;
        EXPECT_EQ(texts[1].as_string(), c.display) << c.expr;
        EXPECT_EQ(texts[2].as_string(), c.debug) << c.expr;
    }
}

TEST(RhaiDisplay, CommandLinesAndPrintedLines) {
    Engine engine;
    auto ast = engine.compile("let a = 0x8000;");
    ASSERT_TRUE(ast);
    Scope scope;
    // The run leaves a in the scope, where the later expression finds it.
    ASSERT_TRUE(engine.run(*ast, scope));
    auto line = engine.eval_expression(scope, *ast, "`bp add pc ${0x8000.to_hex()}`");
    ASSERT_TRUE(line);
    EXPECT_EQ(to_display(*line), "bp add pc 8000");
    auto unit = engine.eval_expression(scope, *ast, "if a > 0x9000 { `bp add pc ${a}` }");
    // a is 0x8000, which is not above 0x9000, and an if without else then gives ().
    ASSERT_TRUE(unit);
    EXPECT_EQ(to_display(*unit), "");  // a hook giving () gives no command

    const Outcome o = run_script(
        "let a = [3, 1, 2]; a.sort(); print(a);\n"
        "print([1, 2, 3].filter(|x| x > 1).map(|x| x * 10));\n"
        "debug(\"a\\\"b\"); print(\"a\\\"b\"); print(`${()}|${'c'}|${[\"s\"]}`);\n"
        "let x = 42; print(\"The answer is: \" + x + \"!!!\");");
    // print and debug lines land in the same list in the order they ran, so the quoted "a\"b" from
    // debug comes before the bare one from print.
    ASSERT_FALSE(o.error) << o.error->to_string();
    EXPECT_EQ(o.printed, (std::vector<std::string>{"[1, 2, 3]", "[20, 30]", "\"a\\\"b\"", "a\"b", "|c|[\"s\"]",
                                                   "The answer is: 42!!!"}));
}

}  // namespace
}  // namespace korvale::rhai
