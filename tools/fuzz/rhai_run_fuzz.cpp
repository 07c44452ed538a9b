// fuzz-deps: korvale::rhai
// Rhai scripts on arbitrary text, compiled and run under small limits: every input
// ends in a value or an error, in bounded time and memory, and the error of a
// failed run is never one of the control transfers that must not escape. A hook
// call and an expression evaluation follow in the scope the run left.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rhai/engine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale::rhai;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Engine engine;
    engine.limits().max_operations = 20'000;
    engine.limits().max_string_bytes = 64 << 10;
    engine.limits().max_array_elements = 4096;
    engine.limits().max_map_elements = 4096;
    engine.register_fn("mem", [](int64_t addr) { return addr & 0xFF; });
    engine.on_print([](std::string_view) {});
    engine.on_debug([](std::string_view, std::string_view, Position) {});
    auto ast = engine.compile(text);
    if (!ast) return 0;
    Scope scope;
    auto escaped = [](const EvalError& e) {
        const ErrorKind k = e.root().kind;
        return k == ErrorKind::Break || k == ErrorKind::Continue || k == ErrorKind::Return || k == ErrorKind::Exit;
    };
    auto r = engine.run(*ast, scope);
    if (!r && escaped(r.error())) __builtin_trap();
    for (const auto& f : ast->functions()) {
        std::vector<Value> args(f.arity, Value(int64_t(1)));
        auto c = engine.call_fn(scope, *ast, f.name, std::move(args));
        if (!c && escaped(c.error())) __builtin_trap();
        (void)to_debug(c ? *c : Value());
        break;
    }
    auto e = engine.eval_expression(scope, *ast, text.substr(0, 64));
    if (!e && escaped(e.error())) __builtin_trap();
    return 0;
}
