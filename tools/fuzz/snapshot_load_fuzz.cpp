// fuzz-deps: korvale::machines
// Snapshots put into a machine: any bytes as a .sna or .z80 program for each classic
// model. A load that fails leaves the machine as it was; one that succeeds gives a
// machine that runs a frame, saves its state and restores it.
//
// The first byte picks the model (0-4: 16K, 48K, 128K, +2A, +3) and the extension (bit 7).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "classic_models.hpp"
#include "fuzz_support.hpp"

using korvale::fuzz::require;

namespace {

using namespace korvale;
using Bytes = std::vector<uint8_t>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    static std::unique_ptr<machines::Machine> models[5] = {
        fuzz::build_classic_model(0), fuzz::build_classic_model(1), fuzz::build_classic_model(2),
        fuzz::build_classic_model(3), fuzz::build_classic_model(4)};
    static Bytes baselines[5];
    if (size == 0) return 0;
    const int which = (data[0] & 0x7F) % 5;
    machines::Machine& m = *models[which];
    if (baselines[which].empty()) baselines[which] = *m.save_state(false);
    const std::span<const uint8_t> file(data + 1, size - 1);
    const auto loaded = m.load_program_bytes(data[0] & 0x80 ? "z80" : "sna", file);
    if (!loaded) {
        require(!loaded.error().message().empty(), "an error without a text");
        require(*m.save_state(false) == baselines[which], "a failed load changed the machine");
        return 0;
    }
    m.run_frame_hooked();
    auto saved = m.save_state(false);
    require(saved.has_value(), "a loaded machine does not save");
    require(m.load_state(*saved).has_value(), "a loaded machine's state does not restore");
    require(m.load_state(baselines[which]).has_value(), "the baseline does not restore");
    return 0;
}
