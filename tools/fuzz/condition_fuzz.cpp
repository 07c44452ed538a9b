// fuzz-deps: korvale::debugger
// The condition compiler on arbitrary text, the evaluation of whatever compiles
// against a machine that answers every read with a fixed pattern, and the static check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "debugger/condition.hpp"
#include "debugger/condition_check.hpp"

namespace {
using namespace korvale::debugger;

// Each answer depends only on the arguments, so an input that crashes does so again on replay.
struct Access final : DebugAccess {
    // Ids below 256 give equal high and low bytes: id 3 reads as 0303.
    uint16_t reg(RegisterId id) const override { return uint16_t(id * 0x0101); }
    uint8_t mem(uint32_t a) const override { return uint8_t(a ^ 0x5A); }
    // The sum wraps at 256, and the offset is not checked against phys_size().
    uint8_t pmem(uint32_t page, uint32_t offset) const override { return uint8_t(page + offset); }
    uint32_t phys_size() const override { return 0x200000; }
    uint8_t flag(FlagId f) const override { return f & 1; }
    std::vector<uint32_t> history() const override { return {}; }
    const Symbols* sld() const override { return nullptr; }
    const SymbolExport* symbols() const override { return nullptr; }
    bool iff1() const override { return true; }
    bool iff2() const override { return false; }
    uint8_t im() const override { return 1; }
    bool halted() const override { return false; }
    // Odd ports have no value, so evaluation meets that case too; even ones return their high
    // byte, 12FE giving 12.
    std::optional<uint8_t> port(uint16_t p) const override {
        if (p & 1) return std::nullopt;
        return uint8_t(p >> 8);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_watch_annotation(text);
    (void)annotation_quoted_message(text);
    // Text that does not compile is an ordinary outcome. Results are dropped throughout, so only a
    // crash or a sanitizer report fails the run.
    auto c = Condition::compile(text);
    if (!c) return 0;
    Access access;
    (void)c->evaluate(access);
    std::vector<ConditionFinding> findings;
    // Must stay after the early return, since expr is dereferenced here.
    check_comparisons(*c->expr, nullptr, findings);
    return 0;
}
