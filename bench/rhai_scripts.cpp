// bench-deps: korvale::rhai
// What a script costs the engine: a recursive function (each call a frame of its own),
// a loop of a million iterations doing a little arithmetic, and a sieve of primes
// over an array, each compiled once and run several times; the figures are the time
// per call, per iteration and per inner step, so a change to the interpreter shows as
// a ratio against the run before it.
// Usage: rhai_scripts [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rhai/engine.hpp"

namespace {

using namespace korvale;

struct Case {
    const char* name;
    const char* source;
    double units;  // calls, iterations or inner steps of one run
    const char* unit;  // with its article
    const char* expected;  // the value the run must give, so nothing is measured wrong
};

// fib(20) makes 21,891 calls.
constexpr const char* kFib = "fn fib(n) { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } } fib(20)";
constexpr const char* kLoop = "let s = 0; for i in 0..1000000 { s += i & 7; } s";
// Marks multiples of each prime below 100,000: about 242,000 inner steps.
constexpr const char* kSieve =
    "let n = 100000; let a = []; a.pad(n, true); let count = 0;"
    "for i in 2..n { if a[i] { count += 1; let j = i * i; while j < n { a[j] = false; j += i; } } } count";

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const Case cases[] = {
        {"recursive calls", kFib, 21891, "a call", "6765"},
        {"loop of 1,000,000", kLoop, 1'000'000, "an iteration", "3500000"},
        {"sieve to 100,000", kSieve, 241'700, "an inner step", "9592"},
    };
    rhai::Engine engine;
    engine.limits().max_operations = uint64_t(1) << 40;  // the host sets the budget, not the benchmark
    std::printf("%-20s %12s %14s\n", "case", "ms a run", "per unit");
    for (const Case& c : cases) {
        auto ast = engine.compile(c.source);
        if (!ast) {
            std::fprintf(stderr, "%s: %s\n", c.name, ast.error().message.c_str());
            return 1;
        }
        double best = 1e300;
        for (int r = 0; r < rounds; ++r) {
            rhai::Scope scope;
            const auto start = std::chrono::steady_clock::now();
            auto value = engine.run(*ast, scope);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!value || rhai::to_display(*value) != c.expected) {
                std::fprintf(stderr, "%s: gave %s\n", c.name,
                             value ? rhai::to_display(*value).c_str() : value.error().to_string().c_str());
                return 1;
            }
            if (seconds < best) best = seconds;
        }
        std::printf("%-20s %12.1f %11.3f µs %s\n", c.name, best * 1e3, best * 1e6 / c.units, c.unit);
    }
    return 0;
}
