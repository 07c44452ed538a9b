// fuzz-deps: korvale::machines
// Next savestate payloads: a payload goes through decode_next_state and its check; what
// decodes is loaded into a running machine and runs one frame, and its state saves
// again and decodes to the same bytes.
//
// A whole payload is over a megabyte, so the input mostly edits a real one (a KS1
// Next's, made once) rather than being one: the first byte picks the form.
//   bit 0 clear: the rest is the payload itself.
//   bit 0 set:   bytes 1-3 give an offset, and the rest overwrites the real payload
//                there; bit 1 cuts the payload after the overwrite; bit 2 puts the
//                offset past the memory image, among the records a device reads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "machines/spectrum_next/savestate.hpp"

namespace {

using namespace korvale;
using namespace korvale::machines::spectrum_next;
using Bytes = std::vector<uint8_t>;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "next_state_fuzz: %s\n", what);
        std::abort();
    }
}

std::unique_ptr<SpectrumNext> machine() {
    return std::make_unique<SpectrumNext>(Bytes(8192, 0xFF), false, next::Board::Ks1, next::RamConfig::OneMb);
}

struct Base {
    Bytes payload;
    size_t records = 0;  // where the records after the memory image begin
};

const Base& base() {
    static const Base b = [] {
        auto m = machine();
        (void)m->insert_sd_bytes(0, Bytes(512 * 4, 0));
        for (int i = 0; i < 2; ++i) m->run_frame_hooked();
        Base out;
        out.payload = encode_next_state(*m).value();
        Bytes cpu;
        codec::Encoder e(cpu);
        codec::write(e, saved::CpuFields{m->cpu, m->int_active, m->frame_ts});
        out.records = cpu.size() + 3 + m->map.ram.size();
        return out;
    }();
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    Bytes payload;
    if (!(mode & 1)) {
        payload.assign(data + 1, data + size);
    } else {
        if (size < 4) return 0;
        const Base& b = base();
        const size_t raw = size_t(data[1]) | size_t(data[2]) << 8 | size_t(data[3]) << 16;
        const size_t offset =
            (mode & 4) ? b.records + raw % (b.payload.size() - b.records) : raw % b.payload.size();
        payload = b.payload;
        const std::span<const uint8_t> with(data + 4, size - 4);
        for (size_t i = 0; i < with.size() && offset + i < payload.size(); ++i) payload[offset + i] = with[i];
        if (mode & 2) payload.resize(std::min(payload.size(), offset + with.size()));
    }

    auto m = machine();
    auto decoded = decode_next_state(payload, *m);
    if (!decoded) {
        require(!decoded.error().message().empty(), "an error without a text");
        return 0;
    }
    require(check_next_state(**decoded).has_value(), "a decoded state fails its own check");
    const Status loaded = m->load_state(machines::savestate_encode(machines::marker::spectrum_next, payload, false).value());
    require(loaded.has_value(), "a payload that decodes does not load");
    m->run_frame_hooked();
    // What the frame left is a state like any other: it saves and loads again unchanged.
    auto again = encode_next_state(*m);
    require(again.has_value(), "a loaded machine does not save");
    auto back = decode_next_state(*again, *m);
    require(back.has_value(), "a saved state does not decode");
    auto twice = encode_next_state(**back);
    require(twice.has_value() && *twice == *again, "a state changed in a round trip");
    return 0;
}
