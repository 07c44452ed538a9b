// fuzz-deps: korvale::machines
// The Next's savestate reader against its writer: whatever payload the reader accepts,
// written again and read back, gives the same bytes and the same JSON state, and the
// writer accepts every state the reader let through.
//
// The input is either a payload of its own (first byte even) or, since a whole payload
// is over a megabyte, bytes laid over a real one (first byte odd): bytes 1-3 give where,
// counted from the end of the memory image so that they land among the device records.
#include <cstdint>
#include <memory>
#include <vector>

#include "machines/spectrum_next/savestate.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace korvale;
using namespace korvale::machines::spectrum_next;
using Bytes = std::vector<uint8_t>;
using fuzz::require;

// A KS1 (1 MB, the smallest machine) that ran two frames with a card in slot 1.
SpectrumNext& like() {
    static const std::unique_ptr<SpectrumNext> m = [] {
        fuzz::quiet_logging();
        auto n = std::make_unique<SpectrumNext>(Bytes(8192, 0xFF), false, next::Board::Ks1, next::RamConfig::OneMb);
        (void)n->insert_sd_bytes(1, Bytes(512 * 8, 0));
        n->run_frame_hooked();
        n->run_frame_hooked();
        return n;
    }();
    return *m;
}

const Bytes& base_payload() {
    static const Bytes b = encode_next_state(like()).value();
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Bytes payload;
    if (!(data[0] & 1)) {
        payload.assign(data + 1, data + size);
    } else {
        if (size < 4) return 0;
        payload = base_payload();
        const size_t records = like().map.ram.size();  // the memory image ends past this
        const size_t at = records + (size_t(data[1]) | size_t(data[2]) << 8 | size_t(data[3]) << 16) %
                                        (payload.size() - records);
        for (size_t i = 4; i < size && at + i - 4 < payload.size(); ++i) payload[at + i - 4] = data[i];
    }

    auto first = decode_next_state(payload, like());
    if (!first) return 0;
    auto written = encode_next_state(**first);
    require(written.has_value(), "the writer refuses a state the reader accepted");
    auto second = decode_next_state(*written, like());
    require(second.has_value(), "the reader refuses what the writer wrote");
    auto again = encode_next_state(**second);
    require(again.has_value() && *again == *written, "a state changed between two round trips");
    require((*first)->debug_state_json() == (*second)->debug_state_json(), "the JSON state changed in a round trip");
    return 0;
}
