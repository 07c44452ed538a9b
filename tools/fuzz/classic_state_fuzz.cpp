// fuzz-deps: korvale::machines
// Any bytes as a savestate for a classic model: the restore either fails and leaves the
// machine exactly as it was, or succeeds with a state that saves, restores and saves
// again to the same bytes and that the machine can run from.
//
// The first byte picks the model (bit 0 and bits 4-7: 16K, 48K, 128K, +2A, or +3 with
// a disk in its drive, so paging, the AY, the controller and the disk in it are all
// restored) and how the rest is used: as a whole file; with bit 1 set, as a payload wrapped in that model's container, which
// reaches the payload decoders without a mutator having to find the header; with bit 2
// set, as edits of the model's own payload (groups of three bytes: a 16-bit position and
// a byte to XOR there; a last lone byte cuts the payload to that share of its length),
// which reaches every field of a valid payload without seeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "classic_models.hpp"
#include "fuzz_support.hpp"
#include "machines/savestate_container.hpp"

using korvale::fuzz::require;

namespace {

using namespace korvale;
using Bytes = std::vector<uint8_t>;

struct Model {
    std::unique_ptr<machines::Machine> machine;
    Bytes baseline;
    uint8_t marker;
};

Model make_model(int which) {
    Model out{fuzz::build_classic_model(which, /*disk=*/true), {}, 0};
    // Run a little so the baseline is not all zeros.
    for (int i = 0; i < 200; ++i) out.machine->step();
    auto saved = out.machine->save_state(false);
    require(saved.has_value(), "baseline not saved");
    out.baseline = std::move(*saved);
    out.marker = machines::savestate_marker(out.machine->kind());
    return out;
}

Bytes save(machines::Machine& m) {
    auto s = m.save_state(false);
    require(s.has_value(), "a restored state does not save");
    return std::move(*s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    static Model models[5] = {make_model(0), make_model(1), make_model(2), make_model(3), make_model(4)};
    if (size == 0) return 0;
    Model& model = models[((data[0] >> 4) * 2 + (data[0] & 1)) % 5];
    machines::Machine& m = *model.machine;
    const std::span<const uint8_t> rest(data + 1, size - 1);

    Bytes wrapped;
    std::span<const uint8_t> file = rest;
    if (data[0] & 4) {
        Bytes payload(model.baseline.begin() + 14, model.baseline.end());
        size_t i = 0;
        for (; i + 3 <= rest.size(); i += 3)
            payload[(size_t(rest[i]) | size_t(rest[i + 1]) << 8) * 2 % payload.size()] ^= rest[i + 2];
        if (i < rest.size()) payload.resize(payload.size() * rest[i] / 256);
        auto w = machines::savestate_encode(model.marker, payload, data[0] & 8);
        require(w.has_value(), "a payload could not be wrapped");
        wrapped = std::move(*w);
        file = wrapped;
    } else if (data[0] & 2) {
        auto w = machines::savestate_encode(model.marker, rest, false);
        require(w.has_value(), "a payload could not be wrapped");
        wrapped = std::move(*w);
        file = wrapped;
    }

    const auto restored = m.load_state(file);
    if (!restored) {
        require(!restored.error().message().empty(), "an error without a text");
        require(save(m) == model.baseline, "a failed restore changed the machine");
        return 0;
    }
    const Bytes first = save(m);
    require(m.load_state(first).has_value(), "a saved state does not restore");
    require(save(m) == first, "save, restore, save changed the bytes");
    // Whatever was restored runs without leaving the machine's own bounds.
    for (int i = 0; i < 64; ++i) m.step();
    m.run_frame_hooked();
    require(m.load_state(model.baseline).has_value(), "the baseline does not restore");
    return 0;
}
