/*
 * Compiles a script, runs it in a new scope and folds what happens into one Outcome, with print
 * and debug output gathered in a single list in order of arrival.
 */
#include "rhai/tests/script_rig.hpp"

namespace korvale::rhai {

Outcome run_script(const std::string& source, Engine& engine, const std::string& source_name) {
    Outcome out;
    engine.on_print([&](std::string_view s) { out.printed.emplace_back(s); });
    engine.on_debug([&](std::string_view s, std::string_view, Position) { out.printed.emplace_back(s); });
    auto ast = engine.compile(source, source_name);
    if (!ast) {
        // Copied field by field so that callers check one error type whether compiling or running
        // failed.
        EvalError e;
        e.kind = ErrorKind::Parse;
        e.message = ast.error().message;
        e.pos = ast.error().pos;
        out.error = e;
        return out;
    }
    Scope scope;
    auto r = engine.run(*ast, scope);
    if (r) out.value = to_debug(*r);
    else out.error = r.error();
    engine.on_print({});
    engine.on_debug({});
    return out;
}

Outcome run_script(const std::string& source) {
    Engine engine;
    return run_script(source, engine);
}

}  // namespace korvale::rhai
