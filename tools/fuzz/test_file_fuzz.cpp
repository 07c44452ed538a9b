// The test description reader on arbitrary text: a file or an error, and a file it
// accepts keeps the shapes the runner relies on (eight slots, physical spans within
// memory, checksums no longer than their bytes allow).
// fuzz-deps: korvale::frontend
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "frontend/test_file.hpp"

using namespace korvale::frontend;

namespace {

bool phys_inside(const SpanLocation& at, uint64_t length) {
    const auto* p = std::get_if<SpanLocation::Phys>(&at.where);
    return !p || uint64_t(p->phys) + length <= kPhysSpanEnd;
}

bool span_ok(const MemSpan& m) {
    if (const auto* b = std::get_if<MemSpan::Bytes>(&m.span)) return phys_inside(b->at, b->bytes.size());
    if (const auto* f = std::get_if<MemSpan::Fill>(&m.span)) return phys_inside(f->at, f->length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = load_test_file(text, "folder");
    if (!file) return 0;
    for (const TestCase& t : file->tests) {
        if (t.state.slots.size() != 8) std::abort();
        for (const TestCommand& c : t.commands) {
            if (const auto* m = std::get_if<TestCommand::InitMem>(&c.command); m && !span_ok(m->span)) std::abort();
            if (const auto* m = std::get_if<TestCommand::AssertMem>(&c.command); m && !span_ok(m->span)) std::abort();
            if (const auto* k = std::get_if<TestCommand::AssertChecksum>(&c.command); k && !phys_inside(k->at, k->length))
                std::abort();
        }
    }
    return 0;
}
