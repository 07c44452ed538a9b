/*
 * Runs scripts that import other script files from a temporary folder and checks the values,
 * printed lines, error kinds and positions that result. Most cases go through run_main, which
 * writes the main script beside its modules and runs it on a new engine. The last test instead
 * keeps one engine and one scope across a run, a later function call and an expression, because
 * what survives between those calls is the thing under test.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "rhai/engine.hpp"
#include "rhai/tests/script_rig.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::rhai {
namespace {

using test_support::TempFolder;

// A main script in `folder` with its helper modules beside it.
Outcome run_main(const TempFolder& folder, const std::string& main) {
    // The new engine keeps state from one case out of the next. The script is compiled from `main`
    // itself; the file's path serves as the source name, and that is what imports resolve beside.
    Engine engine;
    const auto path = folder.file("main.rhai", main);
    return run_script(main, engine, path.string());
}

TEST(RhaiModules, HelperFunctionsAndConstants) {
    TempFolder dir("rhai-modules");
    // The import of "util" inside this module finds lib/util.rhai, although main.rhai lies one
    // folder higher, so a module's own imports resolve beside that module.
    dir.file("lib/helpers.rhai",
             "import \"util\" as u;\n"
             "export const BASE = 0x8000;\n"
             "let secret = 1;\n"
             "let answer = 42;\n"
             "export answer as reply;\n"
             "fn addr(n) { global::BASE + n }\n"
             "fn twice(x) { inner(x) * 2 }\n"
             "private fn inner(x) { x }\n"
             "fn adder(k) { |x| inner(x) + k }\n");
    dir.file("lib/util.rhai", "fn hex(n) { n.to_hex() }\nexport const NAME = \"util\";\n");
    const Outcome o = run_main(dir,
                               "import \"lib/helpers\" as h;\n"
                               "print(`bp add pc ${h::u::hex(h::addr(0x10))}`);\n"
                               "let f = h::adder(5);\n"
                               "[h::BASE, h::reply, h::twice(21), f.call(1), h::u::NAME]");
    ASSERT_FALSE(o.error) << o.error->to_string();
    EXPECT_EQ(o.printed, (std::vector<std::string>{"bp add pc 8010"}));
    // 0x8000 shows as 32768 and inner(21) * 2 gives 42. The closure from adder(5) still reaches
    // the private inner after it has left the module: 1 + 5 is 6.
    EXPECT_EQ(o.value, "[32768, 42, 42, 6, \"util\"]");
}

TEST(RhaiModules, WhatAModuleKeepsToItself) {
    TempFolder dir("rhai-modules");
    dir.file("m.rhai", "let hidden = 1;\nexport const C = 2;\nprivate fn p() { 1 }\n");
    struct Case {
        const char* main;
        ErrorKind kind;
        const char* message_part;
    };
    // Assigning to m::C is refused while parsing, before an import runs; the other cases fail
    // while the script runs.
    const Case cases[] = {
        {"import \"m\" as m;\nm::hidden", ErrorKind::VariableNotFound, "m::hidden"},
        {"import \"m\" as m;\nm::p()", ErrorKind::FunctionNotFound, "m::p"},
        {"import \"m\" as m;\nm::C = 3;", ErrorKind::Parse, "constant"},
        {"{ import \"m\" as m; }\nm::C", ErrorKind::ModuleNotFound, "'m'"},
        {"import \"m\" as m;\nm::x::C", ErrorKind::ModuleNotFound, "'m::x'"},
        {"import 42 as m;", ErrorKind::MismatchType, "module name"},
    };
    for (const auto& c : cases) {
        const Outcome o = run_main(dir, c.main);
        ASSERT_TRUE(o.error) << c.main;
        EXPECT_EQ(o.error->root().kind, c.kind) << c.main << ": " << o.error->to_string();
        EXPECT_NE(o.error->to_string().find(c.message_part), std::string::npos) << o.error->to_string();
    }
    // Imports are scoped like variables, and the script's functions see the global ones.
    const Outcome o = run_main(dir, "import \"m\" as m;\nfn f() { m::C * 10 }\nlet x = { import \"m\" as n; n::C };\n[f(), x]");
    ASSERT_FALSE(o.error) << o.error->to_string();
    // f() computes 2 * 10 through the global m, and the block yields 2 through its own n.
    EXPECT_EQ(o.value, "[20, 2]");
}

// The errors of loading name the module and stand at the importing line.
TEST(RhaiModules, LoadingFailuresAtTheImportingLine) {
    TempFolder dir("rhai-modules");
    dir.file("a.rhai", "let x = 1;\nimport \"b\" as b;\n");
    dir.file("b.rhai", "import \"a\" as a;\n");
    dir.file("self.rhai", "import \"self\";\n");
    dir.file("bad.rhai", "let x = ;\n");
    dir.file("throws.rhai", "fn f() {}\nthrow \"no\";\n");
    // One byte over the 4 MiB cap: 4194305 bytes.
    dir.sized_file("big.rhai", (4u << 20) + 1);
    std::filesystem::create_directories(dir / "folder.rhai");
    // deep0 to deep19 each import the next, a chain of 21 modules with deep20, well past the limit
    // of 16.
    for (int i = 0; i < 20; ++i) dir.file(fmt::format("deep{}.rhai", i), fmt::format("import \"deep{}\";\n", i + 1));
    dir.file("deep20.rhai", "");

    struct Case {
        const char* module;
        ErrorKind root;
        const char* message_part;
    };
    const Case cases[] = {
        {"missing", ErrorKind::ModuleNotFound, "missing.rhai"},
        {"a", ErrorKind::ModuleNotFound, "cycle"},
        {"self", ErrorKind::ModuleNotFound, "cycle"},
        {"bad", ErrorKind::Parse, "line 1, position 9"},
        {"throws", ErrorKind::Runtime, "no"},
        {"big", ErrorKind::ModuleNotFound, "cap of 4 MiB"},
        {"folder", ErrorKind::ModuleNotFound, "folder.rhai"},
        {"deep0", ErrorKind::ModuleNotFound, "more than 16 deep"},
    };
    for (const auto& c : cases) {
        const std::string main = fmt::format("let before = 1;\n\n  import \"{}\" as m;\n", c.module);
        const Outcome o = run_main(dir, main);
        ASSERT_TRUE(o.error) << c.module;
        EXPECT_EQ(o.error->pos, (Position{3, 3})) << o.error->to_string();
        // A failure inside a module arrives wrapped, so the kind of the original fault is read at
        // the root while the position above belongs to the outermost error.
        EXPECT_EQ(o.error->root().kind, c.root) << o.error->to_string();
        EXPECT_NE(o.error->to_string().find(c.message_part), std::string::npos) << o.error->to_string();
    }
    // Through a cycle every level tells where it imported from.
    const Outcome o = run_main(dir, "import \"a\" as a;");
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind, ErrorKind::InModule);
    // The outer error is main importing a, the inner one a importing b, and the root is b's
    // refused import of a.
    EXPECT_EQ(o.error->inner->kind, ErrorKind::InModule);
    EXPECT_EQ(o.error->inner->pos, (Position{2, 1}));  // a.rhai importing b
    EXPECT_EQ(o.error->root().pos, (Position{1, 1}));  // b.rhai importing a
    EXPECT_NE(o.error->to_string().find("error in module '"), std::string::npos) << o.error->to_string();
}

// A hook called later still sees the top level's imports; a script from no file
// looks in the engine's base folder.
TEST(RhaiModules, ImportsLastInThePersistentScope) {
    TempFolder dir("rhai-modules");
    dir.file("m.rhai", "fn step(n) { n + 1 }\n");
    Engine engine;
    engine.set_module_base(dir.path().string());
    auto ast = engine.compile("import \"m\" as m;\nfn on_frame(n) { m::step(n) }");
    ASSERT_TRUE(ast);
    Scope scope;
    // The run has to come before the calls below, since executing the import is what puts m into
    // the scope they share.
    ASSERT_TRUE(engine.run(*ast, scope));
    auto r = engine.call_fn(scope, *ast, "on_frame", {Value(int64_t(41))});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(to_debug(*r), "42");
    auto e = engine.eval_expression(scope, *ast, "m::step(1)");
    ASSERT_TRUE(e) << e.error().to_string();
    EXPECT_EQ(to_debug(*e), "2");
}

}  // namespace
}  // namespace korvale::rhai
