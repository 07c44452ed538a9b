/*
 * Drives the engine as a host does and checks what comes back. The language and limit tests feed
 * short scripts to run_script and look at the outcome's value, printed lines or error. The host
 * tests mostly compile a script, run it once on a Scope so that its top-level variables exist, and
 * then call functions or evaluate expressions on that same Scope. Limits, the interrupt and native
 * functions are set on the Engine before the script runs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "rhai/engine.hpp"
#include "rhai/tests/script_rig.hpp"

namespace korvale::rhai {
namespace {

// Cases from the language chapters: the value the script ends with (debug form).
TEST(RhaiLanguage, ValuesOfTheBooksExamples) {
    // The value is compared as text, so a string result carries its quotes and 2.5 differs from
    // "2.5".
    struct Case {
        const char* source;
        const char* value;
    };
    // Several rows pin down one grouping. 2 ** 3 ** 2 is 2 ** 9 = 512, so powers group from the
    // right; -2 ** 2 is 4, so the minus binds first; 1 << 4 | 1 is 16 | 1 = 17, where the other
    // grouping would give 32. For bit indexes, 0b1010 is 10, and clearing bit 1 leaves 8 with bit
    // 3 still set. The three closures pushed in a for loop share one variable and so all return
    // its last value, 2.
    const Case cases[] = {
        // Precedence and arithmetic.
        {"1 + 2 * 3 - 4", "3"},
        {"2 ** 3 ** 2", "512"},
        {"-2 ** 2", "4"},
        {"(1 + 2) * 3 % 4", "1"},
        {"7 / 2 + 7 % 2", "4"},
        {"1 << 4 | 1", "17"},
        {"0xff & 0x0f ^ 0x3", "12"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.5 + 1", "2.5"},
        {"10 / 4.0", "2.5"},
        // Comparisons: different types are unequal, never an error.
        {"1 == 1.0", "true"},
        {"1 == \"1\"", "false"},
        {"\"a\" != 'a'", "false"},  // a character meets a string as a string
        {"[1, [2]] == [1, [2]]", "true"},
        {"#{a: 1} == #{a: 2}", "false"},
        {"1 < \"2\"", "false"},
        {"\"abc\" < \"abd\"", "true"},
        // Short-circuit logic: the right side does not run.
        {"let x = 0; false && { x = 1; true }; true || { x = 2; true }; x", "0"},
        {"() ?? 5", "5"},
        // in.
        {"2 in [1, 2, 3]", "true"},
        {"\"ell\" in \"hello\"", "true"},
        {"'z' in \"hello\"", "false"},
        {"\"k\" in #{k: 1}", "true"},
        {"5 in 0..5", "false"},
        {"5 in 0..=5", "true"},
        {"4 !in [1, 2]", "true"},
        // Strings: + joins anything; interpolation; indexes; the library slice.
        {"\"x = \" + 42 + ' ' + true + ()", "\"x = 42 true\""},
        {"42 + \"!\"", "\"42!\""},
        {"let a = 7; `a is ${a * 6}, ${if a > 5 { \"big\" } else { \"small\" }}`", "\"a is 42, big\""},
        {"let s = \"hello\"; s[1]", "'e'"},
        {"let s = \"hello\"; s[-1]", "'o'"},
        {"let s = \"hello\"; s[0] = 'j'; s", "\"jello\""},
        {"\"héllo\".len()", "5"},
        {"\"hello\".len", "5"},
        {"\"a,b,,c\".split(\",\")", "[\"a\", \"b\", \"\", \"c\"]"},
        {"let s = \"  pad \"; s.trim(); s", "\"pad\""},
        {"\"hello world\".sub_string(6, 3)", "\"wor\""},
        {"\"hello\".index_of('l')", "2"},
        {"let s = \"aXbX\"; s.replace(\"X\", \"-\"); s", "\"a-b-\""},
        {"255.to_hex() + \"/\" + 5.to_binary()", "\"ff/101\""},
        {"parse_int(\"-42\") + parse_int(\"ff\", 16)", "213"},
        // Arrays and maps: passed by value, changed in place by methods.
        {"let a = [1, 2]; a.push(3); a += [4]; a.len()", "4"},
        {"let a = [1, 2, 3]; let b = a; b[0] = 9; a", "[1, 2, 3]"},
        {"fn f(x) { x.push(0); x } let a = [1]; let b = f(a); [a, b]", "[[1], [1, 0]]"},
        {"let a = [3, 1, 2]; a.sort(); a.reverse(); a", "[3, 2, 1]"},
        {"let a = [1, 2, 3]; a.pop() + a.shift()", "4"},
        {"let a = [[1, 2], [3]]; a[0][1] = 5; a[1].push(4); a", "[[1, 5], [3, 4]]"},
        {"let a = [1, 2, 3]; a[-1]", "3"},
        {"let m = #{a: 1, \"b c\": 2}; m.a + m[\"b c\"]", "3"},
        {"let m = #{}; m.x = 1; m[\"y\"] = 2; m.x += 10; m", "#{\"x\": 11, \"y\": 2}"},
        {"let m = #{a: #{b: [1]}}; m.a.b.push(2); m.a.b", "[1, 2]"},
        {"let m = #{a: 1}; m.missing", "()"},
        {"let m = #{a: 1, b: 2}; m.keys()", "[\"a\", \"b\"]"},
        {"let m = #{a: 1}; let n = m; n.a = 2; m.a", "1"},
        {"let x = 0b1010; x[1] = false; [x, x[3]]", "[8, true]"},
        // Statements and blocks.
        {"let x = 1; { let x = 2; } x", "1"},
        {"let x = if 2 > 1 { \"yes\" } else { \"no\" }; x", "\"yes\""},
        {"let x = 10; while x > 0 { x -= 3; } x", "-2"},
        {"let n = 0; loop { n += 1; if n == 5 { break; } } n", "5"},
        {"let r = loop { break 7; }; r", "7"},
        {"let x = 0; do { x += 1; } until x >= 3; x", "3"},
        {"let s = 0; for i in 0..10 { if i % 2 == 0 { continue; } s += i; } s", "25"},
        {"let s = \"\"; for (c, i) in \"abc\" { s += `${i}${c}`; } s", "\"0a1b2c\""},
        {"let t = 0; for x in [1, 2, 3] { t += x * x } t", "14"},
        // Switch.
        {"let x = 42; switch x { 1 => \"one\", 40..50 => \"forties\", _ => \"other\" }", "\"forties\""},
        {"switch 3 { 1 | 2 => \"low\", 3 if false => \"no\", 3 => \"three\" }", "\"three\""},
        {"switch \"b\" { \"a\" => 1, \"b\" => { let y = 2; y * 10 } }", "20"},
        {"switch 9 { 1 => 1 }", "()"},
        // Functions, overloading by arity, methods with `this`.
        {"fn add(a, b) { a + b } fn add(a) { a + 100 } add(1, 2) + add(1)", "104"},
        {"fn fact(n) { if n <= 1 { 1 } else { n * fact(n - 1) } } fact(20)", "2432902008176640000"},
        {"fn change() { this = 42; } let x = 500; x.change(); x", "42"},
        {"fn inc(by) { this += by; } let m = #{n: 1}; m.n.inc(5); m.n", "6"},
        {"fn int.twice() { this * 2 } 21.twice()", "42"},
        {"fn early(x) { if x { return 1; } 2 } early(true) * 10 + early(false)", "12"},
        {"let x = 5; fn f() { is_def_var(\"x\") } f()", "false"},
        {"fn f(a) { a } is_def_fn(\"f\", 1) && !is_def_fn(\"f\", 2)", "true"},
        {"fn bump(n) { counter += n; } let counter = 1; bump!(4); counter", "5"},
        // Function pointers, curry and call.
        {"fn mul(x, y) { x * y } let f = mul; let g = f.curry(21); [f.call(6, 7), g.call(2), call(g, 3)]", "[42, 42, 63]"},
        {"let f = Fn(\"len\"); f.call(\"hello\")", "5"},
        {"fn foo(x) { 41 + x } let f = Fn(\"foo\"); [type_of(f), f.name, f.call(1)]", "[\"Fn\", \"foo\", 42]"},
        {"[1, 2, 3, 4].filter(|n| n % 2 == 0).map(|n| n * 10)", "[20, 40]"},
        {"[1, 2, 3].reduce(|sum, x| sum + x, 0)", "6"},
        // Closures capture and share the variable.
        {"let x = 1; let f = |y| x + y; x = 40; f.call(2)", "42"},
        {"let count = 0; let inc = || count += 1; inc.call(); inc.call(); count", "2"},
        {"let x = 1; let f = |y| x + y; [is_shared(x), type_of(f)]", "[true, \"Fn\"]"},
        {"fn make() { let n = 10; || { n += 1; n } } let c = make(); c.call(); c.call()", "12"},
        {"let list = []; for i in 0..3 { list.push(|| i); } list.map(|f| f.call())", "[2, 2, 2]"},
        {"let obj = #{v: 1, get: |k| this.v + k}; obj.get(1)", "2"},
        // Errors caught.
        {"try { throw 42; } catch (e) { e + 1 }", "43"},
        {"try { 1 / 0 } catch (e) { e.type }", "\"arithmetic\""},
        {"fn bad() { throw \"no\"; } try { bad() } catch (e) { e }", "\"no\""},
        {"let r = 0; try { let a = [1]; r = a[5]; } catch { r = \"oob\"; } r", "\"oob\""},
        {"let x = 0; try { try { throw 1; } catch { throw; } } catch (e) { x = e * 10; } x", "10"},
        // exit and a top-level return end the run normally, with their value.
        {"let x = 1; exit(x + 1); x = 5", "2"},
        {"if true { return 7; } 8", "7"},
        {"fn f() { exit(3); } f(); 4", "3"},
        // type_of.
        {"[type_of(1), type_of(1.0), type_of('a'), type_of(\"a\"), type_of([]), type_of(#{}), type_of(()), type_of(1..2)]",
         "[\"i64\", \"f64\", \"char\", \"string\", \"array\", \"map\", \"()\", \"range\"]"},
    };
    // The checks are EXPECT, so one wrong row does not hide the rows after it.
    for (const auto& c : cases) {
        const Outcome o = run_script(c.source);
        EXPECT_FALSE(o.error) << c.source << "\n  " << (o.error ? o.error->to_string() : "");
        EXPECT_EQ(o.value, c.value) << c.source;
    }
}

// What the book documents of comparisons, raw strings, float ranges, `this`-bound calls,
// `break` and friends after `??`, shifts and floating-point comparison.
TEST(RhaiLanguage, TheBooksRulesForOperatorsLiteralsAndCalls) {
    // Related results are often gathered into one array, so a single row can compare a rule with
    // its neighbours.
    struct Case {
        const char* source;
        const char* value;
    };
    const Case cases[] = {
        // A character compared with a string is a string of one character, ordered as
        // strings are ("x" sorts after "hello").
        {"['x' == \"x\", \"\" < 'a', 'x' > \"hello\", \"x\" != 'x', 'b' >= \"a\", \"ab\" <= 'a', 'a' < \"ab\"]",
         "[true, true, true, false, true, false, true]"},
        // Raw strings: verbatim, line breaks and all, ended by a quote and as many hashes.
        {"#\"a\\b \"q\" #c\"#", "\"a\\\\b \\\"q\\\" #c\""},
        {"###\"In Rhai, you can write ##\"hello\"## as a raw string.\"### == \"In Rhai, you can write ##\\\"hello\\\"## as a raw string.\"",
         "true"},
        {"#\"two\nlines\"#.len()", "9"},
        {"#{a: #\"x\"#}.a", "\"x\""},
        // range() over floating-point numbers, with and without a step, up and down.
        {"let a = []; for x in range(5.0, 0.0, -2.0) { a.push(x); } a", "[5.0, 3.0, 1.0]"},
        {"let a = []; for x in range(1.0, 3.5) { a.push(x); } a", "[1.0, 2.0, 3.0]"},
        {"let a = []; for x in range(0.0, 1.0, 0.25) { a.push(x); } a", "[0.0, 0.25, 0.5, 0.75]"},
        {"range(2.0, 1.0).len()", "0"},
        // A function pointer called on an object binds `this` to it.
        {"fn add(x) { this += x; } let func = Fn(\"add\"); let x = 41; x.call(func, 1); x", "42"},
        {"fn add(x) { this += x; } let x = 41; x.call(Fn(\"add\"), 1); x.call(Fn(\"add\"), 2); x", "44"},
        {"fn foo(x) { x + 1 } [is_def_fn(\"foo\", 1), is_def_fn(\"foo\", 0), is_def_fn(\"foo\", 2), is_def_fn(\"bar\", 1)]",
         "[true, false, false, false]"},
        {"fn int.do_update(x, y) { this += x * y } fn do_update(x, y) { } "
         "[is_def_fn(\"int\", \"do_update\", 2), is_def_fn(\"float\", \"do_update\", 2), "
         "is_def_fn(\"int\", \"do_update\", 1), is_def_fn(\"do_update\", 2)]",
         "[true, false, false, true]"},
        // break, continue, return and throw after `??`, break with its value.
        {"let total = 0; for v in [1, 2, (), 4] { total += v ?? break; } total", "3"},
        {"let n = 0; for v in [1, (), 3] { n += v ?? continue; } n", "4"},
        {"let i = 0; let r = loop { i += 1; let v = if i < 3 { i } else { () }; v ?? break i * 10; }; r", "30"},
        {"fn f(x) { let y = x ?? return -1; y * 2 } [f(2), f(())]", "[4, -1]"},
        {"try { () ?? throw \"none\"; } catch (e) { e }", "\"none\""},
        // A negative number of bits shifts the other way.
        {"[8 << -2, 8 >> -2, 1 << -1, -8 >> 1, -8 << -1, 1 << 63 >> -0]", "[2, 32, 0, -4, -4, -9223372036854775808]"},
        // Floating-point comparison within the epsilon.
        {"0.1 + 0.2 == 0.3", "true"},
        {"let x = 1e-16; [x > 0, x == 0, x != 0, x >= 0.0, 0.0 < x]", "[false, true, false, true, false]"},
        {"let x = 1e-15; [x > 0, x == 0]", "[true, false]"},
        {"1e-28 > 1e-29", "true"},
        {"let x = 0.00000000000000000001; [x < 0.000000000000000000010000000000000001, "
         "x < 0.00000000000000000001000000000000001]",
         "[false, true]"},
        {"[1.5 < 2, 2 >= 1.9999999999999999, 3 != 3.0]", "[true, true, false]"},
    };
    for (const auto& c : cases) {
        const Outcome o = run_script(c.source);
        EXPECT_FALSE(o.error) << c.source << "\n  " << (o.error ? o.error->to_string() : "");
        EXPECT_EQ(o.value, c.value) << c.source;
    }

    // A script that must fail, with the kind of its error and a piece of the text it must contain.
    struct Refused {
        const char* source;
        ErrorKind kind;
        const char* message_part;
    };
    // A raw string ends only at a quote followed by as many hashes as opened it, so two hashes
    // closed by one never end. Fn("add").call(x, 1) passes x as an ordinary argument and looks for
    // an add with two parameters; only x.call(...) binds this. The shift limit holds in both
    // directions, so -64 is refused like 64.
    const Refused refused[] = {
        {"#\"never ends", ErrorKind::Parse, "unterminated string literal"},
        {"##\"one hash short\"#", ErrorKind::Parse, "unterminated string literal"},
        {"range(0.0, 1.0, 0.0)", ErrorKind::Arithmetic, "the step cannot be 0"},
        {"fn add(x) { this += x; } let x = 41; Fn(\"add\").call(x, 1)", ErrorKind::FunctionNotFound, "add"},
        {"1 << -64", ErrorKind::Arithmetic, "shift"},
        {"1 >> 64", ErrorKind::Arithmetic, "shift"},
        {"() ?? break", ErrorKind::Parse, "'break' must be inside a loop"},
    };
    for (const auto& c : refused) {
        const Outcome o = run_script(c.source);
        // The error is dereferenced below, so a script that succeeds has to stop the test here.
        ASSERT_TRUE(o.error) << c.source << " gave " << o.value;
        EXPECT_EQ(o.error->kind, c.kind) << c.source << ": " << o.error->to_string();
        // Only a part of the text is looked for, so the rest of the wording may change without
        // touching the table.
        EXPECT_NE(o.error->to_string().find(c.message_part), std::string::npos) << c.source << ": " << o.error->to_string();
    }
}

// Both print and debug write to the same list. print(()) gives an empty line where debug(()) gives
// "()", and the map prints a before b although the source has them the other way round.
TEST(RhaiLanguage, PrintAndDebugLines) {
    const Outcome o = run_script(
        "print(\"hello\"); print(1 + 2 + 3); let x = 42; print(`hello${x}`); debug(\"world!\");"
        "print([1, \"a\", 'c']); print(#{b: (), a: 1.5}); print(()); debug(()); print(Fn(\"foo\"));");
    ASSERT_FALSE(o.error) << o.error->to_string();
    const std::vector<std::string> want = {"hello",       "6",  "hello42", "\"world!\"", "[1, \"a\", 'c']",
                                           "#{\"a\": 1.5, \"b\": ()}", "", "()", "Fn(foo)"};
    EXPECT_EQ(o.printed, want);
}

// Checks where an error is placed as well as what it is, since a host shows the position to
// whoever wrote the script.
TEST(RhaiLanguage, ErrorsHaveKindAndPosition) {
    struct Case {
        const char* source;
        ErrorKind kind;
        Position pos;
        const char* message_part;
    };
    // The position depends on what failed. Operators report the operator itself: in "1 / 0" that
    // is position 3. Plain calls report the name, method calls and properties the dot, indexes the
    // opening bracket, and a condition its first character. "[1].push()" fails at position 4, the
    // dot after the three characters of [1]. An error inside a function is reported at the call:
    // in "fn f() { this } f()" that is position 17, not the place of this.
    const Case cases[] = {
        {"let x = 9223372036854775807;\nx + 1", ErrorKind::Arithmetic, {2, 3}, "overflow"},
        {"5 * 0x7fffffffffffffff", ErrorKind::Arithmetic, {1, 3}, "overflow"},
        {"1 / 0", ErrorKind::Arithmetic, {1, 3}, "division by zero"},
        {"7 % 0", ErrorKind::Arithmetic, {1, 3}, "division by zero"},
        {"let m = -9223372036854775807 - 1; m / -1", ErrorKind::Arithmetic, {1, 37}, "overflow"},
        {"2 ** 64", ErrorKind::Arithmetic, {1, 3}, "overflow"},
        {"2 ** -1", ErrorKind::Arithmetic, {1, 3}, "negative"},
        {"1 << 64", ErrorKind::Arithmetic, {1, 3}, "shift"},
        {"-(-9223372036854775807 - 1)", ErrorKind::Arithmetic, {1, 1}, "overflow"},
        {"abs(-9223372036854775807 - 1)", ErrorKind::Arithmetic, {1, 1}, "overflow"},
        {"let y = 1;\n  nope + y", ErrorKind::VariableNotFound, {2, 3}, "'nope'"},
        {"foo(1, \"a\")", ErrorKind::FunctionNotFound, {1, 1}, "foo (i64, string)"},
        {"[1].push()", ErrorKind::FunctionNotFound, {1, 4}, "push (array)"},
        {"1 + [2]", ErrorKind::FunctionNotFound, {1, 3}, "+ (i64, array)"},
        {"if 1 { 2 }", ErrorKind::MismatchType, {1, 4}, "boolean"},
        {"1 && true", ErrorKind::MismatchType, {1, 3}, "boolean"},
        {"let a = [1, 2]; a[2]", ErrorKind::IndexOutOfBounds, {1, 18}, "index 2"},
        {"const C = [1]; C[0] = 2;", ErrorKind::ConstantAssignment, {1, 17}, "constant"},
        {"const C = #{}; C.push(1);", ErrorKind::FunctionNotFound, {1, 17}, "push (map, i64)"},
        {"fn f() { this } f()", ErrorKind::InFunction, {1, 17}, "'f'"},
        {"throw \"boom\";", ErrorKind::Runtime, {1, 1}, "boom"},
        {"fn g() { 1 / 0 } fn f() { g() } f()", ErrorKind::InFunction, {1, 33}, "'f'"},
        {"import \"x\" as y;", ErrorKind::ModuleNotFound, {1, 1}, "'x'"},
        {"let f = |a| a; f.call(1, 2)", ErrorKind::FunctionNotFound, {1, 17}, "(i64, i64)"},
        {"5.foo", ErrorKind::PropertyNotFound, {1, 2}, "'foo'"},
        {"eval(\"1\")", ErrorKind::NotSupported, {1, 1}, "eval is not supported"},
    };
    for (const auto& c : cases) {
        const Outcome o = run_script(c.source);
        ASSERT_TRUE(o.error) << c.source << " gave " << o.value;
        EXPECT_EQ(o.error->kind, c.kind) << c.source << ": " << o.error->to_string();
        // For an InFunction error this is the place of the outermost call; the inner place is
        // reached through root().
        EXPECT_EQ(o.error->pos, c.pos) << c.source << ": " << o.error->to_string();
        EXPECT_NE(o.error->to_string().find(c.message_part), std::string::npos) << c.source << ": " << o.error->to_string();
    }
    // The error of a nested function keeps the inner error whole.
    const Outcome o = run_script("fn g() { 1 / 0 }\nfn f() { g() }\nf()");
    ASSERT_TRUE(o.error);
    // Each function that an error leaves adds one wrapper, and root() goes through them all to the
    // first error. Here there are two, for g and then f.
    EXPECT_EQ(o.error->root().kind, ErrorKind::Arithmetic);
    EXPECT_EQ(o.error->root().pos, (Position{1, 12}));
    EXPECT_EQ(o.error->to_string(),
              "error in function 'f': error in function 'g': division by zero: 1 / 0 (line 1, position 12) "
              "(line 2, position 10) (line 3, position 1)");
}

// A host type with getters and an index getter and no setters.
struct EngineRegs {
    // The script sees this as the decimal 32768. The register list below has 256 entries, so index
    // 300 lies outside it.
    int64_t pc = 0x8000;
    std::vector<int64_t> nr = std::vector<int64_t>(256, 0);
};
// The result of the nr getter. It has a type of its own because s.nr[7] takes two steps: the
// property getter returns this view, and the index getter registered for the view then reads the
// element. It holds its own copy of the registers.
struct NrView {
    std::vector<int64_t> values;
};

// Registers both types with read access only. The function at the end keeps a reference to the
// engine, so the engine must still exist whenever a script calls it.
void register_regs(Engine& e) {
    e.register_type<EngineRegs>("MachineState");
    e.register_type<NrView>("NrView");
    e.register_get<EngineRegs>("pc", [](const EngineRegs& r) { return r.pc; });
    e.register_get<EngineRegs>("nr", [](const EngineRegs& r) { return NrView{r.nr}; });
    e.register_indexer_get<NrView>([](const NrView& v, int64_t i) -> Value {
        // An index outside the list gives -1 to the script instead of an error. The test for a
        // negative index comes before the cast to size_t, which would turn it into a huge number.
        if (i < 0 || i >= int64_t(v.values.size())) return Value(int64_t(-1));
        return Value(v.values[size_t(i)]);
    });
    // Each call builds a new state with register 7 set to 3, the value the test reads back.
    e.register_fn("get_machine_state", [&e]() {
        EngineRegs r;
        r.nr[7] = 3;
        return e.make_custom(r);
    });
}

TEST(RhaiHostApi, CustomTypesHaveGettersAndNoSetters) {
    Engine engine;
    register_regs(engine);
    // Covers a property, an index inside the list, one beyond it, and the names under which the
    // two types are registered.
    Outcome o = run_script("let s = get_machine_state(); [s.pc, s.nr[7], s.nr[300], type_of(s), type_of(s.nr)]", engine);
    ASSERT_FALSE(o.error) << o.error->to_string();
    EXPECT_EQ(o.value, "[32768, 3, -1, \"MachineState\", \"NrView\"]");

    // Writing a property that has only a getter fails at the dot, position 2 of the second line,
    // and the message speaks of the missing setter.
    o = run_script("let s = get_machine_state();\ns.pc = 1;", engine);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind, ErrorKind::PropertyNotFound);
    EXPECT_NE(o.error->message.find("property setter not found"), std::string::npos) << o.error->message;
    EXPECT_EQ(o.error->pos, (Position{2, 2}));

    // A write through an index is refused with a different kind, IndexNotFound, though it too
    // lacks only the setter.
    o = run_script("let s = get_machine_state(); s.nr[7] = 1;", engine);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind, ErrorKind::IndexNotFound);

    // Reading an unknown property has the same kind as writing a read-only one; only the message
    // tells them apart.
    o = run_script("get_machine_state().sp", engine);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind, ErrorKind::PropertyNotFound);
}

// ---- limits ----------------------------------------------------------------------

size_t resident_bytes() {
    // The second number in statm is the resident size in pages, counted here as 4096 bytes each.
    // If the file cannot be read, the result stays 0.
    std::ifstream f("/proc/self/statm");
    size_t pages = 0, rss = 0;
    f >> pages >> rss;
    return rss * 4096;
}

// Endless scripts must end with an error and not hang, whichever kind of loop or call they are
// stuck in.
TEST(RhaiLimits, EndlessLoopsRunOutOfOperations) {
    const Outcome plain = run_script("loop {}");
    ASSERT_TRUE(plain.error);
    EXPECT_EQ(plain.error->kind, ErrorKind::TooManyOperations);
    // This run sets no limit, so it shows the default of 5,000,000 operations, and that the
    // message names the number.
    EXPECT_NE(plain.error->message.find("5000000"), std::string::npos) << plain.error->message;

    Engine engine;
    engine.limits().max_operations = 100'000;
    // The rows put the endless part in a plain loop, a function, a closure and a callback run by
    // map, because the count has to go on in all of them.
    for (const char* source : {"while true { }", "let i = 0; loop { i += 1; }", "fn f() { loop {} } f()",
                               "for i in 0..9223372036854775807 { }", "let f = || { loop {} }; f.call()",
                               "do { } while true", "[1].map(|x| { loop {} })",
                               // try/catch cannot hold a script past the limit.
                               "loop { try { loop {} } catch { } }"}) {
        const Outcome o = run_script(source, engine);
        ASSERT_TRUE(o.error) << source;
        // One of the scripts loops inside f, yet the kind is TooManyOperations and not InFunction,
        // so a host can test for it without calling root().
        EXPECT_EQ(o.error->kind, ErrorKind::TooManyOperations) << "a limit is not wrapped: " << source;
    }
}

TEST(RhaiLimits, DoublingAStringStopsSmall) {
    // Measured before the run, so that only the growth caused by the script counts.
    const size_t before = resident_bytes();
    const Outcome o = run_script("let s = \"x\"; loop { s += s; }");
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind, ErrorKind::DataTooLarge) << o.error->to_string();
    // Position 21 is the s that starts the statement, not the += after it.
    EXPECT_EQ(o.error->pos, (Position{1, 21}));
    // Allows 100 MiB of growth. A string that went on doubling would pass that within a few dozen
    // rounds.
    EXPECT_LT(resident_bytes(), before + (size_t(100) << 20));
}

// Tries the different ways a script can make a value grow: operators, interpolation, padding,
// appending and new map keys. Each must meet the cap of its own kind.
TEST(RhaiLimits, GrowingDataStopsAtItsCap) {
    struct Case {
        const char* source;
        // The word the message must contain, which shows that the right cap stopped the script.
        const char* what;
    };
    const Case cases[] = {
        {"let s = \"x\"; loop { s = s + s; }", "string"},
        {"let s = \"x\"; loop { s = `${s}${s}`; }", "string"},
        {"let s = \"xxxxxxxx\"; loop { s.pad(s.len() * 2, 'y'); }", "string"},
        {"let a = [1]; loop { a += a; }", "array"},
        {"let a = [1]; loop { a.append(a); }", "array"},
        {"let m = #{}; let i = 0; loop { m[i.to_string()] = i; i += 1; }", "map"},
        // A caught error does not let the script go past the cap.
        {"let s = \"x\"; loop { try { s += s; } catch { } }", "string"},
    };
    Engine engine;
    // Strings and arrays double each round and reach their caps quickly, but the map gains one
    // entry per round, so its cap is lowered to 1000.
    engine.limits().max_map_elements = 1000;  // the map case runs out of operations before 1 M entries
    for (const auto& c : cases) {
        const Outcome o = run_script(c.source, engine);
        ASSERT_TRUE(o.error) << c.source;
        // The last script catches the error and tries again for ever, so this kind can come back
        // only if catch does not take it.
        EXPECT_EQ(o.error->kind, ErrorKind::DataTooLarge) << c.source << ": " << o.error->to_string();
        EXPECT_NE(o.error->message.find(c.what), std::string::npos) << o.error->message;
        EXPECT_TRUE(o.error->pos.known()) << c.source;
    }
}

// The range 0..23 doubles the string 23 times, to 2^23 = 8,388,608 characters. Each later round
// builds another string of that size and throws it away, so no size cap is reached. What ends the
// loop is that copying is charged as operations in proportion to the data.
TEST(RhaiLimits, CopyingLargeDataCostsOperations) {
    // 16 MiB copied again and again: bounded by operations, not hours of copying.
    const Outcome o = run_script("let s = \"x\"; for i in 0..23 { s += s; } loop { let t = s + \"y\"; }");
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind, ErrorKind::TooManyOperations);
}

// Recursion has to stop at a counted depth, before the C++ stack runs out. The last script
// recurses through a closure called by map, so calls that pass through native code count as well.
TEST(RhaiLimits, DeepRecursionStopsAtTheCallDepth) {
    for (const char* source : {"fn f(n) { if n == 0 { 0 } else { 1 + f(n - 1) } } f(10000)",
                               "fn f(n) { f(n + 1) } f(0)", "let f = |n| n; fn g(x) { g(x) } g(1)",
                               "fn f(n) { [n].map(|x| f(x + 1)) } f(0)"}) {
        const Outcome o = run_script(source);
        ASSERT_TRUE(o.error) << source;
        // The kind is not wrapped in InFunction even though the error arises many calls deep.
        EXPECT_EQ(o.error->kind, ErrorKind::CallDepth) << source << ": " << o.error->to_string();
        EXPECT_NE(o.error->message.find("64"), std::string::npos);
    }
    // 63 levels are fine.
    const Outcome ok = run_script("fn f(n) { if n == 0 { 0 } else { 1 + f(n - 1) } } f(62)");
    // f(62) calls itself down to f(0), which makes 63 calls, one below the 64 named in the
    // message. Each level but the last adds 1, hence 62.
    ASSERT_FALSE(ok.error) << ok.error->to_string();
    EXPECT_EQ(ok.value, "62");
}

TEST(RhaiLimits, DeepestNestingAtTheDeepestCallFitsTheStack) {
    // Every call nests its body as deeply as the parser allows inside a function,
    // and recurses from the innermost level: the worst the evaluator's C++ stack
    // can meet.
    std::string inner = "f(n - 1)";
    // Thirteen rounds wrap the recursive call as "(1 + (1 + ... f(n - 1)))". Each call therefore
    // adds 13 to the result and keeps thirteen unfinished additions on the evaluator's stack.
    for (int i = 0; i < 13; ++i) inner = "(1 + " + inner + ")";
    const std::string source =
        "fn f(n) { if n == 0 { 0 } else { " + inner + " } }\n"
        "let r = 0; try { r = f(100); } catch { r = -1; } [f(60), r]";
    Engine engine;
    Outcome o = run_script(source, engine);
    // f(100) goes past the depth inside a try, and the error still ends the run. The catch does
    // not take it, so the array at the end is never produced.
    ASSERT_TRUE(o.error) << o.value;
    EXPECT_EQ(o.error->kind, ErrorKind::CallDepth) << o.error->to_string();
    // The same body within the limit: f(60) down to f(0) is 61 calls.
    o = run_script("fn f(n) { if n == 0 { 0 } else { " + inner + " } } f(60)", engine);
    ASSERT_FALSE(o.error) << o.error->to_string();
    // Sixty levels add 13 each and f(0) gives 0, so the result is 780.
    EXPECT_EQ(o.value, std::to_string(60 * 13));
}

TEST(RhaiLimits, DeepValuesAreReleasedWithoutRecursion) {
    // A million nested arrays, then dropped.
    Engine engine;
    // Ten times the default budget, so that the million rounds which build the nest can finish.
    engine.limits().max_operations = 50'000'000;
    const Outcome o = run_script("let a = []; for i in 0..1000000 { a = [a]; } let d = a; a = (); d = 1; 0", engine);
    // Once a is (), d alone holds the nest, and d = 1 drops it all at once. Releasing it by one
    // nested C++ call per level would need a million stack frames, so getting here at all is part
    // of the test.
    ASSERT_FALSE(o.error) << o.error->to_string();
    // And a closure kept in the variable it captured does not leak (the sanitizer checks).
    const Outcome loop = run_script("let x = 1; let f = || x; x = [f]; 0");
    // x holds the array, the array holds f, and f holds the shared x. Reference counts alone would
    // never release such a ring.
    ASSERT_FALSE(loop.error) << loop.error->to_string();
}

// ---- the host API ------------------------------------------------------------------

TEST(RhaiHostApi, HooksShareThePersistentScope) {
    // Plays through a host's whole use of hooks: register functions and output handlers, compile,
    // run once, then call the script's functions again and again on the same scope.
    Engine engine;
    std::vector<uint8_t> memory(0x10000);
    memory[0x8000] = 0xC3;
    // The address is cut to 16 bits, so mem(0x18000) in the script reads cell 0x8000. That holds
    // 0xC3, which the hook prints as 195. The lambda refers to the host's own array, which must
    // outlive the calls.
    engine.register_fn("mem", [&memory](int64_t addr) { return int64_t(memory[size_t(addr) & 0xFFFF]); });
    std::vector<std::string> lines;
    engine.on_print([&](std::string_view s) { lines.emplace_back(s); });
    std::vector<std::string> debugs;
    // The debug handler also gets the source name and the position of the call. An empty name is
    // shown as "script".
    engine.on_debug([&](std::string_view s, std::string_view src, Position p) {
        debugs.push_back(fmt::format("{}:{}: {}", src.empty() ? "script" : src, p.to_string(), s));
    });

    auto ast = engine.compile(
        "let calls = 0;\n"
        "const LIMIT = 10;\n"
        "fn on_frame(frame) {\n"
        "    let local = frame * 2;\n"
        "    calls += 1;\n"
        "    print(`frame ${frame} op ${mem(0x18000)}`);\n"
        "    calls\n"
        "}\n"
        "fn on_frame() { 0 }\n"
        "fn on_dma(m) { m.src + m[\"count\"] }\n"
        "fn peek() { mem(\"8000\") }\n"
        "fn hello() { debug(\"hi\"); }\n",
        "hooks.rhai");
    ASSERT_TRUE(ast) << ast.error().to_string();
    // Functions are listed in source order, and the two on_frame overloads are separate entries
    // that differ in their parameter count.
    const std::vector<FnSignature> fns = ast->functions();
    ASSERT_EQ(fns.size(), 5u);
    EXPECT_EQ(fns[0], (FnSignature{"on_frame", 1}));
    EXPECT_EQ(fns[1], (FnSignature{"on_frame", 0}));
    EXPECT_TRUE(ast->has_function("on_dma"));

    Scope scope;
    // This run creates calls and LIMIT in the scope. It must come before the hooks, because
    // on_frame changes calls.
    ASSERT_TRUE(engine.run(*ast, scope));
    // on_frame adds 1 to calls and returns it. The result equals the frame number only if the
    // variable lives on from one call to the next.
    for (int64_t frame = 1; frame <= 3; ++frame) {
        auto r = engine.call_fn(scope, *ast, "on_frame", {Value(frame)});
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->as_int(), frame);
    }
    EXPECT_EQ(scope.get("calls")->as_int(), 3);
    EXPECT_FALSE(scope.get("local")) << "a hook's own variables are dropped";
    EXPECT_EQ(lines, (std::vector<std::string>{"frame 1 op 195", "frame 2 op 195", "frame 3 op 195"}));

    // The hook reads one entry as a property and the other by index, and both reach the same map:
    // 0x4000 + 16 = 0x4010.
    Map dma;
    dma["src"] = int64_t(0x4000);
    dma["count"] = int64_t(16);
    auto r = engine.call_fn(scope, *ast, "on_dma", {Value(dma)});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->as_int(), 0x4010);

    // What the host tells apart.
    r = engine.call_fn(scope, *ast, "nothing", {});
    // A missing hook and a hook that fails must look different to the host. The first gives
    // FunctionNotFound directly; the second gives InFunction with the hook's name, even when its
    // cause is itself a function that was not found.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::FunctionNotFound);
    r = engine.call_fn(scope, *ast, "on_dma", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::FunctionNotFound) << "a wrong arity is not found either";
    r = engine.call_fn(scope, *ast, "peek", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InFunction);
    EXPECT_EQ(r.error().function, "peek");
    EXPECT_EQ(r.error().root().kind, ErrorKind::FunctionNotFound);
    EXPECT_EQ(r.error().root().pos, (Position{11, 13}));
    // mem takes an integer, so calling it with "8000" finds no overload. The message lists the
    // argument types, which shows the script's author what went wrong.
    EXPECT_NE(r.error().root().message.find("mem (string)"), std::string::npos) << r.error().root().message;

    ASSERT_TRUE(engine.call_fn(scope, *ast, "hello", {}));
    // The text arrives in debug form, with quotes, along with the name given to compile and the
    // place of the debug call.
    EXPECT_EQ(debugs, (std::vector<std::string>{"hooks.rhai:line 12, position 14: \"hi\""}));

    // Expressions see the scope and the script's functions.
    auto e = engine.eval_expression(scope, *ast, "calls * LIMIT + on_frame()");
    ASSERT_TRUE(e) << e.error().to_string();
    // calls is 3 after the three frames and LIMIT is 10; on_frame without arguments gives 0, so
    // the sum is 30.
    EXPECT_EQ(e->as_int(), 30);
    e = engine.eval_expression(scope, *ast, "calls = 1");
    ASSERT_FALSE(e);
    // Only expressions are accepted here. An assignment is already refused by the parser, so it
    // cannot change the scope.
    EXPECT_EQ(e.error().kind, ErrorKind::Parse);
    EXPECT_TRUE(e.error().pos.known());
    e = engine.eval_expression(scope, *ast, "nope");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, ErrorKind::VariableNotFound);
}

// Every entry from the host starts counting at zero. With one budget for the engine's lifetime, a
// single runaway hook would block all later calls.
TEST(RhaiHostApi, EveryCallHasItsOwnOperationBudget) {
    Engine engine;
    engine.limits().max_operations = 2000;
    auto ast = engine.compile("let n = 0; fn spin() { loop { n += 1; } } fn small() { for i in 0..100 { n += 1; } n }");
    ASSERT_TRUE(ast);
    Scope scope;
    ASSERT_TRUE(engine.run(*ast, scope));
    // spin adds to n until its 2000 operations are used up.
    auto r = engine.call_fn(scope, *ast, "spin", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::TooManyOperations);
    // The budget is fresh for the next call, and a failed call keeps what it changed.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(engine.call_fn(scope, *ast, "small", {}));
    // Five calls of small add 5 * 100 = 500. More than 500 therefore proves that the additions
    // made by the failed spin were kept.
    EXPECT_GT(scope.get("n")->as_int(), 500);
    // Evaluating an expression is bounded in the same way as a call.
    auto e = engine.eval_expression(scope, *ast, "loop { }");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, ErrorKind::TooManyOperations);
}

// The host's interrupt is asked every few thousand operations, whatever the script is
// doing: once it says yes the run ends within one more round, with an error no catch
// takes, and a budget of five million is never reached. Until it says yes it changes
// nothing, and the next run is asked afresh.
TEST(RhaiHostApi, TheHostsInterruptEndsARunLongBeforeItsBudget) {
    Engine engine;
    // asked counts the questions within a run, and yes_from is the first question answered with
    // yes.
    int asked = 0, yes_from = 3;
    // Both variables are held by reference, so the loop below can reset the count and the later
    // part can change the answer without setting the handler again.
    engine.set_interrupt([&] { return ++asked >= yes_from; });
    // The last script builds 2^20 = 1,048,576 characters and then copies them in each round, so
    // the interrupt must also be asked while the work is mostly copying.
    for (const char* source : {"loop {}", "let i = 0; loop { i += 1; }", "loop { try { loop {} } catch { } }",
                               "fn f() { loop {} } f()",
                               "let s = \"x\"; for i in 0..20 { s += s; } loop { let t = s + \"y\"; }"}) {
        asked = 0;
        const Outcome o = run_script(source, engine);
        ASSERT_TRUE(o.error) << source;
        // Checked through root(), so it holds whether or not the function f wraps the error.
        EXPECT_EQ(o.error->root().kind, ErrorKind::Interrupted) << source << ": " << o.error->to_string();
        EXPECT_EQ(o.error->root().message, "interrupted: the program is stopping") << source;
        // Exactly three questions: the run ended on the first yes and did not ask again, not even
        // in the script that catches errors in a loop.
        EXPECT_EQ(asked, yes_from) << source;
    }
    // Out of reach for this run, so every answer is no.
    yes_from = 1'000'000;
    asked = 0;
    const Outcome fine = run_script("let n = 0; for i in 0..100000 { n += i; } n", engine);
    ASSERT_FALSE(fine.error) << fine.error->to_string();
    // The sum of 0 to 99,999 is 100,000 * 99,999 / 2 = 4,999,950,000, so being asked in between
    // did not disturb the result.
    EXPECT_EQ(fine.value, "4999950000");
    EXPECT_GT(asked, 10) << "asked all along";
    engine.limits().max_operations = 100'000;
    const Outcome budget = run_script("loop {}", engine);
    ASSERT_TRUE(budget.error);
    EXPECT_EQ(budget.error->kind, ErrorKind::TooManyOperations) << "a no leaves the budget as it was";
}

// A call is matched to a native function by the number and the types of its arguments, so one name
// can be registered several times.
TEST(RhaiHostApi, NativeOverloadsByCountAndType) {
    Engine engine;
    std::vector<std::string> seen;
    engine.register_fn("mouse", [&](int64_t dx, int64_t dy) { seen.push_back(fmt::format("{} {}", dx, dy)); });
    engine.register_fn("mouse", [&](int64_t dx, int64_t dy, int64_t b) { seen.push_back(fmt::format("{} {} {}", dx, dy, b)); });
    engine.register_fn("reg", [](const std::string& name) { return name == "a" ? int64_t(1) : int64_t(-1); });
    engine.register_fn("reg", [](int64_t id) { return id * 100; });
    // The next rows show that a bool parameter takes only a bool: esp_break(1) is refused, not
    // converted.
    engine.register_fn("esp_break", [&](bool on) { seen.push_back(on ? "on" : "off"); });
    // A Value parameter accepts any type, so show works for an array as well as for an integer.
    engine.register_fn("show", [](const Value& v) { return "any:" + v.type_name(); });
    // This function takes the call itself instead of script arguments and uses it to build its
    // error, which is how the error gets its position.
    engine.register_fn("fails", [](NativeCall& call) -> EvalResult<Value> {
        return call.error(ErrorKind::Runtime, "native failure");
    });
    const Outcome o = run_script("mouse(1, 2); mouse(1, 2, 3); esp_break(true); [reg(\"a\"), reg(2), show([]), show(1)]", engine);
    ASSERT_FALSE(o.error) << o.error->to_string();
    EXPECT_EQ(o.value, "[1, 200, \"any:array\", \"any:i64\"]");
    // Each mouse call reached the overload with its own number of parameters, in script order.
    EXPECT_EQ(seen, (std::vector<std::string>{"1 2", "1 2 3", "on"}));
    // A wrong count and a wrong type are both reported as FunctionNotFound, because no overload
    // fits.
    for (const char* bad : {"mouse(1)", "mouse(1, \"2\")", "esp_break(1)", "reg(true)"}) {
        const Outcome b = run_script(bad, engine);
        ASSERT_TRUE(b.error) << bad;
        EXPECT_EQ(b.error->kind, ErrorKind::FunctionNotFound) << bad;
    }
    const Outcome f = run_script("\n  fails()", engine);
    ASSERT_TRUE(f.error);
    // The position is that of the call in the script: second line, after two blanks.
    EXPECT_EQ(f.error->pos, (Position{2, 3}));
}

// Sets the three ways a top-level script can end side by side: stopped early by exit, failed while
// running, and refused by the parser.
TEST(RhaiHostApi, TopLevelFailureAndExit) {
    Engine engine;
    auto ast = engine.compile("let a = 1;\nexit(a + 1);\nlet b = 2;");
    ASSERT_TRUE(ast);
    Scope scope;
    auto r = engine.run(*ast, scope);
    ASSERT_TRUE(r) << r.error().to_string();
    // exit counts as success and its argument, 1 + 1, becomes the value of the run.
    EXPECT_EQ(r->as_int(), 2);
    EXPECT_TRUE(scope.get("a"));
    // The statement after exit never ran, so b does not exist, while a from before it stays in the
    // scope.
    EXPECT_FALSE(scope.get("b"));

    auto bad = engine.compile("let x = 1;\nlet y = x / 0;");
    ASSERT_TRUE(bad);
    // A scope of its own, so that a from the first script is not visible to the second.
    Scope s2;
    r = engine.run(*bad, s2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Arithmetic);
    // The message shows the operand values, 1 / 0, and not the variable name x; position 11 is the
    // division sign.
    EXPECT_EQ(r.error().to_string(), "division by zero: 1 / 0 (line 2, position 11)");

    // A name is missing after let, so compile itself fails and there is nothing to run. Its error
    // still says where.
    auto parse = engine.compile("let = 1;");
    ASSERT_FALSE(parse);
    EXPECT_TRUE(parse.error().pos.known());
}

}  // namespace
}  // namespace korvale::rhai
